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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from bbs import dialogue, yapp  # noqa: E402
from bbs.stream import Stream  # noqa: E402


class Link(Stream):
    """The connected stream to the BBS through the station, filled by a
    thread that reads the station's frames."""

    def __init__(self, station, mycall, bbs, show):
        super().__init__(show)
        self.station, self.mycall, self.bbs = station, mycall, bbs
        self.cond = threading.Condition()
        self.lock = self.cond
        self.connected = None  # None: not yet; True; False: ended
        self.why_ended = ""
        threading.Thread(target=self._reader, daemon=True).start()

    def _reader(self):
        while True:
            try:
                frame = self.station.receive()
            except (OSError, ValueError):
                frame = None
            with self.cond:
                if frame is None:
                    self.connected, self.why_ended = False, "the station closed its AGW port"
                elif frame.kind == "C":
                    self.connected = True
                elif frame.kind == "d":
                    self.connected = False
                    self.why_ended = frame.data.rstrip(b"\0\r").decode("latin-1")
                elif frame.kind == "D":
                    self.buffer += frame.data
                self.cond.notify_all()
            if frame is None:
                return

    def _more(self, deadline):
        left = deadline - time.time()
        if left <= 0 or self.connected is False:
            return False
        self.cond.wait(left)
        return True

    def _write(self, data):
        self.station.send(agw.Frame("D", self.mycall, self.bbs, data, pid=0xF0))

    def ended(self):
        return self.why_ended

    def wait_connected(self, seconds):
        with self.cond:
            self.cond.wait_for(lambda: self.connected is not None, seconds)
            if not self.connected:
                raise RuntimeError("no link to %s: %s" % (self.bbs, self.why_ended or "time-out"))

    def wait_disconnected(self, seconds):
        with self.cond:
            return self.cond.wait_for(lambda: self.connected is False, seconds)


def parse_arguments():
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
    return parser.parse_args()


def touch(path):
    if path:
        open(path, "w").close()


def show(text):
    sys.stdout.write(text)
    sys.stdout.flush()


def connect(station, args, events):
    """The link to the BBS, up to its first prompt."""
    station.send(agw.Frame("X", args.call))
    link = Link(station, args.call, args.bbs, show)
    show("*** connecting to %s\n" % args.bbs)
    events["connect"] = time.time()
    station.send(agw.Frame("C", args.call, args.bbs))
    link.wait_connected(120)
    events["connected"] = time.time()
    show("*** connected to %s\n" % args.bbs)
    link.until(dialogue.PROMPT, args.timeout)
    events["prompt"] = time.time()
    return link


def download(link, args, events, result):
    """ENTER at ZFX's question, then the download the BBS offers: one the
    sysop cancels, or the BBS cancels (up to --retries times), is asked for
    again with YD NAME. Returns (name, data)."""
    events["enter"] = link.line("")
    touch(args.enter_mark)
    tries = 0
    while True:
        offer = link.until(dialogue.OFFERED, args.timeout)
        events.setdefault("ready", time.time())
        touch(args.offered_mark)
        offered = dialogue.offered_name(offer, args.archive)
        try:
            return yapp.receive(link, args.yappc, events, args.mark, cancel=args.cancel_first and not tries)
        except yapp.SysopCancelled:
            show("*** the download of %s cancelled here; type YD %s again\n" % (offered, offered))
            result["cancelled_here"] = result.get("cancelled_here", 0) + 1
        except yapp.Cancelled as e:
            show(dialogue.cancelled_text(offered, e))
            result["cancelled"] = result.get("cancelled", 0) + 1
            if tries + 1 > args.retries:
                raise RuntimeError("the download of %s was cancelled by the BBS (%s); type YD %s again"
                                   % (offered, e, offered))
        tries += 1
        # What the sysop is told to do: ask for the archive again.
        retry, _ = dialogue.ask_again(link, offered, args.timeout)
        events.setdefault("retries", []).append(retry)


def save(inbox, name, data):
    """The archive received, kept in the inbox under its own name, whole or
    not at all; returns its path."""
    os.makedirs(inbox, exist_ok=True)
    path = os.path.join(inbox, os.path.basename(name.replace("\\", "/")) or "NONAME")
    with open(path + ".part", "wb") as f:
        f.write(data)
    os.rename(path + ".part", path)
    return path


def kill_and_leave(link, args, events, result):
    """At the BBS's prompt after the download: PG ZFX K, then B and the
    BBS's goodbye, up to the end of the link."""
    link.until(dialogue.PROMPT, args.timeout)  # the BBS's own prompt after the download
    events["kill"], _ = dialogue.kill(link, args.timeout)
    events["bye"] = link.line("B")
    if not link.wait_disconnected(120):
        raise TimeoutError("the BBS did not end the link after B")
    events["disconnected"] = time.time()
    goodbye = link.rest()
    show(goodbye.replace(b"\r", b"\n").decode("latin-1"))
    result["goodbye"] = goodbye.decode("latin-1")
    show("*** disconnected: %s\n" % link.ended())


def main():
    args = parse_arguments()
    events = {"start": time.time()}
    result = {"events": events, "archive": None, "error": None}
    station = agw.AgwClient(args.agw)
    try:
        link = connect(station, args, events)
        events["create"], _ = dialogue.create(link, args.archive, args.pattern, args.timeout)
        events["asked"] = time.time()
        name, data = download(link, args, events, result)
        show("*** YAPP: %s, %d bytes received\n" % (name, len(data)))
        result["archive"] = save(args.inbox, name, data)
        kill_and_leave(link, args, events, result)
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
