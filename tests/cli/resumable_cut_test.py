#!/usr/bin/python3
"""`orvanta upload` through a link that cuts every connection after a few MiB: one run goes on
from the service's offset after each cut, and sends the file's bytes about once.

    resumable_cut_test.py --service BUILD/service/orvanta-service --orvanta BUILD/src/cli/orvanta
"""

import argparse
import base64
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from cutting_link import CuttingLink  # noqa: E402
from running_service import RunningService  # noqa: E402

ARGUMENTS = None


def decoded_twice(line):
    """A hashcode line read back: unpadded base64 of unpadded base64."""
    def unpadded(text):
        return base64.b64decode(text + "=" * (-len(text) % 4))
    return unpadded(unpadded(line).decode()).decode()


class CutLink(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="orvanta-cut-")
        self.service = RunningService(ARGUMENTS.service, self.folder)

    def tearDown(self):
        self.service.stop()
        if sys.exc_info()[0] is None:
            shutil.rmtree(self.folder, ignore_errors=True)

    def test_one_run_goes_on_after_every_cut(self):
        size = 24 * 1024 * 1024
        path = os.path.join(self.folder, "cut often.bin")
        with open(path, "wb") as out:
            out.write(os.urandom(size))
        link = CuttingLink(self.service.port, 4 * 1024 * 1024)
        try:
            run = subprocess.run(
                [ARGUMENTS.orvanta, "upload", "--service", "http://127.0.0.1:%d" % link.port, path],
                env=dict(os.environ, XDG_STATE_HOME=os.path.join(self.folder, "state")),
                capture_output=True, text=True, timeout=120)
        finally:
            link.close()
        self.assertEqual(run.returncode, 0, run.stderr)
        lines = run.stdout.splitlines()
        self.assertEqual(len(lines), 2, run.stdout)
        self.assertEqual(decoded_twice(lines[1]), "cut often.bin")
        stored_at = decoded_twice(lines[0]).split("/", 3)[3]
        with urllib.request.urlopen(self.service.url("/" + stored_at)) as stored, \
                open(path, "rb") as original:
            self.assertEqual(stored.read(), original.read())
        # Six cuts at least, and the bytes about once. A cut PATCH's last bytes may still be on
        # their way into the service when the client asks for the offset, and go again (more of
        # them on a loaded machine); a run that started over at each cut would never end.
        self.assertGreaterEqual(link.forwarded, size)
        self.assertLessEqual(link.forwarded, size * 1.75)


def main():
    global ARGUMENTS
    parser = argparse.ArgumentParser()
    parser.add_argument("--service", required=True)
    parser.add_argument("--orvanta", required=True)
    ARGUMENTS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
