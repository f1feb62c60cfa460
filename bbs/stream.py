"""The BBS's text as a station or a telnet client receives it: read up to a
marker or by count, each wait bounded; lines typed as the BBS reads them
(ended by CR)."""
import contextlib
import time


class Stream:
    """What the BBS sent and nobody has read yet, in self.buffer. A stream
    fills it in _more(deadline): bytes added before the deadline, or False
    when the time is up or the stream has ended (ended() says why); it
    writes in _write(data). A stream filled by another thread sets
    self.lock to the lock the filler holds while it adds bytes."""

    def __init__(self, show=None):
        self.buffer = b""
        self.lock = contextlib.nullcontext()
        self.show = show or (lambda text: None)

    def _more(self, deadline):
        raise NotImplementedError

    def _write(self, data):
        raise NotImplementedError

    def ended(self):
        """Why no more will come; empty while the stream is up."""
        return ""

    def _state(self):
        return self.ended() or "link up"

    def until(self, marker, seconds=15):
        """Everything up to and including the marker; raises on time-out."""
        return self.until_any([marker], seconds)

    def until_any(self, markers, seconds=15):
        """Everything up to and including the first of the markers to come,
        shown as it comes."""
        deadline = time.time() + seconds
        with self.lock:
            while not any(m in self.buffer for m in markers):
                if not self._more(deadline):
                    raise TimeoutError("no %s within %g s (%s); got %r" % (
                        " or ".join(repr(m) for m in markers), seconds, self._state(), self.buffer[-300:]))
            i = min(self.buffer.index(m) + len(m) for m in markers if m in self.buffer)
            out, self.buffer = self.buffer[:i], self.buffer[i:]
        self.show(out.replace(b"\r", b"\n").decode("latin-1"))
        return out

    def take(self, n, seconds=15):
        """The next n bytes; raises on time-out."""
        deadline = time.time() + seconds
        with self.lock:
            while len(self.buffer) < n:
                if not self._more(deadline):
                    raise TimeoutError("YAPP: %d bytes expected within %g s (%s), got %r" % (
                        n, seconds, self._state(), self.buffer[:40]))
            out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def rest(self):
        """What has come and is not read yet, taken."""
        with self.lock:
            out, self.buffer = self.buffer, b""
        return out

    def send(self, data):
        """Sends the bytes; returns the time they went."""
        self._write(data)
        return time.time()

    def line(self, text):
        """Types the line as the BBS reads it, shown; returns the time it went."""
        self.show(text + "\n")
        return self.send(text.encode("latin-1") + b"\r")
