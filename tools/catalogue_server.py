#!/usr/bin/env python3
"""Serves the sample catalogue on 127.0.0.1, as www.zevaro.com would, for the demo.

It answers ordinary requests ("GET /tools.html?page_=1") and proxy requests ("GET
http://www.zevaro.com/tools.html?page_=1") alike, so that it can stand in as http_proxy for a
harvest of the site. A target is looked up as a file named by its path and query under the root
folder, then by its path alone; anything else gets 404 with a small HTML page. Connections are
kept alive (HTTP/1.1 with Content-Length).

The first line on standard output is "port N"; the server stops by itself after --lifetime
seconds.
"""

import argparse
import http.server
import pathlib
import sys
import threading
import urllib.parse

SITE_HOST = "www.zevaro.com"
CONTENT_TYPES = {
    ".html": "text/html; charset=windows-1251",
    ".htm": "text/html; charset=windows-1251",
    ".jpg": "image/jpeg",
    ".gif": "image/gif",
    ".txt": "text/plain",
}
NOT_FOUND_PAGE = (b"<HTML><HEAD><TITLE>404 Not Found</TITLE></HEAD>"
                  b"<BODY><H1>Not Found</H1></BODY></HTML>\r\n")


class CatalogueHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "CatalogueServer"
    timeout = 60  # an idle kept-alive connection is dropped after this many seconds
    root: pathlib.Path
    verbose = False

    def do_GET(self):
        self.answer(send_body=True)

    def do_HEAD(self):
        self.answer(send_body=False)

    def answer(self, send_body):
        found = self.find_file()
        if found is None:
            status, body, content_type = 404, NOT_FOUND_PAGE, CONTENT_TYPES[".html"]
        else:
            status, body = 200, found.read_bytes()
            content_type = CONTENT_TYPES.get(found.suffix.lower(), "application/octet-stream")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if send_body:
            self.wfile.write(body)

    def find_file(self):
        """The file the request target names, or None."""
        target = self.path
        if "://" in target:
            parts = urllib.parse.urlsplit(target)
            if parts.scheme != "http" or (parts.hostname or "").lower() != SITE_HOST:
                return None
            path, query = parts.path or "/", parts.query
        elif target.startswith("/"):
            path, _, query = target.partition("?")
        else:
            return None
        path = urllib.parse.unquote(path)
        candidates = [path + "?" + query, path] if query else [path]
        for candidate in candidates:
            file = (self.root / candidate.lstrip("/")).resolve()
            if file.is_file() and file.is_relative_to(self.root):
                return file
        return None

    def log_message(self, format, *args):
        if self.verbose:
            super().log_message(format, *args)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", type=pathlib.Path,
                        default=pathlib.Path(__file__).resolve().parent.parent / "sample" / "site",
                        help="folder to serve (default: sample/site of the repository)")
    parser.add_argument("--port", type=int, default=8080, help="0 picks a free port")
    parser.add_argument("--lifetime", type=float, default=3600,
                        help="seconds after which the server stops by itself")
    parser.add_argument("--verbose", action="store_true", help="log every request to stderr")
    args = parser.parse_args()

    if not args.root.is_dir():
        parser.error(f"no folder {args.root}")
    CatalogueHandler.root = args.root.resolve()
    CatalogueHandler.verbose = args.verbose
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), CatalogueHandler)
    server.daemon_threads = True
    print(f"port {server.server_address[1]}", flush=True)

    stopper = threading.Timer(args.lifetime, server.shutdown)
    stopper.daemon = True
    stopper.start()
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
