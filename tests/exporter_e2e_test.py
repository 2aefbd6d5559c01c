# SPDX-License-Identifier: MIT
"""qd3250_exporter as a scraper and a client see it: its options and statuses, both formats
under promtool and a strict OpenMetrics parser, requests that are malformed, oversized, slow
or many, its textfile, SIGTERM, an empty bus, and a replayed session."""
import os
import signal
import socket
import subprocess
import sys
import tempfile
import json
import threading
import time
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "support"))
from exporter import EXPORTER, Exporter, connection, counter_value, parse_metrics, raw_request, wait_for  # noqa: E402

OPENMETRICS = "application/openmetrics-text;version=1.0.0,application/openmetrics-text;version=0.0.1;q=0.75," \
              "text/plain;version=0.0.4;q=0.5,*/*;q=0.1"  # what Prometheus sends


def run(*args, stdin=subprocess.DEVNULL):
    return subprocess.run([EXPORTER, *args], stdin=stdin, capture_output=True, text=True, timeout=30)


class Refusals(unittest.TestCase):
    def test_each_bad_option_is_one_line_and_status_2(self):
        cases = [
            ("--listen=localhost:9324", "--listen"),
            ("--listen=127.0.0.1:65536", "--listen"),
            ("--listen=127.0.0.1", "--listen"),
            ("--listen=[::1:9324", "--listen"),
            ("--interval=0", "--interval"),
            ("--interval=-1", "--interval"),
            ("--textfile=metrics.txt", "--textfile"),
            ("--textfile-interval=x", "--textfile-interval"),
            ("--resolution=0", "--resolution"),
            ("--base=10000", "--base"),
            ("--frobnicate", "--frobnicate"),
        ]
        for option, named in cases:
            with self.subTest(option=option):
                result = run("--resolution=1000", option) if not option.startswith("--resolution") else run(option)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(result.stdout, "")
                lines = result.stderr.splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertTrue(lines[0].startswith("qd3250_exporter: "), lines[0])
                self.assertIn(named, lines[0])

    def test_no_card_is_one_line_and_status_1(self):
        result = run("--resolution=1000", "--listen=none", "--sim-address=310")
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stderr.splitlines(),
                         ["qd3250_exporter: no card answers at 300 (counters 1, 2, 3 and 4 failed the "
                          "presence test; is --base right?)"])

    def test_without_a_resolution_or_a_terminal_it_says_what_to_give(self):
        result = run("--listen=none")
        self.assertEqual(result.returncode, 2)
        self.assertIn("--resolution", result.stderr.splitlines()[-1])

    def test_an_address_in_use_is_status_2_before_the_card_is_set_up(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            port = taken.getsockname()[1]
            with tempfile.TemporaryDirectory() as folder:
                trace = os.path.join(folder, "t")
                result = run("--resolution=1000", f"--listen=127.0.0.1:{port}", f"--trace={trace}")
                self.assertEqual(result.returncode, 2)
                self.assertIn("cannot listen on", result.stderr)
                with open(trace) as f:
                    self.assertNotIn("W 0301 20", f.read().splitlines())  # no MASTER_RESET sent


class Formats(unittest.TestCase):
    def test_text_and_openmetrics_by_accept_both_read_as_the_same_metrics(self):
        with Exporter() as exporter:
            wait_for("a speed window", lambda: counter_value(exporter.metrics(), "qd3250_speed_rpm", 1) != 0)
            status, headers, text = exporter.get()
            self.assertEqual(headers["Content-Type"], "text/plain; version=0.0.4; charset=utf-8")
            status, headers, om = exporter.get(headers={"Accept": OPENMETRICS})
            self.assertEqual(headers["Content-Type"], "application/openmetrics-text; version=1.0.0; charset=utf-8")

        lint = subprocess.run(["promtool", "check", "metrics"], input=text, capture_output=True, text=True)
        self.assertEqual((lint.returncode, lint.stdout, lint.stderr), (0, "", ""))
        # promtool reads only the text format: of the OpenMetrics it can only not know that a
        # counter's sample carries _total after its family's name.
        lint = subprocess.run(["promtool", "check", "metrics"], input=om, capture_output=True, text=True)
        self.assertEqual((lint.stdout + lint.stderr).splitlines(), ["qd3250_polls_total no help text"])

        from prometheus_client.openmetrics.parser import text_string_to_metric_families
        families = {f.name: f for f in text_string_to_metric_families(om)}
        self.assertEqual(families["qd3250_polls"].type, "counter")
        self.assertEqual(families["qd3250_angle_degrees"].unit, "degrees")
        self.assertTrue(om.endswith("# EOF\n"))
        samples = parse_metrics(text)
        for k in range(1, 5):
            self.assertEqual(samples[("qd3250_position_counts", (("counter", str(k)),))],
                             samples[("qd3250_position_unwrapped_counts", (("counter", str(k)),))])
        self.assertEqual(samples[("qd3250_up", ())], 1)
        self.assertEqual(samples[("qd3250_build_info", (("version", "1.03"),))], 1)
        self.assertEqual(samples[("qd3250_resolution_cycles_per_revolution", ())], 1000)
        self.assertEqual(samples[("qd3250_multiplier", ())], 4)
        self.assertNotRegex(text, r"\} \S+ \d+\n")  # no timestamps

    def test_the_landing_page_links_to_the_metrics_and_the_dial(self):
        with Exporter() as exporter:
            status, headers, page = exporter.get("/")
            self.assertEqual(status, 200)
            self.assertIn('href="/metrics"', page)
            self.assertIn('href="/dial"', page)
            self.assertEqual(headers["Content-Security-Policy"], "default-src 'none'")


class Requests(unittest.TestCase):
    def test_each_malformed_or_oversized_request_gets_its_answer(self):
        host = b"Host: 127.0.0.1\r\n"
        cases = [
            (b"GARBAGE\r\n\r\n", b""),  # not a request line: closed unanswered
            (b"POST /metrics HTTP/1.1\r\n" + host + b"Content-Length: 3\r\n\r\nabc", b"405"),
            (b"DELETE /metrics HTTP/1.1\r\n" + host + b"\r\n", b"405"),
            (b"GET /nope HTTP/1.1\r\n" + host + b"\r\n", b"404"),
            (b"GET /../etc/passwd HTTP/1.1\r\n" + host + b"\r\n", b"404"),
            (b"GET /metrics HTTP/1.1\r\n\r\n", b"400"),  # HTTP/1.1 without a Host
            (b"GET /metrics HTTP/1.1\r\n" + host + b"Content-Length: 5\r\n\r\nhello", b"400"),
            (b"GET /metrics HTTP/1.1\r\n" + host + b"Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", b"400"),
            (b"GET /metrics HTTP/1.1\r\n" + host + b"NoColon\r\n\r\n", b"400"),
            (b"GET /metrics HTTP/1.1\r\n" + host + b"X-Big: " + b"a" * 40000 + b"\r\n\r\n", b"431"),
            (b"GET /" + b"a" * 40000 + b" HTTP/1.1\r\n" + host + b"\r\n", b"414"),
            (b"GET /metrics HTTP/9.9\r\n" + host + b"\r\n", b"505"),  # the standard answer
        ]
        with Exporter() as exporter:
            for request, status in cases:
                with self.subTest(request=request[:40]):
                    line = raw_request(exporter.port, request)
                    self.assertEqual(line.split(b" ")[1] if line else b"", status, line)
            self.assertEqual(exporter.get()[0], 200)  # and it still serves

    def test_a_request_trickled_in_is_cut_off_and_holds_up_no_scrape(self):
        with Exporter() as exporter, connection(exporter.port, timeout=30) as slow:
            started = time.monotonic()
            closed_after = None
            for ch in b"GET /metrics HTTP/1.1\r\nX-Slow: " + b"a" * 100:
                try:
                    slow.sendall(bytes([ch]))
                    # One byte a second defeats an idle timeout; scrapes go on meanwhile.
                    scrape_started = time.monotonic()
                    self.assertEqual(exporter.get(timeout=1)[0], 200)
                    self.assertLess(time.monotonic() - scrape_started, 1)
                    time.sleep(1)
                except (BrokenPipeError, ConnectionResetError):
                    closed_after = time.monotonic() - started
                    break
            self.assertIsNotNone(closed_after, "the trickled request was never cut off")
            self.assertLess(closed_after, 10 + 3)

    def test_200_concurrent_scrapes_are_all_answered_within_a_bound(self):
        with Exporter() as exporter:
            results = []
            def scrape():
                started = time.monotonic()
                try:
                    status = exporter.get(timeout=10)[0]
                except OSError as e:
                    status = repr(e)
                results.append((status, time.monotonic() - started))
            threads = [threading.Thread(target=scrape) for _ in range(200)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            self.assertEqual([s for s, _ in results], [200] * 200)
            self.assertLess(max(d for _, d in results), 5)

    def test_100_idle_connections_do_not_delay_a_scrape(self):
        with Exporter() as exporter:
            idle = [socket.create_connection(("127.0.0.1", exporter.port)) for _ in range(100)]
            try:
                time.sleep(0.5)
                for _ in range(3):
                    started = time.monotonic()
                    self.assertEqual(exporter.get(timeout=1)[0], 200)
                    self.assertLess(time.monotonic() - started, 1)
            finally:
                for s in idle:
                    s.close()


class Streams(unittest.TestCase):
    def events(self, exporter, count):
        """The first `count` data lines of a stream of one's own, as JSON."""
        with urllib.request.urlopen(exporter.url + "events", timeout=10) as stream:
            self.assertEqual(stream.headers["Content-Type"], "text/event-stream")
            got = []
            for raw in stream:
                if raw.startswith(b"data: "):
                    got.append(json.loads(raw[6:]))
                    if len(got) == count:
                        return got

    def test_a_stream_has_one_event_a_poll(self):
        with Exporter() as exporter:
            passes = [event["pass"] for event in self.events(exporter, 20)]
        # The first is the reading already there when the stream opened; then every poll.
        self.assertEqual(passes[1:], list(range(passes[1], passes[1] + 19)))

    def test_a_stalled_watcher_is_dropped_and_holds_up_nobody(self):
        with Exporter() as exporter:
            stalled = socket.socket()
            stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            stalled.connect(("127.0.0.1", exporter.port))
            stalled.sendall(b"GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            started = time.monotonic()
            # Meanwhile another watcher gets its events at the poll's pace, and scrapes go on.
            passes = [event["pass"] for event in self.events(exporter, 60)]
            self.assertEqual(passes[1:], list(range(passes[1], passes[1] + 59)))
            self.assertEqual(exporter.get(timeout=1)[0], 200)
            # Within the idle timeout of its filling up the server has closed the stalled one:
            # once it reads again, what was on the way ends in the close and nothing follows.
            time.sleep(max(0.0, started + 10 + 8 - time.monotonic()))
            stalled.settimeout(1)
            ended, deadline = False, time.monotonic() + 3
            while not ended and time.monotonic() < deadline:
                ended = stalled.recv(65536) == b""
            stalled.close()
            self.assertTrue(ended, "the stalled watcher was never dropped")

    def test_watchers_are_bounded(self):
        with Exporter() as exporter:
            watchers = []
            try:
                for _ in range(32):
                    watchers.append(urllib.request.urlopen(exporter.url + "events", timeout=10))
                with self.assertRaises(urllib.error.HTTPError) as refused:
                    urllib.request.urlopen(exporter.url + "events", timeout=10)
                self.assertEqual(refused.exception.code, 503)
                self.assertEqual(refused.exception.headers["Retry-After"], "10")
                self.assertEqual(exporter.get(timeout=1)[0], 200)  # scrapes are not watchers
            finally:
                for w in watchers:
                    w.close()


class Positions(unittest.TestCase):
    def test_the_unwrapped_position_follows_a_shaft_through_many_wraps(self):
        # 12000 rpm of 100000 cycles at x4: 80 million counts a second, a 24-bit wrap every
        # 0.21 s, 4.4 million counts a tick: under the half range the wrap is told by. The
        # shafts stand still through the presence test, which a turning counter fails.
        with Exporter("--sim-cpr=100000", "--sim-motion=1:step:0:12000:1",
                      "--sim-motion=4:step:0:-12000:1") as exporter:
            wait_for("the shafts to turn", lambda: counter_value(exporter.metrics(), "qd3250_position_counts", 1))
            first = exporter.metrics()
            time.sleep(1.5)
            second = exporter.metrics()
        for k, sign in ((1, 1), (4, -1)):
            moved = counter_value(second, "qd3250_position_unwrapped_counts", k) - \
                counter_value(first, "qd3250_position_unwrapped_counts", k)
            polls = second[("qd3250_polls_total", ())] - first[("qd3250_polls_total", ())]
            self.assertAlmostEqual(sign * moved / (polls / 18.2), 80e6, delta=8e6)
            unwrapped = int(counter_value(second, "qd3250_position_unwrapped_counts", k))
            self.assertEqual(counter_value(second, "qd3250_position_counts", k),
                             (unwrapped + 0x800000) % 0x1000000 - 0x800000)


class Ending(unittest.TestCase):
    def test_sigterm_ends_it_by_the_signal_and_removes_the_textfile(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "rig.prom")
            with Exporter(f"--textfile={path}", "--textfile-interval=0.2") as exporter:
                wait_for("the textfile", lambda: os.path.exists(path))
                inode = os.stat(path).st_ino
                wait_for("a rewrite", lambda: os.stat(path).st_ino != inode)  # renamed over it
                with open(path) as f:
                    text = f.read()
                lint = subprocess.run(["promtool", "check", "metrics"], input=text, capture_output=True, text=True)
                self.assertEqual(lint.returncode, 0, lint.stdout)
                self.assertIn("qd3250_up 1\n", text)
                self.assertEqual(exporter.stop(signal.SIGTERM), -signal.SIGTERM)
            self.assertEqual(os.listdir(folder), [])

    def test_an_unreadable_textfile_folder_is_status_2(self):
        result = run("--resolution=1000", "--listen=none", "--textfile=/nonexistent/rig.prom")
        self.assertEqual(result.returncode, 2)
        self.assertIn("/nonexistent/rig.prom", result.stderr)


class Replay(unittest.TestCase):
    def record(self, folder, seconds="1.5"):
        trace, log = os.path.join(folder, "rig.trace"), os.path.join(folder, "rig.csv")
        result = run("--resolution=1000", "--listen=none", f"--duration={seconds}", f"--trace={trace}", f"--log={log}")
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(log) as f:
            rows = [line.split(",") for line in f.read().splitlines()[1:]]
        return trace, rows

    def test_a_replay_serves_the_recorded_counts(self):
        with tempfile.TemporaryDirectory() as folder:
            trace, rows = self.record(folder)
            seen = []
            with Exporter(f"--card=replay:{trace}") as exporter:
                while exporter.process.poll() is None:
                    try:
                        seen.append(exporter.metrics())
                    except OSError:
                        break
                    time.sleep(0.1)
                self.assertEqual(exporter.process.wait(), 0)
            self.assertGreater(len(seen), 3)
            for samples in seen:
                row = rows[int(samples[("qd3250_polls_total", ())]) - 1]
                for k in range(1, 5):
                    self.assertEqual(counter_value(samples, "qd3250_position_counts", k), int(row[3 * k]))

    def test_an_empty_bus_is_up_0_without_counter_series(self):
        with tempfile.TemporaryDirectory() as folder:
            trace, rows = self.record(folder)
            with open(trace) as f:
                lines = f.read().splitlines()
            half = len(lines) // 2
            # From the middle on the card is gone: every read gives what an empty bus gives.
            lines[half:] = [line[:-2] + "FF" if line.startswith("R ") else line for line in lines[half:]]
            with open(trace, "w") as f:
                f.write("\n".join(lines) + "\n")
            with Exporter(f"--card=replay:{trace}") as exporter:
                self.assertEqual(exporter.metrics()[("qd3250_up", ())], 1)
                down = wait_for("qd3250_up 0", lambda: (lambda m: m if m[("qd3250_up", ())] == 0 else None)(exporter.metrics()))
                self.assertFalse(any(name == "qd3250_position_counts" for name, _ in down))
                self.assertIn(("qd3250_polls_total", ()), down)


if __name__ == "__main__":
    unittest.main()
