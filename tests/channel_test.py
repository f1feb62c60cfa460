#!/usr/bin/env python3
"""The radio channel (radio/channel.py) with three stand-in stations: a
burst reaches every other station and not its sender; two stations keying
at once are heard mixed and logged as collided; a station's audio is taken
only as fast as it plays (a writer cannot run ahead, as with a sound card);
and seeded loss drops bursts as the seed draws them.
Usage: channel_test.py"""
import array
import json
import os
import random
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from e2e import check, summary

HERE = os.path.dirname(os.path.abspath(__file__))
CHANNEL = os.path.join(HERE, "..", "radio", "channel.py")
RATE = 44100
NAMES = ("a", "b", "c")


class Channel:
    def __init__(self, tmp, *extra):
        self.tmp = tmp
        self.log = os.path.join(tmp, "bursts-%d.jsonl" % time.monotonic_ns())
        argv = [sys.executable, CHANNEL, "--log", self.log] + list(extra)
        for name in NAMES:
            for end in ("tx", "rx"):
                path = os.path.join(tmp, "%s.%s" % (name, end))
                if not os.path.exists(path):
                    os.mkfifo(path)
            argv += ["--station", name, os.path.join(tmp, name + ".tx"), os.path.join(tmp, name + ".rx")]
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, text=True)
        check("the channel starts", self.proc.stdout.readline().strip() == "ready", "no ready line")
        self.rx = {n: os.open(os.path.join(tmp, n + ".rx"), os.O_RDONLY | os.O_NONBLOCK) for n in NAMES}
        self.tx = {n: os.open(os.path.join(tmp, n + ".tx"), os.O_WRONLY | os.O_NONBLOCK) for n in NAMES}
        self.heard = {n: bytearray() for n in NAMES}
        self.stop = False
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while not self.stop:
            ready, _, _ = select.select(list(self.rx.values()), [], [], 0.05)
            for name, fd in self.rx.items():
                if fd in ready:
                    try:
                        self.heard[name] += os.read(fd, 1 << 16)
                    except BlockingIOError:
                        pass

    def send(self, name, audio):
        """Writes the audio as a station does, blocking while the pipe is
        full; returns how much went in at once and the seconds it took."""
        first, sent, start = None, 0, time.monotonic()
        while sent < len(audio):
            try:
                sent += os.write(self.tx[name], audio[sent:sent + 4096])
            except BlockingIOError:
                if first is None:
                    first = sent
                time.sleep(0.002)
        return (sent if first is None else first), time.monotonic() - start

    def bursts(self):
        self.stop = True
        self.reader.join()
        self.proc.terminate()
        self.proc.wait(timeout=10)
        for fd in list(self.rx.values()) + list(self.tx.values()):
            os.close(fd)
        with open(self.log) as f:
            return sorted((json.loads(l) for l in f), key=lambda b: b["start"])


def tone(seconds, value):
    return array.array("h", [value] * int(seconds * RATE)).tobytes()


def samples(data, value):
    return array.array("h", bytes(data[:len(data) // 2 * 2])).count(value)


def main():
    tmp = tempfile.mkdtemp(prefix="zfxchannel")
    group = "a burst reaches the others, paced as a sound card takes it"
    ch = Channel(tmp)
    at_once, took = ch.send("a", tone(1.0, 1000))
    time.sleep(0.4)
    bursts = ch.bursts()
    # One second of audio: the station can be at most a pipe and a few
    # ticks ahead of the air, and the writing takes about as long as it plays.
    check(group, at_once <= 16384, "%d bytes taken at once: the writer ran ahead" % at_once)
    check(group, took >= 0.7, "one second of audio taken in %.2f s" % took)
    for name in ("b", "c"):
        check(group, abs(samples(ch.heard[name], 1000) - RATE) <= 441,
              "%s heard %d samples of the tone" % (name, samples(ch.heard[name], 1000)))
    check(group, samples(ch.heard["a"], 1000) == 0, "the sender heard itself")
    check(group, len(bursts) == 1 and bursts[0]["station"] == "a" and abs(bursts[0]["seconds"] - 1.0) < 0.02
          and not bursts[0]["dropped"] and not bursts[0]["collided"], "log %r" % bursts)

    group = "two stations keying at once"
    ch = Channel(tmp)
    senders = [threading.Thread(target=ch.send, args=(n, tone(0.5, v))) for n, v in (("a", 1000), ("b", 3000))]
    for t in senders:
        t.start()
    for t in senders:
        t.join()
    time.sleep(0.3)
    bursts = ch.bursts()
    check(group, samples(ch.heard["c"], 4000) > RATE // 4, "c did not hear the two mixed: %d samples"
          % samples(ch.heard["c"], 4000))
    check(group, samples(ch.heard["a"], 3000) < RATE // 20 and samples(ch.heard["b"], 1000) < RATE // 20,
          "a keyed station heard the other")
    check(group, len(bursts) == 2 and all(b["collided"] for b in bursts), "log %r" % bursts)

    group = "seeded loss"
    ch = Channel(tmp, "--loss", "0.5", "--seed", "3")
    for _ in range(8):
        ch.send("a", tone(0.1, 1000))
        time.sleep(0.25)
    time.sleep(0.2)
    bursts = ch.bursts()
    draws = random.Random(3)
    want = [draws.random() < 0.5 for _ in bursts]
    check(group, len(bursts) == 8 and [b["dropped"] for b in bursts] == want
          and all(b["cause"] == "loss" for b in bursts if b["dropped"]),
          "dropped %r, the seed draws %r" % ([b["dropped"] for b in bursts], want))
    heard = samples(ch.heard["b"], 1000)
    kept = sum(1 for w in want if not w)
    check(group, abs(heard - kept * RATE // 10) <= 441 * kept + 441, "b heard %d samples for %d bursts kept"
          % (heard, kept))
    for bad in (["--loss", "1.5"], ["--loss", "x"]):
        r = subprocess.run([sys.executable, CHANNEL, "--log", os.path.join(tmp, "x"), "--station", "a", "1", "2",
                            "--station", "b", "3", "4"] + bad, capture_output=True, text=True)
        check("bad --loss refused", r.returncode == 2 and "--loss wants a probability" in r.stderr, r.stderr)
    r = subprocess.run([sys.executable, CHANNEL, "--log", os.path.join(tmp, "x"), "--station", "a", "1", "2"],
                       capture_output=True, text=True)
    check("one station refused", r.returncode == 2 and "at least two stations" in r.stderr, r.stderr)
    shutil.rmtree(tmp, ignore_errors=True)
    return summary()


if __name__ == "__main__":
    sys.exit(main())
