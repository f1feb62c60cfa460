#!/usr/bin/env python3
"""The radio channel between two direwolf stations: each station's transmit
audio (written all at once through an ALSA file PCM into a FIFO) is played
into the other station's receive audio in real time, 44.1 kHz, 16-bit mono.
Half duplex as on the air: a station hears nothing while it transmits, and
two stations keying at once hear nothing of each other. Every burst goes to
the burst log, one JSON line each: station, start (Unix time), seconds,
dropped, collided.

Usage: channel.py --station NAME TX_FIFO RX_FIFO --station NAME TX_FIFO RX_FIFO
                  --log FILE [--drop NAME:N:SECONDS ...] [--arm FILE]
  --drop NAME:N:SECONDS  the Nth burst of NAME lasting at least SECONDS (a data
                         burst, not an RR) reaches the other station as silence
  --arm FILE             count bursts for --drop only once FILE exists
Ends on SIGTERM or SIGINT, after closing the log."""
import argparse
import json
import os
import select
import signal
import sys
import time

RATE = 44100
BYTES_PER_SAMPLE = 2
TICK = 0.01
# Audio that comes within this time of the last piece is the same burst:
# direwolf writes a burst in pieces of up to a pipe's size, all at once.
SAME_BURST = 0.02


class Burst:
    def __init__(self, start_read):
        self.audio = bytearray()
        self.last_read = start_read
        self.played = 0  # bytes played
        self.start = None
        self.dropped = False
        self.collided = False
        self.armed = False


class Station:
    def __init__(self, name, tx, rx):
        self.name = name
        # Both ends held read-write: no open blocks on the other side, and the
        # FIFOs never see an end while a station restarts its audio.
        self.tx = os.open(tx, os.O_RDWR | os.O_NONBLOCK)
        self.rx = os.open(rx, os.O_RDWR | os.O_NONBLOCK)
        self.queue = []  # bursts waiting or playing, in order
        self.count = {}  # drop rule index -> bursts counted so far
        self.heard = 0


def parse_drop(text):
    try:
        name, n, seconds = text.split(":")
        return name, int(n), float(seconds)
    except ValueError:
        raise argparse.ArgumentTypeError("--drop wants NAME:N:SECONDS, got %r" % text)


def main():
    parser = argparse.ArgumentParser(description="half-duplex audio channel between two stations")
    parser.add_argument("--station", nargs=3, action="append", metavar=("NAME", "TX", "RX"),
                        required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--drop", type=parse_drop, action="append", default=[])
    parser.add_argument("--arm")
    args = parser.parse_args()
    if len(args.station) != 2:
        parser.error("two stations, no more, no fewer")
    stations = [Station(*s) for s in args.station]
    names = [s.name for s in stations]
    for name, _, _ in args.drop:
        if name not in names:
            parser.error("--drop: no station %s" % name)
    drops = {s.name: [(i, n, secs) for i, (name, n, secs) in enumerate(args.drop) if name == s.name]
             for s in stations}
    log = open(args.log, "a", buffering=1)
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    signal.signal(signal.SIGINT, lambda *_: stop.append(1))

    def armed():
        return args.arm is None or os.path.exists(args.arm)

    def finish(station, burst):
        seconds = len(burst.audio) / BYTES_PER_SAMPLE / RATE
        # A drop rule counts the bursts long enough to be data bursts.
        for index, n, min_seconds in drops[station.name]:
            if seconds >= min_seconds and burst.armed:
                station.count[index] = station.count.get(index, 0) + 1
        log.write(json.dumps({"station": station.name, "start": round(burst.start, 4),
                              "seconds": round(seconds, 4), "dropped": burst.dropped,
                              "collided": burst.collided}) + "\n")

    def decide_drop(station, burst):
        # The burst's audio is all there by the time it starts playing.
        seconds = len(burst.audio) / BYTES_PER_SAMPLE / RATE
        burst.armed = armed()
        for index, n, min_seconds in drops[station.name]:
            if burst.armed and seconds >= min_seconds and station.count.get(index, 0) + 1 == n:
                burst.dropped = True

    # Both ends of every FIFO are open: the stations may start.
    print("ready", flush=True)
    start = time.monotonic()
    wall_start = time.time()
    ticks = 0
    while not stop:
        ticks += 1
        due = start + ticks * TICK
        pause = due - time.monotonic()
        if pause > 0:
            select.select([s.tx for s in stations], [], [], pause)
            # Read whatever came while waiting, then sleep out the tick.
            for s in stations:
                read_audio(s)
            pause = due - time.monotonic()
            if pause > 0:
                time.sleep(pause)
        for s in stations:
            read_audio(s)
        samples = int(round(ticks * TICK * RATE)) - int(round((ticks - 1) * TICK * RATE))
        n = samples * BYTES_PER_SAMPLE
        now = wall_start + (ticks - 1) * TICK
        air = {}
        for s in stations:
            chunk = bytearray()
            while len(chunk) < n and s.queue:
                b = s.queue[0]
                if b.start is None:
                    # A burst still being written waits for its last piece.
                    if time.monotonic() - b.last_read < SAME_BURST:
                        break
                    b.start = now + len(chunk) / BYTES_PER_SAMPLE / RATE
                    decide_drop(s, b)
                take = b.audio[b.played:b.played + n - len(chunk)]
                b.played += len(take)
                chunk += bytes(len(take)) if b.dropped else take
                if b.played >= len(b.audio):
                    s.queue.pop(0)
                    finish(s, b)
            air[s.name] = chunk if chunk else None
        a, b = stations
        keyed = {s.name: air[s.name] is not None for s in stations}
        if keyed[a.name] and keyed[b.name]:
            for s in stations:
                if s.queue:
                    s.queue[0].collided = True
        for me, other in ((a, b), (b, a)):
            heard = air[other.name]
            if heard is None or keyed[me.name]:
                heard = bytes(n)
            elif len(heard) < n:
                heard = bytes(heard) + bytes(n - len(heard))
            try:
                os.write(me.rx, heard)
            except BlockingIOError:
                pass  # the station has stopped reading: it is going down
    for s in stations:
        for b in s.queue:
            if b.start is not None:
                finish(s, b)
    log.close()
    return 0


def read_audio(station):
    while True:
        try:
            data = os.read(station.tx, 1 << 16)
        except BlockingIOError:
            return
        if not data:
            return
        now = time.monotonic()
        q = station.queue
        if q and q[-1].start is None:
            q[-1].audio += data
            q[-1].last_read = now
        else:
            burst = Burst(now)
            burst.audio += data
            q.append(burst)


if __name__ == "__main__":
    sys.exit(main())
