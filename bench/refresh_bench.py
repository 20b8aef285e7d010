#!/usr/bin/env python3
"""Times a refresh of an unchanged catalogue against curl making the same requests.

    refresh_bench.py --harvester BUILD/harvester --schema src/store/sqlite/schema.sql

The catalogue is make_catalogue's (4 categories of 250 products: 1,000), served by nginx as in
harvest_bench.py twice: as nginx serves files, with an ETag and a Last-Modified, and without
either. Each is harvested once on loopback into a working folder of its own. Then, through a
forwarder that holds back every answer by 50 ms (harvest_bench's paced link), the timed rounds,
the sides taken in turn, each refresh over 8 connections (--refresh --connections 8; the site
unchanged, so nothing is written) against curl -Z --parallel-max 8 making the same requests:
- served with validators, the refresh asks for each product page and picture with the ETag and
  Last-Modified its journal kept, and gets 304s; curl asks for the same addresses with the same
  If-None-Match and If-Modified-Since headers (a config file of header lines per address);
- served without, the refresh fetches the listing and product pages, and no picture, whose
  addresses stayed; curl fetches the same pages.
A check round first for each: the refresh asks for those addresses (with validators, every one
but the listing pages answered 304) and leaves the table and files as the harvest wrote them.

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

REFRESH_TARGET = 1.15  # refresh / curl -Z making the same requests, through the latency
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


def journal_validators(folder):
    """{address: (etag, last_modified)} of the product pages and pictures, as the journal of the
    folder keeps them."""
    validators = {}
    db = sqlite3.connect(os.path.join(folder, "zevaro.mdb"))
    for row in db.execute("SELECT CAST(product_address AS TEXT), page_etag, page_modified, "
                          "CAST(picture_address AS TEXT), picture_etag, picture_modified "
                          "FROM harvester_run_records"):
        validators[row[0]] = (row[1], row[2])
        if row[3]:
            validators[row[3]] = (row[4], row[5])
    db.close()
    return validators


class ConditionalCurl(Curl):
    """curl -Z fetching `addresses`, each with the If-None-Match and If-Modified-Since headers of
    its validators where it has them: one group of options per address in the config file."""

    def __init__(self, addresses, validators, folder, config, parallel):
        super().__init__(addresses, folder, config, parallel)
        self.validators = validators

    def run(self, proxy):
        with open(self.config, "w") as f:
            for n, address in enumerate(self.addresses, 1):
                if n > 1:
                    f.write("next\n")
                f.write('url = "%s"\noutput = "%d"\nproxy = "%s"\n' % (address, n, proxy))
                etag, modified = self.validators.get(address, (None, None))
                if etag:
                    f.write('header = "If-None-Match: %s"\n' % etag.replace('"', '\\"'))
                if modified:
                    f.write('header = "If-Modified-Since: %s"\n' % modified)
        return super().run(proxy)


def check_refresh(server, refresh, expected, conditional):
    """The check round of one refresh: the addresses it asked for, how they were answered, and
    the folder left as it was."""
    before = folder_digest(refresh.folder)
    server.logged_requests()
    refresh.run(server.proxy(logged=True))
    answers = server.logged_answers()
    server.logged_requests()
    asked = sorted(a for a, _ in answers)
    if asked != sorted(expected):
        sys.exit("the refresh asked for %d addresses, expected %d" % (len(asked), len(expected)))
    if conditional:
        not_304 = [a for a, status in answers
                   if ("/descr/" in a or "/jpg/" in a) and status != 304]
        if not_304:
            sys.exit("%d product pages or pictures were not answered 304, e.g. %s"
                     % (len(not_304), not_304[0]))
    if folder_digest(refresh.folder) != before:
        sys.exit("the refresh of the unchanged catalogue changed the folder")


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
    servers = {}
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

        pictures = [a for a in addresses if "/jpg/" in a]
        servers = {True: Server(os.path.join(work, "nginx"), site),
                   False: Server(os.path.join(work, "nginx-plain"), site, validators=False)}
        refreshes = {}
        for validators, server in servers.items():
            refresh = Refresh(os.path.abspath(args.harvester), args.schema, categories,
                              os.path.join(work, "refresh" if validators else "refresh-plain"),
                              CONNECTIONS)
            refresh.harvest_first(server.proxy())
            if refresh.stored_records() != products:
                sys.exit("the first harvest stored %d records of %d products"
                         % (refresh.stored_records(), products))
            refreshes[validators] = refresh
        check_refresh(servers[True], refreshes[True], addresses, True)
        print("check round, with validators: the refresh asked for the catalogue's %d addresses "
              "again, got 304 for its %d product pages and pictures, and left the %d records and "
              "their files as they were" % (len(addresses), 2 * products, products))
        check_refresh(servers[False], refreshes[False], pages, False)
        print("check round, without validators: the refresh asked for the %d listing and product "
              "pages again and for none of the %d pictures, and left the folder as it was"
              % (len(pages), len(pictures)))

        curl_conditional = ConditionalCurl(addresses, journal_validators(refreshes[True].folder),
                                           os.path.join(work, "curl-conditional"),
                                           os.path.join(work, "curl-conditional.config"),
                                           CONNECTIONS)
        curl_pages = Curl(pages, os.path.join(work, "curl-pages"),
                          os.path.join(work, "curl-pages.config"), CONNECTIONS)
        median = {}
        for validators, curl in ((True, curl_conditional), (False, curl_pages)):
            server = servers[validators]
            link = PacedLink(server.port, latency=LATENCY)
            sides = {"refresh": refreshes[validators], "curl": curl}
            rounds = timed_rounds(server, sides, link.proxy(), args.rounds)
            link.close()
            link = None
            served = "with validators" if validators else "without validators"
            for side in sides:
                median[(validators, side)] = statistics.median(rounds.times[side])
                print("%s, %-8s median %.3f s of %s; CPU %.2f s" % (
                    served, side + ":", median[(validators, side)],
                    ", ".join("%.3f" % t for t in rounds.times[side]),
                    statistics.median(rounds.cpu[side])))
        for validators, what in ((True, "served with validators, the same conditional requests"),
                                 (False, "served without, listing and product pages")):
            ratio = median[(validators, "refresh")] / median[(validators, "curl")]
            figure("refresh x%d: time refresh/curl -Z (%s), %d products, %d ms"
                   % (CONNECTIONS, what, products, LATENCY * 1000),
                   "%.2f (%.2f s / %.2f s)" % (ratio, median[(validators, "refresh")],
                                               median[(validators, "curl")]),
                   "<= %.2f" % REFRESH_TARGET, ratio <= REFRESH_TARGET)
    finally:
        if link is not None:
            link.close()
        for server in servers.values():
            server.stop()
        if args.keep:
            print("kept", work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
