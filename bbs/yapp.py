"""The sysop's YAPP receiver, as the sysop's station answers a YAPP send
(plain, or YAPP-C with checksummed blocks), with every check: the announced
size, a length byte of 0 for 256, the BBS's cancel, anything outside the
receive table cancelled."""

ENQ, SOH, STX, ETX, EOT, ACK, NAK, CAN = 5, 1, 2, 3, 4, 6, 0x15, 0x18


class Cancelled(Exception):
    """The BBS cancelled the download: the archive is still on the BBS."""


class SysopCancelled(Exception):
    """The sysop's side cancelled the download, and the BBS acknowledged."""


def read_header(link, length, seconds):
    """A header's fields (a length byte of 0 stands for 256): the name, and
    the size it announces (None when it announces none)."""
    fields = link.take(length or 256, seconds).split(b"\0")
    name = fields[0].decode("latin-1")
    size = int(fields[1]) if len(fields) > 1 and fields[1].isdigit() else None
    return name, size


def cancel_as_sysop(link, name, seconds):
    """The sysop aborts the download of name: the cancel, then the BBS's
    acknowledgement of it awaited; raises SysopCancelled."""
    reason = b"Aborted by the sysop"
    link.send(bytes([CAN, len(reason)]) + reason)
    while link.take(2, seconds) != bytes([ACK, 5]):
        pass
    raise SysopCancelled(name)


def read_block(link, length, yappc, at, seconds):
    """A data block (a length byte of 0 stands for 256), its checksum
    checked under YAPP-C; a bad one is cancelled. at: the bytes before it."""
    block = link.take(length or 256, seconds)
    if yappc:
        check = link.take(1, seconds)[0]
        if sum(block) & 0xFF != check:
            link.send(bytes([CAN, 0]))
            raise ValueError("YAPP-C: bad checksum in the block at %d" % at)
    return block


def receive(link, yappc, events, mark=None, seconds=120, cancel=False):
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
            name, size = read_header(link, length, seconds)
            if cancel:
                cancel_as_sysop(link, name, seconds)
            events["ack02"] = link.send(bytes([ACK, ACK if yappc else 2]))
            if mark:
                open(mark, "w").close()  # the data is on its way
            state, data = "RD", b""
        elif state == "RD" and kind == STX:
            data += read_block(link, length, yappc, len(data), seconds)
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
