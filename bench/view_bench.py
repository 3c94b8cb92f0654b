"""The live view's cost per viewer: the CPU of `tavro view` and the bytes it sends each viewer, at
64 and 640 channels of a simulated headstage, and the page's frame rate and time per frame in
headless Chromium.

Server. For 0, 1, 2 and 4 viewers at once (WebSocket clients in this process, one thread each,
which take every frame as it comes), the CPU time of the serving process over --seconds (`tavro
serve --http`, whose view is a consumer of its own hub; or with --via view, `tavro view` of the
device): with no viewer it is the reading (and the hub) alone, and each viewer's share is
(CPU with k - CPU with 0) / k,
as a fraction of one core. Beside it the bytes per second each viewer received and, offered
beside delivered, the frames the server made for it against those that reached it: when frames
were dropped, or the clients' own CPU neared a core, the clients and not the server were the
limit, and the figures say so. Then one viewer at each window (0.1 s to 10 s), since the bytes
follow the columns that pass per second. The device's own data rate is shown for scale.

Page. Headless Chromium (Debian's chromium and chromedriver, through Selenium) shows the 64
channels at the default 1 s window: frames drawn per second and the page's mean time per frame
over --seconds, from its own figures (window.tavroView.fps, .drawMs).

    bench/run-view-bench [-- OPTIONS]
    view_bench.py --build DIR [--address A] [--seconds S] [--width W] [--columns N] [--via serve|view]
"""

import argparse
import base64
import json
import os
import select
import shutil
import socket
import struct
import subprocess
import tempfile
import threading
import time

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


class LiveClient(threading.Thread):
    """A viewer without a browser: the WebSocket at /live, every message read as it comes."""

    def __init__(self, url, settings):
        super().__init__(daemon=True)
        host, port = url[len("http://"):].rstrip("/").rsplit(":", 1)
        self.sock = socket.create_connection((host, int(port)), timeout=10)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET /live HTTP/1.1\r\nHost: %s:%s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\nOrigin: http://%s:%s\r\n\r\n"
                           % (host, port, key, host, port)).encode())
        reply = b""
        while b"\r\n\r\n" not in reply:
            reply += self.sock.recv(4096)
        if not reply.startswith(b"HTTP/1.1 101"):
            raise RuntimeError("handshake refused: %r" % reply[:80])
        self.pending = reply.split(b"\r\n\r\n", 1)[1]
        self.lock = threading.Lock()
        self.bytes = self.frames = 0
        self.figures = {}
        self.stopping = False
        self.send(json.dumps(settings))

    def send(self, text, opcode=1):
        payload = text.encode() if isinstance(text, str) else text
        mask = os.urandom(4)
        header = bytes([0x80 | opcode]) + (bytes([0x80 | len(payload)]) if len(payload) < 126
                                           else bytes([0x80 | 126]) + struct.pack(">H", len(payload)))
        self.sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

    def read(self, n):
        while len(self.pending) < n:
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                raise EOFError
            self.pending += chunk
        data, self.pending = self.pending[:n], self.pending[n:]
        return data

    def run(self):
        message, kind = b"", 0
        try:
            while not self.stopping:
                first, second = self.read(2)
                length = second & 0x7F
                extra = 2 if length == 126 else 8 if length == 127 else 0
                if extra:
                    length = int.from_bytes(self.read(extra), "big")
                payload = self.read(length)
                opcode = first & 0x0F
                with self.lock:
                    self.bytes += 2 + extra + length
                if opcode == 9:
                    self.send(payload, 10)  # pong
                    continue
                if opcode == 8:
                    break
                kind = opcode or kind  # 0: the next fragment of the message
                message += payload
                if not first & 0x80:
                    continue
                with self.lock:
                    if kind == 2:
                        self.frames += 1
                    else:
                        figures = json.loads(message)
                        if figures.get("type") == "figures":
                            figures["arrived"] = time.monotonic()
                            self.figures = figures
                message = b""
        except (OSError, EOFError):
            pass

    def take(self):
        with self.lock:
            return self.bytes, self.frames, dict(self.figures)

    def close(self):
        self.stopping = True
        self.sock.close()


def start_view(build, address, channels, via):
    """`tavro serve DEVICE CHANNELS --http` (the view a consumer of the serve's own hub) or
    `tavro view DEVICE CHANNELS`; returns the process and the page's address."""
    net = address.rsplit(".", 1)[0]
    command = [os.path.join(build, "tools/tavro/tavro"), via, address, channels, "--http", net + ".200:0"]
    if via == "serve":
        command += ["--bind", "tcp://%s.11:49580" % net]
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    seen = []
    for line in process.stdout:
        seen.append(line)
        if line.startswith("view: "):
            return process, line.split()[1]
    process.kill()
    raise RuntimeError("tavro %s: %s" % (via, "".join(seen)))


def measure_viewers(process, url, viewers, seconds, settings):
    clients = [LiveClient(url, settings) for _ in range(viewers)]
    for c in clients:
        c.start()
    time.sleep(1.5)  # settled: the first full window sent, the figures come
    own, server = time.process_time(), cpu_seconds(process.pid)
    before = [c.take() for c in clients]
    start = time.monotonic()
    time.sleep(seconds)
    elapsed = time.monotonic() - start
    server = (cpu_seconds(process.pid) - server) / elapsed
    own = (time.process_time() - own) / elapsed
    after = [c.take() for c in clients]
    for c in clients:
        c.close()
    per = []
    for (b0, f0, g0), (b1, f1, g1) in zip(before, after):
        # Frames made, as the server's figures count them between two of their arrivals.
        made = (g1["framesMade"] - g0["framesMade"]) / max(1e-3, g1["arrived"] - g0["arrived"])
        dropped = g1.get("framesDropped", 0) - g0.get("framesDropped", 0)
        per.append({"bytes": (b1 - b0) / elapsed, "delivered": (f1 - f0) / elapsed, "made": made,
                    "dropped": dropped, "lost": g1.get("lost", 0)})
    return server, own, per


def page_figures(build_url, seconds, width, height):
    from selenium import webdriver
    from selenium.webdriver.chrome.options import Options
    from selenium.webdriver.chrome.service import Service

    options = Options()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    profile = tempfile.mkdtemp(prefix="tavro-view-bench-")
    for flag in ("--headless=new", "--disable-gpu", "--disable-dev-shm-usage", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--window-size=%d,%d" % (width, height), "--user-data-dir=" + profile):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver") or "/usr/bin/chromedriver"),
                              options=options)
    try:
        driver.get(build_url)
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline and not driver.execute_script(
                "return window.tavroView.generation >= 2 && window.tavroView.frames > 30"):
            time.sleep(0.1)
        samples = []
        frames0, t0 = driver.execute_script("return window.tavroView.frames"), time.monotonic()
        for _ in range(int(seconds / 2)):
            time.sleep(2)
            samples.append(driver.execute_script("const v = window.tavroView; return [v.fps, v.drawMs, v.columns];"))
        frames = (driver.execute_script("return window.tavroView.frames") - frames0) / (time.monotonic() - t0)
        return frames, samples
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True)
    parser.add_argument("--address", default="127.0.31.10", help="the simulator's address (its .200 serves the view)")
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--width", type=int, default=1400, help="the browser window's width (its height: 1000)")
    parser.add_argument("--columns", type=int, default=1200, help="columns the clients ask for")
    parser.add_argument("--via", choices=("serve", "view"), default="serve",
                        help="serve: tavro serve --http, whose view reads the serve's hub; view: tavro view of the device")
    args = parser.parse_args()

    print("tavro %s; load before: %s" % (args.via, open("/proc/loadavg").read().strip()))
    settings = {"window": 1, "columns": args.columns}
    for channels, option in ((64, "1:64:ready:0x0a01"), (640, "1:mcu")):
        simulator = subprocess.Popen([os.path.join(args.build, "tools/sim/tavro-sim"), "--address", args.address,
                                      "--management-port", "0", "--headstage", option, "--log", "/dev/null"],
                                     stdout=subprocess.PIPE, text=True)
        simulator.stdout.readline()
        view, url = start_view(args.build, args.address, "Headstage1/ai1-%d" % channels, args.via)
        try:
            print("\n%d channels at 25 kHz: %.2f MB/s from the device; %d columns of a 1 s window; CPU of the "
                  "tavro %s process" % (channels, channels * 25000 * 2 / 1e6, args.columns, args.via))
            print("  viewers  server CPU (core)  per viewer  clients' CPU  per viewer: bytes/s, frames made/s "
                  "-> delivered/s, dropped")
            base = None
            for viewers in (0, 1, 2, 4):
                server, own, per = measure_viewers(view, url, viewers, args.seconds, settings)
                base = server if base is None else base
                share = "" if not viewers else "%.2f %%" % (100 * (server - base) / viewers)
                line = "  %7d  %16.1f %%  %10s  %10.1f %%" % (viewers, 100 * server, share, 100 * own)
                for p in per:
                    line += "   %.0f kB/s, %.1f -> %.1f, %d" % (p["bytes"] / 1e3, p["made"], p["delivered"], p["dropped"])
                if any(p["dropped"] for p in per) or own > 0.8:
                    line += "   (the clients fell behind: not the server's figure)"
                print(line)
            if channels == 64:
                print("  one viewer by window (%d columns): bytes/s" % args.columns)
                for window in (0.1, 0.5, 1, 2, 10):
                    server, own, [p] = measure_viewers(view, url, 1, args.seconds / 2, {"window": window,
                                                                                       "columns": args.columns})
                    print("    %5.1f s: %7.0f kB/s  (server CPU %.1f %% of a core, frames %.1f -> %.1f)"
                          % (window, p["bytes"] / 1e3, 100 * server, p["made"], p["delivered"]))
            print("  page in headless Chromium (%dx1000):" % args.width, end=" ", flush=True)
            try:
                frames, samples = page_figures(url, args.seconds, args.width, 1000)
                print("%.1f frames/s drawn; per 2 s: %s (fps, ms per frame)"
                      % (frames, ", ".join("%.1f/%.2f" % (s[0], s[1]) for s in samples)))
                print("    columns %d" % samples[-1][2])
            except ImportError:
                print("skipped: python3-selenium is not installed")
        finally:
            view.terminate()
            view.wait()
            simulator.terminate()
            simulator.wait()
    print("\nload after: %s" % open("/proc/loadavg").read().strip())


if __name__ == "__main__":
    main()
