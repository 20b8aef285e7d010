#!/usr/bin/env python3
"""Times the program's harvest of a catalogue with large pictures under --limit-rate, and the
cost of the polite options left unset.

    polite_bench.py --harvester BUILD/harvester --schema src/store/sqlite/schema.sql

The catalogue is one category of 24 products (make_catalogue's), each picture grown to 512 KiB,
served by nginx on loopback as in harvest_bench.py. A check round first: the harvest stores
every product. Then:

- the harvest over 4 connections with --limit-rate 2M: the bytes of its page copies and
  pictures over its wall time, against the limit; it may pass it by at most 5% (its start and
  its commits count in its time, so it stays a little under it);
- the harvest over 4 connections without any polite option against the same harvest with
  --limit-rate 1G, a limit it never reaches (the pacing counts every block and finds it under
  the limit), in turns: the cost of the pacing itself, at most 5%. The harvest without options
  takes the path it took before the options were there; its time is comparable to the other
  figures of the harvest on loopback.

Each target is printed as a FIGURE line.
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
from harvest_bench import Harvest, Server, figure  # noqa: E402

PRODUCTS = 24
PICTURE_SIZE = 512 * 1024
CONNECTIONS = 4
LIMIT = 2 * 1024 * 1024
LIMIT_TARGET = 1.05  # measured rate / limit
UNSET_TARGET = 1.05  # harvest with a limit never reached / without options


class PoliteHarvest(Harvest):
    def __init__(self, options, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.options = options

    def command(self):
        return [self.harvester, "-q", "--connections", str(self.connections)] + self.options + \
            self.categories

    def bytes_written(self):
        total = 0
        for folder in ("html", "images"):
            for name in os.listdir(os.path.join(self.folder, folder)):
                total += os.path.getsize(os.path.join(self.folder, folder, name))
        return total


def grow_pictures(site):
    folder = os.path.join(site, "jpg")
    for name in os.listdir(folder):
        with open(os.path.join(folder, name), "r+b") as f:
            f.truncate(PICTURE_SIZE)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--harvester", required=True)
    parser.add_argument("--schema", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="polite-bench-")
    server = None
    try:
        make_catalogue.make(work, 1, PRODUCTS, 30)
        site = os.path.join(work, "site")
        grow_pictures(site)
        with open(os.path.join(work, "categories.txt")) as f:
            categories = f.read().split()
        server = Server(os.path.join(work, "nginx"), site)
        harvester = os.path.abspath(args.harvester)

        def harvest(name, options):
            return PoliteHarvest(options, harvester, args.schema, categories,
                                 os.path.join(work, name), CONNECTIONS)

        limited = harvest("limited", ["--limit-rate", "%dK" % (LIMIT // 1024)])
        limited.prepare()
        limited.run(server.proxy())
        if limited.stored_records() != PRODUCTS:
            sys.exit("the harvest stored %d records, not %d" % (limited.stored_records(),
                                                                PRODUCTS))
        rates = []
        for _ in range(max(args.rounds // 2, 1)):
            limited.prepare()
            elapsed, _ = limited.run(server.proxy())
            rates.append(limited.bytes_written() / elapsed)
        rate = max(rates)
        figure("polite: --limit-rate %dK over %d connections, %d pictures of %d KiB"
               % (LIMIT // 1024, CONNECTIONS, PRODUCTS, PICTURE_SIZE // 1024),
               "%.3f (%.0f KiB/s, the highest of %d rounds)" % (rate / LIMIT, rate / 1024,
                                                                 len(rates)),
               "<= %.2f" % LIMIT_TARGET, rate / LIMIT <= LIMIT_TARGET)

        unset = harvest("unset", [])
        unreached = harvest("unreached", ["--limit-rate", "1024M"])
        rounds = harvest_bench.timed_rounds(server, {"no options": unset,
                                                     "limit never reached": unreached},
                                            server.proxy(), args.rounds)
        time = {side: statistics.median(values) for side, values in rounds.times.items()}
        ratio = time["limit never reached"] / time["no options"]
        figure("polite: harvest with --limit-rate 1024M/without options, %d connections"
               % CONNECTIONS,
               "%.3f (%.3f s / %.3f s)" % (ratio, time["limit never reached"],
                                           time["no options"]),
               "<= %.2f" % UNSET_TARGET, ratio <= UNSET_TARGET)
    finally:
        harvest_bench.clean_up(server, work, args.keep)


if __name__ == "__main__":
    main()
