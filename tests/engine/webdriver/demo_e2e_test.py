#!/usr/bin/env python3
"""End-to-end test of the desktop shell as the web application's team writes one: a Selenium
client asks WebKitGTK's WebDriver server (WebKitWebDriver) for a session on the shell, which the
driver starts; the test drives the demo page and calls the shell's bridge from it.

    demo_e2e_test.py --shell <program> --demo <folder> --record-exit <script> [unittest args]

<program> is the shell's start-up with the web application's address as its last argument; the
test serves <folder> on 127.0.0.1 and gives the program that address. It needs a display
(scripts/with-display), WebKitWebDriver (Debian's webkit2gtk-driver) and Selenium (Debian's
python3-selenium); without either of the latter two it exits with status 77 (skipped).
"""
import argparse
import functools
import http.server
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request

# Debian's Selenium, whatever Python the caller's PATH prefers.
sys.path.append("/usr/lib/python3/dist-packages")
try:
    from selenium import webdriver
    from selenium.common.exceptions import WebDriverException
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.options import ArgOptions
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:  # pragma: no cover - depends on the machine
    webdriver = None

SKIPPED = 77
ARGS = None

# The page's bridge, called as the team's tests call it: the script resolves with
# ["ok", value] or ["error", message].
INVOKE = """
const [command, args, done] = arguments;
window.__ORVEK_INTERNALS__.invoke(command, args).then(
  (value) => done(["ok", value]),
  (error) => done(["error", String(error)]));
"""


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        self.server.paths.append(self.path)
        super().do_GET()

    def end_headers(self):
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def log_message(self, *args):
        pass


class DemoServer:
    """demo/ on a port of its own on 127.0.0.1, as scripts/run serves it."""

    def __init__(self, folder):
        handler = functools.partial(QuietHandler, directory=folder)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.server.paths = []
        self.url = "http://127.0.0.1:%d/" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def paths(self):
        return list(self.server.paths)

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Driver:
    """WebKitWebDriver on a free loopback port, with the environment the shell inherits."""

    def __init__(self, automation, run):
        self.env = dict(os.environ)
        self.env.pop("ORVEK_WEBVIEW_AUTOMATION", None)
        if automation is not None:
            self.env["ORVEK_WEBVIEW_AUTOMATION"] = automation
        # A profile of its own, below the run's folder.
        self.env["XDG_DATA_HOME"] = os.path.join(run.folder, "data")
        self.process = None
        for _ in range(3):  # another program may take the port between the check and the start
            self.port = free_port()
            self.process = subprocess.Popen(
                [shutil.which("WebKitWebDriver"), "--port=%d" % self.port], env=self.env,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if self._ready():
                return
            self.close()
        raise RuntimeError("WebKitWebDriver did not start")

    @property
    def url(self):
        return "http://127.0.0.1:%d" % self.port

    def _ready(self, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                return False
            try:
                with urllib.request.urlopen(self.url + "/status", timeout=2) as answer:
                    return json.load(answer)["value"]["ready"]
            except OSError:
                time.sleep(0.05)
        return False

    def close(self):
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class ShellRun:
    """What a session starts: the shell behind the exit recorder, and how it ended."""

    def __init__(self, page_url):
        self.folder = tempfile.mkdtemp(prefix="ovu-webdriver-")
        self.status_file = os.path.join(self.folder, "status")
        self.options = ArgOptions()
        self.options.set_capability("webkitgtk:browserOptions", {
            "binary": ARGS.record_exit,
            "args": [self.status_file, ARGS.shell, page_url],
        })

    def pid(self):
        try:
            with open(self.status_file + ".pid") as f:
                return int(f.read())
        except (OSError, ValueError):
            return None

    def exit_status(self, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if os.path.exists(self.status_file):
                with open(self.status_file) as f:
                    return int(f.read())
            time.sleep(0.05)
        return None

    def close(self):
        # A shell the driver left behind does not outlive the test.
        pid = self.pid()
        if pid is not None and not os.path.exists(self.status_file):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        shutil.rmtree(self.folder, ignore_errors=True)


def png_size(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", data[16:24])


class DemoEndToEnd(unittest.TestCase):
    def setUp(self):
        self.demo = DemoServer(ARGS.demo)
        self.addCleanup(self.demo.close)

    def start(self, automation):
        """A driver whose sessions start the shell with the variable set to `automation`."""
        run = ShellRun(self.demo.url)
        self.addCleanup(run.close)
        driver = Driver(automation, run)
        self.addCleanup(driver.close)
        return driver, run

    def invoke(self, browser, command, args=None):
        return browser.execute_async_script(INVOKE, command, args or {})

    def test_the_demo_driven_through_webdriver_calls_the_bridge_and_the_shell_exits_cleanly(self):
        driver, run = self.start("true")
        started = time.monotonic()
        browser = webdriver.Remote(command_executor=driver.url, options=run.options)
        print("session started in %.2f s" % (time.monotonic() - started), file=sys.stderr)
        try:
            browser.set_script_timeout(20)
            # The page is the demo, and it is the application's own page: the bridge is there.
            WebDriverWait(browser, 20).until(lambda b: b.title == "Ovu PRO shell demo")
            self.assertEqual(browser.current_url, self.demo.url)
            WebDriverWait(browser, 20).until(
                lambda b: b.find_element(By.ID, "bridge-badge").text != "checking…")

            self.assertEqual(self.invoke(browser, "plugin:app|version"), ["ok", "0.1.0"])
            self.assertEqual(self.invoke(browser, "plugin:window|title"), ["ok", "Ovu PRO"])
            self.assertEqual(
                self.invoke(browser, "plugin:window|close"),
                ["error", "Command plugin:window|close not allowed by ACL"])

            # The page's own form, as a user fills it in: the new title reaches the window.
            field = browser.find_element(By.ID, "new-title")
            field.clear()
            field.send_keys("Ovu PRO under test")
            field.submit()
            WebDriverWait(browser, 20).until(
                lambda b: self.invoke(b, "plugin:window|title") == ["ok", "Ovu PRO under test"])

            # The screenshot is the web view, which fills the window.
            status, inner = self.invoke(browser, "plugin:window|inner_size")
            self.assertEqual(status, "ok", inner)
            shot = browser.get_screenshot_as_png()
            self.assertEqual(png_size(shot), (inner["width"], inner["height"]))
        finally:
            started = time.monotonic()
            browser.quit()
        status = run.exit_status()
        print("session ended, shell gone in %.2f s" % (time.monotonic() - started),
              file=sys.stderr)
        self.assertEqual(status, 0)

    # WebKit ignores a driver's request for a session that the shell has not allowed, and the
    # driver waits for an answer as long as it runs, even after the shell has gone. So: once the
    # shell has loaded the demo, the request is still unanswered a while later (a shell that
    # lets the driver in answers within about a second of its start); the shell runs and ends
    # as usual; the request fails when the driver stops.
    def test_without_the_variable_a_driver_cannot_attach(self):
        for value in (None, "TRUE"):
            with self.subTest(ORVEK_WEBVIEW_AUTOMATION=value):
                driver, run = self.start(value)
                outcome = {}

                def ask():
                    try:
                        outcome["session"] = webdriver.Remote(
                            command_executor=driver.url, options=run.options)
                    except Exception as failure:  # the driver's answer, or its going away
                        outcome["failure"] = failure

                asking = threading.Thread(target=ask, daemon=True)
                asking.start()
                self.assertTrue(wait_for(lambda: run.pid() is not None
                                         and "/app.js" in self.demo.paths()),
                                "the shell did not load the demo")
                asking.join(5)
                self.assertNotIn("session", outcome, "a driver attached")
                os.kill(run.pid(), signal.SIGTERM)
                self.assertEqual(run.exit_status(), 0)
                driver.close()
                asking.join(30)
                self.assertFalse(asking.is_alive(), "the session request did not end")
                self.assertNotIn("session", outcome, "a driver attached")
                self.assertIn("failure", outcome)


def wait_for(condition, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--shell", required=True)
    parser.add_argument("--demo", required=True)
    parser.add_argument("--record-exit", required=True)
    ARGS, rest = parser.parse_known_args()
    if webdriver is None or shutil.which("WebKitWebDriver") is None:
        print("skipped: needs WebKitWebDriver (webkit2gtk-driver) and python3-selenium",
              file=sys.stderr)
        return SKIPPED
    program = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
