#!/usr/bin/python3
"""The reference service under hostile clients, with legitimate ones served throughout.

    bench/service/hostile_clients.py [--service BUILD/service/orvanta-service] [--slow 1000]
                                     [--seconds 40] [--floods 4] [--flood-headers 5000000]

Runs the service as a child on a free loopback port, then:
  1. SLOW connections, spread over the loopback addresses 127.0.0.2 to 127.0.0.9, each sending its
     header block one byte a second for SECONDS (past the service's 30 s header deadline), while a
     legitimate client on 127.0.0.1 loads the upload page, uploads a file and downloads it again
     every half second;
  2. FLOODS requests at once, each with FLOOD-HEADERS small header lines (431 expected);
  3. as many requests at once with a 10 MiB target (414 expected).
Prints how many legitimate exchanges were served and their slowest time, when the slow
connections were cut off, the answers to the floods, and the service's resident memory before,
at its peak and afterwards. Exit status 0 when every legitimate exchange was served, every slow
connection was cut off by the service, and the memory afterwards is under 100 MiB.
"""

import argparse
import os
import re
import resource
import selectors
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def memory_mib(pid, field):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024
    return 0.0


class Legitimate(threading.Thread):
    """Page, upload and download, over and over; counts what was served and how slowly."""

    def __init__(self, base):
        super().__init__(daemon=True)
        self.base = base
        self.served = 0
        self.failed = []
        self.slowest = 0.0
        self.running = True

    def once(self):
        page = urllib.request.urlopen(self.base + "/upload_page.php", timeout=30).read().decode()
        action = re.search(r'/upload\.php\?sid=[A-Za-z0-9]{10}', page).group(0)
        boundary = "legitimateboundary"
        payload = os.urandom(4096)
        body = (("--%s\r\nContent-Disposition: form-data; name=\"upload[]\"; filename=\"l.bin\"\r\n"
                 "\r\n" % boundary).encode() + payload + ("\r\n--%s--\r\n" % boundary).encode())
        request = urllib.request.Request(
            self.base + action + "&action=upload", data=body,
            headers={"Content-Type": "multipart/form-data; boundary=" + boundary})
        answer = urllib.request.urlopen(request, timeout=30).read().decode()
        found = re.search(r"set_download_links\('([A-Za-z0-9]+):[A-Za-z0-9]+:([^|]+)\|", answer)
        link = self.base + "/%s/download/%s" % (found.group(1), found.group(2))
        if urllib.request.urlopen(link, timeout=30).read() != payload:
            raise RuntimeError("the download differs")

    def run(self):
        while self.running:
            start = time.monotonic()
            try:
                self.once()
                self.served += 1
            except Exception as error:  # every failure is reported, none stops the run
                self.failed.append(repr(error))
            self.slowest = max(self.slowest, time.monotonic() - start)
            time.sleep(0.5)


def slow_clients(port, count, seconds):
    """Sends each connection's header block one byte a second; returns when each was cut off."""
    request = b"GET /upload_page.php HTTP/1.1\r\nHost: x\r\n" + b"X-Slow: " + b"s" * 200 + b"\r\n\r\n"
    selector = selectors.DefaultSelector()
    sockets = []
    refused = 0
    for index in range(count):
        client = socket.socket()
        client.bind(("127.0.0.%d" % (2 + index % 8), 0))
        try:
            client.connect(("127.0.0.1", port))
        except OSError:
            refused += 1
            client.close()
            continue
        client.setblocking(False)
        sockets.append(client)
        selector.register(client, selectors.EVENT_READ)
    start = time.monotonic()
    closed_at = {}
    sent = 0
    while time.monotonic() - start < seconds and len(closed_at) < len(sockets):
        for client in sockets:
            if client in closed_at:
                continue
            try:
                client.send(request[sent % len(request):sent % len(request) + 1])
            except OSError:
                closed_at[client] = time.monotonic() - start
        sent += 1
        deadline = time.monotonic() + 1
        while time.monotonic() < deadline:
            for key, _ in selector.select(timeout=max(0, deadline - time.monotonic())):
                try:
                    data = key.fileobj.recv(65536)
                except OSError:
                    data = b""
                if not data and key.fileobj not in closed_at:
                    closed_at[key.fileobj] = time.monotonic() - start
                    selector.unregister(key.fileobj)
    for client in sockets:
        client.close()
    return refused, sorted(closed_at.values()), len(sockets)


def at_once(port, count, request_bytes):
    """COUNT connections sending REQUEST_BYTES each at once; the status lines they got."""
    statuses = []

    def one():
        client = socket.create_connection(("127.0.0.1", port))
        try:
            client.sendall(request_bytes)
        except OSError:
            pass
        try:
            statuses.append(client.recv(200).split(b"\r\n")[0].decode(errors="replace"))
        except OSError as error:
            statuses.append("no answer (%s)" % error.strerror)
        client.close()

    threads = [threading.Thread(target=one) for _ in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return statuses


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--service", default=os.path.join(
        os.path.dirname(__file__), "..", "..", "build", "service", "orvanta-service"))
    parser.add_argument("--slow", type=int, default=1000)
    parser.add_argument("--seconds", type=int, default=40)
    parser.add_argument("--floods", type=int, default=4)
    parser.add_argument("--flood-headers", type=int, default=5000000)
    options = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    folder = tempfile.mkdtemp(prefix="orvanta-hostile-")
    port = free_port()
    log = open(os.path.join(folder, "service.log"), "wb")
    service = subprocess.Popen([options.service, "--listen", "127.0.0.1:%d" % port, "--data-dir",
                                os.path.join(folder, "data"), "--quiet"],
                               stdout=log, stderr=subprocess.STDOUT)
    try:
        time.sleep(0.5)
        base = "http://127.0.0.1:%d" % port
        legitimate = Legitimate(base)
        legitimate.start()
        time.sleep(2)
        before = memory_mib(service.pid, "VmRSS")

        refused, closed, opened = slow_clients(port, options.slow, options.seconds)
        print("slow header blocks: %d opened, %d refused at connect, %d cut off by the service"
              % (opened, refused, len(closed)))
        if closed:
            print("  cut off after %.1f s (first) to %.1f s (last)" % (closed[0], closed[-1]))

        flood = (b"GET /upload_page.php HTTP/1.1\r\nHost: x\r\n" +
                 b"X: y\r\n" * options.flood_headers + b"\r\n")
        print("%d floods of %d headers (%.0f MiB each): %s" % (
            options.floods, options.flood_headers, len(flood) / 2**20,
            sorted(set(at_once(port, options.floods, flood)))))
        long_target = b"GET /" + b"a" * (10 << 20) + b" HTTP/1.1\r\nHost: x\r\n\r\n"
        print("%d targets of 10 MiB: %s" % (
            options.floods, sorted(set(at_once(port, options.floods, long_target)))))
        time.sleep(2)
        legitimate.running = False
        legitimate.join(timeout=60)
        after = memory_mib(service.pid, "VmRSS")
        peak = memory_mib(service.pid, "VmHWM")
        print("legitimate exchanges: %d served, %d failed, slowest %.2f s" % (
            legitimate.served, len(legitimate.failed), legitimate.slowest))
        for failure in legitimate.failed[:5]:
            print("  " + failure)
        print("resident memory: %.1f MiB before, %.1f MiB at the peak, %.1f MiB afterwards" % (
            before, peak, after))
        good = (not legitimate.failed and legitimate.served > 0 and len(closed) == opened and
                after < 100)
        print("verdict: " + ("held" if good else "FAILED"))
        return 0 if good else 1
    finally:
        os.kill(service.pid, signal.SIGTERM)
        service.wait(timeout=60)
        log.close()


if __name__ == "__main__":
    sys.exit(main())
