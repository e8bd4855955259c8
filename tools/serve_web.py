#!/usr/bin/env python3
"""Serves the web build's site on 127.0.0.1 with the headers it needs.

The program's worker shares memory with the page, which browsers allow only to a
cross-origin isolated page: every response carries COOP same-origin and COEP require-corp.
Every response carries the site's content policy too (CONTENT_POLICY).

Usage: serve_web.py SITE_DIR [--port N] [--plain] [--log]
  --port 0: any free port; the address is printed
  --plain: no headers of the site's own, as many hosts serve (the page then plays without
           shared memory, or has its service worker add them; the page's <meta> sets the policy)
  --log: print every request answered, "METHOD PATH STATUS", after the address
"""

import argparse
import functools
import http.server
import sys

# The same in site/sw.js and, less frame-ancestors, in the <meta> of site/index.html.
CONTENT_POLICY = ("default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; worker-src 'self'; "
                  "object-src 'none'; base-uri 'none'; frame-ancestors 'none'")


class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {
        **http.server.SimpleHTTPRequestHandler.extensions_map,
        ".wasm": "application/wasm",
        ".js": "text/javascript",
        ".mjs": "text/javascript",
        ".webmanifest": "application/manifest+json",
    }

    isolate = True
    log = False

    def end_headers(self):
        if self.isolate:
            self.send_header("Cross-Origin-Opener-Policy", "same-origin")
            self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
            self.send_header("Cross-Origin-Resource-Policy", "same-origin")
            self.send_header("Content-Security-Policy", CONTENT_POLICY)
        self.send_header("Cache-Control", "no-cache")
        super().end_headers()

    def log_message(self, format, *args):
        pass

    def log_request(self, code="-", size="-"):
        if self.log:
            print(f"{self.command} {self.path} {int(code)}", flush=True)


class Server(http.server.ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        # A browser may leave in the middle of a file (a page closed while it loads).
        if not isinstance(sys.exc_info()[1], (BrokenPipeError, ConnectionResetError)):
            super().handle_error(request, client_address)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("site")
    parser.add_argument("--port", type=int, default=8000)
    parser.add_argument("--plain", action="store_true", help="send none of the site's headers")
    parser.add_argument("--log", action="store_true", help="print every request answered")
    args = parser.parse_args()
    Handler.isolate = not args.plain
    Handler.log = args.log
    handler = functools.partial(Handler, directory=args.site)
    try:
        server = Server(("127.0.0.1", args.port), handler)
    except OSError as e:
        sys.exit(f"serve_web.py: cannot listen on 127.0.0.1:{args.port}: {e.strerror}")
    print(f"http://127.0.0.1:{server.server_address[1]}/", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
