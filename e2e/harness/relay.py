"""A loopback relay to a port of the run, which a suite can cut or hold to a slow link's pace.

`cut` closes the relay and every connection through it, so a host on it goes down for real. A flow
whose point is something seen while a copy runs makes the copy last by the bytes it must pass,
not by how quick the machine is: `set_rate` holds every connection through the relay, those
already open as well, to so many bytes a second each way, and `set_rate(None)` lets them run free
again. `hold(True)` stalls every connection through it, passing nothing until `hold(False)`.
"""

import socket
import threading
import time


class Relay:
    CHUNK = 65536
    # A slow link passes bytes a little at a time: a whole chunk at once and then a long wait
    # would let a burst of small requests through unhindered.
    SLOW_CHUNK = 1024

    def __init__(self, target_port):
        self.target = target_port
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.rate = None
        self.holding = False
        self.held = []
        self._lock = threading.Lock()
        threading.Thread(target=self._accept, daemon=True).start()

    def set_rate(self, bytes_per_second):
        with self._lock:
            self.rate = bytes_per_second

    def hold(self, holding):
        with self._lock:
            self.holding = holding

    def _accept(self):
        while True:
            try:
                near, _ = self.listener.accept()
            except OSError:
                return
            far = socket.create_connection(("127.0.0.1", self.target))
            self.held += [near, far]
            for a, b in ((near, far), (far, near)):
                threading.Thread(target=self._pump, args=(a, b), daemon=True).start()

    def _pump(self, src, dst):
        # When the bytes passed so far would have gone through a link of the rate: a quiet spell
        # earns no burst after it.
        free_at = 0.0
        try:
            while True:
                with self._lock:
                    rate = self.rate
                data = src.recv(self.SLOW_CHUNK if rate else self.CHUNK)
                if not data:
                    break
                if rate:
                    now = time.monotonic()
                    free_at = max(free_at, now) + len(data) / rate
                    time.sleep(free_at - now)
                while self.holding:
                    time.sleep(0.01)
                    free_at = time.monotonic()
                dst.sendall(data)
        except OSError:
            pass
        for end in (src, dst):
            try:
                end.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def cut(self):
        self.listener.close()
        for end in self.held:
            try:
                end.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            end.close()
