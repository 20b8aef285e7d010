#!/usr/bin/env python3
"""Times the harvest over several connections against curl over one, through nginx on loopback.

    connections_bench.py --harvester BUILD/bench/headless_harvest --schema src/store/sqlite/schema.sql

The catalogue, nginx, the harvest and curl are those of harvest_bench.py. A check round first
goes through the listener that logs the requests: the harvest over one connection fetches the
catalogue's addresses in order and curl the same over one connection (harvest_bench's check);
the harvests over 4 and over 8 connections fetch the same addresses, the listing pages in
order, over at most one connection more per category than they were given, and store the same
records, page copies and pictures as the harvest over one. Then the timed rounds, the sides
taken in turn:

1. through a forwarder that holds back every answer by 50 ms (harvest_bench's paced link with
   a latency and no rate), one category of the catalogue: the harvest over 1 and over 8
   connections, and curl fetching the same addresses one after another over one connection;
2. on loopback, the whole catalogue: the harvest over 4 connections (and over 1, to compare)
   and curl;
3. the peak memory of the harvest over 8 connections against 64 MB plus 2N times the largest
   page of the catalogue.

Each target is printed as a FIGURE line, the ratios of medians measured in the same rounds.
"""

import argparse
import os
import sqlite3
import statistics
import sys
import tempfile

sys.dont_write_bytecode = True  # no cache folder in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harvest_bench  # noqa: E402
import make_catalogue  # noqa: E402
from harvest_bench import Curl, Harvest, PacedLink, Server, figure  # noqa: E402

ONE_CONNECTION_TARGET = 1.05  # harvest over 1 / curl, through the latency
SPEEDUP_TARGET = 6.0  # curl / harvest over 8, through the latency
LOOPBACK_TARGET = 1.2  # harvest over 4 / curl, on loopback
MEMORY_TARGET_BASE = 64 * 1024 * 1024  # plus 2N times the largest page
LATENCY_CONNECTIONS = 8
LOOPBACK_CONNECTIONS = 4


def harvest_side(connections):
    return "harvest x%d" % connections


class CountedRunner:
    """A runner whose runs through `link` note how many connections the link accepted."""

    def __init__(self, runner, link):
        self.runner = runner
        self.link = link
        self.connections = []

    def prepare(self):
        self.runner.prepare()

    def run(self, proxy):
        before = self.link.connections
        result = self.runner.run(proxy)
        self.connections.append(self.link.connections - before)
        return result


class MeasuredHarvest(Harvest):
    """A harvest whose peak memory GNU time measures, from a small process in between: a
    direct child of this process starts its ru_maxrss at this process's own peak."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.peak_file = self.folder + ".peak"
        self.peak_memories = []  # bytes, one per run

    def command(self):
        return ["/usr/bin/time", "--format=%M", "--output=" + self.peak_file] + super().command()

    def run(self, proxy):
        result = super().run(proxy)
        with open(self.peak_file) as f:
            self.peak_memories.append(int(f.read().split()[-1]) * 1024)
        return result


# The comparisons go row by row and block by block: what this process holds at its peak would
# otherwise be counted in the peak memory of every child it starts.
def same_records(harvest, other):
    databases = [sqlite3.connect(os.path.join(h.folder, "zevaro.mdb")) for h in (harvest, other)]
    try:
        cursors = [db.execute("SELECT * FROM zevaro_com_base ORDER BY Number") for db in databases]
        while True:
            rows = [cursor.fetchone() for cursor in cursors]
            if rows[0] != rows[1]:
                return False
            if rows[0] is None:
                return True
    finally:
        for db in databases:
            db.close()


def same_file(path, other):
    with open(path, "rb") as a, open(other, "rb") as b:
        return a.read() == b.read()


def same_files(folder, other):
    names = sorted(os.listdir(folder))
    return names == sorted(os.listdir(other)) and all(
        same_file(os.path.join(folder, name), os.path.join(other, name)) for name in names)


def check_several(server, harvest, reference, addresses):
    """The harvest over several connections against the catalogue and the reference harvest,
    which went over one: the same addresses, the listing pages in order, the same results."""
    server.logged_requests()
    harvest.prepare()
    harvest.run(server.proxy(logged=True))
    logged = server.logged_requests()
    got = [a for _, a in logged]
    side = harvest_side(harvest.connections)
    if sorted(got) != sorted(addresses):
        sys.exit("%s fetched %d addresses, the catalogue lists %d (%d differ)" % (
            side, len(got), len(addresses), len(set(got) ^ set(addresses))))
    listings = [a for a in addresses if "/catalog/" in a]
    if [a for a in got if "/catalog/" in a] != listings:
        sys.exit("%s fetched the listing pages out of order" % side)
    # Each category's run opens its own session, and its rows ahead have connections of their own.
    used = len({c for c, _ in logged})
    runs = len(harvest.categories)
    if not runs < used <= runs * (harvest.connections + 1):
        sys.exit("%s used %d connections in %d runs" % (side, used, runs))
    if not same_records(harvest, reference):
        sys.exit("%s stored other records than the harvest over one connection" % side)
    for folder in ("html", "images"):
        if not same_files(os.path.join(harvest.folder, folder),
                          os.path.join(reference.folder, folder)):
            sys.exit("%s wrote other files into %s/ than the harvest over one connection"
                     % (side, folder))
    print("check round: %s fetched the same %d addresses over %d connections in %d runs (each "
          "run's session and rows ahead) and stored the same records, page copies and pictures" % (
              side, len(addresses), used, runs))


def check_curl(server, curl, addresses, site):
    """curl of some categories: their addresses in order over one connection, as the site has
    them."""
    server.logged_requests()
    curl.prepare()
    curl.run(server.proxy(logged=True))
    fetched = server.logged_requests()
    if [a for _, a in fetched] != addresses or len({c for c, _ in fetched}) != 1:
        sys.exit("curl did not fetch the category's addresses in order over one connection")
    for n, address in enumerate(addresses, 1):
        if not same_file(curl.output(n), harvest_bench.site_file(site, address)):
            sys.exit("curl's copy of %s differs from the site's file" % address)


def medians(rounds):
    return ({side: statistics.median(v) for side, v in rounds.times.items()},
            {side: statistics.median(v) for side, v in rounds.cpu.items()},
            {side: statistics.median(v) for side, v in rounds.server_cpu.items()})


def describe(rounds):
    time, cpu, server_cpu = medians(rounds)
    for side in rounds.times:
        print("%-11s median %.3f s of %s; CPU %.2f s (user+sys), nginx %.2f s" % (
            side + ":", time[side], ", ".join("%.3f" % t for t in rounds.times[side]), cpu[side],
            server_cpu[side]))
    return time


class Bench:
    """The catalogue, nginx, and the harvests and curl runs of the sections below."""

    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.harvester = os.path.abspath(args.harvester)
        largest = make_catalogue.make(work, args.categories, args.products, seed=1)
        self.largest_page = max(largest.values())
        self.site = os.path.join(work, "site")
        with open(os.path.join(work, "categories.txt")) as f:
            self.categories = f.read().split()
        with open(os.path.join(work, "addresses.txt")) as f:
            self.addresses = f.read().split()
        self.products = args.categories * args.products
        self.server = Server(os.path.join(work, "nginx"), self.site)
        self.curl = Curl(self.addresses, os.path.join(work, "curl"),
                         os.path.join(work, "curl.config"))
        self.peaks = []  # (where, bytes) of the harvests over several connections
        self.several_peak = 0  # of the harvests over LATENCY_CONNECTIONS

    def harvest(self, connections, categories=None):
        return MeasuredHarvest(self.harvester, self.args.schema, categories or self.categories,
                               os.path.join(self.work, "harvest-%d" % connections), connections)

    def note_peak(self, where, harvest):
        peak = max(harvest.peak_memories)
        self.peaks.append((where, peak))
        if harvest.connections == LATENCY_CONNECTIONS:
            self.several_peak = max(self.several_peak, peak)

    def check(self):
        one = self.harvest(1)
        harvest_bench.check_round(self.server, one, self.curl, self.addresses, self.site,
                                  self.products)
        for connections in (LOOPBACK_CONNECTIONS, LATENCY_CONNECTIONS):
            several = self.harvest(connections)
            check_several(self.server, several, one, self.addresses)
            self.note_peak("%s in the check round" % harvest_side(connections), several)

    def through_latency(self):
        """1. One category or a few; each category's addresses follow one another in the list."""
        args = self.args
        categories = self.categories[: args.latency_categories]
        addresses = self.addresses[: len(categories) * (args.products * 2 + 2)]
        products = len(categories) * args.products
        curl = Curl(addresses, os.path.join(self.work, "curl-latency"),
                    os.path.join(self.work, "curl-latency.config"))
        check_curl(self.server, curl, addresses, self.site)
        link = PacedLink(self.server.port, latency=args.latency_ms / 1000)
        one, several = harvest_side(1), harvest_side(LATENCY_CONNECTIONS)
        sides = {one: self.harvest(1, categories),
                 several: self.harvest(LATENCY_CONNECTIONS, categories),
                 "curl": curl}
        counted = {side: CountedRunner(runner, link) for side, runner in sides.items()}
        print("\nThrough a forwarder that holds back every answer by %g ms, %d products "
              "(%d addresses):" % (args.latency_ms, products, len(addresses)))
        rounds = harvest_bench.timed_rounds(self.server, counted, link.proxy(), args.latency_rounds)
        link.close()
        print("connections through the forwarder per round: " + ", ".join(
            "%s %s" % (side, "/".join(map(str, runner.connections)))
            for side, runner in counted.items()))
        if set(counted["curl"].connections) != {1}:
            sys.exit("curl did not keep to one connection through the forwarder")
        time = describe(rounds)
        ratio = time[one] / time["curl"]
        figure("connections: %s/curl, %g ms latency, %d products"
               % (one, args.latency_ms, products),
               "%.2f (%.2f s / %.2f s)" % (ratio, time[one], time["curl"]),
               "<= %.2f" % ONE_CONNECTION_TARGET, ratio <= ONE_CONNECTION_TARGET)
        speedup = time["curl"] / time[several]
        figure("connections: curl/%s, %g ms latency, %d products"
               % (several, args.latency_ms, products),
               "%.2f (%.2f s / %.2f s)" % (speedup, time["curl"], time[several]),
               ">= %.1f" % SPEEDUP_TARGET, speedup >= SPEEDUP_TARGET)
        for side in (one, several):
            self.note_peak("%s through the latency" % side, sides[side])

    def on_loopback(self):
        """2. The whole catalogue, the harvest over 1 connection beside the one over 4."""
        several = harvest_side(LOOPBACK_CONNECTIONS)
        sides = {harvest_side(1): self.harvest(1), several: self.harvest(LOOPBACK_CONNECTIONS),
                 "curl": self.curl}
        print("\nOn loopback, %d products (%d addresses):" % (self.products, len(self.addresses)))
        rounds = harvest_bench.timed_rounds(self.server, sides, self.server.proxy(),
                                            self.args.rounds)
        time = describe(rounds)
        ratio = time[several] / time["curl"]
        figure("connections: %s/curl, loopback, %d products" % (several, self.products),
               "%.2f (%.2f s / %.2f s)" % (ratio, time[several], time["curl"]),
               "<= %.2f" % LOOPBACK_TARGET, ratio <= LOOPBACK_TARGET)
        self.note_peak("%s on loopback" % several, sides[several])

    def peak_memory(self):
        """3. What the rows ahead held, wherever the harvest over 8 connections ran."""
        print("\npeak memory (ru_maxrss, from GNU time): " + ", ".join(
            "%s %.1f MB" % (where, peak / 2**20) for where, peak in self.peaks)
            + "; largest page %.1f KB" % (self.largest_page / 1024))
        bound = MEMORY_TARGET_BASE + 2 * LATENCY_CONNECTIONS * self.largest_page
        figure("connections: %s peak memory (ru_maxrss)" % harvest_side(LATENCY_CONNECTIONS),
               "%.1f MB" % (self.several_peak / 2**20), "< %.1f MB" % (bound / 2**20),
               self.several_peak < bound)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--harvester", required=True)
    parser.add_argument("--schema", required=True)
    parser.add_argument("--rounds", type=int, default=5, help="rounds on loopback (0: none)")
    parser.add_argument("--latency-rounds", type=int, default=3,
                        help="rounds through the latency (0: none)")
    parser.add_argument("--latency-ms", type=float, default=50.0)
    parser.add_argument("--latency-categories", type=int, default=1,
                        help="categories harvested through the latency")
    parser.add_argument("--categories", type=int, default=4)
    parser.add_argument("--products", type=int, default=150)
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="harvester-connections-bench-")
    bench = None
    try:
        bench = Bench(args, work)
        bench.check()
        if args.latency_rounds > 0:
            bench.through_latency()
        if args.rounds > 0:
            bench.on_loopback()
        bench.peak_memory()
    finally:
        harvest_bench.clean_up(bench.server if bench is not None else None, work, args.keep)


if __name__ == "__main__":
    main()
