#!/usr/bin/env python3
"""Times harvests of every listing page of a category, and an update of it, through a forwarder
that holds back every answer by 50 ms.

    pages_bench.py --harvester BUILD/bench/headless_harvest --schema src/store/sqlite/schema.sql

The catalogue is one category of 40 listing pages with 25 products each (make_catalogue's
paged catalogue), served by nginx as in harvest_bench.py. A check round first: the harvest of
every page over 8 connections stores every product, and curl fetches every address. Then the
timed rounds, the sides taken in turn: the harvest over 8 connections against curl fetching the
same addresses over 8 parallel connections (curl -Z --parallel-max 8). The page boundaries are
where the harvest waits: the next listing page is asked for over the rows' connections as
soon as the one before it is read, so that the connections do not drain there.

Then an update of the unchanged category (--all-pages --update over 8 connections, in a copy
of the folder the check round harvested) against curl fetching its 40 listing pages once, one
after another: the update fetches nothing else, and its own work (the journal's look-up, the
listing pages read) may add at most 10%.

Each target is printed as a FIGURE line, the ratio of medians measured in the same rounds.
"""

import argparse
import os
import shutil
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
EVERY_PAGE_TARGET = 1.15  # harvest of every page over 8 / curl -Z over 8, through the latency
UPDATE_TARGET = 1.10  # update of the unchanged category / curl of its listing pages


class EveryPageHarvest(Harvest):
    def command(self):
        return [self.harvester, "--connections", str(self.connections), "--all-pages"] + \
            self.categories


class UpdateHarvest(Harvest):
    """An update of the folder that `harvested` left, each round in a fresh copy of it."""

    def __init__(self, harvested, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.harvested = harvested

    def prepare(self):
        shutil.rmtree(self.folder, ignore_errors=True)
        shutil.copytree(self.harvested, self.folder)

    def command(self):
        return [self.harvester, "--connections", str(self.connections), "--all-pages",
                "--update"] + self.categories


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
        curl = Curl(addresses, os.path.join(work, "curl"), os.path.join(work, "curl.config"),
                    parallel=CONNECTIONS)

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

        reference = os.path.join(work, "harvested")
        shutil.copytree(harvest.folder, reference)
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

        update = UpdateHarvest(reference, harvester, args.schema, [category],
                               os.path.join(work, "update"), CONNECTIONS)
        listings = [a for a in addresses if "/catalog/" in a]
        listing_curl = Curl(listings, os.path.join(work, "curl-listings"),
                            os.path.join(work, "curl-listings.config"))
        update.prepare()
        update.run(server.proxy())
        if update.stored_records() != products:
            sys.exit("the update of the unchanged category stored %d records, not %d"
                     % (update.stored_records() - products, 0))
        link = PacedLink(server.port, latency=args.latency_ms / 1000)
        rounds = harvest_bench.timed_rounds(server, {"update": update, "curl listings":
                                                     listing_curl}, link.proxy(), args.rounds)
        link.close()
        time = {side: statistics.median(values) for side, values in rounds.times.items()}
        ratio = time["update"] / time["curl listings"]
        figure("pages: update of the unchanged category/curl of its %d listing pages, %g ms "
               "latency" % (PAGES, args.latency_ms),
               "%.2f (%.2f s / %.2f s)" % (ratio, time["update"], time["curl listings"]),
               "<= %.2f" % UPDATE_TARGET, ratio <= UPDATE_TARGET)
    finally:
        harvest_bench.clean_up(server, work, args.keep)


if __name__ == "__main__":
    main()
