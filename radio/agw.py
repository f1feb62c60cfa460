"""A client of direwolf's AGW port: the frames an application sends and
receives over a TCP connection to the station."""
import socket
import struct
import threading

HEADER = struct.Struct("<B3xBxBx10s10sI4x")


def _call(text):
    return text.encode("ascii")[:10].ljust(10, b"\0")


def _text(raw):
    return raw.split(b"\0")[0].decode("ascii", "replace")


class Frame:
    __slots__ = ("port", "kind", "pid", "call_from", "call_to", "data")

    def __init__(self, kind, call_from="", call_to="", data=b"", port=0, pid=0):
        self.port, self.kind, self.pid = port, kind, pid
        self.call_from, self.call_to, self.data = call_from, call_to, data

    def encode(self):
        return HEADER.pack(self.port, ord(self.kind), self.pid, _call(self.call_from),
                           _call(self.call_to), len(self.data)) + self.data

    def __repr__(self):
        return "AGW %s %s>%s %r" % (self.kind, self.call_from, self.call_to, self.data[:60])


class AgwClient:
    """One TCP connection to an AGW port. `receive` returns the next frame,
    None when the station has closed the connection."""

    def __init__(self, port, host="127.0.0.1", timeout=10):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.sock.settimeout(None)
        self.buffer = b""
        self.lock = threading.Lock()

    def send(self, frame):
        with self.lock:
            self.sock.sendall(frame.encode())

    def _take(self):
        """The first whole frame in the buffer, or None."""
        if len(self.buffer) < HEADER.size:
            return None
        port, kind, pid, call_from, call_to, length = HEADER.unpack(self.buffer[:HEADER.size])
        if length > 1 << 20:
            raise ValueError("AGW: a frame of %d bytes" % length)
        if len(self.buffer) < HEADER.size + length:
            return None
        data = self.buffer[HEADER.size:HEADER.size + length]
        self.buffer = self.buffer[HEADER.size + length:]
        return Frame(chr(kind), _text(call_from), _text(call_to), data, port, pid)

    def receive(self):
        """Waits for the next frame; None when the station has closed."""
        while True:
            frame = self._take()
            if frame:
                return frame
            data = self.sock.recv(65536)
            if not data:
                return None
            self.buffer += data

    def read_frames(self):
        """One read (for a caller whose select said the socket is ready): the
        whole frames now in, or None when the station has closed."""
        data = self.sock.recv(65536)
        if not data:
            return None
        self.buffer += data
        frames = []
        while True:
            frame = self._take()
            if not frame:
                return frames
            frames.append(frame)

    def fileno(self):
        return self.sock.fileno()

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()
