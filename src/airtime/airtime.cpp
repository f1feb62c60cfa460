#include "airtime/airtime.h"

#include <cstddef>
#include <vector>

namespace airtime {
namespace {

// Bytes on the air around an info field: 14 address bytes, control, PID, a
// 2-byte check and the flags on either side; an RR has no PID and no info.
constexpr double kIFrameBytes = 20;
constexpr double kRrBytes = 19;
// Bit stuffing adds one bit after five ones: on archive bytes, which look
// random, about one bit in 62.
constexpr double kArchiveStuffing = 1.016;

// What the dialogue puts on the air around the archive, as the BBS sends it.
constexpr uint64_t kTypedLine = 1;     // the sysop's ENTER
constexpr uint64_t kReadyText = 46;    // "Ready to send NAME with YAPP protocol." and ENQ 01
constexpr uint64_t kHeaderFrame = 29;  // SOH len, name, size and time
constexpr uint64_t kYappAck = 2;       // ACK n, and the BBS's EOT 01
// YAPP frames its blocks with STX and a length byte, and ends with ETX 01.
constexpr uint64_t kBlockFraming = 2;
constexpr uint64_t kEndFrame = 2;
// Seconds from the end of one burst to the start of the next: the receiving
// station's frame check and answer delay and its wait for a free channel
// (slot time and persistence: a random 0 to several slots of 100 ms). Where
// the BBS refills its window it also waits for its TNC's polling and frame
// counts, so those turns are longer. Fitted to fetches of 276 B to 16 KB
// measured through the BBS on the air.
constexpr double kHandshakeTurn = 0.31;
constexpr double kDataTurn = 0.47;

double seconds_of(const Link& link, double bytes) { return bytes * 8 / link.bits_per_second; }

}  // namespace

double burst_seconds(const Link& link, const uint64_t* info_bytes, int frames) {
  double bytes = 0;
  for (int i = 0; i < frames; ++i) bytes += kIFrameBytes + static_cast<double>(info_bytes[i]);
  return link.txdelay + link.txtail + seconds_of(link, bytes);
}

Fetch fetch(uint64_t archive_bytes, const Link& link) {
  Fetch f;
  const double handshake_turn = link.turn > 0 ? link.turn : kHandshakeTurn;
  const double data_turn = link.turn > 0 ? link.turn : kDataTurn;
  double turns = 0;
  double turn = handshake_turn;
  auto text = [&](double* side, uint64_t info) {
    *side += burst_seconds(link, &info, 1);
    turns += turn;
  };
  auto rr = [&](double* side) {
    *side += link.txdelay + link.txtail + seconds_of(link, kRrBytes);
    turns += turn;
  };
  text(&f.sysop, kTypedLine);
  text(&f.bbs, kReadyText);
  text(&f.sysop, kYappAck);  // ACK 01
  text(&f.bbs, kHeaderFrame);
  text(&f.sysop, kYappAck);  // ACK 02
  rr(&f.bbs);                // the BBS's station acknowledges before the data comes
  // The blocks go out as one stream, cut into frames of PACLEN, a window of
  // frames a burst; the sysop's station answers each burst with an RR, the
  // last one with ACK 03.
  const uint64_t block = static_cast<uint64_t>(link.block);
  const uint64_t blocks = (archive_bytes + block - 1) / block;
  const uint64_t stream = archive_bytes + blocks * kBlockFraming + kEndFrame;
  const uint64_t paclen = static_cast<uint64_t>(link.paclen);
  const uint64_t frames = (stream + paclen - 1) / paclen;
  const uint64_t window = static_cast<uint64_t>(link.window);
  turn = data_turn;
  for (uint64_t first = 0; first < frames; first += window) {
    uint64_t in_burst = frames - first < window ? frames - first : window;
    uint64_t bytes_left = stream - first * paclen;
    uint64_t info = bytes_left < in_burst * paclen ? bytes_left : in_burst * paclen;
    f.bbs += link.txdelay + link.txtail +
             seconds_of(link, static_cast<double>(in_burst) * kIFrameBytes +
                                  static_cast<double>(info) * kArchiveStuffing);
    turns += turn;
    if (first + in_burst < frames) rr(&f.sysop);
    else text(&f.sysop, kYappAck);  // ACK 03
  }
  turn = handshake_turn;
  text(&f.bbs, kYappAck);    // EOT 01
  text(&f.sysop, kYappAck);  // ACK 04
  f.wall = f.bbs + f.sysop + turns;
  return f;
}

double fetch_seconds(uint64_t archive_bytes) { return fetch(archive_bytes).wall; }

}  // namespace airtime
