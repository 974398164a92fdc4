"""A TCP forwarder that cuts every connection once so many bytes went through it towards the
server, as a flaky link does, and counts the bytes it forwarded that way. Forwards with
splice(2), so that it costs little beside the peers it joins."""

import os
import socket
import threading

CHUNK = 1 << 20


class CuttingLink:
    """A TCP forwarder to the service that closes each connection after `cut` bytes towards it."""

    def __init__(self, target_port, cut):
        self.target_port = target_port
        self.cut = cut
        self.forwarded = 0
        self.lock = threading.Lock()
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            server = socket.create_connection(("127.0.0.1", self.target_port))
            threading.Thread(target=self.pump, args=(client, server, True), daemon=True).start()
            threading.Thread(target=self.pump, args=(server, client, False), daemon=True).start()

    def pump(self, source, sink, towards_service):
        read_end, write_end = os.pipe()
        passed = 0
        try:
            while True:
                wanted = CHUNK if not towards_service else min(CHUNK, self.cut - passed)
                if wanted <= 0:
                    break
                got = os.splice(source.fileno(), write_end, wanted)
                if got == 0:
                    break
                left = got
                while left:
                    left -= os.splice(read_end, sink.fileno(), left)
                if towards_service:
                    passed += got
                    with self.lock:
                        self.forwarded += got
        except OSError:
            pass
        finally:
            os.close(read_end)
            os.close(write_end)
            for end in (source, sink):
                try:
                    end.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                end.close()

    def close(self):
        self.listener.close()
