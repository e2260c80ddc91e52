#!/usr/bin/env python3
"""Card events against polling, on the reader simulator (called by bench/events.sh).

Measures, with vyk-server at its default CARD_POLL_MS (250 ms):
  - detection latency: from a card swap (the simulator's field file renamed into place) to the
    event at two clients holding GET /events open, one as server-sent events, one as a WebSocket
    (bench/ws_events.mjs, on Node.js); median and p99;
  - the cost of watching with no card changes: the service's CPU time per second (all threads,
    from /proc/PID/task/*/schedstat, in nanoseconds) and the reader library calls per second
    (the simulator's call log), with 1 and 16 idle streams of either kind, side by side with
    pages POSTing GET_CARD_ID_EX every 250 ms (one page, two pages) and with nobody at all.
Linux only. Usage: events.py BUILD_DIR [--smoke] [--only latency|cost]
"""
import os
import random
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

INTERVAL_MS = 250  # the default CARD_POLL_MS, and what a polling page uses
WS_CLIENT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "ws_events.mjs")


def node_command():
    """Node with its WebSocket: built in from Node 22, behind a flag on Node 20."""
    probe = subprocess.run(["node", "-p", "typeof WebSocket"], capture_output=True, text=True,
                           check=True)
    return ["node"] if probe.stdout.strip() == "function" else ["node", "--experimental-websocket"]


NODE = node_command()


def log(text):
    print(f"[{time.strftime('%H:%M:%S')}] {text}", file=sys.stderr, flush=True)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Service:
    """vyk-server in a folder of its own, on the simulator, optionally with the call log."""

    def __init__(self, build, work, name, call_log):
        self.folder = os.path.join(work, name)
        lib = os.path.join(self.folder, "lib", "linux", "x86_64")
        os.makedirs(lib)
        shutil.copy(os.path.join(build, "sim", "libTolvane-x86_64.so"), lib)
        self.field = os.path.join(self.folder, "field")
        self.log = os.path.join(self.folder, "sim.log") if call_log else None
        with open(os.path.join(self.folder, "scenario.txt"), "w") as out:
            out.write("reader open\ncard a classic1k uid=A1A2A3A4\n"
                      "card b ntag213 uid=04B1B2B3B4B5B6\nfield a\n")
        self.port = free_port()
        with open(os.path.join(self.folder, "constants.xml"), "w") as out:
            out.write(f"<constants>\n  <entry key=\"SERVER_PORT\">{self.port}</entry>\n"
                      "  <entry key=\"RESPONSE_TYPE\">JSON</entry>\n</constants>\n")
        env = dict(os.environ, VYK_SIM_SCENARIO=os.path.join(self.folder, "scenario.txt"),
                   VYK_SIM_FIELD=self.field)
        env.pop("VYK_SIM_LOG", None)
        if self.log:
            env["VYK_SIM_LOG"] = self.log
        self.process = subprocess.Popen([os.path.join(build, "vyk-server")], cwd=self.folder,
                                        env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        if self.process.stdout.readline().strip() != "SERVER START":
            raise SystemExit("vyk-server did not start")

    def put(self, card):
        with open(self.field + ".tmp", "w") as out:
            out.write(card + "\n")
        os.replace(self.field + ".tmp", self.field)

    def cpu_ns(self):
        total = 0
        task_dir = f"/proc/{self.process.pid}/task"
        for task in os.listdir(task_dir):
            try:
                with open(f"{task_dir}/{task}/schedstat") as stat:
                    total += int(stat.read().split()[0])
            except FileNotFoundError:
                pass  # a thread that just ended
        return total

    def calls(self):
        if not self.log or not os.path.exists(self.log):
            return 0
        with open(self.log) as calls:
            return sum(1 for line in calls if " ERROR " not in line)

    def stop(self):
        self.process.send_signal(signal.SIGINT)
        status = self.process.wait(timeout=10)
        if status != 0:
            raise SystemExit(f"vyk-server exited with {status}")


class Stream:
    """One GET /events connection as server-sent events; `events` collects (arrival time, event
    name)."""

    def __init__(self, port, record=False):
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.sock.sendall(b"GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        self.events = []
        self.ready = threading.Event()
        self.record = record
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()
        if not self.ready.wait(5):
            raise SystemExit("no first event on a stream")

    def _read(self):
        pending = b""
        while True:
            try:
                chunk = self.sock.recv(4096)
            except OSError:
                return
            if not chunk:
                return
            now = time.monotonic()
            pending += chunk
            while b"\n\n" in pending:
                block, pending = pending.split(b"\n\n", 1)
                if b"event: " not in block:
                    continue  # the reply header's end, or a keep-alive comment
                lines = block.decode().split("\n")
                name = next(l[7:] for l in lines if l.startswith("event: "))
                if self.record:
                    self.events.append((now, name))
                self.ready.set()

    def close(self):
        self.sock.close()


class WebSockets:
    """`count` GET /events streams as WebSockets, held by one Node.js process; `events` collects
    the first one's (arrival time, event name)."""

    def __init__(self, port, count, record=False):
        self.process = subprocess.Popen(NODE + [WS_CLIENT, str(port), str(count)],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.events = []
        self.ready = threading.Event()
        self.record = record
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()
        if not self.ready.wait(10):
            raise SystemExit("no first event on the WebSockets")

    def _read(self):
        for line in self.process.stdout:
            if line.strip() == "READY":
                self.ready.set()
            elif self.record:
                arrival, name = line.split()
                self.events.append((int(arrival) / 1e9, name))

    def close(self):
        self.process.stdin.close()
        if self.process.wait(timeout=10) != 0:
            raise SystemExit("the WebSocket client failed (its output is above)")


def poll_once(port):
    body = b"vYkFunct=GET_CARD_ID_EX"
    with socket.create_connection(("127.0.0.1", port)) as sock:
        sock.sendall(b"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                     b"Content-Type: application/x-www-form-urlencoded\r\n"
                     b"Content-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)
        while sock.recv(4096):
            pass


def pages(port, count, stop):
    """`count` pages, each POSTing GET_CARD_ID_EX every 250 ms, until `stop` is set."""
    def page(offset):
        next_time = time.monotonic() + offset
        while not stop.is_set():
            delay = next_time - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            poll_once(port)
            next_time += INTERVAL_MS / 1000
    threads = [threading.Thread(target=page, args=(i * INTERVAL_MS / 1000 / count,), daemon=True)
               for i in range(count)]
    for thread in threads:
        thread.start()
    return threads


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def looks(service):
    """The times (monotonic seconds, the clock the simulator's log uses) of the watcher's looks."""
    with open(service.log) as calls:
        return [int(line.split()[0]) / 1e6 for line in calls if " GetCardIdEx " in line]


def latency(build, work, swaps):
    """Per swap, in ms: swap to the event on the server-sent event stream, swap to the event on
    the WebSocket, swap to the look that saw it, and that look to each of the two events."""
    service = Service(build, work, "latency", call_log=True)
    clients = [Stream(service.port, record=True), WebSockets(service.port, 1, record=True)]
    arrivals = []
    card = "a"
    # A person's hand swaps at any moment of the watcher's rhythm: the swaps come at moments
    # spread evenly over one interval after a look (an event arrives just after its look), in a
    # random order, so that the median is not left to the luck of a few hundred draws.
    phases = [(i + 0.5) / swaps for i in range(swaps)]
    random.shuffle(phases)
    try:
        for i, phase in enumerate(phases):
            time.sleep(0.05 + phase * INTERVAL_MS / 1000)
            card = "b" if card == "a" else "a"
            seen = [len(client.events) for client in clients]
            start = time.monotonic()
            service.put(card)
            give_up = start + 3
            while (any(len(c.events) == n for c, n in zip(clients, seen))
                   and time.monotonic() < give_up):
                time.sleep(0.0005)
            if any(len(c.events) == n for c, n in zip(clients, seen)):
                raise SystemExit(f"swap {i}: no event on both streams within 3 s")
            arrivals.append((start, [c.events[n][0] for c, n in zip(clients, seen)]))
    finally:
        for client in clients:
            client.close()
        service.stop()
    times = looks(service)
    parts = []
    for start, (sse, ws) in arrivals:
        look = next((t for t in times if t >= start), min(sse, ws))
        parts.append(((sse - start) * 1000, (ws - start) * 1000, (look - start) * 1000,
                      (sse - look) * 1000, (ws - look) * 1000))
    return parts


def cost(build, work, label, streams, websockets, page_count, seconds, call_log):
    service = Service(build, work, f"{label}-{'calls' if call_log else 'cpu'}", call_log)
    open_streams = [Stream(service.port) for _ in range(streams)]
    if websockets:
        open_streams.append(WebSockets(service.port, websockets))
    stop = threading.Event()
    threads = pages(service.port, page_count, stop)
    time.sleep(1)  # settle: the streams' first looks, the pages' first requests
    cpu0, calls0, t0 = service.cpu_ns(), service.calls(), time.monotonic()
    time.sleep(seconds)
    cpu1, calls1, t1 = service.cpu_ns(), service.calls(), time.monotonic()
    stop.set()
    for thread in threads:
        thread.join()
    for stream in open_streams:
        stream.close()
    service.stop()
    return (cpu1 - cpu0) / 1e6 / (t1 - t0), (calls1 - calls0) / (t1 - t0)


def main():
    build = sys.argv[1]
    smoke = "--smoke" in sys.argv[2:]
    # --only latency / --only cost: one half of the bench.
    only = sys.argv[sys.argv.index("--only") + 1] if "--only" in sys.argv else ""
    swaps = 10 if smoke else 200
    seconds = 2 if smoke else 20
    work = tempfile.mkdtemp(prefix="vyk-events-bench-")
    try:
        parts = []
        if only in ("", "latency"):
            log(f"detection latency: {swaps} swaps at CARD_POLL_MS {INTERVAL_MS}")
            parts = latency(build, work, swaps)
        # Label, server-sent event streams, WebSockets, polling pages.
        cases = [("nobody", 0, 0, 0), ("1 idle SSE stream", 1, 0, 0),
                 ("16 idle SSE streams", 16, 0, 0), ("1 idle WebSocket", 0, 1, 0),
                 ("16 idle WebSockets", 0, 16, 0), ("1 page polling", 0, 0, 1),
                 ("2 pages polling", 0, 0, 2)]
        results = {}
        cpu_runs = {case[0]: [] for case in cases}
        reps = 1 if smoke else 3
        for rep in range(reps if only in ("", "cost") else 0):
            # Interleaved, so that a busy neighbour weighs on every case alike.
            for label, *clients in cases:
                name = f"{label.replace(' ', '-')}-{rep}"
                log(f"cost: {label}, {seconds} s (repetition {rep + 1} of {reps})")
                if smoke:
                    # One run with the call log: its writes count as service CPU here.
                    cpu, calls = cost(build, work, name, *clients, seconds, True)
                    results[label] = (cpu, calls)
                else:
                    # The call log costs the service CPU of its own: CPU is measured without it.
                    cpu, _ = cost(build, work, name, *clients, seconds, False)
                cpu_runs[label].append(cpu)
        if not smoke and only in ("", "cost"):
            for label, *clients in cases:
                log(f"library calls: {label}, {seconds // 2} s")
                _, calls = cost(build, work, label.replace(" ", "-") + "-calls", *clients,
                                seconds // 2, True)
                results[label] = (statistics.median(cpu_runs[label]), calls)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    if smoke:
        print("SMOKE RUN: too few samples for the numbers to mean anything.")
    def verdict(ok):
        return "ok  " if ok else "MISS"

    if parts:
        limit = INTERVAL_MS / 2 + 10
        print(f"Card events, CARD_POLL_MS {INTERVAL_MS}; {len(parts)} swaps, each seen by a "
              "server-sent event stream and a WebSocket")
        for index, label in ((0, "detection latency, ms: server-sent events"),
                             (1, "                       WebSocket"),
                             (2, "  swap to the look that sees it"),
                             (3, "  that look to the server-sent event"),
                             (4, "  that look to the WebSocket message")):
            values = [part[index] for part in parts]
            print(f"{label:44} median {statistics.median(values):7.1f}   "
                  f"p99 {percentile(values, 99):7.1f}   (min {min(values):.1f}, "
                  f"max {max(values):.1f})")
        sse, ws = (statistics.median(part[index] for part in parts) for index in (0, 1))
        print(f"{'  target: median <= interval / 2 + 10 ms':44} SSE {verdict(sse <= limit)} "
              f"<= {limit:.0f}   WebSocket {verdict(ws <= limit)} <= {limit:.0f}")
        print()
    if not results:
        return
    print(f"no card changes; service CPU: median [min-max] of {len(cpu_runs['nobody'])} "
          f"windows of {seconds} s")
    print(f"{'':24} {'service CPU ms/s':>26} {'library calls/s':>17}")
    for label, (cpu, calls) in results.items():
        runs = cpu_runs[label]
        spread = f"{cpu:.3f} [{min(runs):.3f}-{max(runs):.3f}]" if len(runs) > 1 else f"{cpu:.3f}"
        print(f"{label:24} {spread:>26} {calls:17.2f}")
    page_cpu, page_calls = results["1 page polling"]
    for label in ("1 idle SSE stream", "16 idle SSE streams", "1 idle WebSocket",
                  "16 idle WebSockets"):
        cpu, calls = results[label]
        print(f"  {label + ' vs 1 page:':30} calls {verdict(calls <= page_calls * 1.05)} "
              f"({calls:.2f} <= {page_calls:.2f}), CPU {verdict(cpu <= page_cpu)} "
              f"({cpu:.3f} <= {page_cpu:.3f})")

if __name__ == "__main__":
    main()
