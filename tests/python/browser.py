"""Headless Chromium for the browser-page tests, driven by Selenium (Debian packages
chromium, chromium-driver and python3-selenium; scripts/install-deps.sh installs them).

open_browser() gives a WebDriver or skips the test when the browser is missing.
"""

import os
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
CHROMEDRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"


def artefact_dir():
    """Where screenshots are kept after the run (the build tree)."""
    base = Path(os.environ.get("BRIGHTFOLD_BINARY_DIR", Path(__file__).resolve().parents[2] / "build"))
    path = base / "test-artifacts"
    path.mkdir(parents=True, exist_ok=True)
    return path


def open_browser(width=1100, height=800, insecure_tls=False):
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError:
        pytest.skip("python3-selenium is not installed")
    if not (os.path.exists(CHROMIUM) and os.path.exists(CHROMEDRIVER)):
        pytest.skip("chromium and chromium-driver are not installed")
    class ProfiledChrome(webdriver.Chrome):
        """A Chrome whose profile folder is its own and goes away with quit(): left to
        itself Chromium leaves one org.chromium.Chromium.* folder in /tmp per start."""

        def quit(self):
            try:
                super().quit()
            finally:
                shutil.rmtree(self.profile_dir, ignore_errors=True)

    profile_dir = tempfile.mkdtemp(prefix="brightfold-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    options.add_argument(f"--user-data-dir={profile_dir}")
    options.add_argument("--headless=new")
    options.add_argument(f"--window-size={width},{height}")
    options.add_argument("--disable-gpu")
    options.add_argument("--disable-dev-shm-usage")
    options.add_argument("--no-first-run")
    options.add_argument("--disable-extensions")
    # The sandbox cannot start as root; as any other user it stays on.
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    if insecure_tls:
        options.add_argument("--ignore-certificate-errors")
    try:
        driver = ProfiledChrome(service=Service(CHROMEDRIVER), options=options)
    except Exception:
        shutil.rmtree(profile_dir, ignore_errors=True)
        raise
    driver.profile_dir = profile_dir
    driver.set_script_timeout(60)
    return driver


def wait_js(driver, expression, timeout=30.0, message=None):
    """Polls a JavaScript expression until it is truthy; returns its value."""
    deadline = time.monotonic() + timeout
    value = None
    while time.monotonic() < deadline:
        value = driver.execute_script(f"return ({expression});")
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(message or f"not true within {timeout:g} s: {expression} (last value {value!r})")


# Mean red, green and blue of the canvas, 0..255.
CANVAS_MEANS = """
const c = document.getElementById('frame');
const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
let r = 0, g = 0, b = 0;
for (let i = 0; i < d.length; i += 4) { r += d[i]; g += d[i + 1]; b += d[i + 2]; }
const n = d.length / 4;
return [r / n, g / n, b / n];
"""

# Waits for the next `count` painted frames and returns, for each, the mean absolute
# difference of its pixels from the frame painted before it.
SUCCESSIVE_DIFFERENCES = """
const count = arguments[0];
const done = arguments[arguments.length - 1];
const c = document.getElementById('frame');
const ctx = c.getContext('2d');
let seen = window.brightfold.stats.framesPainted;
let previous = ctx.getImageData(0, 0, c.width, c.height).data;
const diffs = [];
const started = performance.now();
function poll() {
  const now = window.brightfold.stats.framesPainted;
  if (now !== seen) {
    seen = now;
    const data = ctx.getImageData(0, 0, c.width, c.height).data;
    let sum = 0;
    for (let i = 0; i < data.length; i += 4) {
      sum += Math.abs(data[i] - previous[i]) + Math.abs(data[i + 1] - previous[i + 1]) + Math.abs(data[i + 2] - previous[i + 2]);
    }
    diffs.push(sum / (data.length / 4 * 3));
    previous = data;
  }
  if (diffs.length >= count || performance.now() - started > 50000) { done(diffs); return; }
  setTimeout(poll, 2);
}
poll();
"""


def make_tls_files(directory):
    """Writes a self-signed certificate and key as the server's mr.crt and mr.key, or
    skips the test when there is no openssl command."""
    if not shutil.which("openssl"):
        pytest.skip("no openssl command to make a certificate")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(Path(directory) / "mr.key"),
         "-out", str(Path(directory) / "mr.crt"), "-days", "2", "-subj", "/CN=localhost"],
        check=True,
        capture_output=True,
    )
