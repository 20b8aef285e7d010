#!/usr/bin/env python3
"""Times the harvest over 8 connections on loopback against the same harvest whose syncs are
no-ops, to show what making its records durable costs.

    sync_bench.py --harvester BUILD/bench/headless_harvest --no-syncs BUILD/bench/libno_syncs.so \\
        --schema src/store/sqlite/schema.sql [--baseline OTHER/headless_harvest]

The catalogue and nginx are those of harvest_bench.py. The second side runs the same program
with libno_syncs.so preloaded, which turns fsync, fdatasync, syncfs and sync_file_range into
no-ops: what it stores is the same, only nothing waits for the disk. A check round of each side
first: every product stored, with its page copy and picture. Then the timed rounds, the sides
taken in turn, each from a fresh folder and a synced disk. With --baseline, another build of the
harvest is timed the same way in the same rounds, with and without its syncs, so that a change
is measured before and after side by side. With --writer-beside, every side runs while dd writes
1.5 GB into a file of the same file system, as another program would: a sync that waits for
more than the harvest's own files shows there.

The target is printed as a FIGURE line: the ratio of the medians, syncs against none.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no cache folder in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harvest_bench  # noqa: E402
import make_catalogue  # noqa: E402
from harvest_bench import Harvest, Server, figure  # noqa: E402

CONNECTIONS = 8
SYNC_TARGET = 1.15  # harvest / harvest with no-op syncs, over 8 connections on loopback
WRITTEN_BESIDE = 1536 * 2**20  # what the other program writes, with --writer-beside


class NoSyncHarvest(Harvest):
    """The harvest with the no-op syncs preloaded."""

    def __init__(self, no_syncs, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.no_syncs = no_syncs

    def command(self):
        return ["env", "LD_PRELOAD=" + self.no_syncs] + super().command()


class WriterBeside:
    """A side run while dd writes WRITTEN_BESIDE bytes into `path`, started with it."""

    def __init__(self, runner, path):
        self.runner = runner
        self.path = path
        self.folder = runner.folder

    def prepare(self):
        self.runner.prepare()

    def run(self, proxy):
        writer = subprocess.Popen(
            ["dd", "if=/dev/zero", "of=" + self.path, "bs=1M",
             "count=%d" % (WRITTEN_BESIDE // 2**20)],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            return self.runner.run(proxy)
        finally:
            writer.kill()
            writer.wait()
            os.remove(self.path)


def check(server, harvest, products, side):
    harvest.prepare()
    harvest.run(server.proxy())
    stored = harvest.stored_records()
    if stored != products:
        sys.exit("%s stored %d records of %d products" % (side, stored, products))
    for folder in ("html", "images"):
        written = len(os.listdir(os.path.join(harvest.folder, folder)))
        if written != products:
            sys.exit("%s wrote %d files into %s/ for %d products" % (side, written, folder,
                                                                      products))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--harvester", required=True)
    parser.add_argument("--no-syncs", required=True)
    parser.add_argument("--schema", required=True)
    parser.add_argument("--baseline", default=None,
                        help="another build of headless_harvest, timed in the same rounds")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--categories", type=int, default=4)
    parser.add_argument("--products", type=int, default=150)
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    parser.add_argument("--writer-beside", action="store_true",
                        help="run each side while dd writes 1.5 GB to the same file system")
    args = parser.parse_args()
    no_syncs = os.path.abspath(args.no_syncs)

    work = tempfile.mkdtemp(prefix="harvester-sync-bench-")
    server = None
    try:
        make_catalogue.make(work, args.categories, args.products, seed=1)
        site = os.path.join(work, "site")
        with open(os.path.join(work, "categories.txt")) as f:
            categories = f.read().split()
        server = Server(os.path.join(work, "nginx"), site)
        builds = {"harvest": os.path.abspath(args.harvester)}
        if args.baseline is not None:
            builds["baseline"] = os.path.abspath(args.baseline)
        sides = {}
        for name, program in builds.items():
            sides[name] = Harvest(program, args.schema, categories,
                                  os.path.join(work, name), CONNECTIONS)
            sides[name + " no syncs"] = NoSyncHarvest(
                no_syncs, program, args.schema, categories,
                os.path.join(work, name + "-no-syncs"), CONNECTIONS)
        products = args.categories * args.products
        for name, harvest in sides.items():
            check(server, harvest, products, name)
        print("check round: each side stored the %d products with their page copies and "
              "pictures" % products)

        if args.writer_beside:
            sides = {name: WriterBeside(side, os.path.join(work, "beside.out"))
                     for name, side in sides.items()}
        rounds = harvest_bench.timed_rounds(server, sides, server.proxy(), args.rounds)
        median = {side: statistics.median(times) for side, times in rounds.times.items()}
        cpu = {side: statistics.median(values) for side, values in rounds.cpu.items()}
        for side in sides:
            print("%-20s median %.3f s of %s; CPU %.2f s" % (
                side + ":", median[side], ", ".join("%.3f" % t for t in rounds.times[side]),
                cpu[side]))
        for name in builds:
            ratio = median[name] / median[name + " no syncs"]
            label = "syncs x%d: time %s/no-op syncs, loopback%s" % (
                CONNECTIONS, name, ", 1.5 GB written beside" if args.writer_beside else "")
            figure(label, "%.2f (%.2f s / %.2f s)" % (ratio, median[name],
                                                      median[name + " no syncs"]),
                   "<= %.2f" % SYNC_TARGET, ratio <= SYNC_TARGET)
    finally:
        harvest_bench.clean_up(server, work, args.keep)


if __name__ == "__main__":
    main()
