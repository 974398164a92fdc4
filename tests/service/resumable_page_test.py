#!/usr/bin/python3
"""The upload page's resumable uploads in Debian's Chromium: an upload paused and resumed, and
one that a reload broke off, offered again and taken up where the service stopped. Chromium's
own network throttling keeps each upload slow enough to break off.

Each file's first bytes are changed on disk while the upload stands still (its modification
time put back): the stored file is the original only when the page went on from the service's
offset instead of sending the file again.

    resumable_page_test.py --service BUILD/service/orvanta-service
"""

import glob
import os
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import test_browser  # noqa: E402
from running_service import service_in_folder, test_options  # noqa: E402

from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support import expected_conditions  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

ARGUMENTS = None
SLOW = 256 * 1024  # bytes a second


class ResumablePage(unittest.TestCase):
    def setUp(self):
        self.folder, self.service = service_in_folder(self, "orvanta-resumable-page-",
                                                      ARGUMENTS.service)
        self.driver = test_browser.chromium(tempfile.mkdtemp(prefix="profile-", dir=self.folder),
                                            "--window-size=1000,900")
        self.driver.execute_cdp_cmd("Network.enable", {})

    def tearDown(self):
        self.driver.quit()

    def throttle(self, upload):
        self.driver.execute_cdp_cmd("Network.emulateNetworkConditions", {
            "offline": False, "latency": 0, "downloadThroughput": -1,
            "uploadThroughput": upload})

    def file(self, name, size):
        path = os.path.join(self.folder, name)
        with open(path, "wb") as out:
            out.write(os.urandom(size))
        with open(path, "rb") as original:
            return path, original.read()

    def held(self):
        """Bytes of the one unfinished upload the service holds, settled."""
        def size():
            parts = glob.glob(os.path.join(self.service.data, "resumable", "*.part"))
            return os.path.getsize(parts[0]) if len(parts) == 1 else 0
        before = -1
        while size() != before:
            before = size()
            time.sleep(0.5)
        return before

    def wait_until_held(self, least):
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            parts = glob.glob(os.path.join(self.service.data, "resumable", "*.part"))
            if len(parts) == 1 and os.path.getsize(parts[0]) >= least:
                return
            time.sleep(0.05)
        self.fail("the service never held %d bytes" % least)

    def change_first_bytes(self, path, count):
        status = os.stat(path)
        with open(path, "r+b") as file:
            file.write(b"X" * count)
        os.utime(path, ns=(status.st_atime_ns, status.st_mtime_ns))

    def wait_for_link(self, name, original):
        WebDriverWait(self.driver, 120).until(
            expected_conditions.text_to_be_present_in_element((By.TAG_NAME, "h1"),
                                                              "1 file uploaded"))
        link = self.driver.find_element(By.CSS_SELECTOR, "table.files a")
        self.assertEqual(link.text, name)
        self.assertEqual(self.service.stored(link.get_attribute("href").split("/")[3]), original)

    def open_page(self):
        self.driver.get(self.service.url("/upload_page.php"))
        # The page asks the service whether it takes resumable uploads as it loads.
        time.sleep(0.5)

    def test_an_upload_paused_and_resumed_goes_on(self):
        path, original = self.file("paused.bin", 3 * 1024 * 1024)
        self.open_page()
        self.throttle(SLOW)
        self.driver.find_element(By.ID, "files").send_keys(path)
        self.driver.find_element(By.ID, "send").click()
        self.wait_until_held(256 * 1024)
        pause = self.driver.find_element(By.ID, "pause")
        pause.click()
        self.assertEqual(pause.text, "Resume")
        self.assertIn("Paused", self.driver.find_element(By.ID, "status").text)
        held = self.held()
        self.assertGreaterEqual(held, 256 * 1024)
        self.assertLess(held, len(original))
        time.sleep(1)
        self.assertEqual(self.held(), held, "nothing is sent while paused")
        self.change_first_bytes(path, min(held, 128 * 1024))
        self.throttle(-1)
        pause.click()
        self.wait_for_link("paused.bin", original)

    def test_a_reloaded_page_offers_the_unfinished_upload_and_goes_on(self):
        path, original = self.file("reloaded.bin", 3 * 1024 * 1024)
        self.open_page()
        self.throttle(SLOW)
        self.driver.find_element(By.ID, "files").send_keys(path)
        self.driver.find_element(By.ID, "send").click()
        self.wait_until_held(256 * 1024)
        # Reloaded while still slow: at full speed the old page could finish first.
        self.open_page()
        self.throttle(-1)
        held = self.held()
        self.assertLess(held, len(original))
        offer = WebDriverWait(self.driver, 30).until(
            expected_conditions.visibility_of_element_located((By.ID, "unfinished")))
        self.assertIn("reloaded.bin", offer.text)
        self.assertIn("Choose the same file again", offer.text)
        self.change_first_bytes(path, min(held, 128 * 1024))
        self.driver.find_element(By.ID, "files").send_keys(path)
        self.driver.find_element(By.ID, "send").click()
        self.wait_for_link("reloaded.bin", original)


if __name__ == "__main__":
    ARGUMENTS = test_options("--service")
    unittest.main(verbosity=2)
