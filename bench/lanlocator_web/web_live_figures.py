#!/usr/bin/env python3
"""Figures of the running locator's pages, each beside a floor measured in the same run:
first contentful paint of "/" with 256 devices in headless chromium (floor: a one-line page
of the browser's own), the locator's added CPU for one open page with one change a second
(against the same run without the page), and 50 open pages with a scrape a second, every
page updated within 1 s. Prints a table; exits 1 when a goal is not met."""

import os
import socket
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "lanlocator_web", "browser"))
if len(sys.argv) > 1:
    os.environ["QV_BIN_DIR"] = sys.argv[1]
import test_browser_pages as suite  # noqa: E402

FCP_GOAL_MS = 300.0
CPU_GOAL_PERCENT = 0.02
UPDATE_GOAL_S = 1.0
PAGES = 50
# Windows with and without the page alternate, so a change in the machine's load between
# them counts little; the figure is the median of the pairs' differences.
CPU_PAIRS = 7
CPU_WINDOW_S = 6
UPDATE_ROUNDS = 10


def median(values):
    values = sorted(values)
    return values[len(values) // 2] if values else float("nan")


def process_cpu_seconds(pid):
    total = 0.0
    for task in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
            total += int(f.read().split()[0]) * 1e-9
    return total


class StreamClient(threading.Thread):
    """One open page's event stream: the arrival time of every row event."""

    def __init__(self, port, topic="fleet"):
        super().__init__(daemon=True)
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.sock.sendall(("GET /events?topic=%s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
                           "Accept: text/event-stream\r\n\r\n" % (topic, port)).encode())
        self.rows = []  # (arrival unix s, report unix ms)
        self.lock = threading.Lock()
        self.start()

    def run(self):
        buffer = b""
        event = None
        try:
            while True:
                chunk = self.sock.recv(65536)
                if not chunk:
                    return
                buffer += chunk
                while b"\n" in buffer:
                    line, buffer = buffer.split(b"\n", 1)
                    line = line.rstrip(b"\r")
                    if line.startswith(b"event: "):
                        event = line[7:]
                    elif line.startswith(b"data: ") and event == b"row":
                        import json
                        try:
                            report = json.loads(line[6:].decode("utf-8", "replace"))["report"]
                        except (ValueError, KeyError):
                            continue
                        with self.lock:
                            self.rows.append((time.time(), report))
        except OSError:
            return

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


def first_paint_ms(browser, url):
    browser.get(url)
    return suite.wait_for(lambda: browser.execute_script(
        "const e = performance.getEntriesByName('first-contentful-paint')[0]; return e ? e.startTime : 0;"),
        10)


def main():
    missing = suite.missing_tools()
    if missing:
        print("The live figures need %s; not measured.\n" % ", ".join(missing))
        return 1
    met = True
    rows = []

    # First paint with 256 devices.
    names = [("Exchange %03d" % n, 1000 + n) for n in range(256)]
    site = suite.Site(names, [1000 + n for n in range(256)])
    profile = tempfile.mkdtemp(prefix="qv_bench_chromium_")
    browser = suite.make_browser(profile)
    try:
        suite.wait_for(lambda: site.online() == 256, suite.ONLINE_BOUND, 0.5)
        floor = median([first_paint_ms(browser, "data:text/html,<p>floor</p>") for _ in range(5)])
        fcp = median([first_paint_ms(browser, site.base + "/") for _ in range(7)])
        rows.append(("first contentful paint of \"/\" with 256 devices (median of 7)",
                     "%.0f ms (floor: a one-line page %.0f ms)" % (fcp, floor), "<= %.0f ms" % FCP_GOAL_MS))
        met = met and fcp <= FCP_GOAL_MS
    finally:
        browser.quit()
        site.close()

    # One change a second: one device online whose running mode flips each second. Alone, as
    # zncpsim changes every device it simulates at once, and a device configured but not
    # simulated changes state every second or two by itself, which the page would carry too.
    names = [("Node 00", 2000)]
    site = suite.Site(names, [2000], ["--stdin"])
    try:
        suite.wait_for(lambda: site.online() == len(names), suite.ONLINE_BOUND, 0.5)
        pid = site.locator.proc.pid
        mode = [4]

        def flip():
            mode[0] = 3 if mode[0] == 4 else 4
            site.sim.proc.stdin.write("set 1 %d\n" % mode[0])
            site.sim.proc.stdin.flush()

        def window(seconds):
            start = process_cpu_seconds(pid)
            began = time.monotonic()
            while time.monotonic() - began < seconds:
                flip()
                time.sleep(1)
            return 100.0 * (process_cpu_seconds(pid) - start) / (time.monotonic() - began)

        without_page = []
        with_page = []
        seen = 0
        for _ in range(CPU_PAIRS):
            without_page.append(window(CPU_WINDOW_S))
            # The page is open, its first events read, before its window starts: the figure
            # is what keeping it open costs, not opening it.
            client = StreamClient(site.port)
            flip()
            suite.wait_for(lambda: client.rows, 5)
            with_page.append(window(CPU_WINDOW_S))
            with client.lock:
                seen += len(client.rows)
            client.close()
        added = median([w - wo for w, wo in zip(with_page, without_page)])
        rows.append(("one open page, one change a second: the locator's added CPU (median of %d pairs of %d s)"
                     % (CPU_PAIRS, CPU_WINDOW_S),
                     "%.4f %% of a core (floor: without the page %.4f %%, with it %.4f %%; %d row events seen)"
                     % (added, median(without_page), median(with_page), seen),
                     "<= %.2f %%" % CPU_GOAL_PERCENT))
        met = met and added <= CPU_GOAL_PERCENT and seen > 0

        # 50 open pages and a scrape a second.
        clients = [StreamClient(site.port) for _ in range(PAGES)]
        time.sleep(1)
        scrape_ms = []
        for _ in range(UPDATE_ROUNDS):
            flip()
            began = time.monotonic()
            site.request("GET", "/metrics")
            scrape_ms.append((time.monotonic() - began) * 1000)
            time.sleep(1)
        time.sleep(1.5)
        latencies = []
        updated = 0
        for c in clients:
            with c.lock:
                got = list(c.rows)
            if got:
                updated += 1
            latencies += [arrival - report / 1000.0 for arrival, report in got if report]
            c.close()
        worst = max(latencies) if latencies else float("inf")
        rows.append(("50 open pages, a change and a scrape a second: slowest page update after the report",
                     "%.3f s (median %.3f s; %d of %d pages updated)" % (worst, median(latencies), updated, PAGES),
                     "<= %.1f s" % UPDATE_GOAL_S))
        rows.append(("the scrape meanwhile (wall, median of %d)" % UPDATE_ROUNDS, "%.1f ms" % median(scrape_ms),
                     "<= 5 ms"))
        met = met and worst <= UPDATE_GOAL_S and updated == PAGES
    finally:
        site.close()

    print("The running locator's pages\n")
    print("| measure | figure | goal |\n|---|---|---|")
    for r in rows:
        print("| %s | %s | %s |" % r)
    print()
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
