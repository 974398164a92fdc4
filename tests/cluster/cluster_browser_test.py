#!/usr/bin/python3
"""A person with a browser on the three-node cluster: Debian's Chromium loads the upload page
through HAProxy, sends two files with the form (one past a part of the store, so a multipart
upload), and each link of the answer page downloads the very bytes, through the proxy and from
every node.

    cluster_browser_test.py STATE
"""

import hashlib
import os
import sys
import tempfile
import unittest
import urllib.request

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

import cluster as c

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import test_browser  # noqa: E402

CLUSTER = c.Cluster(sys.argv.pop(1))


def browser(profile):
    # The form's own post: the page's script is for drops and progress bars.
    return test_browser.chromium(
        profile, preferences={"profile.managed_default_content_settings.javascript": 2})


class BrowserThroughTheProxy(unittest.TestCase):
    def test_form_upload_and_links_on_every_node(self):
        with tempfile.TemporaryDirectory() as work:
            files = {}
            for name, size in (("holiday photo.jpg", 3 << 20), ("notes-ü.bin", 11 << 20)):
                path = os.path.join(work, name)
                with open(path, "wb") as out:
                    out.write(os.urandom(size))
                files[name] = path
            driver = browser(os.path.join(work, "profile"))
            try:
                driver.get(CLUSTER.proxy + "/upload_page.php")
                driver.find_element(By.CSS_SELECTOR, "input[type=file]").send_keys(
                    "\n".join(files.values()))
                driver.find_element(By.CSS_SELECTOR, "form#ulform").submit()
                WebDriverWait(driver, 60).until(
                    lambda d: len([a for a in d.find_elements(By.TAG_NAME, "a")
                                   if "/download/" in (a.get_attribute("href") or "")]) == 2)
                links = [a.get_attribute("href") for a in driver.find_elements(By.TAG_NAME, "a")
                         if "/download/" in (a.get_attribute("href") or "")]
            finally:
                driver.quit()
            for path, link in zip(files.values(), links):
                with open(path, "rb") as original:
                    expected = hashlib.sha256(original.read()).digest()
                path_part = link[len(CLUSTER.proxy):]
                for base in [CLUSTER.proxy] + CLUSTER.nodes:
                    with urllib.request.urlopen(base + path_part) as answer:
                        self.assertEqual(hashlib.sha256(answer.read()).digest(), expected, link)


if __name__ == "__main__":
    unittest.main(verbosity=2)
