#!/usr/bin/env python3
"""The sysop's station: an AGW client of a direwolf station that connects to
the BBS, types the ZFX dialogue as a sysop would, receives the archive by
YAPP (plain or YAPP-C), deletes it on the BBS and says goodbye. What the
sysop sees goes to standard output; the times of the dialogue's steps and
the received archive's path go to a JSON file.

Usage: sysop.py --agw PORT --call CALL --bbs CALL --archive NAME --pattern PATTERN
                --inbox DIR --events FILE [--yappc] [--mark FILE] [--enter-mark FILE]
                [--retries N]
A download the BBS cancels is reported with what the sysop then does (type
YD NAME again); with --retries the station does it, up to N times."""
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


class Cancelled(Exception):
    """The BBS cancelled the download: the archive is still on the BBS."""


class SysopCancelled(Exception):
    """The sysop's side cancelled the download, and the BBS acknowledged."""


def yapp_receive(link, yappc, events, mark=None, seconds=120, cancel=False):
    """Answers a YAPP send as the YAPP receive table has it; returns (name,
    data). With yappc the receiver asks for the checksummed frames, and
    checks each one. Raises Cancelled when the BBS cancels the download.

    States: R waits for Send-Init, RH for a header (or the end), RD for data.
    A Send-Init repeated in RH (the BBS's answer to an acknowledgement that
    came late) is answered again; the header then follows as before.
    With cancel, the receiver cancels once the header is in, as a sysop who
    aborts the download, and waits for the BBS's acknowledgement."""
    state, name, size, data = "R", None, None, b""
    while True:
        kind, length = link.take(2, seconds)
        if kind == CAN:
            reason = link.take(length, seconds) if length else b""
            link.send(bytes([ACK, 5]))  # the cancel acknowledged
            raise Cancelled(reason.decode("latin-1").strip("\0\r\n ") or "no reason given")
        if state in ("R", "RH") and (kind, length) == (ENQ, 1):
            if state == "RH":
                events["send_init_repeated"] = events.get("send_init_repeated", 0) + 1
            link.send(bytes([ACK, 1]))
            state = "RH"
        elif state == "RH" and kind == SOH:
            fields = link.take(length or 256, seconds).split(b"\0")
            name = fields[0].decode("latin-1")
            size = int(fields[1]) if len(fields) > 1 and fields[1].isdigit() else None
            if cancel:
                reason = b"Aborted by the sysop"
                link.send(bytes([CAN, len(reason)]) + reason)
                while link.take(2, seconds) != bytes([ACK, 5]):
                    pass
                raise SysopCancelled(name)
            events["ack02"] = link.send(bytes([ACK, ACK if yappc else 2]))
            if mark:
                open(mark, "w").close()  # the data is on its way
            state, data = "RD", b""
        elif state == "RD" and kind == STX:
            block = link.take(length or 256, seconds)
            if yappc:
                check = link.take(1, seconds)[0]
                if sum(block) & 0xFF != check:
                    link.send(bytes([CAN, 0]))
                    raise ValueError("YAPP-C: bad checksum in the block at %d" % len(data))
            data += block
        elif state == "RD" and kind == ETX:
            events["ack03"] = link.send(bytes([ACK, 3]))
            if size is not None and size != len(data):
                link.send(bytes([CAN, 0]))
                raise ValueError("YAPP: %d bytes announced, %d received" % (size, len(data)))
            state = "RH"
        elif state == "RH" and kind == EOT:
            events["ack04"] = link.send(bytes([ACK, 4]))
            if name is None:
                raise ValueError("YAPP: the transfer ended with no file")
            return name, data
        else:
            # Anything else is outside the table: the receiver cancels.
            link.send(bytes([CAN, 0]))
            raise ValueError("YAPP: unexpected %r while waiting for %s" % (
                bytes([kind, length]), {"R": "Send-Init", "RH": "a header", "RD": "data"}[state]))


def cancelled_text(name, reason):
    return ("*** the download of %s was cancelled by the BBS (%s): the archive is still there;"
            " type YD %s again\n" % (name, reason, name))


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
    parser.add_argument("--enter-mark", help="a file created when ENTER is typed")
    parser.add_argument("--offered-mark", help="a file created when the BBS offers the download")
    parser.add_argument("--retries", type=int, default=0,
                        help="a download the BBS cancels is asked for again with YD, this many times")
    parser.add_argument("--cancel-first", action="store_true",
                        help="cancel the first download once its header is in, then ask for it again")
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
        if args.enter_mark:
            open(args.enter_mark, "w").close()
        tries = 0
        while True:
            ready = link.until(b"YAPP protocol.\r", args.timeout)
            events.setdefault("ready", time.time())
            if args.offered_mark:
                open(args.offered_mark, "w").close()
            offered = ready.split(b"Ready to send ")[-1].split(b" ")[0].decode("latin-1") or args.archive
            try:
                name, data = yapp_receive(link, args.yappc, events, args.mark, cancel=args.cancel_first and not tries)
                break
            except SysopCancelled:
                show("*** the download of %s cancelled here; type YD %s again\n" % (offered, offered))
                result["cancelled_here"] = result.get("cancelled_here", 0) + 1
                tries += 1
                link.until(b">\r", args.timeout)
                events.setdefault("retries", []).append(link.line("YD %s" % offered))
            except Cancelled as e:
                show(cancelled_text(offered, e))
                result["cancelled"] = result.get("cancelled", 0) + 1
                tries += 1
                if tries > args.retries:
                    raise RuntimeError("the download of %s was cancelled by the BBS (%s); type YD %s again"
                                       % (offered, e, offered))
                # What the sysop is told to do: ask for the archive again.
                link.until(b">\r", args.timeout)
                events.setdefault("retries", []).append(link.line("YD %s" % offered))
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
