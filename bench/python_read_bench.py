"""Samples per second delivered into numpy by tavro.Acquisition.read, against the SDK's block
reader (bench/sdk_block_reader.cpp, tavro::Acquisition::Read in C++), in the same run.

Both receive 64 headstage streams of 1500-byte datagrams (744 samples each) from the stand-in
device sender (tavro-standin-sender: several threads, sendmmsg), which sends from the device's
own address and port; a tavro-sim answers the control protocol and withholds its own data. Each
receiver is a process of its own, pinned to the same CPUs, and reads blocks of --block-rows rows.
The two take turns at every step of a search for the highest rate each takes without loss (a
bisection; a step counts only when the sender kept up with its rate, a loss only when a second
run at that rate loses too, and no ratio is given when the sender, not the receiver, bounded the
search). Reported: the offered rate of every step
beside its outcome, and each receiver's highest zero-loss rate in datagrams and samples per
second, with Python's as a fraction of the block reader's. Before that: how long a read waiting in
a Python process takes to end with KeyboardInterrupt after SIGINT (--interrupts times), and the
CPU time per datagram of each receiver at one rate both take (--cpu-rate, three runs each).

    bench/run-python-read-bench [-- OPTIONS]      (starts the simulator, pins the processes)
    python_read_bench.py --build DIR [--address A] [--seconds S] [--repeats N] [--start-rate R]
                         [--block-rows N] [--sender-cpus LIST] [--receiver-cpus LIST]
    python_read_bench.py --receive HOST ROWS BLOCK_ROWS   (the Python receiver itself)
    python_read_bench.py --interrupts HOST COUNT          (the interrupted reader)
"""

import argparse
import math
import os
import signal
import socket
import subprocess
import sys
import time

STREAMS = 64
FIRST_STREAM = 320
SAMPLES_PER_DATAGRAM = 744
SENDER_CONTROL_PORT = 49579
MANAGEMENT_PORT = 49577


def receive(host, rows, block_rows):
    """The Python receiver: the same loop as sdk_block_reader, through tavro.Acquisition.read."""
    import tavro
    with tavro.open(host) as device:
        with device.acquire("Headstage1/ai1-64") as acquisition:
            cpu = time.process_time()
            print("started", flush=True)
            got, first, last = 0, None, None
            while got < rows:
                try:
                    block = acquisition.read(min(block_rows, rows - got), timeout=2)
                except tavro.Error:
                    break
                last = time.monotonic()
                first = first or last
                got += len(block)
            cpu = time.process_time() - cpu
        print("rows=%d lost=%d seconds=%.6f cpu=%.6f" % (got, acquisition.lost, (last - first) if first else 0, cpu),
              flush=True)


def wait_for_interrupts(host, count):
    """The interrupted side of the interrupt measurement: `count` reads that wait for data that
    never comes, each ended by a SIGINT; prints the moment (CLOCK_MONOTONIC, as the sender of the
    signal reads it) at which each KeyboardInterrupt arrived."""
    import tavro
    # Python's own Ctrl-C handling, also when started with SIGINT ignored (as a background job is).
    signal.signal(signal.SIGINT, signal.default_int_handler)
    with tavro.open(host) as device:
        with device.acquire("Headstage1/ai1") as acquisition:
            for _ in range(count):
                print("waiting", flush=True)
                try:
                    acquisition.read(1)
                except KeyboardInterrupt:
                    print("interrupted %.9f" % time.monotonic(), flush=True)


def interrupt_delays(o, count):
    """Seconds from SIGINT to KeyboardInterrupt of `count` reads waiting in a Python process."""
    child = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--interrupts", o.address, str(count)],
                             stdout=subprocess.PIPE, text=True, env=dict(os.environ, PYTHONPATH=os.path.join(o.build, "python")))
    delays = []
    try:
        for k in range(count):
            if child.stdout.readline() != "waiting\n":
                break
            time.sleep(0.1 + 0.013 * k)  # the signal lands at a different point of the wait each time
            sent = time.monotonic()
            child.send_signal(signal.SIGINT)
            line = child.stdout.readline()
            if not line.startswith("interrupted"):
                break
            delays.append(float(line.split()[1]) - sent)
    finally:
        child.kill()
        child.wait()
    return delays


def management(address, line):
    with socket.create_connection((address, MANAGEMENT_PORT), timeout=5) as s:
        s.sendall(line.encode() + b"\n")
        reply = b""
        while not reply.endswith(b"end\n") and not reply.startswith(b"error"):
            chunk = s.recv(65536)
            if not chunk:
                break
            reply += chunk
    return dict(entry.partition(" ")[::2] for entry in reply.decode().splitlines())


class Bench:
    def __init__(self, options):
        self.o = options
        build = options.build
        self.receivers = {
            "sdk block reader": [os.path.join(build, "bench/sdk_block_reader")],
            "python read": [sys.executable, os.path.abspath(__file__), "--receive"],
        }
        self.sender = os.path.join(build, "bench/tavro-standin-sender")
        self.environment = dict(os.environ, PYTHONPATH=os.path.join(build, "python"))

    def run(self, name, rate):
        """What one receiver made of one rate: a Step."""
        o = self.o
        # Each step sends for --seconds at its rate: many times what the receive buffers hold, so
        # that a receiver slower than the rate cannot hide behind them.
        per_stream = math.ceil(rate * o.seconds / STREAMS)
        rows = per_stream * SAMPLES_PER_DATAGRAM
        before = int(management(o.address, "state")["starts-headstage"])
        receiver = subprocess.Popen(self.receivers[name] + [o.address, str(rows), str(o.block_rows)],
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=self.environment)
        try:
            if o.receiver_cpus:
                os.sched_setaffinity(receiver.pid, o.receiver_cpus)
            if receiver.stdout.readline() != "started\n":
                return Step(note="the receiver did not start: " + receiver.stderr.read().strip())
            # The receiver's start byte reached the simulator, which holds the device's data port
            # alone until the sender joins it there: only then may the sender bind.
            destination = None
            for _ in range(100):
                state = management(o.address, "state")
                if int(state["starts-headstage"]) > before and state["destination-headstage"] != "-":
                    destination = state["destination-headstage"]
                    break
                time.sleep(0.01)
            if destination is None:
                return Step(note="the receiver's start did not reach the simulator")
            report = self.send(destination, rate, per_stream * STREAMS)
            out, err = receiver.communicate(timeout=60)
        finally:
            receiver.kill()
            receiver.wait()
        result = dict(word.partition("=")[::2] for word in out.split())
        step = Step(report["offered"], report["kept_up"])
        if "rows" not in result:
            step.note = "the receiver failed: " + err.strip()
            return step
        step.zero_loss = int(result["rows"]) == rows and int(result["lost"]) == 0
        step.cpu_per_datagram = float(result["cpu"]) * 1e6 / (per_stream * STREAMS)
        if not step.zero_loss:
            step.note = "%s of %d rows, %s datagrams lost" % (result["rows"], rows, result["lost"])
        return step

    def send(self, destination, rate, count):
        o = self.o
        arguments = [self.sender, "--address", o.address, "--port", "49576", "--control-port", str(SENDER_CONTROL_PORT),
                     "--threads", "8"]
        if o.sender_cpus:
            arguments += ["--cpus", ",".join(map(str, o.sender_cpus))]
        sender = subprocess.Popen(arguments, stdout=subprocess.PIPE, text=True)
        try:
            if not sender.stdout.readline().startswith("ready"):
                raise RuntimeError("the stand-in sender did not start")
            with socket.create_connection((o.address, SENDER_CONTROL_PORT), timeout=120) as s:
                s.sendall(("send to=%s rate=%g seconds=0 count=%d bytes=1500 stamp=0 streams=%d-%d\n"
                           % (destination, rate, count, FIRST_STREAM, FIRST_STREAM + STREAMS - 1)).encode())
                reply = s.makefile().readline()
        finally:
            sender.terminate()
            sender.wait()
        if not reply.startswith("ok"):
            raise RuntimeError("the stand-in sender: " + reply.strip())
        words = dict(word.partition("=")[::2] for word in reply.split()[1:])
        sent, seconds = int(words["sent"]), float(words["seconds"])
        offered = sent / seconds if seconds > 0 else 0
        return {"offered": offered, "kept_up": sent == count and offered >= 0.99 * rate}


class Step:
    def __init__(self, offered=0.0, kept_up=False):
        self.offered, self.kept_up, self.zero_loss, self.cpu_per_datagram, self.note = offered, kept_up, False, 0.0, ""

    def __str__(self):
        return "offered %8.0f: %s, %.2f us CPU per datagram%s%s" % (
            self.offered, "zero loss" if self.zero_loss else "LOSS", self.cpu_per_datagram,
            "" if self.kept_up else " (the sender fell behind)", " - " + self.note if self.note else "")


class Search:
    """Bisection for the highest rate taken without loss: up by half while it passes, then
    halving the interval between the highest pass and the lowest failure."""

    def __init__(self, start):
        self.passed, self.failed, self.start = 0.0, math.inf, start
        self.bounded_by_sender = False

    def next(self):
        if math.isinf(self.failed):
            return self.start if self.passed == 0 else self.passed * 1.5
        return (self.passed + self.failed) / 2

    def note(self, rate, kept_up, zero_loss):
        if not kept_up:
            self.failed = min(self.failed, rate)
            self.bounded_by_sender = True
        elif zero_loss:
            self.passed = max(self.passed, rate)
        else:
            self.failed = min(self.failed, rate)
            self.bounded_by_sender = False

    def done(self):
        return not math.isinf(self.failed) and self.failed - self.passed < 0.04 * self.failed


def cpu_list(text):
    cpus = []
    for part in text.split(","):
        first, _, last = part.partition("-")
        cpus.extend(range(int(first), int(last or first) + 1))
    return cpus


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "--receive":
        receive(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
        return 0
    if len(sys.argv) == 4 and sys.argv[1] == "--interrupts":
        wait_for_interrupts(sys.argv[2], int(sys.argv[3]))
        return 0
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True, help="the native build tree")
    parser.add_argument("--address", default="127.0.30.8")
    parser.add_argument("--seconds", type=float, default=3, help="sending time per step")
    parser.add_argument("--repeats", type=int, default=2)
    parser.add_argument("--start-rate", type=float, default=20000, help="datagrams per second, all streams")
    parser.add_argument("--block-rows", type=int, default=2500)
    parser.add_argument("--steps", type=int, default=10, help="steps of each search at most")
    parser.add_argument("--sender-cpus", type=cpu_list, default=[])
    parser.add_argument("--receiver-cpus", type=cpu_list, default=[])
    parser.add_argument("--interrupts", type=int, default=20, help="Ctrl-C delays to measure")
    parser.add_argument("--cpu-rate", type=float, default=40000, help="rate of the CPU comparison (0: none)")
    o = parser.parse_args()
    bench = Bench(o)
    print("python_read_bench: %d streams, 1500-byte datagrams (%d samples), %g s per step, blocks of %d rows; "
          "receivers on CPUs %s, sender (8 threads) on CPUs %s"
          % (STREAMS, SAMPLES_PER_DATAGRAM, o.seconds, o.block_rows, o.receiver_cpus or "any", o.sender_cpus or "any"))
    if o.interrupts:
        delays = sorted(interrupt_delays(o, o.interrupts))
        if len(delays) < o.interrupts:
            print("interrupts: only %d of %d reads ended by SIGINT" % (len(delays), o.interrupts))
        if delays:
            print("interrupts: SIGINT to KeyboardInterrupt of a waiting read, %d times: median %.1f ms, max %.1f ms"
                  % (len(delays), 1e3 * delays[len(delays) // 2], 1e3 * delays[-1]), flush=True)
    if o.cpu_rate:
        # CPU per datagram at one rate both take: the cost of each way, less at the mercy of
        # other load on the machine than the zero-loss rates.
        costs = {name: [] for name in bench.receivers}
        for _ in range(3):
            for name in bench.receivers:
                step = bench.run(name, o.cpu_rate)
                print("  %-16s asked %8.0f datagrams/s, %s" % (name, o.cpu_rate, step), flush=True)
                if step.zero_loss and step.kept_up:
                    costs[name].append(step.cpu_per_datagram)
        medians = {name: sorted(c)[len(c) // 2] for name, c in costs.items() if c}
        for name, median in medians.items():
            print("cpu at %.0f datagrams/s: %-16s median %.2f us per datagram (%d runs without loss)"
                  % (o.cpu_rate, name, median, len(costs[name])))
        if len(medians) == 2:
            print("cpu at %.0f datagrams/s: python read / sdk block reader = %.2f"
                  % (o.cpu_rate, medians["python read"] / medians["sdk block reader"]), flush=True)
    for repeat in range(o.repeats):
        searches = {name: Search(o.start_rate) for name in bench.receivers}
        for _ in range(o.steps):
            for name, search in searches.items():
                if search.done():
                    continue
                rate = search.next()
                step = bench.run(name, rate)
                print("  %-16s asked %8.0f datagrams/s, %s" % (name, rate, step), flush=True)
                if step.kept_up and not step.zero_loss:
                    # A loss counts when it happens again: on a shared machine one burst of other
                    # work can cost a receiver a few datagrams at any rate.
                    step = bench.run(name, rate)
                    print("  %-16s asked %8.0f datagrams/s, %s (again)" % (name, rate, step), flush=True)
                search.note(rate, step.kept_up, step.zero_loss)
        sdk, python = searches["sdk block reader"], searches["python read"]
        for name, search in searches.items():
            print("repeat %d: %-16s %8.0f datagrams/s without loss = %6.1f M samples/s%s"
                  % (repeat + 1, name, search.passed, search.passed * SAMPLES_PER_DATAGRAM / 1e6,
                     " (at least: the sender bounded the search)" if search.bounded_by_sender else ""))
        if sdk.bounded_by_sender or python.bounded_by_sender or sdk.passed == 0:
            print("repeat %d: no ratio: the sender, not a receiver, bounded a search" % (repeat + 1))
        else:
            print("repeat %d: python read / sdk block reader = %.2f" % (repeat + 1, python.passed / sdk.passed))
    return 0


if __name__ == "__main__":
    sys.exit(main())
