#!/usr/bin/env python3
"""A loopback time-stamping authority for the tests: an HTTP server on 127.0.0.1 (a free
port, printed as the first line of standard output) that answers time-stamp queries with
`openssl ts -reply` and the TSA that make_tsa.sh made in the folder given as argument.

Paths:  /tsa        the TSA's answer, as RFC 3161 §3.4 asks
        /error      HTTP 500
        /garbage    200 with the right content type and bytes that are no answer
        /wrongtype  the TSA's answer, typed text/html
"""
import http.server
import os
import subprocess
import sys
import tempfile

FOLDER = sys.argv[1]


def tsa_reply(query):
    with tempfile.TemporaryDirectory() as scratch:
        query_file = os.path.join(scratch, "query.tsq")
        reply_file = os.path.join(scratch, "reply.tsr")
        with open(query_file, "wb") as out:
            out.write(query)
        subprocess.run(["openssl", "ts", "-reply", "-config", os.path.join(FOLDER, "tsa.cnf"),
                        "-queryfile", query_file, "-out", reply_file],
                       check=True, capture_output=True)
        with open(reply_file, "rb") as reply:
            return reply.read()


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if self.path == "/error":
            self.answer(500, "text/plain", b"failure")
        elif self.path == "/garbage":
            self.answer(200, "application/timestamp-reply", b"not a time-stamp answer")
        elif self.path == "/wrongtype":
            self.answer(200, "text/html", tsa_reply(query))
        else:
            self.answer(200, "application/timestamp-reply", tsa_reply(query))

    def answer(self, status, content_type, body):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
