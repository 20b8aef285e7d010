#!/usr/bin/env python3
"""Times harvests of every listing page of a category, through a forwarder that holds back
every answer by 50 ms.

    pages_bench.py --harvester BUILD/bench/headless_harvest --schema src/store/schema.sql

The catalogue is one category of 40 listing pages with 25 products each (make_catalogue's
paged catalogue), served by nginx as in harvest_bench.py. A check round first: the harvest of
every page over 8 connections stores every product, and curl fetches every address. Then the
timed rounds, the sides taken in turn: the harvest over 8 connections against curl fetching the
same addresses over 8 parallel connections (curl -Z --parallel-max 8). The page boundaries are
where the harvest waits: the next listing page is read before the rows of the one before are
all stored, so that the connections do not drain there.

Each target is printed as a FIGURE line, the ratio of medians measured in the same rounds.
"""

import argparse
import os
import statistics
import sys
import tempfile

sys.dont_write_bytecode = True  # no cache folder in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harvest_bench  # noqa: E402
import make_catalogue  # noqa: E402
from harvest_bench import Curl, Harvest, PacedLink, Server, figure  # noqa: E402

PAGES = 40
PRODUCTS_PER_PAGE = 25
CONNECTIONS = 8
EVERY_PAGE_TARGET = 1.25  # harvest of every page over 8 / curl -Z over 8, through the latency


class EveryPageHarvest(Harvest):
    def command(self):
        return [self.harvester, "--connections", str(self.connections), "--all-pages"] + \
            self.categories


class ParallelCurl(Curl):
    def run(self, proxy):
        command = ["curl", "--silent", "--show-error", "--no-progress-meter", "--parallel",
                   "--parallel-max",
                   str(CONNECTIONS), "--proxy", proxy, "--config", self.config]
        elapsed, usage, code = harvest_bench.run_measured(
            command, self.folder, harvest_bench.proxy_environment(proxy))
        if code != 0:
            sys.exit("curl failed with exit code %d" % code)
        return elapsed, usage


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--harvester", required=True)
    parser.add_argument("--schema", required=True)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--latency-ms", type=float, default=50.0)
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    args = parser.parse_args()
    harvester = os.path.abspath(args.harvester)

    work = tempfile.mkdtemp(prefix="harvester-pages-bench-")
    server = None
    try:
        category = make_catalogue.make_paged(work, PAGES, PRODUCTS_PER_PAGE, seed=1)
        with open(os.path.join(work, "addresses.txt")) as f:
            addresses = f.read().split()
        products = PAGES * PRODUCTS_PER_PAGE
        server = Server(os.path.join(work, "nginx"), os.path.join(work, "site"))
        harvest = EveryPageHarvest(harvester, args.schema, [category],
                                   os.path.join(work, "harvest"), CONNECTIONS)
        curl = ParallelCurl(addresses, os.path.join(work, "curl"),
                            os.path.join(work, "curl.config"))

        for runner in (harvest, curl):
            runner.prepare()
            runner.run(server.proxy())
        if harvest.stored_records() != products:
            sys.exit("the harvest of every page stored %d records, the category has %d"
                     % (harvest.stored_records(), products))
        if len(os.listdir(curl.folder)) != len(addresses):
            sys.exit("curl fetched %d of %d addresses" % (len(os.listdir(curl.folder)),
                                                         len(addresses)))
        print("check round: the harvest stored all %d products of %d pages; curl fetched all %d "
              "addresses" % (products, PAGES, len(addresses)))

        link = PacedLink(server.port, latency=args.latency_ms / 1000)
        harvest_side = "harvest x%d" % CONNECTIONS
        curl_side = "curl -Z x%d" % CONNECTIONS
        rounds = harvest_bench.timed_rounds(server, {harvest_side: harvest, curl_side: curl},
                                            link.proxy(), args.rounds)
        link.close()
        time = {side: statistics.median(values) for side, values in rounds.times.items()}
        ratio = time[harvest_side] / time[curl_side]
        figure("pages: %s --all-pages/%s, %g ms latency, %d pages of %d"
               % (harvest_side, curl_side, args.latency_ms, PAGES, PRODUCTS_PER_PAGE),
               "%.2f (%.2f s / %.2f s)" % (ratio, time[harvest_side], time[curl_side]),
               "<= %.2f" % EVERY_PAGE_TARGET, ratio <= EVERY_PAGE_TARGET)
    finally:
        harvest_bench.clean_up(server, work, args.keep)


if __name__ == "__main__":
    main()
