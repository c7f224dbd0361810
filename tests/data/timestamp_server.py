#!/usr/bin/env python3
"""An RFC 3161 time-stamping service on 127.0.0.1 for the signing checks: each POSTed time-stamp
request is answered by `openssl ts -reply` under the authority of CONFIG (an openssl
configuration with a [tsa] section).

  timestamp_server.py CONFIG

Prints "port N" once it listens, then serves until it is ended by a signal.
"""
import http.server
import subprocess
import sys
import tempfile


class TimeStampHandler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        request = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with tempfile.NamedTemporaryFile(suffix=".tsq") as query:
            query.write(request)
            query.flush()
            reply = subprocess.run(
                ["openssl", "ts", "-reply", "-config", self.server.config, "-queryfile", query.name],
                capture_output=True, check=False)
        if reply.returncode != 0 or not reply.stdout:
            sys.stderr.write(reply.stderr.decode(errors="replace"))
            self.send_error(500, "openssl ts -reply failed")
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply.stdout)))
        self.end_headers()
        self.wfile.write(reply.stdout)

    def log_message(self, *arguments):
        pass


def main():
    server = http.server.HTTPServer(("127.0.0.1", 0), TimeStampHandler)
    server.config = sys.argv[1]
    print(f"port {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
