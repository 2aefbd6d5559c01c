# SPDX-License-Identifier: MIT
"""Three simulated rigs scraped by Debian's Prometheus every second, that Prometheus
remote-writing to a second, central one, and node_exporter serving a rig's textfile: each
server started here on loopback with its own configuration and data, and stopped after."""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "support"))
from exporter import Exporter, Prometheus, free_port, parse_metrics, wait_for  # noqa: E402

RIGS = {"rig1": "60,-30,0,300", "rig2": "120,45,-600,0", "rig3": "-90,15,900,-240"}
CYCLES = 1000
COUNTS_PER_REVOLUTION = CYCLES * 4


def fleet_rules(folder):
    """The recording rules and alerts of docs/fleet.md, as a file Prometheus loads."""
    with open(os.path.join(os.path.dirname(__file__), "..", "docs", "fleet.md")) as f:
        page = f.read().split("    # /etc/prometheus/rules/qd3250.yml\n", 1)[1]
    block = []
    for line in page.splitlines():
        if line and not line.startswith("    "):
            break
        block.append(line[4:])
    path = os.path.join(folder, "qd3250.yml")
    with open(path, "w") as f:
        f.write("\n".join(block) + "\n")
    return path


def by_rig(result, label="counter", want="1"):
    return {dict(key)["rig"]: value for key, value in result.items() if dict(key).get(label, want) == want}


class Fleet(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.exporters = {rig: Exporter(f"--sim-rpm={rpm}", f"--sim-cpr={CYCLES}") for rig, rpm in RIGS.items()}
        cls.central = Prometheus({"global": {"scrape_interval": "1s"}}, "--web.enable-remote-write-receiver")
        cls.rules = tempfile.mkdtemp(prefix="qd-rules-")
        cls.local = Prometheus({
            "global": {"scrape_interval": "1s", "evaluation_interval": "1s"},
            "rule_files": [fleet_rules(cls.rules)],
            "scrape_configs": [{
                "job_name": "qd3250",
                "static_configs": [{"targets": [f"127.0.0.1:{e.port}"], "labels": {"rig": rig}}
                                   for rig, e in cls.exporters.items()],
            }],
            "remote_write": [{"url": f"{cls.central.url}/api/v1/write",
                              "queue_config": {"batch_send_deadline": "1s"}}],
        })

    @classmethod
    def tearDownClass(cls):
        cls.local.close()
        cls.central.close()
        shutil.rmtree(cls.rules, ignore_errors=True)
        for exporter in cls.exporters.values():
            exporter.stop()
            exporter.process.stdout.close()
            exporter.process.stderr.close()

    def wait_for_samples(self, server, expression, n):
        return wait_for(f"{expression} from every rig", lambda: (lambda r: r if len(r) == n else None)(
            by_rig(server.query(expression))), timeout=60, every=0.5)

    def check_rigs(self, server):
        up = self.wait_for_samples(server, "qd3250_up", 3)
        self.assertEqual(up, {rig: 1.0 for rig in RIGS})
        # Ten seconds of one-second scrapes: the speeds have settled and deriv has ten points.
        self.wait_for_samples(server, "count_over_time(qd3250_up[10s]) >= 9", 3)
        for k in range(1, 5):
            # Each speed is one window's, and a window closes at a poll that a busy machine can
            # wake a few milliseconds late (a few tenths of a percent each): over ten
            # scrapes the lateness averages out, as on a dashboard.
            instant = by_rig(server.query("qd3250_speed_rpm"), want=str(k))
            speeds = by_rig(server.query("avg_over_time(qd3250_speed_rpm[10s])"), want=str(k))
            slopes = by_rig(server.query(f"deriv(qd3250_position_unwrapped_counts[10s]) * 60 / {COUNTS_PER_REVOLUTION}"),
                            want=str(k))
            for rig, rpm in RIGS.items():
                wanted = float(rpm.split(",")[k - 1])
                with self.subTest(rig=rig, counter=k):
                    self.assertAlmostEqual(speeds[rig], wanted, delta=abs(wanted) * 0.01 + 1e-9)
                    self.assertAlmostEqual(instant[rig], wanted, delta=abs(wanted) * 0.05 + 1e-9)
                    self.assertAlmostEqual(slopes[rig], wanted, delta=abs(wanted) * 0.01 + 0.5)

    def test_a_prometheus_scraping_three_rigs_answers_for_each(self):
        self.check_rigs(self.local)

    def test_the_pages_rules_record_the_speed_and_see_the_shafts_that_stand(self):
        self.wait_for_samples(self.local, "qd3250_up", 3)
        averaged = wait_for("the recording rule", lambda: by_rig(self.local.query("qd3250:speed_rpm:avg1m"), want="2"))
        for rig, rpm in RIGS.items():
            self.assertAlmostEqual(averaged[rig], float(rpm.split(",")[1]), delta=abs(float(rpm.split(",")[1])) * 0.02)
        # The shafts at 0 rpm, and only those, wait out the alert's five minutes.
        standing = {(rig, str(k + 1)) for rig, rpm in RIGS.items() for k, r in enumerate(rpm.split(",")) if float(r) == 0}
        alerts = wait_for("the stopped-shaft alerts", lambda: (lambda a: a if len(a) == len(standing) else None)({
            (dict(key)["rig"], dict(key)["counter"]) for key in
            self.local.query('ALERTS{alertname="QD3250ShaftStopped",alertstate="pending"}')}), timeout=30)
        self.assertEqual(alerts, standing)
        self.assertEqual(self.local.query('ALERTS{alertname="QD3250CardNotAnswering"}'), {})

    def test_the_central_prometheus_answers_the_same_through_remote_write(self):
        self.check_rigs(self.central)
        positions = by_rig(self.central.query("qd3250_position_unwrapped_counts"), want="3")
        self.assertEqual(set(positions), set(RIGS))


class Textfile(unittest.TestCase):
    def test_node_exporter_serves_the_textfile_series(self):
        folder = tempfile.mkdtemp(prefix="qd-textfile-")
        port = free_port()
        try:
            with Exporter(f"--textfile={folder}/qd3250.prom", "--textfile-interval=0.5", "--sim-rpm=60,0,0,0"):
                node = subprocess.Popen(
                    ["prometheus-node-exporter", f"--web.listen-address=127.0.0.1:{port}",
                     "--collector.disable-defaults", "--collector.textfile",
                     f"--collector.textfile.directory={folder}"],
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                try:
                    def scrape():
                        try:
                            with urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics", timeout=2) as r:
                                return parse_metrics(r.read().decode())
                        except OSError:
                            return None
                    samples = wait_for("node_exporter", scrape)
                    self.assertEqual(samples[("qd3250_up", ())], 1)
                    self.assertEqual(samples[("qd3250_resolution_cycles_per_revolution", ())], 1000)
                    self.assertIn(("qd3250_speed_rpm", (("counter", "1"),)), samples)
                    # The collector read it without a complaint.
                    self.assertEqual(samples[("node_textfile_scrape_error", ())], 0)
                finally:
                    node.terminate()
                    node.wait(timeout=10)
        finally:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
