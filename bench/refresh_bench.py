#!/usr/bin/env python3
"""Times a refresh of an unchanged catalogue against curl fetching the same pages.

    refresh_bench.py --harvester BUILD/harvester --schema src/store/sqlite/schema.sql

The catalogue is make_catalogue's (4 categories of 250 products: 1,000), served by nginx as in
harvest_bench.py, and harvested once on loopback into a working folder. Then, through a
forwarder that holds back every answer by 50 ms (harvest_bench's paced link), the timed rounds,
the sides taken in turn: the program refreshing that folder over 8 connections (--refresh
--connections 8; the site unchanged, so nothing is written), and curl -Z --parallel-max 8
fetching the same addresses: the listing pages and the product pages, and once more with the
pictures too, which the refresh fetches again as well. A check round first: the refresh asks for
every address of the catalogue and leaves the table and files as the harvest wrote them.

Each target is printed as a FIGURE line, the ratio of medians measured in the same rounds.
"""

import argparse
import hashlib
import os
import shutil
import sqlite3
import statistics
import sys
import tempfile

sys.dont_write_bytecode = True  # no cache folder in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_catalogue  # noqa: E402
from harvest_bench import Curl, Harvest, PacedLink, Server, figure, timed_rounds  # noqa: E402

REFRESH_TARGET = 1.15  # refresh / curl -Z of the listing and product pages, through the latency
CONNECTIONS = 8
LATENCY = 0.050


class Refresh(Harvest):
    """The program refreshing the folder a first harvest left: prepared once, kept between
    rounds, as a nightly refresh finds it."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.harvested = False

    def prepare(self):
        if not self.harvested:
            super().prepare()

    def command(self):
        options = ["-q", "--connections", str(self.connections)]
        if self.harvested:
            options.append("--refresh")
        return [self.harvester] + options + self.categories

    def harvest_first(self, proxy):
        self.prepare()
        self.run(proxy)
        self.harvested = True


def folder_digest(folder):
    """The table and the files of a working folder, as one digest."""
    digest = hashlib.sha256()
    for part in ("html", "images"):
        for name in sorted(os.listdir(os.path.join(folder, part))):
            with open(os.path.join(folder, part, name), "rb") as f:
                digest.update(name.encode() + f.read())
    db = sqlite3.connect(os.path.join(folder, "zevaro.mdb"))
    for row in db.execute("SELECT * FROM zevaro_com_base ORDER BY rowid"):
        digest.update(repr(row).encode())
    db.close()
    return digest.hexdigest()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--harvester", required=True)
    parser.add_argument("--schema", required=True)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--categories", type=int, default=4)
    parser.add_argument("--products", type=int, default=250)
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="harvester-refresh-bench-")
    server = None
    link = None
    try:
        make_catalogue.make(work, args.categories, args.products, seed=1)
        site = os.path.join(work, "site")
        with open(os.path.join(work, "categories.txt")) as f:
            categories = f.read().split()
        with open(os.path.join(work, "addresses.txt")) as f:
            addresses = f.read().split()
        products = args.categories * args.products
        pages = [a for a in addresses if "/jpg/" not in a]

        server = Server(os.path.join(work, "nginx"), site)
        refresh = Refresh(os.path.abspath(args.harvester), args.schema, categories,
                          os.path.join(work, "refresh"), CONNECTIONS)
        refresh.harvest_first(server.proxy())
        if refresh.stored_records() != products:
            sys.exit("the first harvest stored %d records of %d products"
                     % (refresh.stored_records(), products))
        before = folder_digest(refresh.folder)

        server.logged_requests()
        refresh.run(server.proxy(logged=True))
        asked = sorted(a for _, a in server.logged_requests())
        if asked != sorted(addresses):
            sys.exit("the refresh asked for %d addresses, the catalogue has %d"
                     % (len(asked), len(addresses)))
        if folder_digest(refresh.folder) != before:
            sys.exit("the refresh of the unchanged catalogue changed the folder")
        print("check round: the refresh asked for the catalogue's %d addresses again and left "
              "the %d records and their files as they were" % (len(addresses), products))

        curl_pages = Curl(pages, os.path.join(work, "curl-pages"),
                          os.path.join(work, "curl-pages.config"), CONNECTIONS)
        curl_all = Curl(addresses, os.path.join(work, "curl-all"),
                        os.path.join(work, "curl-all.config"), CONNECTIONS)
        link = PacedLink(server.port, latency=LATENCY)
        sides = {"refresh": refresh, "curl pages": curl_pages, "curl all": curl_all}
        rounds = timed_rounds(server, sides, link.proxy(), args.rounds)
        median = {side: statistics.median(times) for side, times in rounds.times.items()}
        cpu = {side: statistics.median(times) for side, times in rounds.cpu.items()}
        for side in sides:
            print("%-11s median %.3f s of %s; CPU %.2f s" % (
                side + ":", median[side], ", ".join("%.3f" % t for t in rounds.times[side]),
                cpu[side]))
        ratio = median["refresh"] / median["curl pages"]
        figure("refresh x%d: time refresh/curl -Z (listing and product pages), %d products, "
               "%d ms" % (CONNECTIONS, products, LATENCY * 1000),
               "%.2f (%.2f s / %.2f s)" % (ratio, median["refresh"], median["curl pages"]),
               "<= %.2f" % REFRESH_TARGET, ratio <= REFRESH_TARGET)
        ratio = median["refresh"] / median["curl all"]
        figure("refresh x%d: time refresh/curl -Z (with the pictures), %d products, %d ms" % (
            CONNECTIONS, products, LATENCY * 1000),
               "%.2f (%.2f s / %.2f s)" % (ratio, median["refresh"], median["curl all"]),
               "<= %.2f" % REFRESH_TARGET, ratio <= REFRESH_TARGET)
    finally:
        if link is not None:
            link.close()
        if server is not None:
            server.stop()
        if args.keep:
            print("kept", work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
