#!/usr/bin/env python3
"""The host-mode TNC (radio/ded_tnc.py) without a BBS or a radio: its answers
to the frames the FBB BBS sends, to malformed and unexpected ones, the link
events of a fake AGW station, and its end when either side goes away.
Usage: ded_tnc_test.py"""
import io
import os
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "radio"))
import agw  # noqa: E402
import ded_tnc  # noqa: E402
from e2e import check, summary  # noqa: E402


class FakeStation:
    def __init__(self):
        self.sent = []

    def send(self, frame):
        self.sent.append(frame)


def cmd(channel, text):
    body = text.encode()
    return bytes([channel, 1, len(body) - 1]) + body


def data(channel, body):
    return bytes([channel, 0, len(body) - 1]) + body


def host_tnc():
    log = io.StringIO()
    station = FakeStation()
    tnc = ded_tnc.Tnc(station, log)
    # Terminal mode: what the BBS sends before host mode is no frame.
    check("host mode", tnc.feed(b"\x18\x1bJHOST\r\x1bMN\r") == b"", "answered in terminal mode")
    check("host mode", tnc.feed(b"\x1bJHOST1\r") == b"" and tnc.host, "not in host mode")
    return tnc, station, log


def main():
    group = "the BBS's start-up and polls"
    tnc, station, log = host_tnc()
    cases = [  # (frame, answer)
        (cmd(0, "I TE0BBS-1"), b"\x00\x00"),
        (cmd(0, "Y 4"), b"\x00\x00"),
        (cmd(0, "O 2"), b"\x00\x00"),
        (cmd(0, "K 21:17:57"), b"\x00\x00"),
        (cmd(1, "@B"), b"\x01\x01512\x00"),
        (cmd(1, "L"), b"\x01\x010 0 0 0 0 0\x00"),
        (cmd(1, "G"), b"\x01\x00"),
        (cmd(0, "I"), b"\x00\x01TE0BBS-1\x00"),
    ]
    for frame, answer in cases:
        got = tnc.feed(frame)
        check(group, got == answer, "%r: %r, not %r" % (frame, got, answer))
    check(group, [(f.kind, f.call_from) for f in station.sent] == [("X", "TE0BBS-1")],
          "registrations: %r" % station.sent)

    group = "a frame in pieces, two frames at once"
    pieces = cmd(1, "L") + cmd(2, "G")
    got = b"".join(tnc.feed(pieces[i:i + 1]) for i in range(len(pieces)))
    check(group, got == b"\x01\x010 0 0 0 0 0\x00\x02\x00", repr(got))

    group = "a link from the station"
    tnc.from_station(agw.Frame("C", "TE1SYS", "TE0BBS-1", b"*** CONNECTED To Station TE1SYS\r\0"))
    got = tnc.feed(cmd(1, "L"))
    check(group, got == b"\x01\x011 0 0 0 0 4\x00", "status not counted: %r" % got)
    tnc.from_station(agw.Frame("Y", "TE0BBS-1", "TE1SYS", (0).to_bytes(4, "little")))
    got = tnc.feed(cmd(1, "G"))
    check(group, got == b"\x01\x03(1) CONNECTED to TE1SYS\x00", repr(got))
    tnc.from_station(agw.Frame("D", "TE1SYS", "TE0BBS-1", b"A" * 300))
    got = tnc.feed(cmd(1, "L"))
    check(group, got.startswith(b"\x01\x010 2 "), "300 bytes are two pieces: %r" % got)
    tnc.from_station(agw.Frame("Y", "TE0BBS-1", "TE1SYS", (0).to_bytes(4, "little")))
    got = tnc.feed(cmd(1, "G")) + tnc.feed(cmd(1, "G"))
    check(group, got == b"\x01\x07\xff" + b"A" * 256 + b"\x01\x07\x2b" + b"A" * 44, repr(got[:20]))
    station.sent.clear()
    got = tnc.feed(data(1, b"hello\r"))
    check(group, got == b"\x01\x00" and [(f.kind, f.call_to, f.data) for f in station.sent]
          == [("D", "TE1SYS", b"hello\r")], "%r %r" % (got, station.sent))
    # The frame counts the BBS paces its output by: frames not yet sent
    # (third), sent and not yet acknowledged (fourth).
    station.sent.clear()
    got = tnc.feed(cmd(1, "L"))
    check(group, got == b"\x01\x010 0 1 0 0 4\x00", "a frame handed over is not yet sent: %r" % got)
    check(group, [f.kind for f in station.sent] == ["Y"], "the station was not asked: %r" % station.sent)
    got = tnc.feed(cmd(1, "L"))
    check(group, got == b"\x01\x010 0 0 1 0 4\x00", "forgotten before the answer: %r" % got)
    tnc.from_station(agw.Frame("Y", "TE0BBS-1", "TE1SYS", (0).to_bytes(4, "little")))
    got = tnc.feed(cmd(1, "L"))
    check(group, got == b"\x01\x010 0 0 0 0 4\x00", "acknowledged, still counted: %r" % got)
    # The BBS sends its goodbye and asks for the disconnect at once: the link
    # ends only once the goodbye is acknowledged.
    tnc.feed(data(1, b"73, bye\r"))
    station.sent.clear()
    got = tnc.feed(cmd(1, "D"))
    check(group, got == b"\x01\x00" and [f.kind for f in station.sent] == ["Y"],
          "ended with a frame still out: %r" % station.sent)
    tnc.from_station(agw.Frame("Y", "TE0BBS-1", "TE1SYS", (1).to_bytes(4, "little")))
    tnc.tick()
    check(group, [f.kind for f in station.sent] == ["Y", "Y"], "ended or not asked again: %r" % station.sent)
    tnc.from_station(agw.Frame("Y", "TE0BBS-1", "TE1SYS", (0).to_bytes(4, "little")))
    check(group, [f.kind for f in station.sent] == ["Y", "Y", "d"], "not ended: %r" % station.sent)
    tnc.from_station(agw.Frame("d", "TE1SYS", "TE0BBS-1", b"*** DISCONNECTED From Station TE1SYS\r\0"))
    got = tnc.feed(cmd(1, "G"))
    check(group, got == b"\x01\x03(1) DISCONNECTED fm TE1SYS\x00", repr(got))
    tnc.from_station(agw.Frame("C", "TE2ABC", "TE0BBS-1", b""))
    tnc.from_station(agw.Frame("d", "TE2ABC", "TE0BBS-1", b"*** DISCONNECTED RETRYOUT With Station TE2ABC\r\0"))
    got = tnc.feed(cmd(1, "G")) + tnc.feed(cmd(1, "G"))
    check(group, got == b"\x01\x03(1) CONNECTED to TE2ABC\x00\x01\x03(1) LINK FAILURE with TE2ABC\x00",
          repr(got))

    group = "malformed and unexpected input"
    errors_before = log.getvalue().count(" error: ")
    bad = [
        (cmd(9, "L"), b"\x09\x02INVALID CHANNEL NUMBER\x00"),
        (bytes([1, 5, 0]) + b"x", b"\x01\x02INVALID COMMAND\x00"),
        (cmd(1, "Q"), b"\x01\x02INVALID COMMAND: Q\x00"),
        (cmd(0, "Y lots"), b"\x00\x02INVALID VALUE\x00"),
        (data(2, b"to nobody"), b"\x02\x02CHANNEL NOT CONNECTED\x00"),
        (cmd(3, "D"), b"\x03\x02CHANNEL NOT CONNECTED\x00"),
    ]
    for frame, answer in bad:
        got = tnc.feed(frame)
        check(group, got == answer, "%r: %r, not %r" % (frame, got, answer))
    check(group, log.getvalue().count(" error: ") == errors_before + len(bad),
          "not every one logged: %s" % log.getvalue())
    tnc.from_station(agw.Frame("D", "TE9XYZ", "TE0BBS-1", b"stray"))
    check(group, "data from TE9XYZ, not linked" in log.getvalue(), log.getvalue())
    # Still serving after all that.
    check(group, tnc.feed(cmd(1, "L")) == b"\x01\x010 0 0 0 0 0\x00", "no longer answers")

    group = "host mode off and on again"
    check(group, tnc.feed(cmd(0, "JHOST0")) == b"\x00\x00" and not tnc.host, "still in host mode")
    check(group, tnc.feed(cmd(1, "L")) == b"", "a frame answered in terminal mode")
    tnc.feed(b"\x1bJHOST1\r")
    check(group, tnc.feed(cmd(1, "L")) == b"\x01\x010 0 0 0 0 0\x00", "host mode not taken up again")

    window()
    order_at_disconnect()
    timing()
    ends()
    return summary()


def linked_tnc(call="TE1SYS"):
    tnc, station, log = host_tnc()
    tnc.feed(cmd(0, "I TE0BBS-1"))
    tnc.from_station(agw.Frame("C", call, "TE0BBS-1", b""))
    tnc.feed(cmd(1, "G"))  # the CONNECTED status
    station.sent.clear()
    return tnc, station, log


def answer_count(tnc, n, call="TE1SYS"):
    tnc.from_station(agw.Frame("Y", "TE0BBS-1", call, n.to_bytes(4, "little")))


def window():
    group = "the BBS's maxframe (O) holds the station to its window"
    tnc, station, log = linked_tnc()
    for text, answer in [("O 0", b"\x00\x02INVALID VALUE\x00"), ("O 8", b"\x00\x02INVALID VALUE\x00"),
                         ("O x", b"\x00\x02INVALID VALUE\x00"), ("O 1", b"\x00\x00"),
                         ("O", b"\x00\x011\x00")]:
        got = tnc.feed(cmd(0, text))
        check(group, got == answer, "%s: %r, not %r" % (text, got, answer))
    handed = lambda: [f.data for f in station.sent if f.kind == "D"]  # noqa: E731
    for piece in (b"one", b"two", b"three"):
        check(group, tnc.feed(data(1, piece)) == b"\x01\x00", "data refused")
    check(group, handed() == [b"one"], "more than the window handed over: %r" % handed())
    got = tnc.feed(cmd(1, "L"))
    # The station was asked for its count when the window filled: the frame
    # handed over counts as sent until it answers.
    check(group, got == b"\x01\x010 0 2 1 0 4\x00", "one out, two held: %r" % got)
    answer_count(tnc, 1)
    got = tnc.feed(cmd(1, "L"))
    check(group, handed() == [b"one"] and got == b"\x01\x010 0 2 1 0 4\x00",
          "one out, two held: %r %r" % (handed(), got))
    answer_count(tnc, 0)
    check(group, handed() == [b"one", b"two"], "not handed over once acknowledged: %r" % handed())
    # A disconnect waits for the held frame too.
    got = tnc.feed(cmd(1, "D"))
    check(group, got == b"\x01\x00" and not [f for f in station.sent if f.kind == "d"],
          "ended with a frame held: %r" % station.sent)
    answer_count(tnc, 0)
    tnc.tick()
    answer_count(tnc, 0)
    check(group, handed() == [b"one", b"two", b"three"] and station.sent[-1].kind == "d",
          "not every frame out before the disconnect: %r" % station.sent)
    # O 2 lets two go at once.
    tnc, station, log = linked_tnc()
    tnc.feed(cmd(0, "O 2"))
    for piece in (b"a", b"b", b"c"):
        tnc.feed(data(1, piece))
    check("O 2", handed() == [b"a", b"b"], "a window of two: %r" % handed())


def order_at_disconnect():
    group = "data received before a disconnect reaches the BBS first"
    tnc, station, log = linked_tnc()
    tnc.from_station(agw.Frame("D", "TE1SYS", "TE0BBS-1", b"B" * 300))
    tnc.from_station(agw.Frame("D", "TE1SYS", "TE0BBS-1", b"last\r"))
    tnc.from_station(agw.Frame("d", "TE1SYS", "TE0BBS-1", b"*** DISCONNECTED From Station TE1SYS\r\0"))
    got = tnc.feed(cmd(1, "L"))
    check(group, got == b"\x01\x011 3 0 0 0 0\x00", "one status, three data frames: %r" % got)
    # A new caller meanwhile gets another channel: this one still holds data.
    tnc.from_station(agw.Frame("C", "TE2ABC", "TE0BBS-1", b""))
    check(group, tnc.channels[2].call == "TE2ABC", "the new link is not on channel 2: %r"
          % [c.call for c in tnc.channels[:3]])
    got = [tnc.feed(cmd(1, "G")) for _ in range(5)]
    want = [b"\x01\x07\xff" + b"B" * 256, b"\x01\x07\x2b" + b"B" * 44, b"\x01\x07\x04last\r",
            b"\x01\x03(1) DISCONNECTED fm TE1SYS\x00", b"\x01\x00"]
    check(group, got == want, "in this order: %r" % [g[:12] for g in got])
    tnc.from_station(agw.Frame("C", "TE3XYZ", "TE0BBS-1", b""))
    check(group, tnc.channels[1].call == "TE3XYZ", "channel 1 not free once read: %r"
          % [c.call for c in tnc.channels[:3]])


def timing():
    group = "TX delay, persistence and slot time go to the station's KISS port"
    tnc, station, log = host_tnc()
    ours, theirs = socket.socketpair()
    tnc.kiss = ours
    for text, kiss in [("T 25", b"\xc0\x01\x19\xc0"), ("P 63", b"\xc0\x02\x3f\xc0"),
                       ("W 10", b"\xc0\x03\x0a\xc0")]:
        got = tnc.feed(cmd(0, text))
        theirs.settimeout(2)
        sent = theirs.recv(100)
        check(group, got == b"\x00\x00" and sent == kiss, "%s: %r, KISS %r" % (text, got, sent))
    check(group, tnc.feed(cmd(0, "T")) == b"\x00\x0125\x00", "T not answered with its value")
    for text in ("T 256", "P -1", "W x"):
        got = tnc.feed(cmd(0, text))
        check(group, got == b"\x00\x02INVALID VALUE\x00", "%s: %r" % (text, got))
    ours.close()
    theirs.close()
    tnc, station, log = host_tnc()
    got = tnc.feed(cmd(0, "T 30"))
    check(group, got == b"\x00\x00" and "TX delay 30: no KISS port to the station, not applied"
          in log.getvalue(), "without a KISS port: %r %s" % (got, log.getvalue()))


def run_tnc(agw_port, tmp):
    pty_file = os.path.join(tmp, "pty")
    proc = subprocess.Popen([sys.executable, os.path.join(HERE, "..", "radio", "ded_tnc.py"), "--agw",
                             str(agw_port), "--pty-file", pty_file, "--log", os.path.join(tmp, "log")])
    deadline = time.time() + 10
    while not os.path.exists(pty_file) and time.time() < deadline and proc.poll() is None:
        time.sleep(0.05)
    return proc, open(pty_file).read().strip() if os.path.exists(pty_file) else None


def ends():
    import tempfile
    for side in ("BBS", "station"):
        group = "the %s going away ends the TNC" % side
        tmp = tempfile.mkdtemp(prefix="zfxtnc")
        server = socket.socket()
        server.bind(("127.0.0.1", 0))
        server.listen(1)
        proc, pty = run_tnc(server.getsockname()[1], tmp)
        conn, _ = server.accept()
        if not check(group, pty is not None, "no pseudo-terminal"):
            proc.kill()
            continue
        fd = os.open(pty, os.O_RDWR | os.O_NOCTTY)
        os.write(fd, b"\x1bJHOST1\r" + cmd(0, "I TE0BBS-1"))
        answer = b""
        deadline = time.time() + 5
        while len(answer) < 2 and time.time() < deadline:
            answer += os.read(fd, 100)
        check(group, answer == b"\x00\x00", "answer %r" % answer)
        if side == "BBS":
            os.close(fd)
        else:
            conn.close()
        try:
            status = proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            status = "still running"
        log = open(os.path.join(tmp, "log")).read()
        reason = "the BBS closed the line" if side == "BBS" else "the station's AGW port went away"
        check(group, status == 0 and "end: " + reason in log, "status %r, log %s" % (status, log))
        if side != "BBS":
            os.close(fd)
        else:
            conn.close()
        server.close()


if __name__ == "__main__":
    sys.exit(main())
