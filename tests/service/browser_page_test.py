#!/usr/bin/python3
"""The service's page in a real browser: Debian's Chromium driven by chromedriver.

Uploads one file and then three through the page, once with JavaScript off (the file input and
the form's own post) and once with it on (the input uploaded by the page's script through the
service's resumable uploads, then three files dropped on the page), checks every stored file
byte for byte against its original,
downloads one link with the browser and compares it, and saves a picture of the form and of
the answer page.

    browser_page_test.py --service BUILD/service/orvanta-service --pictures FOLDER
"""

import base64
import os
import re
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import test_browser  # noqa: E402
from running_service import service_in_folder, test_options  # noqa: E402

from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import WebDriverWait

ARGUMENTS = None
MARKER = re.compile(r"window\.parent\.set_download_links\('([A-Za-z0-9]+):[A-Za-z0-9]+:([^|']+)\|(\d+)'\);")


def decoded_twice(line):
    """A hashcode line read back: unpadded base64 of unpadded base64."""
    def unpadded(text):
        return base64.b64decode(text + "=" * (-len(text) % 4))
    return unpadded(unpadded(line).decode()).decode()


def picture(driver, name):
    """The whole page, however tall, as a PNG in the pictures folder."""
    height = driver.execute_script("return document.documentElement.scrollHeight")
    driver.set_window_size(1000, height + 140)
    driver.save_screenshot(os.path.join(ARGUMENTS.pictures, name))


def browser(folder, javascript, downloads):
    preferences = {"download.default_directory": downloads,
                   "download.prompt_for_download": False}
    if not javascript:
        preferences["profile.managed_default_content_settings.javascript"] = 2
    driver = test_browser.chromium(tempfile.mkdtemp(prefix="profile-", dir=folder),
                                   "--window-size=1000,820", preferences=preferences)
    driver.execute_cdp_cmd("Page.setDownloadBehavior",
                           {"behavior": "allow", "downloadPath": downloads})
    return driver


class PageInBrowser(unittest.TestCase):
    def setUp(self):
        self.folder, self.service = service_in_folder(self, "orvanta-page-", ARGUMENTS.service)
        self.downloads = os.path.join(self.folder, "downloads")
        os.mkdir(self.downloads)
        self.drivers = []

    def tearDown(self):
        for driver in self.drivers:
            driver.quit()

    def open(self, javascript):
        driver = browser(self.folder, javascript, self.downloads)
        self.drivers.append(driver)
        driver.get(self.service.url("/upload_page.php"))
        return driver

    def files(self, count, tag):
        names = ["report %s.pdf" % tag, "\u00e9t\u00e9 %s.txt" % tag, "photo-%s.png" % tag]
        sizes = [300 * 1024 + 7, 5, 2 * 1024 * 1024 + 1]
        made = []
        for name, size in list(zip(names, sizes))[:count]:
            path = os.path.join(self.folder, name)
            with open(path, "wb") as out:
                out.write(os.urandom(size))
            made.append(path)
        return made

    def wait_for_answer(self, driver, count):
        heading = "1 file uploaded" if count == 1 else "%d files uploaded" % count
        WebDriverWait(driver, 60).until(
            expected_conditions.text_to_be_present_in_element((By.TAG_NAME, "h1"), heading))

    def check_answer(self, driver, paths):
        """Each file has its marker, its link and its size, and is stored byte for byte."""
        source = driver.page_source
        markers = MARKER.findall(source)
        self.assertEqual(len(markers), len(paths), source)
        self.assertNotIn("'", source[:source.index("window.parent.set_download_links(")])
        links = driver.find_elements(By.CSS_SELECTOR, "table.files a")
        self.assertEqual([link.text for link in links], [os.path.basename(p) for p in paths])
        hashcode = driver.find_element(By.ID, "hashcode").get_attribute("value").split("\n")
        self.assertEqual(len([line for line in hashcode if line]), 2 * len(paths))
        for (file_id, encoded_name, size), path, link in zip(markers, paths, links):
            with open(path, "rb") as original:
                sent = original.read()
            self.assertEqual(int(size), len(sent))
            self.assertEqual(self.service.stored(file_id), sent, path)
            self.assertEqual(link.get_attribute("href"),
                             self.service.url("/%s/download/%s" % (file_id, encoded_name)))
        return links

    def check_resumable_answer(self, driver, paths):
        """The page shows each file with its link, and the hashcode lines name the same links and
        names; each file is stored byte for byte."""
        links = driver.find_elements(By.CSS_SELECTOR, "table.files a")
        self.assertEqual([link.text for link in links], [os.path.basename(p) for p in paths])
        lines = [line for line in
                 driver.find_element(By.ID, "hashcode").get_attribute("value").split("\n") if line]
        self.assertEqual(len(lines), 2 * len(paths))
        for index, (path, link) in enumerate(zip(paths, links)):
            href = link.get_attribute("href")
            self.assertTrue(href.startswith(self.service.url("/")), href)
            self.assertEqual(decoded_twice(lines[2 * index]), href)
            self.assertEqual(decoded_twice(lines[2 * index + 1]), os.path.basename(path))
            with open(path, "rb") as original:
                self.assertEqual(self.service.stored(href.split("/")[3]), original.read(), path)
        return links

    def test_without_javascript_the_form_posts_one_file_and_then_three(self):
        driver = self.open(javascript=False)
        self.assertFalse(driver.find_element(By.CSS_SELECTOR, ".drop .hint").is_displayed())
        for count, tag in ((1, "a"), (3, "b")):
            paths = self.files(count, tag)
            driver.find_element(By.ID, "files").send_keys("\n".join(paths))
            driver.find_element(By.ID, "send").click()
            self.wait_for_answer(driver, count)
            self.check_answer(driver, paths)
            self.assertFalse(driver.find_element(By.ID, "copy").is_displayed())
            driver.find_element(By.LINK_TEXT, "Upload more files").click()

    def test_with_javascript_files_are_posted_and_dropped_with_progress(self):
        driver = self.open(javascript=True)
        self.assertTrue(driver.find_element(By.CSS_SELECTOR, ".drop .hint").is_displayed())

        single = self.files(1, "c")
        driver.find_element(By.ID, "files").send_keys(single[0])
        self.assertEqual(len(driver.find_elements(By.CSS_SELECTOR, "#queue progress")), 1)
        driver.find_element(By.ID, "send").click()
        self.wait_for_answer(driver, 1)
        self.check_resumable_answer(driver, single)
        self.assertIn("/upload_page.php", driver.current_url, "the page uploaded by itself")

        driver.get(self.service.url("/upload_page.php"))
        three = self.files(3, "d")
        dropped = []
        for path in three:
            with open(path, "rb") as original:
                dropped.append([os.path.basename(path),
                                base64.b64encode(original.read()).decode()])
        driver.execute_script("""
            var transfer = new DataTransfer();
            arguments[0].forEach(function (file) {
              var bytes = Uint8Array.from(atob(file[1]), function (c) { return c.charCodeAt(0); });
              transfer.items.add(new File([bytes], file[0]));
            });
            document.getElementById("drop").dispatchEvent(
              new DragEvent("drop", {dataTransfer: transfer, bubbles: true, cancelable: true}));
        """, dropped)
        bars = driver.find_elements(By.CSS_SELECTOR, "#queue progress")
        self.assertEqual(len(bars), 3)
        self.assertEqual([item.text for item in driver.find_elements(By.CSS_SELECTOR, "#queue .name")],
                         [os.path.basename(p) for p in three])
        picture(driver, "service-form.png")
        driver.find_element(By.ID, "send").click()
        self.wait_for_answer(driver, 3)
        links = self.check_resumable_answer(driver, three)
        self.assertTrue(driver.find_element(By.ID, "copy").is_displayed())
        picture(driver, "service-answer.png")

        # The browser saves a link under the stored name, with the same bytes.
        links[1].click()
        saved = os.path.join(self.downloads, os.path.basename(three[1]))
        # Chromium reserves the name with an empty file and writes into a .crdownload beside it.
        def finished():
            return (os.path.exists(saved) and
                    not any(name.endswith(".crdownload") for name in os.listdir(self.downloads)))
        deadline = time.monotonic() + 60
        while not finished() and time.monotonic() < deadline:
            time.sleep(0.1)
        with open(saved, "rb") as got, open(three[1], "rb") as original:
            self.assertEqual(got.read(), original.read())


if __name__ == "__main__":
    ARGUMENTS = test_options("--service", "--pictures")
    os.makedirs(ARGUMENTS.pictures, exist_ok=True)
    unittest.main(verbosity=2)
