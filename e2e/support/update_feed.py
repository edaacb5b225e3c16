#!/usr/bin/env python3
"""A local HTTPS update feed for the updater's tests: serves the files of a
folder over TLS with a test certificate, on a loopback port it writes to a
file. A file "<name>.status" next to <name> (or in place of it) answers with
that status and no body; paths under /chunked/ are sent without a
Content-Length, in chunks. Hostile bodies for the download's bounds:
/endless/ sends chunks without end, /trickle/ a kilobyte every 50 ms without
end, and /stall/<name> announces <name>'s length, sends its first kilobyte
and then nothing. Every request's path and X-QOR-* headers are
appended to requests.log as one JSON line."""

import argparse
import http.server
import json
import os
import ssl
import sys
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port-file", required=True)
    args = parser.parse_args()
    root = os.path.realpath(args.root)

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *_):
            pass

        def do_GET(self):
            with open(os.path.join(root, "requests.log"), "a") as log:
                headers = {k: v for k, v in self.headers.items() if k.lower().startswith("x-qor-") or k.lower() == "accept"}
                log.write(json.dumps({"path": self.path, "headers": headers}) + "\n")
            if self.path.startswith("/endless/") or self.path.startswith("/trickle/"):
                return self.without_end(self.path.startswith("/trickle/"))
            if self.path.startswith("/stall/"):
                return self.stall(self.path[len("/stall/"):])
            chunked = self.path.startswith("/chunked/")
            relative = self.path[len("/chunked/"):] if chunked else self.path.lstrip("/")
            path = os.path.realpath(os.path.join(root, relative))
            if not path.startswith(root + os.sep):
                return self.answer(404)
            if os.path.exists(path + ".status"):
                with open(path + ".status") as f:
                    return self.answer(int(f.read().strip()))
            if not os.path.isfile(path):
                return self.answer(404)
            with open(path, "rb") as f:
                body = f.read()
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            if chunked:
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                for at in range(0, len(body), 65536):
                    part = body[at:at + 65536]
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
                self.wfile.write(b"0\r\n\r\n")
            else:
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        def without_end(self, slowly):
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            part = b"x" * (1024 if slowly else 65536)
            try:
                while True:
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
                    self.wfile.flush()
                    if slowly:
                        time.sleep(0.05)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                self.close_connection = True

        def stall(self, relative):
            path = os.path.realpath(os.path.join(root, relative))
            if not path.startswith(root + os.sep) or not os.path.isfile(path):
                return self.answer(404)
            with open(path, "rb") as f:
                body = f.read()
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body[:1024])
            self.wfile.flush()
            # Holds the connection until the client gives up (or a minute).
            self.connection.settimeout(60)
            try:
                self.connection.recv(1)
            except (OSError, ssl.SSLError):
                pass
            self.close_connection = True

        def answer(self, status):
            self.send_response(status)
            self.send_header("Content-Length", "0")
            self.end_headers()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(args.port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(args.port_file + ".tmp", args.port_file)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
