# SPDX-License-Identifier: MIT
"""The exporter's /dial page in Debian's Chromium, headless, driven through chromedriver: a
replayed golden session ends on the screen qd3250 draws for it (the needles' tips and colours,
the circle, the readouts' text), the page's events are the session's readings log, the page
comes back after the exporter restarts, its console stays clean, and it asks nothing of any
other origin."""
import io
import json
import math
import os
import shutil
import sys
import tempfile
import threading
import time
import unittest
import urllib.request

from PIL import Image
from selenium import webdriver
from selenium.webdriver.chrome.service import Service

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "support"))
from exporter import Exporter, wait_for  # noqa: E402

SESSIONS = os.path.join(os.path.dirname(__file__), "sessions")
COLOURS = [(0xFF, 0x55, 0x55), (0x55, 0x55, 0xFF), (0x55, 0xFF, 0x55), (0xFF, 0xFF, 0x55)]
WIDTH, HEIGHT, STATUS_BAR = 640, 480, 24


def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    profile = tempfile.mkdtemp(prefix="qd-chromium-")
    for flag in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--disable-quic", "--hide-scrollbars",
                 "--force-device-scale-factor=1", f"--window-size={WIDTH},{HEIGHT + STATUS_BAR}",
                 f"--user-data-dir={profile}"):
        options.add_argument(flag)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium will not start as root without it
    options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver") or "/usr/bin/chromedriver"),
                              options=options)
    driver.profile = profile
    # The window's frame is not the page's: size the window so that the page gets exactly
    # the screen's pixels and the status line under them.
    frame_w, frame_h = driver.execute_script(
        "return [window.outerWidth - window.innerWidth, window.outerHeight - window.innerHeight]")
    driver.set_window_size(WIDTH + frame_w, HEIGHT + STATUS_BAR + frame_h)
    return driver


def status(driver):
    return driver.find_element("id", "status").text


def read_events(url, into, stop):
    """Every event of /events as (kind, data) until the stream ends or `stop` is set."""
    with urllib.request.urlopen(url + "events", timeout=30) as stream:
        kind, data = "message", []
        for raw in stream:
            line = raw.decode().rstrip("\n")
            if stop.is_set():
                return
            if line == "":
                if data:
                    into.append((kind, json.loads("\n".join(data))))
                kind, data = "message", []
            elif line.startswith("event: "):
                kind = line[7:]
            elif line.startswith("data: "):
                data.append(line[6:])


def read_log(path):
    with open(path) as f:
        lines = f.read().splitlines()
    header = lines[0].split(",")
    return [dict(zip(header, line.split(","))) for line in lines[1:]]


def tip(count, counts_per_revolution):
    theta = count * math.pi * 2.0 / counts_per_revolution
    return int(math.sin(theta) * 200.0), int(math.cos(theta) * 200.0)


def near(image, x, y, want, tolerance):
    """A pixel within one of (x, y) whose colour is within `tolerance` of `want`."""
    for dx in (-1, 0, 1):
        for dy in (-1, 0, 1):
            got = image.getpixel((x + dx, y + dy))[:3]
            if sum(abs(a - b) for a, b in zip(got, want)) <= tolerance:
                return True
    return False


def inked(image, column, row):
    """Whether the 8 x 16 text cell has a character's pixels in it."""
    lit = 0
    for y in range(16 * (row - 1), 16 * row):
        for x in range(8 * (column - 1), 8 * column):
            lit += sum(image.getpixel((x, y))[:3]) > 240
    return lit >= 4


def distance_to_segment(px, py, x1, y1, x2, y2):
    vx, vy = x2 - x1, y2 - y1
    t = max(0.0, min(1.0, ((px - x1) * vx + (py - y1) * vy) / float(vx * vx + vy * vy or 1)))
    return math.hypot(px - (x1 + t * vx), py - (y1 + t * vy))


class Dial(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.driver = browser()

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        shutil.rmtree(cls.driver.profile, ignore_errors=True)

    def setUp(self):
        self.driver.get_log("browser")  # what an earlier test left
        self.driver.get_log("performance")

    def test_a_replayed_session_ends_on_the_programs_screen_and_its_events_are_its_log(self):
        log = read_log(os.path.join(SESSIONS, "qd3250_exporter.csv"))
        recorded = Image.open(os.path.join(SESSIONS, "qd3250_exporter.png")).convert("RGB")
        # At half the recorded pace, so that the page is there for most of it.
        with Exporter(f"--card=replay:{SESSIONS}/qd3250_exporter.trace", "--replay-speed=0.5") as exporter:
            events, stop = [], threading.Event()
            reader = threading.Thread(target=read_events, args=(exporter.url, events, stop), daemon=True)
            reader.start()
            self.driver.get(exporter.url + "dial")
            wait_for("the session's end on the page", lambda: status(self.driver).startswith("the session ended"),
                     timeout=30)
            shot = Image.open(io.BytesIO(self.driver.get_screenshot_as_png())).convert("RGB")
            if os.environ.get("QD_DIAL_SHOT"):
                shot.save(os.environ["QD_DIAL_SHOT"])
            rows = self.driver.execute_script(
                "return Array.from(document.querySelectorAll('#text text')).map(t => t.textContent)")
            reader.join(timeout=10)
            stop.set()
            self.assertEqual(exporter.process.wait(timeout=10), 0)
        self.assertEqual(shot.size, (WIDTH, HEIGHT + STATUS_BAR))

        # The events, from whenever the reader came in to the end, are the log's lines.
        readings = [data for kind, data in events if kind == "message"]
        self.assertEqual(events[-1][0], "end")
        self.assertGreater(len(readings), len(log) // 3)
        self.assertEqual(readings[-1]["pass"], len(log))
        for reading in readings:
            row = log[reading["pass"] - 1]
            self.assertEqual(reading["multiplier"], int(row["multiplier"]))
            self.assertEqual(reading["window_closed"], row["window_closed"] == "1")
            for k, counter in enumerate(reading["counters"], 1):
                self.assertEqual((str(counter["count"]), f"{counter['angle']:.2f}", f"{counter['speed']:.1f}"),
                                 (row[f"count{k}"], row[f"angle{k}_deg"], row[f"speed{k}_rpm"]), reading["pass"])

        # The readouts as the program prints them, in their places.
        last = log[-1]
        for k in range(1, 5):
            self.assertEqual(rows[4 * k + 6], " " + last[f"count{k}"].rjust(11))
            self.assertEqual(rows[4 * k + 7], " " + last[f"angle{k}_deg"].rjust(7) + " deg")
            self.assertEqual(rows[4 * k + 8], " " + last[f"speed{k}_rpm"].rjust(7) + " RPM")
        self.assertEqual(rows[2], "(M) toggle multiplier  M = 4")
        # Each text cell has ink on both screens exactly where the page's text has a character
        # (the labels' rows aside: their 8 x 8 font is drawn, not printed).
        for row in list(range(1, 5)) + [r for r in range(5, 26) if r not in (10, 14, 18, 22)]:
            text = rows[row - 1].ljust(30)
            # Left of the circle: it passes through row 4 from column 28 on.
            for column in range(1, {1: 31, 2: 31, 3: 31, 4: 28}.get(row, 15)):
                with self.subTest(row=row, column=column):
                    has_character = text[column - 1] != " "
                    self.assertEqual(inked(recorded, column, row), has_character, "the program's screen")
                    self.assertEqual(inked(shot, column, row), has_character, "the page")

        # The circle, on both.
        for degrees in range(0, 360, 10):
            x = round(320 + 202 * math.cos(math.radians(degrees)))
            y = round(240 + 202 * math.sin(math.radians(degrees)))
            self.assertTrue(near(recorded, x, y, (255, 255, 255), 30), (degrees, "program"))
            # The page's circle is a smooth one: grey where it falls between two pixels.
            self.assertTrue(near(shot, x, y, (160, 160, 160), 30) or near(shot, x, y, (255, 255, 255), 200),
                            (degrees, "page"))

        # The needles: at their tips and along them, in their colours, on both; where a needle
        # crosses one drawn later, that one shows, so those points are left out.
        counts_per_revolution = int(last["multiplier"]) * 1000
        ends = [tip(int(last[f"count{k}"]), counts_per_revolution) for k in range(1, 5)]
        for k, (dx, dy) in enumerate(ends):
            for t in (0.25, 0.5, 0.75, 0.97):
                x, y = round(320 + dx * t), round(240 + dy * t)
                if any(distance_to_segment(x, y, 320, 240, 320 + ex, 240 + ey) < 4
                       for j, (ex, ey) in enumerate(ends) if j > k):
                    continue
                with self.subTest(needle=k + 1, at=t):
                    self.assertTrue(near(recorded, x, y, COLOURS[k], 0), "the program's screen")
                    self.assertTrue(near(shot, x, y, COLOURS[k], 60), "the page")

        self.assertEqual([e for e in self.driver.get_log("browser") if e["level"] == "SEVERE"], [])
        self.assert_only_own_origin(exporter.url)

    def assert_only_own_origin(self, url):
        origin = url.rstrip("/")
        asked = [json.loads(entry["message"])["message"]["params"]["request"]["url"]
                 for entry in self.driver.get_log("performance")
                 if json.loads(entry["message"])["message"]["method"] == "Network.requestWillBeSent"]
        self.assertTrue(asked)
        self.assertEqual([a for a in asked if not a.startswith(origin + "/")], [])

    def test_the_page_comes_back_after_the_exporter_restarts(self):
        first = Exporter("--sim-rpm=60,0,0,0")
        try:
            self.driver.get(first.url + "dial")
            wait_for("the live dial", lambda: status(self.driver).startswith("live: pass "))
            port = first.port
            first.stop()
        finally:
            first.__exit__(None, None, None)
        wait_for("the page to see it gone", lambda: status(self.driver).startswith("disconnected"))
        self.assertIn("stale", self.driver.find_element("id", "screen").get_attribute("class"))
        with Exporter(f"--listen=127.0.0.1:{port}", "--sim-rpm=60,0,0,0") as second:
            self.assertEqual(second.port, port)
            wait_for("the page to come back", lambda: status(self.driver).startswith("live: pass "), timeout=20)
            seen = int(status(self.driver).split()[-1])
            wait_for("it to go on", lambda: int(status(self.driver).split()[-1]) > seen)
            self.assertNotIn("stale", self.driver.find_element("id", "screen").get_attribute("class"))
        # Only the stream's tries while nobody listened.
        errors = [e["message"] for e in self.driver.get_log("browser") if e["level"] == "SEVERE"]
        self.assertEqual([e for e in errors if "/events" not in e], [])

    def test_the_page_allows_only_its_own_scripts_and_styles(self):
        with Exporter() as exporter:
            status_code, headers, page = exporter.get("/dial")
        policy = headers["Content-Security-Policy"]
        self.assertIn("default-src 'none'", policy)
        self.assertIn("script-src 'self'", policy)
        self.assertNotIn("unsafe", policy)
        self.assertNotRegex(page, r"<script(?![^>]*\bsrc=)")  # no inline script
        self.assertNotRegex(page, r"\son[a-z]+=")               # nor handlers in attributes
        self.assertNotRegex(page, r"(src|href)=\"(https?:)?//")  # nor anything from elsewhere


if __name__ == "__main__":
    unittest.main()
