#!/usr/bin/python3
"""The relay host's "/create_session" for tests, with the test relay behind it.

Usage: relay_session_endpoint.py --relay-host ADDR [--listen ADDR[=STATUS]]...
                                 [--port PORT]

Starts tests/support/test_relay.py on ADDR (it dies with this process) and
answers GET /create_session on every --listen address (default: the relay
host) at PORT (default 80) with the relay's settings as key=value lines:

  username=..  password=..  relay.ip=ADDR  relay.udp_port=..
  relay.tcp_port=..  relay.ssltcp_port=..

An address given as ADDR=STATUS answers every request with that HTTP status
and an empty body instead (a failing relay host). ADDR=long answers 200 and
announces a body of 2^32 + 5 bytes, of which it sends the answer's lines;
ADDR=endless answers 200 with a chunked body of answer lines that never
ends (it stops when the client goes).

Prints "relay udp=P tcp=P ssltcp=P control=P" and then "READY" on stdout.
Each request is reported, before it is answered, as one line:
  REQUEST <local address> <path> auth=<X-Talk-Google-Relay-Auth>
          auth2=<X-Google-Relay-Auth> type=<X-Session-Type> agent=<User-Agent>
"""

import argparse
import ctypes
import http.server
import os
import signal
import socketserver
import subprocess
import sys
import threading

PR_SET_PDEATHSIG = 1


def die_with_parent():
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def start_relay(host):
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "test_relay.py")
    relay = subprocess.Popen([sys.executable, script, "--host", host], stdout=subprocess.PIPE,
                             text=True, preexec_fn=die_with_parent)
    line = relay.stdout.readline().strip()
    if not line.startswith("udp="):
        sys.exit("test relay did not start: %r" % line)
    ports = dict(item.split("=", 1) for item in line.split())
    return relay, ports


class Server(http.server.ThreadingHTTPServer):
    # HTTPServer names itself by looking its address up backwards
    # (socket.getfqdn), which for a namespace address asks a name server
    # beyond this machine; the address is name enough.
    def server_bind(self):
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    lock = threading.Lock()
    sessions = 0

    def log_message(self, format, *args):  # the REQUEST lines say enough
        pass

    def do_GET(self):
        server = self.server
        headers = self.headers
        with Handler.lock:
            print("REQUEST %s %s auth=%s auth2=%s type=%s agent=%s" % (
                server.server_address[0], self.path,
                headers.get("X-Talk-Google-Relay-Auth", "<none>"),
                headers.get("X-Google-Relay-Auth", "<none>"),
                headers.get("X-Session-Type", "<none>"),
                headers.get("User-Agent", "<none>")), flush=True)
            Handler.sessions += 1
            number = Handler.sessions
        if server.status == "long" and self.path == "/create_session":
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str((1 << 32) + 5))
            self.end_headers()
            self.write_until_gone(self.answer(number))
            return
        if server.status == "endless" and self.path == "/create_session":
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            body = self.answer(number)
            self.write_until_gone(b"%x\r\n%s\r\n" % (len(body), body), forever=True)
            return
        if server.status != 200 or self.path != "/create_session":
            status = server.status if server.status != 200 else 404
            self.send_response(status)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        body = self.answer(number)
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def answer(self, number):
        server = self.server
        ports = server.relay_ports
        # Credentials as a relay host gives them: a user name of at most 16
        # base64 characters, which peers check in the candidates made from it.
        return ("username=relayuser%07d\r\npassword=relaypass%07d\r\n"
                "relay.ip=%s\r\nrelay.udp_port=%s\r\nrelay.tcp_port=%s\r\n"
                "relay.ssltcp_port=%s\r\n" % (
                    number, number, server.relay_host, ports["udp"], ports["tcp"],
                    ports["ssltcp"])).encode()

    def write_until_gone(self, piece, forever=False):
        """Writes |piece| (once, or over and over) until the client goes."""
        try:
            self.wfile.write(piece)
            self.wfile.flush()
            while forever:
                self.wfile.write(piece)
                self.wfile.flush()
            # The announced rest never comes: wait for the client to go.
            self.rfile.read()
        except (BrokenPipeError, ConnectionResetError):
            pass
        self.close_connection = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--relay-host", required=True)
    parser.add_argument("--listen", action="append", default=[])
    parser.add_argument("--port", type=int, default=80)
    args = parser.parse_args()

    relay, ports = start_relay(args.relay_host)
    print("relay udp=%s tcp=%s ssltcp=%s control=%s" % (
        ports["udp"], ports["tcp"], ports["ssltcp"], ports["control"]), flush=True)

    servers = []
    for item in args.listen or [args.relay_host]:
        address, _, status = item.partition("=")
        server = Server((address, args.port), Handler)
        server.daemon_threads = True
        server.status = status if status in ("long", "endless") else int(status or 200)
        server.relay_host = args.relay_host
        server.relay_ports = ports
        servers.append(server)
        threading.Thread(target=server.serve_forever, daemon=True).start()

    def stop(_signum, _frame):
        relay.terminate()
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)
    print("READY", flush=True)
    try:
        relay.wait()
    finally:
        relay.terminate()
    return 1


if __name__ == "__main__":
    sys.exit(main())
