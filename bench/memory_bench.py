#!/usr/bin/env python3
"""The peak memory of a harvest against a server that sends without end.

    memory_bench.py --harvester BUILD/bench/headless_harvest --schema src/store/sqlite/schema.sql

A small server on loopback answers the sample catalogue's listing of tools, and for its rows
either (a) product pages that never end (chunked, 64 KiB at a time, for as long as the harvest
reads), (b) the sample product pages whose pictures announce 5 GiB and send it, or (c) product
pages that drip: a byte now and then for a few seconds before they end. The harvest goes
through it over 1, 8 and 16 connections, each under GNU time, with the default --max-size of
64 MiB. A body fetched ahead is held in memory up to 1 MiB and past it waits in a file, and a
product page is read from there in pieces, so that the largest page costs its size once: each
harvest must end by itself (within a bound far past its need), and its peak memory must stay
below 96 MB plus 1 MiB per connection. Each target is printed as a FIGURE line.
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
import time
import urllib.parse

sys.dont_write_bytecode = True  # no cache folder in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harvest_bench import figure  # noqa: E402

SITE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sample", "site")
BASE = 96 * 1000 * 1000
PER_CONNECTION = 1024 * 1024
ANNOUNCED = 5 * 1024 * 1024 * 1024
BLOCK = b"\x5a" * (64 * 1024)
BOUND_SECONDS = 600
DRIP_SECONDS = 5
DRIP_PAUSE = 0.25


class Hostile(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    mode = "endless page"

    def log_message(self, *args):
        pass

    def do_GET(self):
        target = urllib.parse.urlsplit(self.path)
        name = target.path.lstrip("/") + ("?" + target.query if target.query else "")
        try:
            if name.startswith("descr/") and self.mode == "endless page":
                self.send_endless()
            elif name.startswith("descr/") and self.mode == "drip":
                self.send_drip(name)
            elif name.startswith("jpg/") and self.mode == "5 GiB picture":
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

    def send_drip(self, name):
        """The sample page, one byte now and then for DRIP_SECONDS, then the rest at once."""
        path = os.path.join(SITE, name)
        with open(path, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        sent = 0
        for _ in range(int(DRIP_SECONDS / DRIP_PAUSE)):
            self.wfile.write(b"1\r\n" + body[sent:sent + 1] + b"\r\n")
            self.wfile.flush()
            sent += 1
            time.sleep(DRIP_PAUSE)
        rest = body[sent:]
        self.wfile.write(b"%x\r\n" % len(rest) + rest + b"\r\n0\r\n\r\n")

    def send_huge(self):
        self.send_response(200)
        self.send_header("Content-Length", str(ANNOUNCED))
        self.end_headers()
        for _ in range(ANNOUNCED // len(BLOCK)):
            self.wfile.write(BLOCK)


def serve(mode):
    handler = type("Handler", (Hostile,), {"mode": mode})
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
        # Nothing fetched ahead may stay waiting: no file but the records' own.
        left = [name for folder_name, suffix in (("images", ".jpg"), ("html", ".htm"))
                for name in os.listdir(os.path.join(folder, folder_name))
                if not name.endswith(suffix)]
        return peak, done.returncode, left
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--harvester", required=True)
    parser.add_argument("--schema", required=True)
    args = parser.parse_args()

    for what in ("endless page", "5 GiB picture", "drip"):
        server = serve(what)
        proxy = "http://127.0.0.1:%d" % server.server_address[1]
        for connections in (1, 8, 16):
            peak, code, left = harvest(args.harvester, args.schema, connections, proxy)
            name = "memory, %s x%d" % (what, connections)
            target = BASE + connections * PER_CONNECTION
            if peak is None:
                figure(name, "no end in %d s" % BOUND_SECONDS, "ends", False)
                continue
            figure(name, "%.0f MB" % (peak / 1e6), "< %.0f MB" % (target / 1e6),
                   peak < target and code == 0 and not left)
        server.shutdown()
        server.server_close()

if __name__ == "__main__":
    main()
