#!/usr/bin/env python3
"""The radio channel between direwolf stations: each station's transmit
audio (an ALSA file PCM writing into a FIFO) is played into every other
station's receive audio in real time, 44.1 kHz, 16-bit mono.

The transmit FIFOs are kept small and read only as fast as the audio plays,
so a station's writes block as they would on a sound card: a frame handed to
a station while it sends its TX delay still goes out in that burst.

Half duplex as on the air: a station hears nothing while it transmits; two
or more stations keying at once are heard mixed, which no modem decodes.
Every burst goes to the burst log, one JSON line each: station, start (Unix
time), seconds, dropped, collided, and what dropped it ("drop", "loss").

Usage: channel.py --station NAME TX_FIFO RX_FIFO [--station ...] --log FILE
                  [--loss P] [--seed N] [--drop NAME:N:SECONDS ...] [--arm FILE]
  --station NAME TX RX   a station, at least two
  --loss P               each burst reaches the others as silence with
                         probability P (0 to 1), drawn from --seed
  --seed N               the seed of the loss draws (default 1)
  --drop NAME:N:SECONDS  the Nth burst of NAME lasting at least SECONDS (a data
                         burst, not an RR) reaches the others as silence
  --arm FILE             count bursts for --drop only once FILE exists
Ends on SIGTERM or SIGINT, after closing the log."""
import argparse
import array
import fcntl
import json
import os
import random
import signal
import sys
import time

RATE = 44100
BYTES_PER_SAMPLE = 2
TICK = 0.01
F_SETPIPE_SZ = 1031
# The smallest pipe the system allows (a page): the station can write only
# that far ahead of what is played.
PIPE_SIZE = 4096
# Audio read ahead of what is played, besides the pipe: five ticks, room
# for a station a little late with its next piece under load. With the pipe
# the station runs about 0.1 s ahead of the air, well within its TX delay.
AHEAD = 5 * 441 * BYTES_PER_SAMPLE
# A station silent this long has ended its burst; a shorter gap (the station
# late with its next piece of audio) is heard as silence within the burst.
SAME_BURST = 0.05


class Burst:
    def __init__(self, start):
        self.start = start
        self.length = 0       # bytes played
        self.silent_since = None
        self.dropped = None   # None, "drop" or "loss"
        self.collided = False
        self.armed = False


class Station:
    def __init__(self, name, tx, rx):
        self.name = name
        # Both ends held read-write: no open blocks on the other side, and the
        # FIFOs never see an end while a station restarts its audio.
        self.tx = os.open(tx, os.O_RDWR | os.O_NONBLOCK)
        self.rx = os.open(rx, os.O_RDWR | os.O_NONBLOCK)
        try:
            fcntl.fcntl(self.tx, F_SETPIPE_SZ, PIPE_SIZE)
        except OSError as e:
            raise SystemExit("channel.py: %s: cannot make the pipe small: %s" % (tx, e))
        self.pending = bytearray()  # audio read, not yet played
        self.burst = None
        self.count = {}             # drop rule index -> bursts counted so far

    def read_audio(self):
        while len(self.pending) < AHEAD:
            try:
                data = os.read(self.tx, AHEAD - len(self.pending))
            except BlockingIOError:
                return
            if not data:
                return
            self.pending += data


def parse_drop(text):
    try:
        name, n, seconds = text.split(":")
        return name, int(n), float(seconds)
    except ValueError:
        raise argparse.ArgumentTypeError("--drop wants NAME:N:SECONDS, got %r" % text)


def parse_loss(text):
    try:
        p = float(text)
    except ValueError:
        p = -1
    if not 0 <= p <= 1:
        raise argparse.ArgumentTypeError("--loss wants a probability from 0 to 1, got %r" % text)
    return p


def mix(pieces, n):
    """The sum of several stations' audio, clipped as a receiver's input."""
    total = [0] * (n // BYTES_PER_SAMPLE)
    for piece in pieces:
        samples = array.array("h", bytes(piece))
        for i, s in enumerate(samples):
            total[i] += s
    return array.array("h", (max(-32768, min(32767, s)) for s in total)).tobytes()


def parse_arguments():
    parser = argparse.ArgumentParser(description="half-duplex audio channel between stations")
    parser.add_argument("--station", nargs=3, action="append", metavar=("NAME", "TX", "RX"),
                        required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--loss", type=parse_loss, default=0.0)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--drop", type=parse_drop, action="append", default=[])
    parser.add_argument("--arm")
    args = parser.parse_args()
    if len(args.station) < 2:
        parser.error("at least two stations")
    names = [s[0] for s in args.station]
    if len(set(names)) != len(names):
        parser.error("two stations of one name")
    for name, _, _ in args.drop:
        if name not in names:
            parser.error("--drop: no station %s" % name)
    return args


class Air:
    """The stations and what happens to their bursts: the drop rules, the
    loss draws and the burst log."""

    def __init__(self, args):
        self.stations = [Station(*s) for s in args.station]
        self.drops = {s.name: [(i, n, secs) for i, (name, n, secs) in enumerate(args.drop) if name == s.name]
                      for s in self.stations}
        self.draw = random.Random(args.seed)
        self.loss = args.loss
        self.arm = args.arm
        self.log = open(args.log, "a", buffering=1)

    def armed(self):
        return self.arm is None or os.path.exists(self.arm)

    def finish(self, station, burst):
        seconds = burst.length / BYTES_PER_SAMPLE / RATE
        # A drop rule counts the bursts long enough to be data bursts.
        for index, n, min_seconds in self.drops[station.name]:
            if seconds >= min_seconds and burst.armed:
                station.count[index] = station.count.get(index, 0) + 1
        self.log.write(json.dumps({"station": station.name, "start": round(burst.start, 4),
                                   "seconds": round(seconds, 4), "dropped": burst.dropped is not None,
                                   "cause": burst.dropped, "collided": burst.collided}) + "\n")

    def start_burst(self, station, now):
        b = Burst(now)
        b.armed = self.armed()
        # A loss is drawn for every burst, so that the draws of a seed stay
        # in step whatever the drop rules do.
        if self.draw.random() < self.loss:
            b.dropped = "loss"
        station.burst = b

    def decide_drop(self, station, burst):
        # Known once the burst is long enough to count.
        seconds = burst.length / BYTES_PER_SAMPLE / RATE
        for index, n, min_seconds in self.drops[station.name]:
            if burst.armed and seconds >= min_seconds and station.count.get(index, 0) + 1 == n:
                burst.dropped = burst.dropped or "drop"

    def transmitted(self, s, now, n):
        """What station s puts on the air in this tick of n bytes (silence
        for a dropped burst), or None when it is not transmitting."""
        s.read_audio()
        if s.pending and s.burst is None:
            self.start_burst(s, now)
        b = s.burst
        if b is None:
            return None
        if s.pending:
            chunk = bytes(s.pending[:n])
            del s.pending[:n]
            b.silent_since = None
        else:
            chunk = b""
            if b.silent_since is None:
                b.silent_since = now
            elif now - b.silent_since >= SAME_BURST:
                self.finish(s, b)
                s.burst = None
                return None
        if chunk:
            b.length += len(chunk)
            self.decide_drop(s, b)
        chunk = chunk + bytes(n - len(chunk))
        return bytes(n) if b.dropped else chunk

    def tick(self, now, n):
        """One tick: every station's transmission, then what each one hears
        (nothing while it transmits itself, two or more mixed)."""
        air = {}
        for s in self.stations:
            out = self.transmitted(s, now, n)
            if out is not None:
                air[s.name] = out
        if len(air) > 1:
            for s in self.stations:
                if s.burst is not None:
                    s.burst.collided = True
        for me in self.stations:
            heard = [a for name, a in air.items() if name != me.name]
            if me.name in air or not heard:
                out = bytes(n)
            elif len(heard) == 1:
                out = heard[0]
            else:
                out = mix(heard, n)
            try:
                os.write(me.rx, out)
            except BlockingIOError:
                pass  # the station has stopped reading: it is going down

    def close(self):
        for s in self.stations:
            if s.burst is not None:
                self.finish(s, s.burst)
        self.log.close()


def main():
    air = Air(parse_arguments())
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    signal.signal(signal.SIGINT, lambda *_: stop.append(1))
    # Every FIFO's both ends are open: the stations may start.
    print("ready", flush=True)
    start = time.monotonic()
    wall_start = time.time()
    ticks = 0
    while not stop:
        ticks += 1
        due = start + ticks * TICK
        pause = due - time.monotonic()
        if pause > 0:
            time.sleep(pause)
        samples = int(round(ticks * TICK * RATE)) - int(round((ticks - 1) * TICK * RATE))
        air.tick(wall_start + (ticks - 1) * TICK, samples * BYTES_PER_SAMPLE)
    air.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
