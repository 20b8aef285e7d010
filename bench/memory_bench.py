#!/usr/bin/env python3
"""The peak memory of a harvest against a server that sends without end.

    memory_bench.py --harvester BUILD/bench/headless_harvest --schema src/store/sqlite/schema.sql

A small server on loopback answers the sample catalogue's listing of tools, and for its rows
either (a) product pages that never end (chunked, 64 KiB at a time, for as long as the harvest
reads), or (b) the sample product pages whose pictures announce 5 GiB and send it. The
harvest goes through it over 1 and over 8 connections, each under GNU time, with the default
--max-size of 64 MiB, whose in-memory part is the whole limit for a page and 1 MiB for a
picture (a larger one waits in a file). Each harvest must end by itself (within a bound far
past its need), and its peak memory must stay below 64 MB plus 2N times that in-memory part.
Each target is printed as a FIGURE line.
"""

import argparse
import http.server
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import threading
import urllib.parse

sys.dont_write_bytecode = True  # no cache folder in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harvest_bench import figure  # noqa: E402

SITE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sample", "site")
BASE = 64 * 1000 * 1000
MAX_SIZE = 64 * 1024 * 1024
PICTURE_IN_MEMORY = 1024 * 1024
ANNOUNCED = 5 * 1024 * 1024 * 1024
BLOCK = b"\x5a" * (64 * 1024)
BOUND_SECONDS = 600


class Hostile(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    endless_pages = True

    def log_message(self, *args):
        pass

    def do_GET(self):
        target = urllib.parse.urlsplit(self.path)
        name = target.path.lstrip("/") + ("?" + target.query if target.query else "")
        try:
            if name.startswith("descr/") and self.endless_pages:
                self.send_endless()
            elif name.startswith("jpg/") and not self.endless_pages:
                self.send_huge()
            else:
                self.send_file(name)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def send_file(self, name):
        path = os.path.join(SITE, name)
        if not os.path.isfile(path):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(path, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def send_endless(self):
        self.send_response(200)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        chunk = b"%x\r\n" % len(BLOCK) + BLOCK + b"\r\n"
        while True:
            self.wfile.write(chunk)

    def send_huge(self):
        self.send_response(200)
        self.send_header("Content-Length", str(ANNOUNCED))
        self.end_headers()
        for _ in range(ANNOUNCED // len(BLOCK)):
            self.wfile.write(BLOCK)


def serve(endless_pages):
    handler = type("Handler", (Hostile,), {"endless_pages": endless_pages})
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def harvest(harvester, schema, connections, proxy):
    """Peak memory in bytes and the exit code, or None when the bound passed first."""
    folder = tempfile.mkdtemp(prefix="harvester-memory-")
    try:
        os.mkdir(os.path.join(folder, "html"))
        os.mkdir(os.path.join(folder, "images"))
        with open(schema) as f, sqlite3.connect(os.path.join(folder, "zevaro.mdb")) as db:
            db.executescript(f.read())
        peak_file = os.path.join(folder, "peak")
        environment = dict(os.environ, http_proxy=proxy, HTTP_PROXY=proxy, no_proxy="")
        command = ["/usr/bin/time", "--format=%M", "--output=" + peak_file,
                   os.path.abspath(harvester), "--connections", str(connections),
                   "http://www.zevaro.com/tools.html"]
        try:
            done = subprocess.run(command, cwd=folder, env=environment, timeout=BOUND_SECONDS,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        except subprocess.TimeoutExpired:
            return None, None, []
        with open(peak_file) as f:
            peak = int(f.read().split()[-1]) * 1024
        left = [name for name in os.listdir(os.path.join(folder, "images"))
                if not name.endswith(".jpg")]
        return peak, done.returncode, left
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--harvester", required=True)
    parser.add_argument("--schema", required=True)
    args = parser.parse_args()

    for endless_pages, what, in_memory in ((True, "endless page", MAX_SIZE),
                                           (False, "5 GiB picture", PICTURE_IN_MEMORY)):
        server = serve(endless_pages)
        proxy = "http://127.0.0.1:%d" % server.server_address[1]
        for connections in (1, 8):
            peak, code, left = harvest(args.harvester, args.schema, connections, proxy)
            name = "memory, %s x%d" % (what, connections)
            target = BASE + 2 * connections * in_memory
            if peak is None:
                figure(name, "no end in %d s" % BOUND_SECONDS, "ends", False)
                continue
            figure(name, "%.0f MB" % (peak / 1e6), "< %.0f MB" % (target / 1e6),
                   peak < target and code == 0 and not left)
        server.shutdown()
        server.server_close()


if __name__ == "__main__":
    main()
