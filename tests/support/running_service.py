"""orvanta-service as its own process for the Python tests: a free loopback port, a fresh data
folder, stopped by its pid."""

import argparse
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

SESSION = re.compile(r'action="/upload\.php\?sid=([A-Za-z0-9]+)&amp;action=upload"')


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class RunningService:
    def __init__(self, executable, folder, *options, data=None):
        self.executable = executable
        self.folder = folder
        self.data = data or os.path.join(folder, "data")
        self.options = list(options)
        self.port = free_port()
        self.start()

    def start(self):
        self.log = open(os.path.join(self.folder, "service.log"), "ab")
        self.process = subprocess.Popen(
            [self.executable, "--listen", "127.0.0.1:%d" % self.port, "--data-dir", self.data,
             *self.options],
            stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    return
            except OSError:
                if self.process.poll() is not None:
                    break
                time.sleep(0.05)
        self.stop()
        raise RuntimeError("the service did not start; see " + self.log.name)

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def stored(self, file_id):
        with open(os.path.join(self.data, "store", file_id), "rb") as stored:
            return stored.read()

    def session(self):
        """A fresh one-use upload session, read off the upload page as a browser would."""
        with urllib.request.urlopen(self.url("/upload_page.php")) as page:
            return SESSION.search(page.read().decode()).group(1)

    def stop(self, how=signal.SIGTERM):
        if self.process.poll() is None:
            os.kill(self.process.pid, how)
            self.process.wait(timeout=20)
        self.log.close()


def service_in_folder(test, prefix, executable, *options):
    """A service in a fresh temporary folder for one test case: both go when the test ends,
    after its tearDown (which may still speak to the service)."""
    folder = tempfile.mkdtemp(prefix=prefix)
    test.addCleanup(shutil.rmtree, folder, ignore_errors=True)
    service = RunningService(executable, folder, *options)
    test.addCleanup(service.stop)
    return folder, service


def test_options(*names):
    """The options a test program is given (each required, such as --service), parsed off the
    command line; what is left stays in sys.argv for unittest."""
    parser = argparse.ArgumentParser()
    for name in names:
        parser.add_argument(name, required=True)
    options, rest = parser.parse_known_args()
    sys.argv[1:] = rest
    return options
