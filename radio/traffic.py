#!/usr/bin/env python3
"""Other traffic on the channel, as on a busy frequency: a station that
sends a beacon every N seconds, and a second connected link between two
other stations moving a number of bytes, started when a file appears (the
rehearsal's mark of the sysop's ENTER). Both are AGW clients of their own
direwolf stations. What happened goes to a JSON file at the end.

Usage: traffic.py --agw PORT --call CALL [--beacon SECONDS] [--beacon-text TEXT]
                  [--link-agw PORT --link-call CALL --link-bytes N --start-after FILE]
                  --result FILE
Ends on SIGTERM, or once the link has moved its bytes and no beacon is asked for."""
import argparse
import json
import os
import signal
import sys
import threading
import time

import agw

# A beacon as long as a busy node's: about 200 characters.
BEACON = ("TE2OTH nodo packet 144.850 MHz - BBS TE0BBS-1 - DX cluster TE2OTH-7 - "
          "riunione della sezione venerdi alle 21 - ponte R3 attivo - meteo: sereno, 12 C, "
          "vento 5 km/h da NE - 73 de TE2OTH")


class Peer:
    """The station the second link connects to: it accepts and takes what comes."""

    def __init__(self, port, call):
        self.client = agw.AgwClient(port)
        self.call = call
        self.received = 0
        self.connected = threading.Event()
        self.client.send(agw.Frame("X", call))
        threading.Thread(target=self._reader, daemon=True).start()

    def _reader(self):
        while True:
            try:
                frame = self.client.receive()
            except (OSError, ValueError):
                return
            if frame is None:
                return
            if frame.kind == "C":
                self.connected.set()
            elif frame.kind == "D":
                self.received += len(frame.data)


class Sender:
    def __init__(self, port, call):
        self.client = agw.AgwClient(port)
        self.call = call
        self.cond = threading.Condition()
        self.connected = None
        self.outstanding = None
        self.client.send(agw.Frame("X", call))
        threading.Thread(target=self._reader, daemon=True).start()

    def _reader(self):
        while True:
            try:
                frame = self.client.receive()
            except (OSError, ValueError):
                frame = None
            with self.cond:
                if frame is None:
                    self.connected = False
                elif frame.kind == "C":
                    self.connected = True
                elif frame.kind == "d":
                    self.connected = False
                elif frame.kind == "Y" and len(frame.data) >= 4:
                    self.outstanding = int.from_bytes(frame.data[:4], "little")
                self.cond.notify_all()
            if frame is None:
                return

    def beacon(self, text):
        self.client.send(agw.Frame("M", self.call, "BEACON", text.encode("latin-1"), pid=0xF0))

    def link(self, to, nbytes, result, stop):
        result["link_start"] = time.time()
        self.client.send(agw.Frame("C", self.call, to))
        with self.cond:
            self.cond.wait_for(lambda: self.connected is not None or stop, 120)
            if not self.connected:
                result["link_error"] = "no link to %s" % to
                return
        result["link_connected"] = time.time()
        sent = 0
        while sent < nbytes and not stop:
            # A few frames ahead of what is acknowledged, as a terminal
            # program keeps its TNC busy.
            with self.cond:
                self.outstanding = None
            self.client.send(agw.Frame("Y", self.call, to))
            with self.cond:
                self.cond.wait_for(lambda: self.outstanding is not None or self.connected is False, 10)
                if self.connected is False:
                    result["link_error"] = "the link ended after %d bytes" % sent
                    return
                waiting = self.outstanding if self.outstanding is not None else 99
            if waiting >= 4:
                time.sleep(0.2)
                continue
            piece = bytes((sent + i) & 0x7F | 0x20 for i in range(min(256, nbytes - sent)))
            self.client.send(agw.Frame("D", self.call, to, piece, pid=0xF0))
            sent += len(piece)
        result["link_sent"] = sent
        # Done once every frame is acknowledged; then the link ends.
        deadline = time.time() + 300
        while not stop and time.time() < deadline:
            with self.cond:
                self.outstanding = None
            self.client.send(agw.Frame("Y", self.call, to))
            with self.cond:
                self.cond.wait_for(lambda: self.outstanding is not None or self.connected is False, 10)
                if self.outstanding == 0 or self.connected is False:
                    break
            time.sleep(0.5)
        result["link_done"] = time.time()
        self.client.send(agw.Frame("d", self.call, to))


def main():
    parser = argparse.ArgumentParser(description="beacon and a second link on the channel")
    parser.add_argument("--agw", type=int, required=True)
    parser.add_argument("--call", required=True)
    parser.add_argument("--beacon", type=float, default=0)
    parser.add_argument("--beacon-text", default=BEACON)
    parser.add_argument("--link-agw", type=int)
    parser.add_argument("--link-call")
    parser.add_argument("--link-bytes", type=int, default=0)
    parser.add_argument("--start-after")
    parser.add_argument("--result", required=True)
    args = parser.parse_args()
    if args.link_bytes and not (args.link_agw and args.link_call):
        parser.error("--link-bytes needs --link-agw and --link-call")
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    result = {"beacons": 0}

    def save():
        with open(args.result + ".new", "w") as f:
            json.dump(result, f)
        os.rename(args.result + ".new", args.result)

    try:
        sender = Sender(args.agw, args.call)
        peer = Peer(args.link_agw, args.link_call) if args.link_bytes else None
    except OSError as e:
        result["error"] = "AGW: %s" % e
        save()
        return 1
    link = None
    next_beacon = time.time() + (args.beacon / 2 if args.beacon else 0)
    while not stop:
        now = time.time()
        if args.beacon and now >= next_beacon:
            sender.beacon(args.beacon_text)
            result["beacons"] += 1
            next_beacon += args.beacon
        if peer and link is None and (not args.start_after or os.path.exists(args.start_after)):
            link = threading.Thread(target=sender.link, args=(args.link_call, args.link_bytes, result, stop),
                                    daemon=True)
            link.start()
        if not args.beacon and link is not None and not link.is_alive():
            break
        time.sleep(0.1)
    if peer:
        result["link_received"] = peer.received
    save()
    return 0


if __name__ == "__main__":
    sys.exit(main())
