#!/usr/bin/env python3
"""The sysop station's YAPP receiver (bbs/yapp.py) with exchanges replayed
as the BBS sends them on a busy channel: a Send-Init repeated because the
acknowledgement came late, a download the BBS cancels, and frames outside
the YAPP receive table. What the receiver sends back is checked frame by
frame. Usage: sysop_yapp_test.py"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from bbs import dialogue, yapp  # noqa: E402
from e2e import check, summary  # noqa: E402

SI, RR, RF, RF_C, AF, AT, CA = b"\x05\x01", b"\x06\x01", b"\x06\x02", b"\x06\x06", b"\x06\x03", b"\x06\x04", b"\x06\x05"
EF, ET = b"\x03\x01", b"\x04\x01"


class ReplayedLink:
    """The BBS's side of the link, replayed: take() hands out its bytes in
    the pieces asked for, send() records what the receiver answers."""

    def __init__(self, incoming):
        self.incoming = bytes(incoming)
        self.sent = []

    def take(self, n, seconds):
        if len(self.incoming) < n:
            raise TimeoutError("YAPP: %d bytes expected, the replay holds %r" % (n, self.incoming))
        out, self.incoming = self.incoming[:n], self.incoming[n:]
        return out

    def send(self, data):
        self.sent.append(bytes(data))
        return len(self.sent)


def header(name, size):
    fields = name.encode() + b"\0" + str(size).encode() + b"\0" + b"21453 12345\0"
    return bytes([1, len(fields)]) + fields


def blocks(data, yappc=False):
    out = b""
    for i in range(0, len(data), 250):
        block = data[i:i + 250]
        out += bytes([2, len(block) % 256]) + block
        if yappc:
            out += bytes([sum(block) & 0xFF])
    return out


def cancel(reason):
    return bytes([0x18, len(reason)]) + reason


ARCHIVE = bytes(range(256)) * 3 + b"PK end"


def main():
    cases = [  # (what, YAPP-C, the BBS's bytes, the answers, the outcome)
        ("a clean download", False, SI + header("RADIO.ZIP", len(ARCHIVE)) + blocks(ARCHIVE) + EF + ET,
         [RR, RF, AF, AT], ("RADIO.ZIP", ARCHIVE)),
        ("a Send-Init repeated: answered again, the header follows", False,
         SI + SI + header("RADIO.ZIP", len(ARCHIVE)) + blocks(ARCHIVE) + EF + ET,
         [RR, RR, RF, AF, AT], ("RADIO.ZIP", ARCHIVE)),
        ("a Send-Init repeated twice, YAPP-C", True,
         SI + SI + SI + header("RADIO.ZIP", len(ARCHIVE)) + blocks(ARCHIVE, True) + EF + ET,
         [RR, RR, RR, RF_C, AF, AT], ("RADIO.ZIP", ARCHIVE)),
        ("the BBS cancels during the data", False,
         SI + header("RADIO.ZIP", len(ARCHIVE)) + blocks(ARCHIVE[:250]) + cancel(b"Abort"),
         [RR, RF, CA], yapp.Cancelled("Abort")),
        ("the BBS cancels after a repeated Send-Init", False,
         SI + SI + cancel(b"Abort"), [RR, RR, CA], yapp.Cancelled("Abort")),
        ("a cancel with no reason", False, SI + b"\x18\x00", [RR, CA], yapp.Cancelled("no reason given")),
        ("data before any header", False, SI + b"\x02\x01", [RR, b"\x18\x00"],
         ValueError("YAPP: unexpected b'\\x02\\x01' while waiting for a header")),
        ("a Send-Init in the middle of the data", False,
         SI + header("RADIO.ZIP", 10) + blocks(b"12345") + SI, [RR, RF, b"\x18\x00"],
         ValueError("YAPP: unexpected b'\\x05\\x01' while waiting for data")),
        ("fewer bytes than the header announced", False,
         SI + header("RADIO.ZIP", 10) + blocks(b"12345") + EF, [RR, RF, AF, b"\x18\x00"],
         ValueError("YAPP: 10 bytes announced, 5 received")),
        ("a bad YAPP-C checksum", True,
         SI + header("RADIO.ZIP", 5) + b"\x02\x0512345\x00", [RR, RF_C, b"\x18\x00"],
         ValueError("YAPP-C: bad checksum in the block at 0")),
    ]
    for what, yappc, incoming, answers, outcome in cases:
        link = ReplayedLink(incoming)
        events = {}
        try:
            got = yapp.receive(link, yappc, events)
        except (yapp.Cancelled, ValueError) as e:
            got = e
        if isinstance(outcome, Exception):
            check(what, type(got) is type(outcome) and str(got) == str(outcome),
                  "ended with %r, not %r" % (got, outcome))
        else:
            check(what, got == outcome, "received %r" % (got if isinstance(got, Exception) else got[0],))
            check(what, {"ack02", "ack03", "ack04"} <= set(events), "events %r" % events)
            check(what, events.get("send_init_repeated", 0) == incoming.count(SI) - 1,
                  "repeats counted %r" % events.get("send_init_repeated"))
        check(what, link.sent == answers, "answered %r, not %r" % (link.sent, answers))
        check(what, link.incoming == b"", "left unread: %r" % link.incoming)

    group = "the sysop's side cancels after the header, and waits for the BBS's answer"
    link = ReplayedLink(SI + header("RADIO.ZIP", len(ARCHIVE)) + CA)
    try:
        got = yapp.receive(link, False, {}, cancel=True)
    except yapp.SysopCancelled as e:
        got = e
    check(group, isinstance(got, yapp.SysopCancelled) and str(got) == "RADIO.ZIP", repr(got))
    check(group, link.sent == [RR, b"\x18\x14Aborted by the sysop"] and link.incoming == b"",
          "answered %r, left %r" % (link.sent, link.incoming))

    group = "a cancelled download tells the sysop what to do"
    text = dialogue.cancelled_text("RADIO.ZIP", yapp.Cancelled("Abort"))
    check(group, "cancelled by the BBS (Abort)" in text and "type YD RADIO.ZIP again" in text
          and "still there" in text, repr(text))
    return summary()


if __name__ == "__main__":
    sys.exit(main())
