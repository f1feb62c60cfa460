#include "platform/airtime.h"

#include <cstddef>
#include <vector>

namespace airtime {
namespace {

// An I-frame carries 14 address bytes, control, PID and a 2-byte check around
// its info field, and one flag between frames; an RR has no PID and no info.
constexpr double kIFrameBytes = 14 + 1 + 1 + 2 + 1;
constexpr double kRrBytes = 14 + 1 + 2 + 1;
// Bit stuffing adds one bit after five ones: about 1.6 % on archive bytes.
constexpr double kStuffing = 1.016;

// What the BBS sends before the YAPP header: its "Ready to send NAME with
// YAPP protocol." line and the send-init frame ENQ 01.
constexpr uint64_t kReadyText = 46;
constexpr uint64_t kHeaderBytes = 2 + 13 + 1 + 6 + 1 + 8 + 1;  // SOH len name NUL size NUL time NUL
constexpr uint64_t kTypedLine = 1;  // the sysop's ENTER
constexpr uint64_t kYappAck = 2;
// Seconds lost where the channel changes hands: the receiver's frame
// check, its wait before it answers (direwolf's slot time and persistence)
// and the BBS's own turn through its TNC polling. Measured.
constexpr double kTurn = 0.38;

double seconds_of(const Link& link, double bytes) {
  return bytes * 8 * kStuffing / link.bits_per_second;
}

double rr_burst(const Link& link) {
  return link.txdelay + link.txtail + seconds_of(link, kRrBytes);
}

}  // namespace

double burst_seconds(const Link& link, const uint64_t* info_bytes, int frames) {
  double bytes = 0;
  for (int i = 0; i < frames; ++i) bytes += kIFrameBytes + static_cast<double>(info_bytes[i]);
  return link.txdelay + link.txtail + seconds_of(link, bytes);
}

Fetch fetch(uint64_t archive_bytes, const Link& link) {
  Fetch f;
  int turns = 0;
  auto bbs = [&](std::vector<uint64_t> frames) {
    f.bbs += burst_seconds(link, frames.data(), static_cast<int>(frames.size()));
    ++turns;
  };
  auto sysop = [&](uint64_t info) {
    f.sysop += info ? burst_seconds(link, &info, 1) : rr_burst(link);
    ++turns;
  };
  sysop(kTypedLine);
  bbs({kReadyText, kYappAck});  // the text and ENQ 01 acknowledge the line
  sysop(kYappAck);              // ACK 01
  bbs({kHeaderBytes});
  sysop(kYappAck);              // ACK 02
  // The data frames and the end-of-file frame ETX 01, a window at a time;
  // the sysop answers each window with an RR, the last one with ACK 03.
  std::vector<uint64_t> frames;
  const uint64_t block = static_cast<uint64_t>(link.block);
  for (uint64_t left = archive_bytes; left > 0; left -= left < block ? left : block)
    frames.push_back(2 + (left < block ? left : block));
  frames.push_back(kYappAck);
  for (size_t start = 0; start < frames.size(); start += static_cast<size_t>(link.window)) {
    size_t end = start + static_cast<size_t>(link.window);
    if (end > frames.size()) end = frames.size();
    bbs(std::vector<uint64_t>(frames.begin() + static_cast<long>(start), frames.begin() + static_cast<long>(end)));
    sysop(end == frames.size() ? kYappAck : 0);
  }
  bbs({kYappAck});  // EOT 01
  sysop(kYappAck);  // ACK 04
  const double turn = link.turn > 0 ? link.turn : kTurn;
  f.wall = f.bbs + f.sysop + turns * turn;
  return f;
}

double fetch_seconds(uint64_t archive_bytes) { return fetch(archive_bytes).wall; }

}  // namespace airtime
