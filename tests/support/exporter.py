# SPDX-License-Identifier: MIT
"""The exporter and the real servers its tests run beside it, each started on loopback on a
port the kernel picks, in a temporary folder of its own, and stopped after."""
import contextlib
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.parse
import urllib.request

BIN_DIR = os.environ.get("QD_BIN_DIR", os.path.join(os.path.dirname(__file__), "../../build/bin"))
EXPORTER = os.path.join(BIN_DIR, "qd3250_exporter")


def free_port():
    """A port nobody listens on now; for servers that cannot be told to take port 0."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, check, timeout=20.0, every=0.1):
    deadline = time.monotonic() + timeout
    while True:
        result = check()
        if result:
            return result
        if time.monotonic() > deadline:
            raise AssertionError(f"gave up waiting for {what}")
        time.sleep(every)


class Exporter:
    """qd3250_exporter on 127.0.0.1, port 0; `url` is what it says it listens on."""

    def __init__(self, *args, resolution="1000", stdin=subprocess.DEVNULL):
        command = [EXPORTER, "--listen=127.0.0.1:0", *args]
        if resolution is not None:
            command.insert(1, f"--resolution={resolution}")
        self.process = subprocess.Popen(command, stdin=stdin, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if not line.startswith("Listening on "):
            self.process.kill()
            said = self.process.stderr.read()
            self.process.wait()
            self.process.stdout.close()
            self.process.stderr.close()
            raise AssertionError(f"the exporter said {line!r}, {said!r}")
        self.url = line.split()[-1]
        self.host, self.port = urllib.parse.urlsplit(self.url).hostname, urllib.parse.urlsplit(self.url).port

    def get(self, path="/metrics", headers=None, timeout=10):
        request = urllib.request.Request(self.url.rstrip("/") + path, headers=headers or {})
        with urllib.request.urlopen(request, timeout=timeout) as response:
            return response.status, dict(response.headers), response.read().decode()

    def metrics(self):
        return parse_metrics(self.get()[2])

    def stop(self, sig=signal.SIGTERM):
        if self.process.poll() is None:
            self.process.send_signal(sig)
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        return self.process.returncode

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        self.process.stdout.close()
        self.process.stderr.close()


def parse_metrics(text):
    """{(name, (('label', 'value'),...)): value} of a text-format exposition."""
    samples = {}
    for line in text.splitlines():
        if not line or line.startswith("#"):
            continue
        series, value = line.rsplit(" ", 1)
        labels = ()
        if "{" in series:
            series, rest = series.split("{", 1)
            labels = tuple(tuple(item.split("=", 1)) for item in rest.rstrip("}").split(","))
            labels = tuple((k, v.strip('"')) for k, v in labels)
        samples[(series, labels)] = float(value)
    return samples


def counter_value(samples, name, k):
    return samples[(name, (("counter", str(k)),))]


class Prometheus:
    """Debian's prometheus with `config` (a dict, written as JSON, which YAML reads) and its own
    data folder; extra command-line flags after it."""

    def __init__(self, config, *flags):
        self.folder = tempfile.mkdtemp(prefix="qd-prometheus-")
        self.port = free_port()
        path = os.path.join(self.folder, "prometheus.yml")
        with open(path, "w") as f:
            json.dump(config, f)
        self.log = open(os.path.join(self.folder, "log"), "w")
        self.process = subprocess.Popen(
            ["prometheus", f"--config.file={path}", f"--storage.tsdb.path={self.folder}/data",
             f"--web.listen-address=127.0.0.1:{self.port}", *flags],
            stdout=subprocess.DEVNULL, stderr=self.log)
        self.url = f"http://127.0.0.1:{self.port}"
        wait_for("prometheus to be ready", self._ready, timeout=60)

    def _ready(self):
        if self.process.poll() is not None:
            raise AssertionError("prometheus ended: " + open(os.path.join(self.folder, "log")).read()[-2000:])
        try:
            with urllib.request.urlopen(self.url + "/-/ready", timeout=2) as r:
                return r.status == 200
        except OSError:
            return False

    def query(self, expression):
        """The instant vector as {instance label: value}."""
        url = self.url + "/api/v1/query?" + urllib.parse.urlencode({"query": expression})
        with urllib.request.urlopen(url, timeout=10) as r:
            body = json.load(r)
        assert body["status"] == "success", body
        return {tuple(sorted(item["metric"].items())): float(item["value"][1]) for item in body["data"]["result"]}

    def close(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


@contextlib.contextmanager
def connection(port, timeout=5):
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    try:
        yield s
    finally:
        s.close()


def raw_request(port, data, timeout=5):
    """Sends `data` and returns the status line of what comes back, b'' when the server
    closed without answering."""
    with connection(port, timeout) as s:
        try:
            s.sendall(data)
        except OSError:
            pass
        received = b""
        try:
            while b"\r\n" not in received:
                chunk = s.recv(4096)
                if not chunk:
                    break
                received += chunk
        except OSError:
            pass
        return received.split(b"\r\n", 1)[0]
