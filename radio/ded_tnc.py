#!/usr/bin/env python3
"""A WA8DED host-mode TNC on a pseudo-terminal, for the FBB BBS's radio port,
that carries every link over a direwolf station's AGW port.

The BBS sees a TNC on a serial line: it switches it to host mode (ESC JHOST1),
then sends frames of channel, code (0 data, 1 command), length - 1, bytes, and
reads one answer for each: channel, code (0 ok, 1 ok with text, 2 error text,
3 link status text, 7 link data with length - 1), texts ending with NUL.
Channel 0 is the unconnected channel; 1..Y carry links.

What a link receives reaches the BBS in the order it came: data received
before a disconnect, then the disconnect's status. The BBS's settings are
applied to the link: O (frames outstanding) by this TNC itself, which hands
the station no more frames than that before they are acknowledged; T (TX
delay), P (persistence) and W (slot time) through the station's KISS port,
when one is given. FRACK and retries stay the station's own (its
configuration): they are logged, not applied.

Usage: ded_tnc.py --agw PORT --pty-file FILE [--kiss PORT] [--log FILE]
  --pty-file FILE   where the pseudo-terminal's path is written, once it is open
  --kiss PORT       the station's KISS port, for the timing settings
Ends when the BBS closes the line, when the AGW side goes away, or on SIGTERM."""
import argparse
import os
import select
import socket
import signal
import sys
import time
import tty

import agw

HOST_MODE_ON = b"\x1bJHOST1\r"


class Channel:
    def __init__(self):
        self.call = None        # the station at the other end, while linked
        self.state = 0          # 0 disconnected, 1 link set-up, 4 connected
        # What the link received for the BBS, in order: ("status", text) and
        # ("data", piece of at most 256 bytes).
        self.received = []
        self.held = []          # the BBS's frames not yet handed to the station
        self.outstanding = 0    # frames direwolf reported not yet acknowledged
        self.sent_since = 0     # frames handed over since that report
        self.asked = False      # an outstanding-frames question is on its way
        self.closing = None     # when the BBS asked to end the link, while frames are still out


class Tnc:
    def __init__(self, station, log):
        self.station = station
        self.log = log
        self.mycall = None
        self.channels = [Channel() for _ in range(11)]
        self.used = 4            # channels the BBS asked for with Y
        self.host = False
        self.terminal = b""      # what came in terminal mode, up to JHOST1
        self.inbuf = b""
        self.unproto_to = "CQ"
        self.timing = {}         # T, P and W as the BBS set them
        self.maxframe = 2        # O: frames handed over before an acknowledgement
        self.kiss = None         # the station's KISS port, for T, P and W

    def say(self, text):
        self.log.write("%.3f %s\n" % (time.time(), text))
        self.log.flush()

    # The BBS's side.
    def feed(self, data):
        """Bytes from the BBS; returns the answer bytes."""
        out = b""
        self.inbuf += data
        while self.inbuf:
            if not self.host:
                i = self.inbuf.find(HOST_MODE_ON)
                if i < 0:
                    # Terminal mode: commands that would switch modes or
                    # clear the line are all the BBS sends here.
                    keep = len(HOST_MODE_ON) - 1
                    if len(self.inbuf) > keep:
                        self.inbuf = self.inbuf[-keep:]
                    return out
                self.inbuf = self.inbuf[i + len(HOST_MODE_ON):]
                self.host = True
                self.say("host mode on")
                continue
            if len(self.inbuf) < 3:
                return out
            channel, code, length = self.inbuf[0], self.inbuf[1], self.inbuf[2] + 1
            if len(self.inbuf) < 3 + length:
                return out
            body = self.inbuf[3:3 + length]
            self.inbuf = self.inbuf[3 + length:]
            out += self.frame(channel, code, body)
        return out

    def frame(self, channel, code, body):
        if channel > self.used:
            self.say("error: frame for channel %d of %d: %r" % (channel, self.used, body[:40]))
            return bytes([channel, 2]) + b"INVALID CHANNEL NUMBER\0"
        if code == 0:
            return self.data_from_bbs(channel, body)
        if code != 1:
            self.say("error: frame code %d on channel %d: %r" % (code, channel, body[:40]))
            return bytes([channel, 2]) + b"INVALID COMMAND\0"
        text = body.decode("latin-1")
        if not text:
            self.say("error: empty command on channel %d" % channel)
            return bytes([channel, 2]) + b"INVALID COMMAND\0"
        name, rest = text[0].upper(), text[1:].strip()
        if name not in ("L", "G", "@"):
            self.say("command on %d: %s" % (channel, text))
        handler = COMMANDS.get(name)
        if text.startswith("@"):  # @B and the other @ commands
            handler, rest = Tnc.cmd_at, text
        if handler is None:
            self.say("error: unknown command %r on channel %d" % (text, channel))
            return bytes([channel, 2]) + b"INVALID COMMAND: " + text[:1].encode("latin-1") + b"\0"
        return handler(self, channel, rest)

    def ok(self, channel, text=None):
        if text is None:
            return bytes([channel, 0])
        return bytes([channel, 1]) + text.encode("latin-1") + b"\0"

    def error(self, channel, text):
        self.say("error: channel %d: %s" % (channel, text))
        return bytes([channel, 2]) + text.encode("latin-1") + b"\0"

    def data_from_bbs(self, channel, body):
        ch = self.channels[channel]
        if channel == 0:
            if self.mycall:
                self.station.send(agw.Frame("M", self.mycall, self.unproto_to, body, pid=0xF0))
            return self.ok(channel)
        if ch.state != 4:
            return self.error(channel, "CHANNEL NOT CONNECTED")
        ch.held.append(body)
        self.hand_over(channel)
        return self.ok(channel)

    def hand_over(self, channel):
        """The held frames the window has room for go to the station."""
        ch = self.channels[channel]
        while ch.held and ch.state == 4 and ch.outstanding + ch.sent_since < self.maxframe:
            body = ch.held.pop(0)
            self.station.send(agw.Frame("D", self.mycall, ch.call, body, pid=0xF0))
            ch.sent_since += 1
            self.say("data to %s on %d: %d bytes" % (ch.call, channel, len(body)))
        if ch.held and not ch.asked:
            self.ask_outstanding(ch)

    def cmd_mycall(self, channel, rest):
        if not rest:
            return self.ok(channel, self.mycall or "NOCALL")
        call = rest.split()[0].upper()
        if call.endswith("-0"):
            call = call[:-2]
        if call != self.mycall:
            if self.mycall:
                self.station.send(agw.Frame("x", self.mycall))
            self.mycall = call
            self.station.send(agw.Frame("X", call))
            self.say("callsign %s" % call)
        return self.ok(channel)

    def cmd_channels(self, channel, rest):
        try:
            n = int(rest)
        except ValueError:
            return self.error(channel, "INVALID VALUE")
        if not 0 <= n < len(self.channels):
            return self.error(channel, "INVALID VALUE")
        self.used = n
        return self.ok(channel)

    def cmd_setting(self, channel, rest):
        # Settings this TNC does not model (clock, monitor, FRACK, retries,
        # ...) are logged and answered as taken.
        return self.ok(channel)

    def number(self, channel, rest, low, high):
        """The value of a numeric setting, or an error answer."""
        try:
            n = int(rest.split()[0])
        except (ValueError, IndexError):
            return None, self.error(channel, "INVALID VALUE")
        if not low <= n <= high:
            return None, self.error(channel, "INVALID VALUE")
        return n, None

    def cmd_maxframe(self, channel, rest):
        if not rest:
            return self.ok(channel, str(self.maxframe))
        n, bad = self.number(channel, rest, 1, 7)
        if bad:
            return bad
        self.maxframe = n
        self.say("frames outstanding: %d" % n)
        for i in range(1, self.used + 1):
            self.hand_over(i)
        return self.ok(channel)

    # KISS commands for the settings a KISS station takes: TX delay,
    # persistence and slot time, in the units the host-mode commands use.
    KISS_SETTINGS = {"T": (1, "TX delay", 0, 255), "P": (2, "persistence", 0, 255),
                     "W": (3, "slot time", 0, 255)}

    def timing_setting(self, name, channel, rest):
        code, what, low, high = self.KISS_SETTINGS[name]
        if not rest:
            return self.ok(channel, str(self.timing.get(name, "")))
        n, bad = self.number(channel, rest, low, high)
        if bad:
            return bad
        self.timing[name] = n
        if self.kiss is None:
            self.say("%s %d: no KISS port to the station, not applied" % (what, n))
            return self.ok(channel)
        try:
            self.kiss.sendall(bytes([0xC0, code, n, 0xC0]))
        except OSError as e:
            return self.error(channel, "%s not applied: %s" % (what, e))
        self.say("%s %d applied to the station" % (what, n))
        return self.ok(channel)

    def cmd_at(self, channel, rest):
        if rest.upper().startswith("@B"):
            return self.ok(channel, "512")  # free buffers
        return self.ok(channel)

    def cmd_link_state(self, channel, rest):
        ch = self.channels[channel]
        if channel == 0:
            return self.ok(channel, "0 0 0 0 0 0")
        # Status texts and data frames not yet fetched, frames not yet sent
        # (held here, or handed over since the station's last count), frames
        # sent and not yet acknowledged (the station's count), tries, state.
        linked = ch.state == 4
        unsent = len(ch.held) + ch.sent_since if linked else 0
        unacked = ch.outstanding if linked else 0
        if linked and not ch.asked:
            self.ask_outstanding(ch)
        statuses = sum(1 for kind, _ in ch.received if kind == "status")
        return self.ok(channel, "%d %d %d %d %d %d" % (
            statuses, len(ch.received) - statuses, unsent, unacked, 0, ch.state))

    def cmd_get(self, channel, rest):
        ch = self.channels[channel]
        if not ch.received:
            return self.ok(channel)
        kind, what = ch.received.pop(0)
        if kind == "status":
            return bytes([channel, 3]) + what.encode("latin-1") + b"\0"
        return bytes([channel, 7, len(what) - 1]) + what

    def cmd_disconnect(self, channel, rest):
        ch = self.channels[channel]
        if channel == 0 or ch.state == 0:
            return self.error(channel, "CHANNEL NOT CONNECTED")
        # The link ends once the frames handed over are acknowledged: the
        # station's own disconnect would drop them, and the BBS sends its
        # goodbye text just before it asks. A second D ends it at once.
        if ch.closing is None and (ch.outstanding or ch.sent_since or ch.held):
            ch.closing = time.time()
            self.ask_outstanding(ch)
            self.say("disconnect asked on %d (%s), after the frames still out" % (channel, ch.call))
        else:
            self.end_link(channel)
        return self.ok(channel)

    def end_link(self, channel):
        ch = self.channels[channel]
        ch.closing = None
        if ch.held:
            self.say("error: channel %d: %d frames never handed over, dropped at the disconnect"
                     % (channel, len(ch.held)))
            ch.held.clear()
        self.station.send(agw.Frame("d", self.mycall, ch.call))
        self.say("disconnect on %d (%s)" % (channel, ch.call))

    def ask_outstanding(self, ch):
        self.station.send(agw.Frame("Y", self.mycall, ch.call))
        ch.asked = True
        ch.outstanding += ch.sent_since
        ch.sent_since = 0

    def tick(self):
        """Called now and then: links waiting to end ask for their count,
        and end after two minutes whatever it says."""
        for i in range(1, self.used + 1):
            ch = self.channels[i]
            if ch.closing is None or ch.state != 4:
                continue
            if time.time() - ch.closing > 120:
                self.say("error: channel %d: frames still out after two minutes; ending the link" % i)
                self.end_link(i)
            elif not ch.asked:
                self.ask_outstanding(ch)

    def cmd_connect(self, channel, rest):
        words = rest.upper().split()
        if not words:
            ch = self.channels[channel]
            return self.ok(channel, ch.call or "CHANNEL NOT CONNECTED")
        if channel == 0:
            self.unproto_to = words[0]
            return self.ok(channel)
        ch = self.channels[channel]
        if ch.state != 0:
            return self.error(channel, "CHANNEL ALREADY CONNECTED")
        ch.call, ch.state = words[0], 1
        self.station.send(agw.Frame("C", self.mycall, words[0]))
        return self.ok(channel)

    def cmd_host(self, channel, rest):
        if rest.upper().startswith("HOST0"):
            self.host = False
            self.say("host mode off")
        return self.ok(channel)

    # The station's side.
    def from_station(self, frame):
        if frame.kind == "C":
            ch = self.find(frame.call_from, 1) or self.free()
            if ch is None:
                self.say("no free channel for %s: refused" % frame.call_from)
                self.station.send(agw.Frame("d", self.mycall, frame.call_from))
                return
            c = self.channels[ch]
            c.call, c.state, c.outstanding, c.sent_since, c.asked = frame.call_from, 4, 0, 0, False
            c.closing = None
            c.held.clear()
            c.received.append(("status", "(%d) CONNECTED to %s" % (ch, frame.call_from)))
            self.say("connected %s on %d" % (frame.call_from, ch))
        elif frame.kind == "d":
            ch = self.find(frame.call_from)
            if ch is None:
                return
            c = self.channels[ch]
            failed = b"RETRYOUT" in frame.data
            # After the data it received before: the BBS reads both, in order.
            c.received.append(("status", "(%d) %s %s" % (
                ch, "LINK FAILURE with" if failed else "DISCONNECTED fm", frame.call_from)))
            c.state, c.call, c.closing = 0, None, None
            if c.held:
                self.say("error: channel %d: %d frames never handed over, the link ended" % (ch, len(c.held)))
                c.held.clear()
            self.say("disconnected %s on %d%s" % (frame.call_from, ch, " (retries out)" if failed else ""))
        elif frame.kind == "D":
            ch = self.find(frame.call_from)
            if ch is None:
                self.say("error: data from %s, not linked" % frame.call_from)
                return
            for i in range(0, len(frame.data), 256):
                self.channels[ch].received.append(("data", frame.data[i:i + 256]))
        elif frame.kind == "Y":
            ch = self.find(frame.call_to) or self.find(frame.call_from)
            if ch is not None and len(frame.data) >= 4:
                c = self.channels[ch]
                c.outstanding = int.from_bytes(frame.data[:4], "little")
                c.asked = False
                self.hand_over(ch)
                if c.closing is not None and c.outstanding == 0 and c.sent_since == 0 and not c.held:
                    self.end_link(ch)
        elif frame.kind not in ("X", "x", "R", "G", "y"):
            self.say("station: %r" % frame)
        elif frame.kind == "X" and frame.data[:1] != b"\x01":
            self.say("error: the station refused callsign %s" % frame.call_from)

    def find(self, call, state=0):
        for i in range(1, self.used + 1):
            c = self.channels[i]
            if c.call == call and c.state >= max(state, 1):
                return i
        return None

    def free(self):
        for i in range(1, self.used + 1):
            c = self.channels[i]
            if c.state == 0 and not c.received:
                return i
        return None


COMMANDS = {
    "I": Tnc.cmd_mycall, "Y": Tnc.cmd_channels, "L": Tnc.cmd_link_state, "G": Tnc.cmd_get,
    "D": Tnc.cmd_disconnect, "C": Tnc.cmd_connect, "J": Tnc.cmd_host,
    "O": Tnc.cmd_maxframe,
    "T": lambda tnc, channel, rest: tnc.timing_setting("T", channel, rest),
    "P": lambda tnc, channel, rest: tnc.timing_setting("P", channel, rest),
    "W": lambda tnc, channel, rest: tnc.timing_setting("W", channel, rest),
    # Settings taken without effect here: clock, date, monitor, FRACK,
    # retries, ...
    "K": Tnc.cmd_setting, "H": Tnc.cmd_setting, "M": Tnc.cmd_setting, "F": Tnc.cmd_setting,
    "N": Tnc.cmd_setting, "R": Tnc.cmd_setting, "U": Tnc.cmd_setting, "X": Tnc.cmd_setting,
    "E": Tnc.cmd_setting, "V": Tnc.cmd_setting, "Z": Tnc.cmd_setting, "S": Tnc.cmd_setting,
}


def main():
    parser = argparse.ArgumentParser(description="WA8DED host-mode TNC over an AGW port")
    parser.add_argument("--agw", type=int, required=True)
    parser.add_argument("--pty-file", required=True)
    parser.add_argument("--kiss", type=int)
    parser.add_argument("--log", default="-")
    args = parser.parse_args()
    log = sys.stderr if args.log == "-" else open(args.log, "a")
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append("SIGTERM"))
    try:
        station = agw.AgwClient(args.agw)
    except OSError as e:
        log.write("ded_tnc: AGW port %d: %s\n" % (args.agw, e))
        return 1
    master, slave = os.openpty()
    tty.setraw(slave)
    path = os.ttyname(slave)
    with open(args.pty_file + ".new", "w") as f:
        f.write(path + "\n")
    os.rename(args.pty_file + ".new", args.pty_file)
    tnc = Tnc(station, log)
    if args.kiss:
        try:
            tnc.kiss = socket.create_connection(("127.0.0.1", args.kiss), timeout=10)
        except OSError as e:
            log.write("ded_tnc: KISS port %d: %s\n" % (args.kiss, e))
            return 1
    tnc.say("TNC on %s, station's AGW port %d" % (path, args.agw))
    seen_bbs = False
    reason = "stopped"
    while not stop:
        try:
            ready, _, _ = select.select([master, station.fileno()] + ([tnc.kiss] if tnc.kiss else []),
                                        [], [], 0.5)
        except InterruptedError:
            continue
        tnc.tick()
        if tnc.kiss in ready:
            # The station's KISS port carries every frame it hears: read
            # and dropped, or the station would stall on a full socket.
            try:
                if not tnc.kiss.recv(65536):
                    reason = "the station's KISS port went away"
                    break
            except OSError as e:
                reason = "the station's KISS port: %s" % e
                break
        if station.fileno() in ready:
            try:
                frames = station.read_frames()
            except (OSError, ValueError) as e:
                frames = None
                tnc.say("error: AGW: %s" % e)
            if frames is None:
                reason = "the station's AGW port went away"
                break
            for frame in frames:
                tnc.from_station(frame)
        if master in ready:
            try:
                data = os.read(master, 4096)
            except OSError:
                data = b""
            if not data:
                if seen_bbs:
                    reason = "the BBS closed the line"
                    break
                time.sleep(0.1)
                continue
            if not seen_bbs:
                # From now on the BBS holds the line: its closing it shows
                # as the end of the master's input.
                seen_bbs = True
                os.close(slave)
            try:
                answer = tnc.feed(data)
            except Exception as e:  # a fault here must not take the BBS's line down
                tnc.say("error: %r on input %r" % (e, data[:40]))
                tnc.inbuf = b""
                answer = b""
            if answer:
                os.write(master, answer)
    if stop:
        reason = stop[0]
    tnc.say("end: %s" % reason)
    station.close()
    os.close(master)
    return 0


if __name__ == "__main__":
    sys.exit(main())
