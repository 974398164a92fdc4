"""Debian's Chromium for the browser tests, headless and kept off the network it cannot reach."""

import os
import subprocess

from selenium import webdriver
from selenium.webdriver.chrome.service import Service


def sandbox_unavailable():
    """Chromium refuses its sandbox as root, and without user namespaces (a chroot, most
    containers) a plain user has none either. The test browser opens only our own loopback pages,
    so there it runs without one."""
    if os.geteuid() == 0:
        return True
    return subprocess.run(["unshare", "--user", "true"], capture_output=True).returncode != 0


def chromium(profile, *flags, preferences=None):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--user-data-dir=" + profile, *flags):
        options.add_argument(flag)
    if sandbox_unavailable():
        options.add_argument("--no-sandbox")
    if preferences:
        options.add_experimental_option("prefs", preferences)
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
