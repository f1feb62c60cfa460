// What a fetch costs on a 1200 bit/s AX.25 link: the time from the sysop's
// ENTER to the sysop's last YAPP acknowledgement, when the BBS's default radio
// port sends the archive (250-byte YAPP blocks in a stream of 250-byte
// frames, two frames a turn) through a TNC keyed with TXDELAY 300 ms and TXTAIL
// 100 ms. The figures come from fetches measured through the real BBS on a
// simulated link; the model follows the link's turns, so it holds for small
// and large archives alike.
#pragma once

#include <cstdint>

namespace airtime {

// The link a fetch runs over; the defaults are the BBS's default radio port.
struct Link {
  int bits_per_second = 1200;
  double txdelay = 0.30;  // seconds of flags before each burst
  double txtail = 0.10;   // seconds after each burst
  int window = 2;         // I-frames the BBS's TNC sends before it waits for an RR
  int paclen = 250;       // bytes of the BBS's output in one I-frame
  int block = 250;        // data bytes in one YAPP block
  double turn = 0.0;      // seconds between bursts (0: the measured figures)
};

// Seconds one burst of frames (info fields of these sizes) holds the channel.
double burst_seconds(const Link& link, const uint64_t* info_bytes, int frames);

// Seconds of airtime in each direction for a fetch of archive_bytes:
// `bbs` what the BBS sends (the YAPP frames and its texts), `sysop` what the
// sysop's station sends (the typed line, the RRs, the YAPP acknowledgements).
struct Fetch {
  double bbs = 0;
  double sysop = 0;
  double wall = 0;  // ENTER to the sysop's last acknowledgement
};
Fetch fetch(uint64_t archive_bytes, const Link& link = Link{});

// The wall time of a fetch of archive_bytes on the default radio port.
double fetch_seconds(uint64_t archive_bytes);

}  // namespace airtime
