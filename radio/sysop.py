#!/usr/bin/env python3
"""The sysop's station: an AGW client of a direwolf station that connects to
the BBS, types the ZFX dialogue as a sysop would, receives the archive by
YAPP (plain or YAPP-C), deletes it on the BBS and says goodbye. What the
sysop sees goes to standard output; the times of the dialogue's steps and
the received archive's path go to a JSON file.

Usage: sysop.py --agw PORT --call CALL --bbs CALL --archive NAME --pattern PATTERN
                --inbox DIR --events FILE [--yappc] [--mark FILE]"""
import argparse
import json
import os
import sys
import threading
import time

import agw

ENQ, SOH, STX, ETX, EOT, ACK, NAK, CAN = 5, 1, 2, 3, 4, 6, 0x15, 0x18


class Link:
    """The connected stream to the BBS, with bounded waits."""

    def __init__(self, station, mycall, bbs, show):
        self.station, self.mycall, self.bbs, self.show = station, mycall, bbs, show
        self.buffer = b""
        self.cond = threading.Condition()
        self.connected = None  # None: not yet; True; False: ended
        self.ended = ""
        threading.Thread(target=self._reader, daemon=True).start()

    def _reader(self):
        while True:
            try:
                frame = self.station.receive()
            except (OSError, ValueError):
                frame = None
            with self.cond:
                if frame is None:
                    self.connected, self.ended = False, "the station closed its AGW port"
                elif frame.kind == "C":
                    self.connected = True
                elif frame.kind == "d":
                    self.connected = False
                    self.ended = frame.data.rstrip(b"\0\r").decode("latin-1")
                elif frame.kind == "D":
                    self.buffer += frame.data
                self.cond.notify_all()
            if frame is None:
                return

    def wait_connected(self, seconds):
        with self.cond:
            self.cond.wait_for(lambda: self.connected is not None, seconds)
            if not self.connected:
                raise RuntimeError("no link to %s: %s" % (self.bbs, self.ended or "time-out"))

    def wait_disconnected(self, seconds):
        with self.cond:
            return self.cond.wait_for(lambda: self.connected is False, seconds)

    def send(self, data):
        self.station.send(agw.Frame("D", self.mycall, self.bbs, data, pid=0xF0))
        return time.time()

    def line(self, text):
        self.show(text + "\n")
        return self.send(text.encode("latin-1") + b"\r")

    def until(self, marker, seconds):
        """The text up to and including the marker, shown as it comes."""
        deadline = time.time() + seconds
        with self.cond:
            while marker not in self.buffer:
                left = deadline - time.time()
                if left <= 0 or self.connected is False:
                    raise TimeoutError("no %r within %d s (%s); got %r" % (
                        marker, seconds, self.ended or "link up", self.buffer[-200:]))
                self.cond.wait(left)
            i = self.buffer.index(marker) + len(marker)
            out, self.buffer = self.buffer[:i], self.buffer[i:]
        self.show(out.replace(b"\r", b"\n").decode("latin-1"))
        return out

    def take(self, n, seconds):
        deadline = time.time() + seconds
        with self.cond:
            while len(self.buffer) < n:
                left = deadline - time.time()
                if left <= 0 or self.connected is False:
                    raise TimeoutError("YAPP: %d bytes expected within %d s, got %r" % (
                        n, seconds, self.buffer[:40]))
                self.cond.wait(left)
            out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out


def yapp_receive(link, yappc, events, mark=None, seconds=120):
    """Answers a YAPP send; returns (name, data). With yappc the receiver asks
    for the checksummed frames, and checks each one."""
    if link.take(2, seconds) != bytes([ENQ, 1]):
        raise ValueError("YAPP: no send init")
    link.send(bytes([ACK, 1]))
    kind, length = link.take(2, seconds)
    if kind != SOH:
        raise ValueError("YAPP: no header but %r" % bytes([kind, length]))
    fields = link.take(length or 256, seconds).split(b"\0")
    name = fields[0].decode("latin-1")
    size = int(fields[1]) if len(fields) > 1 and fields[1].isdigit() else None
    events["ack02"] = link.send(bytes([ACK, ACK if yappc else 2]))
    if mark:
        open(mark, "w").close()  # the data is on its way
    data = b""
    while True:
        kind, length = link.take(2, seconds)
        if kind == STX:
            block = link.take(length or 256, seconds)
            if yappc:
                check = link.take(1, seconds)[0]
                if sum(block) & 0xFF != check:
                    link.send(bytes([CAN, 0]))
                    raise ValueError("YAPP-C: bad checksum in the block at %d" % len(data))
            data += block
        elif kind == ETX:
            events["ack03"] = link.send(bytes([ACK, 3]))
        elif kind == EOT:
            events["ack04"] = link.send(bytes([ACK, 4]))
            if size is not None and size != len(data):
                raise ValueError("YAPP: %d bytes announced, %d received" % (size, len(data)))
            return name, data
        elif kind == CAN:
            raise ValueError("YAPP: the BBS cancelled: %r" % link.take(length, seconds))
        else:
            raise ValueError("YAPP: unexpected frame %r" % bytes([kind, length]))


def main():
    parser = argparse.ArgumentParser(description="the sysop's side of a ZFX dialogue on the air")
    parser.add_argument("--agw", type=int, required=True)
    parser.add_argument("--call", required=True)
    parser.add_argument("--bbs", required=True)
    parser.add_argument("--archive", required=True)
    parser.add_argument("--pattern", required=True)
    parser.add_argument("--inbox", required=True)
    parser.add_argument("--events", required=True)
    parser.add_argument("--yappc", action="store_true")
    parser.add_argument("--mark", help="a file created when the YAPP data starts")
    parser.add_argument("--timeout", type=float, default=300)
    args = parser.parse_args()

    def show(text):
        sys.stdout.write(text)
        sys.stdout.flush()

    events = {"start": time.time()}
    result = {"events": events, "archive": None, "error": None}
    station = agw.AgwClient(args.agw)
    try:
        station.send(agw.Frame("X", args.call))
        link = Link(station, args.call, args.bbs, show)
        show("*** connecting to %s\n" % args.bbs)
        events["connect"] = time.time()
        station.send(agw.Frame("C", args.call, args.bbs))
        link.wait_connected(120)
        events["connected"] = time.time()
        show("*** connected to %s\n" % args.bbs)
        link.until(b">\r", args.timeout)
        events["prompt"] = time.time()
        events["create"] = link.line("PG ZFX %s %s" % (args.archive, args.pattern))
        link.until(b"terminare.\r", args.timeout)
        events["asked"] = time.time()
        events["enter"] = link.line("")
        link.until(b"YAPP protocol.\r", args.timeout)
        events["ready"] = time.time()
        name, data = yapp_receive(link, args.yappc, events, args.mark)
        show("*** YAPP: %s, %d bytes received\n" % (name, len(data)))
        os.makedirs(args.inbox, exist_ok=True)
        path = os.path.join(args.inbox, os.path.basename(name.replace("\\", "/")) or "NONAME")
        with open(path + ".part", "wb") as f:
            f.write(data)
        os.rename(path + ".part", path)
        result["archive"] = path
        link.until(b">\r", args.timeout)  # the BBS's own prompt after the download
        events["kill"] = link.line("PG ZFX K")
        link.until(b">\r", args.timeout)
        events["bye"] = link.line("B")
        if not link.wait_disconnected(120):
            raise TimeoutError("the BBS did not end the link after B")
        events["disconnected"] = time.time()
        with link.cond:
            goodbye, link.buffer = link.buffer, b""
        show(goodbye.replace(b"\r", b"\n").decode("latin-1"))
        result["goodbye"] = goodbye.decode("latin-1")
        show("*** disconnected: %s\n" % link.ended)
    except (OSError, RuntimeError, TimeoutError, ValueError) as e:
        result["error"] = str(e)
        show("\n*** %s\n" % e)
    finally:
        station.close()
        with open(args.events + ".new", "w") as f:
            json.dump(result, f)
        os.rename(args.events + ".new", args.events)
    return 1 if result["error"] else 0


if __name__ == "__main__":
    sys.exit(main())
