#!/usr/bin/env python3
"""Times the same catalogue harvested through the real window and without one, side by side.

    window_bench.py --window BUILD/bench/window_harvest \
        --headless BUILD/bench/headless_harvest --schema src/store/sqlite/schema.sql

The catalogue, nginx on loopback and the working folders are those of harvest_bench.py. The
window needs a display: run it under xvfb-run (bench/run does), or with QT_QPA_PLATFORM set.
A check round of each side goes through the listener that logs the requests: both must fetch
exactly the catalogue's addresses in order and store every product. Then the timed rounds
alternate (window first, then headless first), each side from a fresh working folder and a
synced disk.

The figure compares what a person waits for: in the window from the first click to the end of
the last run (window_harvest measures it), against the whole headless process. The whole
window process, with the start of Qt and the window and their end, is printed beside it.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no cache folder in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harvest_bench  # noqa: E402
import make_catalogue  # noqa: E402

TIME_RATIO_TARGET = 1.10  # window over headless
HARVEST_SECONDS = "harvest seconds: "


class WindowHarvest(harvest_bench.Harvest):
    """window_harvest in a working folder; run() also gives the seconds it measured itself."""

    def run(self, proxy):
        start = time.perf_counter()
        process = subprocess.Popen([self.harvester] + self.categories, cwd=self.folder,
                                   env=harvest_bench.proxy_environment(proxy),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
        output = process.stdout.read()
        _, status, usage = os.wait4(process.pid, 0)
        elapsed = time.perf_counter() - start
        code = os.waitstatus_to_exitcode(status)
        process.returncode = code
        if code != 0:
            sys.exit("the window harvest failed with exit code %d" % code)
        lines = [line for line in output.splitlines() if line.startswith(HARVEST_SECONDS)]
        if len(lines) != 1:
            sys.exit("the window harvest printed no time")
        self.harvest_seconds = float(lines[0][len(HARVEST_SECONDS):])
        return elapsed, usage


def check_round(server, side, harvest, addresses, products):
    """One harvest through the logging listener: the catalogue's addresses in order, every
    product stored with its page copy and picture."""
    server.logged_requests()
    harvest.prepare()
    harvest.run(server.proxy(logged=True))
    fetched = [a for _, a in server.logged_requests()]
    if fetched != addresses:
        sys.exit("the %s harvest fetched %d addresses, the catalogue lists %d, or in another order"
                 % (side, len(fetched), len(addresses)))
    stored = harvest.stored_records()
    if stored != products:
        sys.exit("the %s harvest stored %d records of %d products" % (side, stored, products))
    for folder in ("html", "images"):
        written = len(os.listdir(os.path.join(harvest.folder, folder)))
        if written != products:
            sys.exit("the %s harvest wrote %d files into %s/ for %d products"
                     % (side, written, folder, products))


class Rounds:
    def __init__(self):
        self.harvest = {"window": [], "headless": []}  # what the figure compares
        self.process = {"window": [], "headless": []}  # whole processes
        self.cpu = {"window": [], "headless": []}


def timed_rounds(server, sides, count):
    rounds = Rounds()
    for round_number in range(count):
        order = ("window", "headless") if round_number % 2 == 0 else ("headless", "window")
        for side in order:
            sides[side].prepare()
            os.sync()
            elapsed, usage = sides[side].run(server.proxy())
            rounds.process[side].append(elapsed)
            rounds.harvest[side].append(sides[side].harvest_seconds if side == "window" else elapsed)
            rounds.cpu[side].append(usage.ru_utime + usage.ru_stime)
        print("round %d: window %.3f s (process %.3f s), headless %.3f s"
              % (round_number + 1, rounds.harvest["window"][-1], rounds.process["window"][-1],
                 rounds.harvest["headless"][-1]), flush=True)
    return rounds


def report(rounds, products):
    def median(values):
        return statistics.median(values)

    for side in ("window", "headless"):
        print("%-9s median %.3f s of %s" % (side + ":", median(rounds.harvest[side]),
                                            ", ".join("%.3f" % t for t in rounds.harvest[side])))
    print("whole processes (medians): window %.3f s, headless %.3f s, ratio %.2f; CPU (user+sys) "
          "window %.2f s, headless %.2f s" % (
              median(rounds.process["window"]), median(rounds.process["headless"]),
              median(rounds.process["window"]) / median(rounds.process["headless"]),
              median(rounds.cpu["window"]), median(rounds.cpu["headless"])))
    window, headless = median(rounds.harvest["window"]), median(rounds.harvest["headless"])
    ratio = window / headless
    harvest_bench.figure("window: time window/headless, %d products" % products,
                         "%.2f (%.2f s / %.2f s)" % (ratio, window, headless),
                         "<= %.2f" % TIME_RATIO_TARGET, ratio <= TIME_RATIO_TARGET)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--window", required=True)
    parser.add_argument("--headless", required=True)
    parser.add_argument("--schema", required=True)
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--categories", type=int, default=4)
    parser.add_argument("--products", type=int, default=150)
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY") and not os.environ.get("QT_QPA_PLATFORM"):
        sys.exit("no display: run under xvfb-run, or set QT_QPA_PLATFORM")

    work = tempfile.mkdtemp(prefix="harvester-window-bench-")
    # Qt wants a runtime folder of the user's own; a root without a session has none.
    if not os.environ.get("XDG_RUNTIME_DIR"):
        os.environ["XDG_RUNTIME_DIR"] = os.path.join(work, "runtime")
        os.mkdir(os.environ["XDG_RUNTIME_DIR"], 0o700)
    server = None
    try:
        make_catalogue.make(work, args.categories, args.products, seed=1)
        with open(os.path.join(work, "categories.txt")) as f:
            categories = f.read().split()
        with open(os.path.join(work, "addresses.txt")) as f:
            addresses = f.read().split()
        products = args.categories * args.products

        server = harvest_bench.Server(os.path.join(work, "nginx"), os.path.join(work, "site"))
        sides = {
            "window": WindowHarvest(os.path.abspath(args.window), args.schema, categories,
                                    os.path.join(work, "window")),
            "headless": harvest_bench.Harvest(os.path.abspath(args.headless), args.schema,
                                              categories, os.path.join(work, "headless")),
        }
        for side, harvest in sides.items():
            check_round(server, side, harvest, addresses, products)
        print("check round: both sides fetched the %d addresses in order and stored %d records, "
              "page copies and pictures" % (len(addresses), products))

        report(timed_rounds(server, sides, args.rounds), products)
    finally:
        harvest_bench.clean_up(server, work, args.keep)


if __name__ == "__main__":
    main()
