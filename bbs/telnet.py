"""The client of the BBS's telnet port, as a sysop's terminal program."""
import socket
import time

from bbs.stream import Stream


class Telnet(Stream):
    """A connection to the BBS's telnet port on this machine."""

    def __init__(self, port):
        super().__init__()
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)

    def _more(self, deadline):
        if time.time() >= deadline:
            return False
        self.sock.settimeout(max(0.01, deadline - time.time()))
        try:
            data = self.sock.recv(4096)
        except socket.timeout:
            return False
        if not data:
            raise EOFError("the BBS closed the connection")
        self.buffer += data
        return True

    def _write(self, data):
        self.sock.sendall(data)

    def login(self, call):
        """Logs in as call, in binary mode (the leading dot: clean for YAPP),
        up to the BBS's prompt."""
        self.until(b"Callsign : ")
        self.line("." + call)
        return self.until(b">\r")

    def close(self):
        self.sock.close()
