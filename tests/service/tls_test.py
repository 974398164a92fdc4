#!/usr/bin/python3
"""The service over https of its own: curl and Debian's Chromium against a certificate made here.

The test makes a key and a self-signed certificate for 127.0.0.1 with openssl, starts the service
with --tls-cert and --tls-key, and then: curl, trusting only that certificate, loads the page,
posts a file, finds https links in the answer and downloads the same bytes; a plain http request
gets no answer page; Chromium, told to trust that key alone and without JavaScript, posts a file
through the form and finds its https link. A key that other users can read keeps the service from starting.

    tls_test.py --service BUILD/service/orvanta-service
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import test_browser  # noqa: E402
from running_service import RunningService, test_options  # noqa: E402

from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import WebDriverWait

ARGUMENTS = None
MARKER = re.compile(r"set_download_links\('([A-Za-z0-9]+):[A-Za-z0-9]+:([^|']+)\|(\d+)'\);")
ACTION = re.compile(r'action="(/upload\.php\?sid=[A-Za-z0-9]{10})&amp;action=upload"')


def make_certificate(folder):
    key = os.path.join(folder, "key.pem")
    certificate = os.path.join(folder, "certificate.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout", key, "-out",
                    certificate], check=True, capture_output=True)
    os.chmod(key, 0o600)
    return certificate, key


def spki_hash(certificate):
    """The base64 SHA-256 of the certificate's public key, as Chromium's key pinning names it."""
    public = subprocess.run(["openssl", "x509", "-in", certificate, "-pubkey", "-noout"],
                            check=True, capture_output=True).stdout
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "der"], input=public,
                         check=True, capture_output=True).stdout
    digest = subprocess.run(["openssl", "dgst", "-sha256", "-binary"], input=der, check=True,
                            capture_output=True).stdout
    return subprocess.run(["openssl", "base64", "-A"], input=digest, check=True,
                          capture_output=True).stdout.decode().strip()


class OverHttps(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="orvanta-tls-")
        self.certificate, self.key = make_certificate(self.folder)
        self.service = RunningService(ARGUMENTS.service, self.folder, "--tls-cert",
                                      self.certificate, "--tls-key", self.key)
        self.drivers = []

    def tearDown(self):
        for driver in self.drivers:
            driver.quit()
        self.service.stop()
        if sys.exc_info()[0] is None:
            shutil.rmtree(self.folder, ignore_errors=True)

    def url(self, path, scheme="https"):
        return "%s://127.0.0.1:%d%s" % (scheme, self.service.port, path)

    def curl(self, *arguments, check=True):
        return subprocess.run(["curl", "--silent", "--show-error", "--cacert", self.certificate] +
                              list(arguments), capture_output=True, check=check)

    def test_curl_uploads_and_downloads_with_https_links(self):
        page = self.curl(self.url("/upload_page.php")).stdout.decode()
        action = ACTION.search(page).group(1)
        sent = os.path.join(self.folder, "report.bin")
        with open(sent, "wb") as out:
            out.write(os.urandom(300 * 1024 + 7))
        answer = self.curl("-F", "upload[]=@" + sent,
                           self.url(action + "&action=upload")).stdout.decode()
        file_id, name, size = MARKER.search(answer).groups()
        link = self.url("/%s/download/%s" % (file_id, name))
        self.assertIn('href="%s"' % link, answer)
        got = os.path.join(self.folder, "got.bin")
        self.curl("--fail", "-o", got, link)
        with open(got, "rb") as one, open(sent, "rb") as other:
            self.assertEqual(one.read(), other.read())
        self.assertEqual(int(size), os.path.getsize(sent))

    def test_plain_http_gets_no_page(self):
        plain = self.curl("--max-time", "5", self.url("/upload_page.php", "http"),
                          check=False)
        self.assertNotEqual(plain.returncode, 0)
        self.assertNotIn(b"ulform", plain.stdout)

    def test_chromium_posts_through_the_form_and_gets_https_links(self):
        # Without JavaScript, so that the form posts itself and the service's own answer shows.
        driver = test_browser.chromium(
            tempfile.mkdtemp(prefix="profile-", dir=self.folder),
            "--ignore-certificate-errors-spki-list=" + spki_hash(self.certificate),
            preferences={"profile.managed_default_content_settings.javascript": 2})
        self.drivers.append(driver)
        driver.get(self.url("/upload_page.php"))
        sent = os.path.join(self.folder, "photo.png")
        with open(sent, "wb") as out:
            out.write(os.urandom(70 * 1024))
        driver.find_element(By.ID, "files").send_keys(sent)
        driver.find_element(By.ID, "send").click()
        WebDriverWait(driver, 60).until(
            expected_conditions.text_to_be_present_in_element((By.TAG_NAME, "h1"),
                                                              "1 file uploaded"))
        file_id, name, _ = MARKER.search(driver.page_source).groups()
        link = driver.find_element(By.CSS_SELECTOR, "table.files a")
        self.assertEqual(link.get_attribute("href"),
                         self.url("/%s/download/%s" % (file_id, name)))
        with open(sent, "rb") as original:
            self.assertEqual(self.service.stored(file_id), original.read())


class RefusedKey(unittest.TestCase):
    def test_a_key_other_users_can_read_is_refused(self):
        folder = tempfile.mkdtemp(prefix="orvanta-tls-")
        try:
            certificate, key = make_certificate(folder)
            os.chmod(key, 0o644)
            run = subprocess.run([ARGUMENTS.service, "--listen", "127.0.0.1:1", "--data-dir",
                                  os.path.join(folder, "data"), "--tls-cert", certificate,
                                  "--tls-key", key], capture_output=True, text=True, timeout=20)
            self.assertNotEqual(run.returncode, 0)
            self.assertIn("can be read by other users: make it mode 0600", run.stderr)
        finally:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    ARGUMENTS = test_options("--service")
    unittest.main(verbosity=2)
