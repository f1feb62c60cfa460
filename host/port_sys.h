// The radio port a fetch runs over, as the FBB BBS declares it in port.sys:
// the port's packet length and maxframe, which set how a YAPP download is
// cut into frames and how many go out in one burst.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct PortLine {
  int tnc = 0;       // the port's number (the TNC column)
  int paclen = 0;    // bytes of the BBS's output in one frame
  int maxframe = 0;  // frames the TNC sends before it waits for an acknowledgement
  std::string freq;  // the port's description (Freq column)
};

// The line of port `tnc` in the text of a port.sys: a first line with the
// numbers of com ports and TNCs, one line per com port, then one line per
// TNC from TNC 0 (the file-forward pseudo-port) on; '#' starts a comment
// line. nullopt with `error` set when the text has no such port, or its
// line does not read as a port line (the line number is named).
std::optional<PortLine> read_port_line(std::string_view text, int tnc, std::string* error);
