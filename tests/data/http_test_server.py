#!/usr/bin/env python3
"""A small HTTP and HTTPS server for the tests, on 127.0.0.1 only.

Usage: http_test_server.py ROOT LISTENER...
  LISTENER is plain:PORT, plain6:PORT (on ::1), tls:PORT:CERT:KEY or tls10:PORT:CERT:KEY (TLS 1.0
  and nothing newer); PORT 0 takes a free port.

Once every listener is bound it prints "ports P1 P2 ..." and serves until its standard input
closes, so it never outlives the test that started it.

Every request is saved as it was received (head and body) in ROOT/requests/NNNN.req before the
answer goes out. The answer depends on the path:
  /file/NAME   the bytes of ROOT/bodies/NAME, shaped by the query:
                 status=N     the status code (200)
                 chunk=N      send the body in pieces of N bytes with a short pause between them
                 drop=N       announce the whole length, send only N bytes, then drop the connection
                 stall=N      send N bytes, then send nothing more until the client gives up
                 nolength=1   no Content-Length: the end of the connection ends the body
                 mute=1       read the request, then answer nothing until the client gives up
                 short=N      announce the whole length, send only N bytes, then close properly
                 extra=N      send N bytes more than the announced length
                 rate=N       send the body at N bytes a second (for at most 20 s, then close)
                 lengths=A~B  announce these Content-Length lines (one line per value, each as
                              given) in place of the true length, then send the whole body
                 keep=1       keep the connection open for the next request (any path)
                 keep=close   say the connection stays open, then close it right after the body
                 keep=drop    say the connection stays open, then read the next request on it
                              and close without an answer (that request is not saved)
  /connection  the number of the connection that carried the request (1, 2, ...), as text; it
               takes the keep option of /file
  /generate    a body of `size` bytes, byte i being i % 251 (with text=1: the ASCII letter
               "a" + i % 26), made as it is sent (never stored); size=endless: a body without
               length or end, sent for as long as the client reads it
  /redirect    status `code` (302) with a Location of `to`
  /loop        a redirect to itself
  /garbage     a few bytes that are no HTTP answer at all
  /endless     a head without end: header lines as fast as the client reads them (for at most
               20 s); with trailers=1 a chunked body of "ok" whose trailer lines never end instead
  /badlength   a head announcing the length -5, then a short body
  anything else: 404 with a short HTML page.
A request line in absolute form (as a proxy receives it) is served by the path of its URL.
"""

import os
import socket
import ssl
import sys
import threading
import time
import urllib.parse
import warnings

ROOT = sys.argv[1]
REQUESTS = os.path.join(ROOT, "requests")
BODIES = os.path.join(ROOT, "bodies")
REASONS = {200: "OK", 301: "Moved Permanently", 302: "Found", 303: "See Other",
           307: "Temporary Redirect", 308: "Permanent Redirect", 404: "Not Found",
           500: "Internal Server Error"}
PIECE_PAUSE = 0.005
IO_TIMEOUT = 20

record_lock = threading.Lock()
record_count = 0
connection_count = 0


class Dropped(Exception):
    """The connection is to end without a proper close."""


def record(raw):
    global record_count
    with record_lock:
        record_count += 1
        path = os.path.join(REQUESTS, "%04d.req" % record_count)
        with open(path + ".part", "wb") as f:
            f.write(raw)
        os.rename(path + ".part", path)


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return None
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(body) < length:
        chunk = conn.recv(65536)
        if not chunk:
            break
        body += chunk
    return head, body


def target_of(head):
    target = head.split(b"\r\n")[0].split(b" ")[1].decode("latin-1")
    parts = urllib.parse.urlsplit(target)
    return urllib.parse.unquote(parts.path), dict(urllib.parse.parse_qsl(parts.query))


def send_head(conn, status, headers):
    lines = ["HTTP/1.1 %d %s" % (status, REASONS.get(status, "Status"))]
    lines += ["%s: %s" % item for item in headers]
    conn.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"))


def wait_for_client_to_leave(conn):
    conn.settimeout(IO_TIMEOUT)
    try:
        while conn.recv(65536):
            pass
    except OSError:
        pass


def connection_header(query):
    return ("Connection", "keep-alive" if "keep" in query else "close")


def serve_file(conn, name, query):
    if query.get("mute") == "1":
        wait_for_client_to_leave(conn)
        return
    with open(os.path.join(BODIES, os.path.basename(name)), "rb") as f:
        body = f.read()
    headers = [("Content-Type", "application/octet-stream"), connection_header(query)]
    if "lengths" in query:
        headers += [("Content-Length", value) for value in query["lengths"].split("~")]
    elif query.get("nolength") != "1":
        headers.append(("Content-Length", str(len(body))))
    send_head(conn, int(query.get("status", "200")), headers)
    if "drop" in query:
        conn.sendall(body[:int(query["drop"])])
        raise Dropped()
    if "stall" in query:
        conn.sendall(body[:int(query["stall"])])
        wait_for_client_to_leave(conn)
        return
    if "short" in query:
        conn.sendall(body[:int(query["short"])])
        return
    if "rate" in query:
        send_at_rate(conn, body, int(query["rate"]))
        return
    body += b"X" * int(query.get("extra", "0"))
    piece = int(query.get("chunk", "0")) or max(len(body), 1)
    for start in range(0, len(body), piece):
        conn.sendall(body[start:start + piece])
        if start + piece < len(body):
            time.sleep(PIECE_PAUSE)


def send_at_rate(conn, body, rate):
    """Sends `body` at `rate` bytes a second, ten pieces a second at most; gives up after
    IO_TIMEOUT seconds."""
    piece = max(1, rate // 10)
    deadline = time.monotonic() + IO_TIMEOUT
    for start in range(0, len(body), piece):
        if time.monotonic() > deadline:
            return
        conn.sendall(body[start:start + piece])
        time.sleep(piece / rate)


def serve_endless(conn, trailers):
    """Header or trailer lines without end, as fast as the client takes them, for IO_TIMEOUT
    seconds at most."""
    if trailers:
        conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                     b"2\r\nok\r\n0\r\n")
    else:
        conn.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\n")
    lines = b"".join(b"X-Endless-%d: %s\r\n" % (i, b"v" * 40) for i in range(1000))
    deadline = time.monotonic() + IO_TIMEOUT
    while time.monotonic() < deadline:
        conn.sendall(lines)


GENERATED_BLOCK = bytes(i % 251 for i in range(251 * 4096))
GENERATED_TEXT = bytes(ord("a") + i % 26 for i in range(26 * 40960))


def serve_generated(conn, size, text):
    endless = size == "endless"
    length = [] if endless else [("Content-Length", size)]
    send_head(conn, 200, [("Content-Type", "text/plain" if text else "application/octet-stream")] +
              length + [("Connection", "close")])
    block = GENERATED_TEXT if text else GENERATED_BLOCK
    view = memoryview(block)
    if endless:
        while True:
            conn.sendall(view)
    size = int(size)
    while size > 0:
        piece = min(size, len(block))
        conn.sendall(view[:piece])
        size -= piece


def serve_connection_number(conn, number, query):
    body = str(number).encode("ascii")
    send_head(conn, 200, [("Content-Type", "text/plain"), ("Content-Length", str(len(body))),
                          connection_header(query)])
    conn.sendall(body)


def answer(conn, head, number):
    """Answers one request; returns its keep option, or None when the connection is to close."""
    path, query = target_of(head)
    if path.startswith("/file/"):
        serve_file(conn, path[len("/file/"):], query)
    elif path == "/connection":
        serve_connection_number(conn, number, query)
    elif path == "/generate":
        serve_generated(conn, query["size"], query.get("text") == "1")
    elif path == "/endless":
        serve_endless(conn, query.get("trailers") == "1")
    elif path == "/garbage":
        conn.sendall(b"this is no answer\r\n\r\n")
    elif path == "/badlength":
        send_head(conn, 200, [("Content-Length", "-5"), ("Connection", "close")])
        conn.sendall(b"body")
    elif path == "/loop":
        send_head(conn, 302, [("Location", "/loop"), ("Content-Length", "0"),
                              ("Connection", "close")])
    elif path == "/redirect":
        body = b"<html>moved</html>"
        send_head(conn, int(query.get("code", "302")),
                  [("Location", query["to"]), ("Content-Length", str(len(body))),
                   ("Connection", "close")])
        conn.sendall(body)
    else:
        body = b"<html><body>not found</body></html>"
        send_head(conn, 404, [("Content-Type", "text/html"), ("Content-Length", str(len(body))),
                              ("Connection", "close")])
        conn.sendall(body)
    if path.startswith("/file/") or path == "/connection":
        return query.get("keep")
    return None


def next_connection_number():
    global connection_count
    with record_lock:
        connection_count += 1
        return connection_count


def handle(conn, context):
    try:
        conn.settimeout(IO_TIMEOUT)
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if context is not None:
            conn = context.wrap_socket(conn, server_side=True)
        number = next_connection_number()
        keep = "1"
        while keep == "1":
            request = read_request(conn)
            if request is None:
                return
            record(request[0] + b"\r\n\r\n" + request[1])
            keep = answer(conn, request[0], number)
        if keep == "drop":
            read_request(conn)
            raise Dropped()
        if isinstance(conn, ssl.SSLSocket):
            conn.unwrap()
    except (Dropped, OSError, ssl.SSLError, ValueError, IndexError, KeyError):
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass


def accept_loop(listener, context):
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=handle, args=(conn, context), daemon=True).start()


def open_listener(description):
    fields = description.split(":")
    context = None
    if fields[0] in ("tls", "tls10"):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        if fields[0] == "tls10":
            # The system's settings refuse TLS 1.0 on both sides; only the lowest level allows it.
            context.set_ciphers("DEFAULT:@SECLEVEL=0")
            warnings.filterwarnings("ignore", "ssl.TLSVersion.TLSv1 is deprecated", DeprecationWarning)
            context.minimum_version = ssl.TLSVersion.TLSv1
            context.maximum_version = ssl.TLSVersion.TLSv1
        context.load_cert_chain(fields[2], fields[3])
    ipv6 = fields[0] == "plain6"
    listener = socket.socket(socket.AF_INET6 if ipv6 else socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("::1" if ipv6 else "127.0.0.1", int(fields[1])))
    listener.listen(64)
    return listener, context


def main():
    os.makedirs(REQUESTS, exist_ok=True)
    os.makedirs(BODIES, exist_ok=True)
    listeners = [open_listener(description) for description in sys.argv[2:]]
    for listener, context in listeners:
        threading.Thread(target=accept_loop, args=(listener, context), daemon=True).start()
    print("ports " + " ".join(str(l.getsockname()[1]) for l, _ in listeners), flush=True)
    sys.stdin.buffer.read()
    os._exit(0)


if __name__ == "__main__":
    main()
