#!/usr/bin/env python3
"""Times a headless harvest of a large fictional catalogue against curl fetching the same
addresses, both through nginx on loopback.

    harvest_bench.py --harvester BUILD/bench/headless_harvest --schema src/store/sqlite/schema.sql

It makes the catalogue (make_catalogue.py) in a temporary folder and serves it with nginx on
127.0.0.1, proxy-form requests answered from files named by path and query. A check round of
each side goes through a listener that logs the requests: the harvest must fetch exactly the
addresses the catalogue lists, in that order, and curl the same; curl's files must equal the
site's. Then, alternating, the timed rounds: (a) the harvest into a fresh working folder,
(b) curl over one connection into files. It prints the median times and their ratio, the
harvest's peak memory, and nginx's own CPU time beside the harvest's, each as a FIGURE line;
then the ratio again through a forwarder that delivers at 100 Mbit/s, as a real link would.
"""

import argparse
import os
import queue
import shutil
import signal
import socket
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # no cache folder in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_catalogue  # noqa: E402

TIME_RATIO_TARGET = 1.25
BASELINE_RATIO_TARGET = 1.15  # against another build of the harvest, with --baseline
MEMORY_TARGET_BASE = 64 * 1024 * 1024  # plus the largest page
SERVER_SHARE_TARGET = 0.25  # nginx CPU over harvest CPU
LINK_MBIT = 100  # the rate of the listener that stands for a real link


def figure(benchmark, value, target, met):
    print("FIGURE\t%s\t%s\t%s\t%s" % (benchmark, value, target, "met" if met else "missed"),
          flush=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def nginx_binary():
    found = shutil.which("nginx")
    if found:
        return found
    # Debian puts it in an sbin folder, which a user's PATH may lack.
    listing = subprocess.run(["dpkg", "-L", "nginx", "nginx-core", "nginx-light"],
                             capture_output=True, text=True).stdout
    for line in listing.splitlines():
        if line.endswith("/sbin/nginx") and os.access(line, os.X_OK):
            return line
    sys.exit("nginx not found: install nginx-light")


class Server:
    """nginx in the foreground, one process, as the current user; its files in `folder`."""

    CONFIG = """\
daemon off;
master_process off;
worker_processes 1;
pid {folder}/nginx.pid;
error_log {folder}/error.log warn;
events {{ worker_connections 64; }}
http {{
    access_log off;
    client_body_temp_path {folder}/body;
    proxy_temp_path {folder}/proxy;
    fastcgi_temp_path {folder}/fastcgi;
    uwsgi_temp_path {folder}/uwsgi;
    scgi_temp_path {folder}/scgi;
    default_type application/octet-stream;
    sendfile on;
    keepalive_timeout 300s;
    keepalive_requests 1000000;
    log_format requests '$connection $request $status';
{validators}
    # The timed listener.
    server {{
        listen 127.0.0.1:{port};
        root {site};
        location / {{ try_files "$uri$is_args$args" $uri =404; }}
    }}
    # The check listener: the same as the first, with every request logged.
    server {{
        listen 127.0.0.1:{log_port};
        access_log {folder}/requests.log requests;
        root {site};
        location / {{ try_files "$uri$is_args$args" $uri =404; }}
    }}
}}
"""

    # A site that gives no validators: neither ETag nor Last-Modified (an empty add_header of it
    # clears the one nginx would send).
    NO_VALIDATORS = """    etag off;
    if_modified_since off;
    add_header Last-Modified "";
"""

    def __init__(self, folder, site, validators=True):
        self.folder = folder
        os.makedirs(folder)
        self.port = free_port()
        self.log_port = free_port()
        while self.log_port == self.port:
            self.log_port = free_port()
        self.log = os.path.join(folder, "requests.log")
        config = os.path.join(folder, "nginx.conf")
        with open(config, "w") as f:
            f.write(self.CONFIG.format(folder=folder, site=site, port=self.port,
                                       log_port=self.log_port,
                                       validators="" if validators else self.NO_VALIDATORS))
        self.process = subprocess.Popen(
            [nginx_binary(), "-p", folder, "-c", config, "-e", os.path.join(folder, "error.log")],
            stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while not all(self._accepts(p) for p in (self.port, self.log_port)):
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                with open(os.path.join(folder, "error.log")) as f:
                    sys.exit("nginx did not start:\n" + f.read())
            time.sleep(0.05)

    @staticmethod
    def _accepts(port):
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return True
        except OSError:
            return False

    def proxy(self, logged=False):
        return "http://127.0.0.1:%d" % (self.log_port if logged else self.port)

    def cpu_seconds(self):
        """utime + stime of the nginx process."""
        with open("/proc/%d/stat" % self.process.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def logged_answers(self):
        """(address, status) of every request through the check listener so far."""
        with open(self.log) as f:
            return [(e[2], int(e[4])) for e in (line.split() for line in f if line.strip())]

    def logged_requests(self):
        """(connection, address) of every request through the check listener, and forgets them."""
        with open(self.log) as f:
            entries = [line.split() for line in f if line.strip()]
        open(self.log, "w").close()
        return [(int(e[0]), e[2]) for e in entries]

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGQUIT)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class PacedLink:
    """A forwarder on loopback in front of nginx, each connection as over its own link: the
    answers are delivered at `rate` bytes a second (None: as fast as they come), a block arriving
    when its last byte would have and idle time earning no credit, and each block `latency`
    seconds after that. Requests pass at once. Every client connection gets its own connection
    to nginx, so keep-alive works through it as without it."""

    BLOCK = 16384

    def __init__(self, target_port, rate=None, latency=0.0):
        self.target_port = target_port
        self.rate = rate
        self.latency = latency
        self.connections = 0  # accepted so far
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(32)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def proxy(self):
        return "http://127.0.0.1:%d" % self.port

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            self.connections += 1
            server = socket.create_connection(("127.0.0.1", self.target_port))
            for s in (client, server):
                s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            threading.Thread(target=self._forward, args=(client, server), daemon=True).start()
            threading.Thread(target=self._deliver, args=(server, client), daemon=True).start()

    @staticmethod
    def _shut(*sockets):
        for s in sockets:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def _forward(self, source, sink):
        """The requests, at once."""
        try:
            while True:
                data = source.recv(self.BLOCK)
                if not data:
                    break
                sink.sendall(data)
        except OSError:
            pass
        finally:
            self._shut(source, sink)

    def _deliver(self, source, sink):
        """The answers: each block is read as it comes and sent on by a thread of its own when
        due, so that a delay holds back the block, not the reading of the ones behind it."""
        due = queue.Queue()
        sender = threading.Thread(target=self._send_when_due, args=(due, sink), daemon=True)
        sender.start()
        link_free = 0.0
        try:
            while True:
                data = source.recv(self.BLOCK)
                if not data:
                    break
                now = time.monotonic()
                link_free = max(now, link_free) + (len(data) / self.rate if self.rate else 0.0)
                due.put((link_free + self.latency, data))
        except OSError:
            pass
        finally:
            due.put(None)
            sender.join()
            self._shut(source, sink)

    @staticmethod
    def _send_when_due(due, sink):
        try:
            while True:
                entry = due.get()
                if entry is None:
                    return
                wait = entry[0] - time.monotonic()
                if wait > 0:
                    time.sleep(wait)
                sink.sendall(entry[1])
        except OSError:
            pass

    def close(self):
        self.listener.close()


def proxy_environment(proxy):
    env = dict(os.environ)
    for name in ("no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY", "https_proxy", "HTTPS_PROXY"):
        env.pop(name, None)
    env["http_proxy"] = proxy
    env["HTTP_PROXY"] = proxy
    return env


def run_together(runs, proxy, what, stdout=None):
    """Runs a side of the benchmarks (a harvest, curl, several harvesters side by side): starts
    every (command, folder) of `runs` at once through `proxy` and waits for all of them; gives
    the wall seconds until the last ended and the rusage of each. One that fails ends the
    benchmark, `what` naming the side."""
    env = proxy_environment(proxy)
    start = time.perf_counter()
    processes = [subprocess.Popen(command, cwd=folder, env=env, stdin=subprocess.DEVNULL,
                                  stdout=stdout)
                 for command, folder in runs]
    ends = [os.wait4(process.pid, 0) for process in processes]
    elapsed = time.perf_counter() - start
    codes = []
    for process, (_, status, _) in zip(processes, ends):
        process.returncode = os.waitstatus_to_exitcode(status)
        codes.append(process.returncode)
    if any(codes):
        sys.exit("%s failed with exit code %s" % (what, ", ".join(str(code) for code in codes)))
    return elapsed, [usage for _, _, usage in ends]


def run_measured(command, folder, proxy, what):
    """One command through run_together: its wall seconds and its rusage."""
    elapsed, usages = run_together([(command, folder)], proxy, what)
    return elapsed, usages[0]


class Harvest:
    def __init__(self, harvester, schema, categories, folder, connections=None):
        self.harvester = harvester
        with open(schema) as f:
            self.schema = f.read()
        self.categories = categories
        self.folder = folder
        # None: the harvester's own default, one request at a time.
        self.connections = connections

    def prepare(self):
        """A fresh working folder: zevaro.mdb from the schema, html/ and images/."""
        shutil.rmtree(self.folder, ignore_errors=True)
        os.makedirs(os.path.join(self.folder, "html"))
        os.makedirs(os.path.join(self.folder, "images"))
        db = sqlite3.connect(os.path.join(self.folder, "zevaro.mdb"))
        db.executescript(self.schema)
        db.close()

    def command(self):
        options = [] if self.connections is None else ["--connections", str(self.connections)]
        return [self.harvester] + options + self.categories

    def run(self, proxy):
        return run_measured(self.command(), self.folder, proxy, "the harvest")

    def stored_records(self):
        db = sqlite3.connect(os.path.join(self.folder, "zevaro.mdb"))
        count = db.execute("SELECT count(*) FROM zevaro_com_base").fetchone()[0]
        db.close()
        return count


class Curl:
    """curl fetching `addresses` into the files 1, 2, ... of `folder`: one after another over one
    connection, or over `parallel` connections at once (curl -Z)."""

    def __init__(self, addresses, folder, config, parallel=None):
        self.addresses = addresses
        self.folder = folder
        self.config = config
        self.parallel = parallel
        with open(config, "w") as f:
            for n, address in enumerate(addresses, 1):
                f.write('url = "%s"\noutput = "%d"\n' % (address, n))

    def prepare(self):
        shutil.rmtree(self.folder, ignore_errors=True)
        os.makedirs(self.folder)

    def run(self, proxy):
        # --silent alone leaves curl -Z's table of progress on.
        parallel = [] if self.parallel is None else [
            "--parallel", "--parallel-max", str(self.parallel), "--no-progress-meter"]
        command = ["curl", "--silent", "--show-error"] + parallel + [
            "--proxy", proxy, "--config", self.config]
        return run_measured(command, self.folder, proxy, "curl")

    def output(self, n):
        return os.path.join(self.folder, str(n))


def site_file(site, address):
    return os.path.join(site, address[len(make_catalogue.SITE_ROOT):])


def check_round(server, harvest, curl, addresses, site, products):
    """One round of each through the logging listener: same addresses, same order."""
    server.logged_requests()
    harvest.prepare()
    harvest.run(server.proxy(logged=True))
    harvested = server.logged_requests()
    # Over several connections the rows ahead are fetched at once, in no fixed order.
    in_order = harvest.connections is None or harvest.connections == 1
    if [a for _, a in harvested] != addresses and (
            in_order or sorted(a for _, a in harvested) != sorted(addresses)):
        got = [a for _, a in harvested]
        first = next((i for i, (x, y) in enumerate(zip(got, addresses)) if x != y),
                     min(len(got), len(addresses)))
        sys.exit("the harvest fetched %d addresses, the catalogue lists %d; first difference at "
                 "%d: %s" % (len(got), len(addresses), first,
                             got[first] if first < len(got) else "(none)"))
    stored = harvest.stored_records()
    if stored != products:
        sys.exit("the harvest stored %d records of %d products" % (stored, products))
    for folder in ("html", "images"):
        written = len(os.listdir(os.path.join(harvest.folder, folder)))
        if written != products:
            sys.exit("the harvest wrote %d files into %s/ for %d products" % (written, folder, products))

    curl.prepare()
    curl.run(server.proxy(logged=True))
    fetched = server.logged_requests()
    if [a for _, a in fetched] != addresses:
        sys.exit("curl did not fetch the catalogue's addresses in order")
    curl_connections = len({c for c, _ in fetched})
    if curl_connections != 1:
        sys.exit("curl used %d connections" % curl_connections)
    for n, address in enumerate(addresses, 1):
        with open(curl.output(n), "rb") as got, open(site_file(site, address), "rb") as want:
            if got.read() != want.read():
                sys.exit("curl's copy of %s differs from the site's file" % address)
    harvest_connections = len({c for c, _ in harvested})
    print("check round: %d addresses in the same order from both; harvest over %d connection(s), "
          "curl over 1; %d records, page copies and pictures stored" % (len(addresses), harvest_connections, stored))


class Rounds:
    """What the timed rounds of one listener measured, for each side by its name."""

    def __init__(self, sides):
        self.times = {side: [] for side in sides}
        self.cpu = {side: [] for side in sides}
        self.server_cpu = {side: [] for side in sides}
        self.peak_memories = {side: 0 for side in sides}


def timed_rounds(server, sides, proxy, count):
    """Takes the sides (name: runner, in order) in turn, each round starting one later, each
    from a fresh folder and a synced disk. Two sides alternate which goes first."""
    names = list(sides)
    rounds = Rounds(names)
    for round_number in range(count):
        shift = round_number % len(names)
        for side in names[shift:] + names[:shift]:
            runner = sides[side]
            runner.prepare()
            os.sync()
            before = server.cpu_seconds()
            elapsed, usage = runner.run(proxy)
            rounds.server_cpu[side].append(server.cpu_seconds() - before)
            rounds.times[side].append(elapsed)
            rounds.cpu[side].append(usage.ru_utime + usage.ru_stime)
            rounds.peak_memories[side] = max(rounds.peak_memories[side], usage.ru_maxrss * 1024)
        print("round %d: %s" % (round_number + 1, ", ".join(
            "%s %.3f s" % (side, rounds.times[side][-1]) for side in names)), flush=True)
    return rounds


def report(rounds, label, largest_page, with_memory):
    median = {side: statistics.median(values) for side, values in rounds.times.items()}
    cpu = {side: statistics.median(values) for side, values in rounds.cpu.items()}
    server_cpu = {side: statistics.median(values) for side, values in rounds.server_cpu.items()}
    if "baseline" in median:
        print("%-9s median %.3f s of %s; CPU %.2f s" % (
            "baseline:", median["baseline"],
            ", ".join("%.3f" % t for t in rounds.times["baseline"]), cpu["baseline"]))
        ratio = median["harvest"] / median["baseline"]
        figure(label.replace("harvest/curl", "harvest/baseline"),
               "%.2f (%.2f s / %.2f s)" % (ratio, median["harvest"], median["baseline"]),
               "<= %.2f" % BASELINE_RATIO_TARGET, ratio <= BASELINE_RATIO_TARGET)
    for side in ("harvest", "curl"):
        print("%-8s median %.3f s of %s" % (side + ":", median[side],
                                            ", ".join("%.3f" % t for t in rounds.times[side])))
    print("CPU per round (user+sys, medians): harvest %.2f s, curl %.2f s; nginx %.2f s while "
          "harvesting, %.2f s while curl fetched" % (cpu["harvest"], cpu["curl"],
                                                     server_cpu["harvest"], server_cpu["curl"]))
    ratio = median["harvest"] / median["curl"]
    figure(label, "%.2f (%.2f s / %.2f s)" % (ratio, median["harvest"], median["curl"]),
           "<= %.2f" % TIME_RATIO_TARGET, ratio <= TIME_RATIO_TARGET)
    if not with_memory:
        return
    memory_target = MEMORY_TARGET_BASE + largest_page
    peak_memory = rounds.peak_memories["harvest"]
    figure("harvest: peak memory (ru_maxrss)", "%.1f MB" % (peak_memory / 2**20),
           "< %.1f MB" % (memory_target / 2**20), peak_memory < memory_target)
    share = server_cpu["harvest"] / cpu["harvest"] if cpu["harvest"] > 0 else float("inf")
    figure("harvest: nginx CPU/harvest CPU",
           "%.2f (%.2f s / %.2f s)" % (share, server_cpu["harvest"], cpu["harvest"]),
           "< %.2f" % SERVER_SHARE_TARGET, share < SERVER_SHARE_TARGET)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--harvester", required=True)
    parser.add_argument("--schema", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--link-rounds", type=int, default=3,
                        help="rounds through the rate-limited listener (0: none)")
    parser.add_argument("--categories", type=int, default=4)
    parser.add_argument("--products", type=int, default=150)
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    parser.add_argument("--connections", type=int, default=None,
                        help="harvest over N connections (default: the harvester's own, 1)")
    parser.add_argument("--baseline", default=None,
                        help="another build of headless_harvest, timed in the same rounds")
    args = parser.parse_args()
    harvester = os.path.abspath(args.harvester)
    over = "" if args.connections is None else " x%d" % args.connections

    work = tempfile.mkdtemp(prefix="harvester-harvest-bench-")
    server = None
    try:
        largest = make_catalogue.make(work, args.categories, args.products, seed=1)
        site = os.path.join(work, "site")
        with open(os.path.join(work, "categories.txt")) as f:
            categories = f.read().split()
        with open(os.path.join(work, "addresses.txt")) as f:
            addresses = f.read().split()
        largest_page = max(largest.values())

        server = Server(os.path.join(work, "nginx"), site)
        harvest = Harvest(harvester, args.schema, categories, os.path.join(work, "harvest"),
                          args.connections)
        curl = Curl(addresses, os.path.join(work, "curl"), os.path.join(work, "curl.config"))
        products = args.categories * args.products
        check_round(server, harvest, curl, addresses, site, products)

        sides = {"harvest": harvest, "curl": curl}
        if args.baseline is not None:
            baseline = Harvest(os.path.abspath(args.baseline), args.schema, categories,
                               os.path.join(work, "baseline"), args.connections)
            check_round(server, baseline, curl, addresses, site, products)
            sides["baseline"] = baseline
        loopback = timed_rounds(server, sides, server.proxy(), args.rounds)
        report(loopback, "harvest%s: time harvest/curl, %d products" % (over, products),
               largest_page, with_memory=args.connections is None)
        if args.link_rounds > 0:
            print("\nThe same through a link of %d Mbit/s:" % LINK_MBIT)
            link = PacedLink(server.port, LINK_MBIT * 1_000_000 / 8)
            rounds = timed_rounds(server, sides, link.proxy(), args.link_rounds)
            link.close()
            report(rounds, "harvest%s: time harvest/curl at %d Mbit/s" % (over, LINK_MBIT),
                   largest_page, with_memory=False)
    finally:
        clean_up(server, work, args.keep)


def clean_up(server, work, keep):
    """Stops nginx and removes the benchmark's folder, unless it is to be kept."""
    if server is not None:
        server.stop()
    if keep:
        print("kept", work)
    else:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
