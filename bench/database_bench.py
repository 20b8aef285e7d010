#!/usr/bin/env python3
"""Times the harvest into a shared PostgreSQL database against the same harvest into
zevaro.mdb, and three harvesters sharing one batch against one.

    database_bench.py --harvester BUILD/harvester --schema src/store/sqlite/schema.sql

The catalogue is make_catalogue's, served by nginx as in harvest_bench.py. PostgreSQL runs from
Debian's package in the temporary folder (initdb, then the server on a loopback port of its
own, as the user nobody when the benchmark runs as root), with synchronous_commit off: a
commit, as in zevaro.mdb, is not waited for on the disk, while the records' files still are.

1. On loopback: the program harvesting the categories into PostgreSQL (--database) against the
   same program harvesting them into zevaro.mdb, rounds taken in turn; the ratio of medians.
2. Through a forwarder that holds back every answer by 50 ms: three harvesters in folders of
   their own sharing one batch of the categories (--batch --share-batch) against one harvester
   with that batch alone; the speed-up of medians.
Each target is printed as a FIGURE line. A check round first: every side stores every product.
"""

import argparse
import os
import pwd
import shutil
import statistics
import subprocess
import sys
import tempfile
import types

sys.dont_write_bytecode = True  # no cache folder in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harvest_bench  # noqa: E402
import make_catalogue  # noqa: E402
from harvest_bench import Harvest, PacedLink, Server, figure  # noqa: E402

DATABASE_TARGET = 1.30  # harvest into PostgreSQL / into zevaro.mdb, on loopback
SHARED_TARGET = 2.7  # one harvester's batch / three sharing it, through the latency
HARVESTERS = 3


class Postgres:
    """A PostgreSQL cluster in `folder`, on a loopback port, stopped by stop()."""

    def __init__(self, folder):
        self.folder = folder
        bins = sorted(b for b in (os.path.join("/usr/lib/postgresql", v, "bin")
                                  for v in os.listdir("/usr/lib/postgresql"))
                      if os.path.exists(os.path.join(b, "initdb")))
        if not bins:
            sys.exit("no PostgreSQL server: install the package postgresql")
        self.bin = bins[-1]
        os.makedirs(folder)
        self.user = None
        if os.getuid() == 0:
            self.user = pwd.getpwnam("nobody")
            os.chown(folder, self.user.pw_uid, self.user.pw_gid)
        self.data = os.path.join(folder, "data")
        self.port = harvest_bench.free_port()
        self._run(["initdb", "-D", self.data, "-U", "harvester", "-A", "trust", "-E", "UTF8",
                   "--locale=C", "--no-sync"])
        self._run(["pg_ctl", "start", "-w", "-D", self.data, "-l",
                   os.path.join(folder, "server.log"), "-o",
                   "-p %d -k %s -c listen_addresses=127.0.0.1 -c synchronous_commit=off"
                   % (self.port, folder)])

    def _run(self, command):
        def drop():
            if self.user is not None:
                os.setgid(self.user.pw_gid)
                os.setuid(self.user.pw_uid)
        command = [os.path.join(self.bin, command[0])] + command[1:]
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, preexec_fn=drop,
                       cwd=self.folder)

    def url(self, database="postgres"):
        return "host=127.0.0.1 port=%d user=harvester dbname=%s" % (self.port, database)

    def sql(self, statement, database="postgres"):
        psql = os.path.join(self.bin, "psql")
        return subprocess.run([psql, "-XAtq", "-d", self.url(database), "-c", statement],
                              check=True, capture_output=True, text=True).stdout.strip()

    def stop(self):
        try:
            self._run(["pg_ctl", "stop", "-D", self.data, "-m", "fast"])
        except (subprocess.CalledProcessError, OSError):
            pass


class DatabaseHarvest(Harvest):
    """The program harvesting the categories into a fresh database `name` of `postgres`."""

    def __init__(self, postgres, name, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.postgres = postgres
        self.name = name

    def prepare(self):
        shutil.rmtree(self.folder, ignore_errors=True)
        os.makedirs(os.path.join(self.folder, "html"))
        os.makedirs(os.path.join(self.folder, "images"))
        self.postgres.sql("DROP DATABASE IF EXISTS %s" % self.name)
        self.postgres.sql("CREATE DATABASE %s" % self.name)
        subprocess.run([self.harvester, "--init", "--database", self.postgres.url(self.name)],
                       check=True, stdout=subprocess.DEVNULL)

    def command(self):
        return [self.harvester, "-q", "--database", self.postgres.url(self.name)] + \
            self.categories

    def stored_records(self):
        return int(self.postgres.sql("SELECT count(*) FROM zevaro_com_base", self.name))


class FileHarvest(Harvest):
    def command(self):
        return [self.harvester, "-q"] + self.categories


class SharedBatch(DatabaseHarvest):
    """`harvesters` programs sharing one batch of the categories, each in its own folder."""

    def __init__(self, harvesters, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.harvesters = harvesters

    def folders(self):
        return [os.path.join(self.folder, "h%d" % i) for i in range(self.harvesters)]

    def prepare(self):
        super().prepare()
        for folder in self.folders():
            os.makedirs(os.path.join(folder, "html"))
            os.makedirs(os.path.join(folder, "images"))
        self.list = os.path.join(self.folder, "list.txt")
        with open(self.list, "w") as f:
            f.write("".join(c + "\n" for c in self.categories))

    def run(self, proxy):
        command = [self.harvester, "-q", "--database", self.postgres.url(self.name), "--batch",
                   self.list, "--share-batch"]
        elapsed, _ = harvest_bench.run_together(
            [(command, folder) for folder in self.folders()], proxy,
            "the harvesters sharing the batch", stdout=subprocess.DEVNULL)
        # The CPU and memory of three processes are not what the rounds compare.
        return elapsed, types.SimpleNamespace(ru_utime=0.0, ru_stime=0.0, ru_maxrss=0)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--harvester", required=True)
    parser.add_argument("--schema", required=True)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--categories", type=int, default=6)
    parser.add_argument("--products", type=int, default=40)
    parser.add_argument("--latency-ms", type=float, default=50.0)
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    args = parser.parse_args()
    harvester = os.path.abspath(args.harvester)

    work = tempfile.mkdtemp(prefix="harvester-database-bench-")
    os.chmod(work, 0o755)
    server = None
    postgres = None
    try:
        make_catalogue.make(work, args.categories, args.products, seed=1)
        with open(os.path.join(work, "categories.txt")) as f:
            categories = f.read().split()
        products = args.categories * args.products
        server = Server(os.path.join(work, "nginx"), os.path.join(work, "site"))
        postgres = Postgres(os.path.join(work, "postgres"))

        into_file = FileHarvest(harvester, args.schema, categories, os.path.join(work, "file"))
        into_database = DatabaseHarvest(postgres, "loopback", harvester, args.schema, categories,
                                        os.path.join(work, "database"))
        one = SharedBatch(1, postgres, "one", harvester, args.schema, categories,
                          os.path.join(work, "one"))
        three = SharedBatch(HARVESTERS, postgres, "three", harvester, args.schema, categories,
                            os.path.join(work, "three"))
        for runner in (into_file, into_database, one, three):
            runner.prepare()
            runner.run(server.proxy())
            if runner.stored_records() != products:
                sys.exit("a check round stored %d records, the catalogue has %d"
                         % (runner.stored_records(), products))
        print("check round: every side stored all %d products" % products)

        rounds = harvest_bench.timed_rounds(
            server, {"postgresql": into_database, "zevaro.mdb": into_file}, server.proxy(),
            args.rounds)
        median = {side: statistics.median(t) for side, t in rounds.times.items()}
        ratio = median["postgresql"] / median["zevaro.mdb"]
        figure("database: time into PostgreSQL/into zevaro.mdb, loopback, %d products" % products,
               "%.2f (%.2f s / %.2f s)" % (ratio, median["postgresql"], median["zevaro.mdb"]),
               "<= %.2f" % DATABASE_TARGET, ratio <= DATABASE_TARGET)

        link = PacedLink(server.port, latency=args.latency_ms / 1000)
        rounds = harvest_bench.timed_rounds(server, {"one": one, "three": three}, link.proxy(),
                                            args.rounds)
        link.close()
        median = {side: statistics.median(t) for side, t in rounds.times.items()}
        speedup = median["one"] / median["three"]
        figure("database: %d harvesters sharing a batch/one, %g ms latency, %d categories"
               % (HARVESTERS, args.latency_ms, args.categories),
               "%.2f times faster (%.2f s / %.2f s)" % (speedup, median["one"], median["three"]),
               ">= %.2f" % SHARED_TARGET, speedup >= SHARED_TARGET)
    finally:
        if postgres is not None:
            postgres.stop()
        harvest_bench.clean_up(server, work, args.keep)


if __name__ == "__main__":
    main()
