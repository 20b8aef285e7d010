#!/usr/bin/env python3
"""The peak memory of a harvest into a shared PostgreSQL database against the category's size.

    pg_memory_bench.py --harvester BUILD/harvester --schema src/store/sqlite/schema.sql

One category of large product pages (about 1 MiB each), of N rows and of 4N rows (listing
pages of 25 rows, read with --all-pages), served by nginx as in harvest_bench.py, is harvested
by the program under GNU time into PostgreSQL (run as in database_bench.py) and, for 4N rows,
into zevaro.mdb. The records are committed in groups of 64 rows or one second on both, so the
peak memory of the harvest into PostgreSQL must not grow with the category (4N within 1.25
times N) and must stay within twice that of the harvest into zevaro.mdb. Each target is printed
as a FIGURE line.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no cache folder in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harvest_bench  # noqa: E402
import make_catalogue  # noqa: E402
from database_bench import Postgres  # noqa: E402
from harvest_bench import Server, figure  # noqa: E402

ROWS_PER_PAGE = 25
PAGE_SIZES = (1_000_000, 1_048_576)
PICTURE_SIZES = (20_000, 50_000)
FLAT_TARGET = 1.25  # peak memory of 4N rows / of N rows, into PostgreSQL
FILE_TARGET = 2.0  # peak memory into PostgreSQL / into zevaro.mdb, 4N rows


def harvest(harvester, folder, address, proxy, database=None, schema=None):
    """The peak memory in bytes of one harvest of `address` in a fresh `folder`, and the
    records it stored."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(os.path.join(folder, "html"))
    os.makedirs(os.path.join(folder, "images"))
    target = []
    if database is not None:
        postgres, name = database
        postgres.sql("DROP DATABASE IF EXISTS %s" % name)
        postgres.sql("CREATE DATABASE %s" % name)
        subprocess.run([harvester, "--init", "--database", postgres.url(name)], check=True,
                       stdout=subprocess.DEVNULL)
        target = ["--database", postgres.url(name)]
    else:
        harvest_bench.Harvest(harvester, schema, [], folder).prepare()
    peak_file = os.path.join(folder, "peak")
    command = ["/usr/bin/time", "--format=%M", "--output=" + peak_file, harvester, "-q",
               "--all-pages"] + target + [address]
    subprocess.run(command, cwd=folder, env=harvest_bench.proxy_environment(proxy), check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    with open(peak_file) as f:
        peak = int(f.read().split()[-1]) * 1024
    if database is not None:
        stored = int(postgres.sql("SELECT count(*) FROM zevaro_com_base", name))
        postgres.sql("DROP DATABASE %s" % name)
    else:
        stored = harvest_bench.Harvest(harvester, schema, [], folder).stored_records()
    shutil.rmtree(folder, ignore_errors=True)
    return peak, stored


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--harvester", required=True)
    parser.add_argument("--schema", required=True)
    parser.add_argument("--rows", type=int, default=100, help="N, the smaller category's rows")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    args = parser.parse_args()
    harvester = os.path.abspath(args.harvester)
    schema = os.path.abspath(args.schema)

    work = tempfile.mkdtemp(prefix="harvester-pg-memory-bench-")
    os.chmod(work, 0o755)
    server = None
    postgres = None
    try:
        postgres = Postgres(os.path.join(work, "postgres"))
        peaks = {}
        for rows in (args.rows, 4 * args.rows):
            site = os.path.join(work, "catalogue-%d" % rows)
            address = make_catalogue.make_paged(site, rows // ROWS_PER_PAGE, ROWS_PER_PAGE, 1,
                                                PAGE_SIZES, PICTURE_SIZES)
            server = Server(os.path.join(site, "nginx"), os.path.join(site, "site"))
            sides = [("postgresql", (postgres, "memory"))]
            if rows == 4 * args.rows:
                sides.append(("zevaro.mdb", None))
            for side, database in sides:
                peak, stored = harvest(harvester, os.path.join(work, "folder"), address,
                                       server.proxy(), database, schema)
                if stored != rows:
                    sys.exit("the harvest into %s stored %d records of %d" % (side, stored, rows))
                peaks[(side, rows)] = peak
                print("peak memory into %s, %d rows of 1 MiB pages: %.0f MB"
                      % (side, rows, peak / 1e6))
            server.stop()
            server = None
            shutil.rmtree(site, ignore_errors=True)
        small = peaks[("postgresql", args.rows)]
        large = peaks[("postgresql", 4 * args.rows)]
        into_file = peaks[("zevaro.mdb", 4 * args.rows)]
        figure("memory into PostgreSQL, %d rows/%d rows of 1 MiB pages" % (4 * args.rows,
                                                                          args.rows),
               "%.2f (%.0f MB / %.0f MB)" % (large / small, large / 1e6, small / 1e6),
               "<= %.2f" % FLAT_TARGET, large / small <= FLAT_TARGET)
        figure("memory into PostgreSQL/into zevaro.mdb, %d rows of 1 MiB pages" % (4 * args.rows),
               "%.2f (%.0f MB / %.0f MB)" % (large / into_file, large / 1e6, into_file / 1e6),
               "<= %.2f" % FILE_TARGET, large / into_file <= FILE_TARGET)
    finally:
        if postgres is not None:
            postgres.stop()
        harvest_bench.clean_up(server, work, args.keep)


if __name__ == "__main__":
    main()
