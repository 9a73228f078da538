#!/usr/bin/env python3
"""The locator's pages in Debian's chromium (headless, driven by chromium-driver through
python3-selenium) against zncpsim devices on loopback: the table and its states, live
updates without reload, login and commands, CSRF, cookie flags and security headers, the
Russian page, the browser's console, an axe-core accessibility scan, and screenshots.

Outside CI a missing tool skips the suite, naming it; under CI=true it fails."""

import http.client
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

BIN = os.environ.get("QV_BIN_DIR", "build/test/bin")
SOURCE = os.environ.get("QV_SOURCE_DIR", ".")
SCREENSHOTS = os.environ.get("QV_SCREENSHOT_DIR", os.path.join(SOURCE, "build", "screenshots"))
NPM_DIR = os.environ.get("QV_NPM_DIR", os.path.join(BIN, "..", "npm"))
AXE_VERSION = "4.14.1"
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
PASSWORD = "browser-secret-7"
SHUTDOWN_SILENCE_MS = "8000"
ONLINE_BOUND = 90
LIVE_BOUND = 2.0

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
    SELENIUM = None
except ImportError as e:  # reported by missing_tools()
    SELENIUM = str(e)


def missing_tools():
    missing = []
    if SELENIUM:
        missing.append("python3-selenium")
    for path, package in ((CHROMIUM, "chromium"), (CHROMEDRIVER, "chromium-driver")):
        if not os.access(path, os.X_OK):
            missing.append(package)
    if not axe_script():
        missing.append("axe-core (npm)")
    return missing


def axe_script():
    """axe-core, vendored from the npm registry into the build tree at test time."""
    path = os.path.join(NPM_DIR, "node_modules", "axe-core", "axe.min.js")
    if not os.path.exists(path) and shutil.which("npm"):
        subprocess.run(["npm", "install", "--no-save", "--no-audit", "--no-fund", "--prefix", NPM_DIR,
                        "axe-core@" + AXE_VERSION], check=False, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=300)
    return path if os.path.exists(path) else None


def wait_for(condition, bound, step=0.05):
    end = time.monotonic() + bound
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= end:
            return value
        time.sleep(step)


class Process:
    """A child whose output is collected as it comes."""

    def __init__(self, args, env=None, stdin=False):
        self.output = ""
        self._lock = threading.Lock()
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
                                     env=dict(os.environ, **(env or {})), text=True, errors="replace")
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.proc.stdout:
            with self._lock:
                self.output += line

    def text(self):
        with self._lock:
            return self.output

    def find(self, pattern, bound):
        regex = re.compile(pattern)
        return wait_for(lambda: regex.search(self.text()), bound)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Site:
    """zncpsim devices and a locator serving its pages on loopback, in a scratch directory."""

    def __init__(self, names, simulated, extra_sim_args=()):
        self.dir = tempfile.mkdtemp(prefix="qv_browser_")
        conf = ""
        for i, (name, factory) in enumerate(names):
            conf += "[device-%d]\nname = %s\nfactory_number = %d\ntimeout = 1\n" % (i, name, factory)
        with open(os.path.join(self.dir, "lanlocator.conf"), "wb") as f:
            f.write(conf.encode("utf-8", "surrogateescape"))
        with open(os.path.join(self.dir, "password"), "w") as f:
            f.write(PASSWORD + "\n")
        sim_args = [os.path.join(BIN, "zncpsim"), "--listen", "127.0.0.1:0", "--quiet",
                    "--ack", "100:20000", "--restart-ms", SHUTDOWN_SILENCE_MS]
        for factory in simulated:
            sim_args += ["--device", "0x5101:%d" % factory]
        self.sim = Process(sim_args + list(extra_sim_args), stdin="--stdin" in extra_sim_args)
        match = self.sim.find(r"listening on 127\.0\.0\.1:(\d+)", 30)
        if not match:
            raise RuntimeError("zncpsim did not start: " + self.sim.text())
        self.sim_address = "127.0.0.1:" + match.group(1)
        self.locator = Process([os.path.join(BIN, "lanlocator"), "--console", "--workdir", self.dir,
                                "--broadcast", self.sim_address, "--http", "127.0.0.1:0",
                                "--password-file", os.path.join(self.dir, "password")])
        match = self.locator.find(r"pages on http://127\.0\.0\.1:(\d+)/", 60)
        if not match:
            raise RuntimeError("the locator did not serve its pages: " + self.locator.text())
        self.port = int(match.group(1))
        self.base = "http://127.0.0.1:%d" % self.port

    def request(self, method, path, body=None, headers=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        try:
            connection.request(method, path, body=body, headers=headers or {})
            response = connection.getresponse()
            return response.status, response.getheaders(), response.read().decode("utf-8", "replace")
        finally:
            connection.close()

    def devices(self):
        status, _, body = self.request("GET", "/devices")
        return json.loads(body) if status == 200 else []

    def online(self):
        return sum(1 for d in self.devices() if d.get("state") == 4)

    def close(self):
        self.locator.stop()
        self.sim.stop()
        shutil.rmtree(self.dir, ignore_errors=True)


def make_browser(profile, language="en"):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage", "--window-size=1400,1000", "--user-data-dir=" + profile,
                 "--lang=" + language):
        options.add_argument(flag)
    options.add_experimental_option("prefs", {"intl.accept_languages": language})
    options.set_capability("goog:loggingOptions", {"browser": "ALL"})
    return webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)


NAMES = [("Alpha <b>&amp;\"x\"", 401), ("Бета №2", 402), ("\udcd9\udce8\udcf2 3", 403), ("Delta", 404)]


@unittest.skipIf(missing_tools() and os.environ.get("CI") != "true",
                 "missing: " + ", ".join(missing_tools()))
class FleetInChromium(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.site = Site(NAMES, [401, 402, 403, 404])
        cls.profile = tempfile.mkdtemp(prefix="qv_chromium_")
        cls.browser = make_browser(cls.profile)
        cls.wait = WebDriverWait(cls.browser, ONLINE_BOUND)
        if not wait_for(lambda: cls.site.online() == 4, ONLINE_BOUND, 0.5):
            raise RuntimeError("the devices did not come online: " + cls.site.locator.text())

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.site.close()
        shutil.rmtree(cls.profile, ignore_errors=True)

    def open(self, path):
        self.browser.get(self.site.base + path)

    def rows(self):
        return self.browser.find_elements(By.CSS_SELECTOR, "#fleet tbody tr")

    def key(self, factory):
        return "%08x" % (0xE3140000 | factory)

    def page_state(self, factory):
        cell = self.browser.find_element(By.ID, "d-" + self.key(factory)).find_elements(By.TAG_NAME, "td")[4]
        return cell.get_attribute("class")[1:]

    def severe_console_entries(self):
        return [e for e in self.browser.get_log("browser") if e.get("level") == "SEVERE"]

    def test_1_table_names_and_states(self):
        self.open("/")
        self.assertEqual(len(self.rows()), 4)
        names = [r.find_element(By.CSS_SELECTOR, "td a").text for r in self.rows()]
        self.assertIn('Alpha <b>&amp;"x"', names)
        self.assertIn("Бета №2", names)
        self.assertIn("\ufffd\ufffd\ufffd 3", names)
        self.assertEqual(self.browser.find_element(By.ID, "online").text, "Online 4 of 4")
        for factory in (401, 402, 403, 404):
            self.assertEqual(self.page_state(factory), "4")
        # No markup from a name made it into the page.
        self.assertEqual(self.browser.find_elements(By.CSS_SELECTOR, "#fleet td b"), [])
        # Sorting and filtering by the script, without a reload.
        self.browser.execute_script("window.qvMarker = 1")
        self.browser.find_element(By.CSS_SELECTOR, "th[data-col=factory] a").click()
        self.browser.find_element(By.CSS_SELECTOR, "th[data-col=factory] a").click()
        firsts = [r.find_elements(By.TAG_NAME, "td")[3].text for r in self.rows()]
        self.assertEqual(firsts, ["404", "403", "402", "401"])
        self.browser.find_element(By.ID, "q").send_keys("бета")
        visible = [r for r in self.rows() if r.is_displayed()]
        self.assertEqual(len(visible), 1)
        self.assertEqual(self.browser.execute_script("return window.qvMarker"), 1)
        self.assertEqual(self.severe_console_entries(), [])

    def test_2_a_shutdown_shows_on_the_open_page_without_reload(self):
        self.open("/")
        self.browser.execute_script("window.qvMarker = 1")
        other = tempfile.mkdtemp(prefix="qv_commander_")
        try:
            shutil.copy(os.path.join(self.site.dir, "lanlocator.conf"), other)
            shutil.copy(os.path.join(self.site.dir, "password"), other)
            commander = Process([os.path.join(BIN, "lanlocator"), "--console", "--workdir", other, "--broadcast",
                                 self.site.sim_address, "--command", "Delta:shutdown", "--password-file",
                                 os.path.join(other, "password")])
            # The server's view, polled; the page must follow within the bound.
            seen = wait_for(lambda: next((d["state"] for d in self.site.devices()
                                          if d["device"] == "Delta" and d["state"] != 4), None), 30, 0.02)
            self.assertIsNotNone(seen, self.site.locator.text())
            server_moment = time.monotonic()
            shown = wait_for(lambda: self.page_state(404) != "4", LIVE_BOUND + 1, 0.02)
            lag = time.monotonic() - server_moment
            self.assertTrue(shown, "the page still shows Delta online")
            self.assertLessEqual(lag, LIVE_BOUND)
            self.assertEqual(self.browser.execute_script("return window.qvMarker"), 1, "the page was reloaded")
            self.assertIn(self.browser.find_element(By.ID, "online").text, ("Online 3 of 4",))
            commander.proc.wait(60)
        finally:
            shutil.rmtree(other, ignore_errors=True)
        # Delta comes back once its silence ends.
        self.assertTrue(wait_for(lambda: self.page_state(404) == "4", 60, 0.2))

    def test_3_login_commands_and_the_restart(self):
        key = self.key(401)
        self.open("/device/" + key)
        self.assertEqual(self.browser.find_elements(By.CSS_SELECTOR, "button[data-command]"), [])
        self.browser.find_element(By.ID, "user").send_keys("admin")
        self.browser.find_element(By.ID, "password").send_keys("wrong-password")
        self.browser.find_element(By.CSS_SELECTOR, "form.login button").click()
        notice = self.wait.until(lambda b: b.find_elements(By.CSS_SELECTOR, ".notice"))[0]
        self.assertIn("Wrong user name or password.", notice.text)
        self.assertNotIn("wrong-password", self.browser.page_source)
        self.assertEqual(self.browser.find_elements(By.CSS_SELECTOR, "button[data-command]"), [])

        self.browser.find_element(By.ID, "user").send_keys("admin")
        self.browser.find_element(By.ID, "password").send_keys(PASSWORD)
        self.browser.find_element(By.CSS_SELECTOR, "form.login button").click()
        buttons = self.wait.until(lambda b: b.find_elements(By.CSS_SELECTOR, "button[data-command]"))
        self.assertEqual(len(buttons), 4)
        cookie = self.browser.get_cookie("qv_session")
        self.assertTrue(cookie["httpOnly"])
        self.assertEqual(cookie["sameSite"], "Strict")
        self.assertFalse(cookie["secure"])
        self.assertNotIn(PASSWORD, self.browser.page_source)

        self.wait.until(lambda b: b.find_element(By.CSS_SELECTOR, "button[data-command=reboot-normal]").is_enabled())
        self.browser.find_element(By.CSS_SELECTOR, "button[data-command=reboot-normal]").click()
        question = self.wait.until(lambda b: b.find_elements(By.CSS_SELECTOR, ".question"))[0]
        self.assertIn("Restart the device", question.text)
        self.browser.find_element(By.ID, "confirm").click()
        state = self.wait.until(lambda b: b.find_elements(By.CSS_SELECTOR, "#command-state .notice"))[0]
        self.assertIn("was sent", state.text)
        self.browser.execute_script("window.qvMarker = 1")
        log = lambda: self.browser.find_element(By.ID, "log").text
        self.assertTrue(wait_for(lambda: "has been carried out" in log(), 60, 0.2), log())
        self.assertIn("Web: RebootInNormalMode sent by user admin from 127.0.0.1.", log())
        self.assertTrue(wait_for(lambda: self.browser.find_element(By.ID, "state").get_attribute("data-v") == "4",
                                 60, 0.2))
        self.assertEqual(self.browser.execute_script("return window.qvMarker"), 1, "the page was reloaded")
        status, _, text = self.site.request("GET", "/device/%s/log.txt" % key)
        self.assertEqual(status, 200)
        self.assertIn("Web: RebootInNormalMode sent by user admin from 127.0.0.1.", text)

        # A POST with the session but without the CSRF token is refused.
        session = "qv_session=" + cookie["value"]
        form = {"Cookie": session, "Content-Type": "application/x-www-form-urlencoded"}
        status, _, _ = self.site.request("POST", "/device/%s/command" % key, "action=shutdown&confirmed=1", form)
        self.assertEqual(status, 403)
        status, _, _ = self.site.request("POST", "/device/%s/command" % key,
                                         "csrf=%s&action=shutdown&confirmed=1" % ("0" * 32), form)
        self.assertEqual(status, 403)
        self.assertEqual(self.severe_console_entries(), [])

    def test_4_security_headers_on_every_answer(self):
        for path in ("/", "/device/" + self.key(402), "/assets/pages.js", "/nowhere"):
            _, headers, _ = self.site.request("GET", path)
            h = {k.lower(): v for k, v in headers}
            policy = h.get("content-security-policy", "")
            self.assertIn("default-src 'self'", policy, path)
            self.assertIn("frame-ancestors 'none'", policy, path)
            self.assertNotIn("unsafe-inline", policy, path)
            self.assertEqual(h.get("x-content-type-options"), "nosniff", path)
            self.assertEqual(h.get("referrer-policy"), "no-referrer", path)
        status, headers, _ = self.site.request(
            "POST", "/login", "user=admin&password=" + PASSWORD + "&next=/",
            {"Content-Type": "application/x-www-form-urlencoded"})
        self.assertEqual(status, 303)
        cookie = dict((k.lower(), v) for k, v in headers)["set-cookie"]
        self.assertRegex(cookie, r"^qv_session=[0-9a-f]{32}; Path=/; HttpOnly; SameSite=Strict$")

    def test_5_the_russian_page(self):
        status, _, body = self.site.request("GET", "/", headers={"Accept-Language": "ru-RU,ru;q=0.9"})
        self.assertEqual(status, 200)
        self.assertIn("В сети", body)
        self.open("/?lang=ru")
        self.assertEqual(self.browser.find_element(By.TAG_NAME, "html").get_attribute("lang"), "ru")
        self.assertTrue(self.browser.find_element(By.ID, "online").text.startswith("В сети"))
        self.open("/")
        self.assertEqual(self.browser.find_element(By.TAG_NAME, "html").get_attribute("lang"), "ru",
                         "the choice is kept")
        self.open("/?lang=en")
        self.assertEqual(self.severe_console_entries(), [])

    def test_6_accessibility(self):
        with open(axe_script(), encoding="utf-8") as f:
            axe = f.read()
        for path in ("/", "/device/" + self.key(401), "/?lang=ru"):
            self.open(path)
            self.browser.execute_script(axe)
            result = self.browser.execute_async_script(
                "const done = arguments[arguments.length - 1];"
                "axe.run(document).then(r => done(JSON.stringify(r.violations)), e => done(String(e)));")
            violations = json.loads(result)
            serious = [(v["id"], v["impact"], [n["target"] for n in v["nodes"]][:3]) for v in violations
                       if v.get("impact") in ("serious", "critical")]
            self.assertEqual(serious, [], path)
        self.open("/?lang=en")


@unittest.skipIf(missing_tools() and os.environ.get("CI") != "true",
                 "missing: " + ", ".join(missing_tools()))
class FullFleetScreenshots(unittest.TestCase):
    """256 devices, 250 of them simulated: a full page and a device page for people to look at."""

    def test_screenshots(self):
        names = [("Exchange %03d" % n, 1000 + n) for n in range(256)]
        site = Site(names, [1000 + n for n in range(250)])
        profile = tempfile.mkdtemp(prefix="qv_chromium_")
        browser = make_browser(profile)
        try:
            self.assertTrue(wait_for(lambda: site.online() >= 250, ONLINE_BOUND, 0.5), site.locator.text())
            browser.get(site.base + "/")
            os.makedirs(SCREENSHOTS, exist_ok=True)
            self.assertTrue(browser.save_screenshot(os.path.join(SCREENSHOTS, "web_fleet_256_top.png")))
            height = browser.execute_script("return document.documentElement.scrollHeight")
            browser.set_window_size(1400, min(height + 100, 16000))
            self.assertTrue(browser.save_screenshot(os.path.join(SCREENSHOTS, "web_fleet_256.png")))
            browser.set_window_size(1400, 1000)
            browser.get(site.base + "/device/%08x" % (0xE3140000 | 1000))
            self.assertTrue(browser.save_screenshot(os.path.join(SCREENSHOTS, "web_device.png")))
            self.assertEqual([e for e in browser.get_log("browser") if e.get("level") == "SEVERE"], [])
        finally:
            browser.quit()
            site.close()
            shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    if missing_tools() and os.environ.get("CI") != "true":
        print("skipped: missing " + ", ".join(missing_tools()))
        sys.exit(77)  # ctest's SKIP_RETURN_CODE
    unittest.main(verbosity=2)
