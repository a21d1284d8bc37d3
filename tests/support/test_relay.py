#!/usr/bin/python3
"""A relay server for tests, written from the wire description alone.

Clients reach it over UDP, TCP (each packet preceded by its 16-bit length)
or "ssltcp" (TCP framing after a fixed, TLS-looking hello; nothing secret).
Messages are classic STUN (20-byte header, attributes back to back):

  allocate request 0x0003  MAGIC-COOKIE, USERNAME
  allocate answer  0x0103  MAGIC-COOKIE, MAPPED-ADDRESS (a UDP port of ours)
  send request     0x0004  MAGIC-COOKIE, USERNAME, DESTINATION-ADDRESS,
                           [OPTIONS bit 0: lock], DATA
  send answer      0x0104  MAGIC-COOKIE, OPTIONS (bit 0: locked)
  data indication  0x0115  MAGIC-COOKIE, SOURCE-ADDRESS2, DATA

A plain binding request (0x0001) gets a binding answer with the sender's
address, so the relay doubles as the STUN server of allocator tests.

Each client gets its own public UDP socket. Once a client locked a
destination, bare (cookie-less) packets flow both ways between them.

Prints "udp=P tcp=P ssltcp=P control=P" on stdout when ready. The control
port answers one line per connection: "stats" gives the counters.
Options: --ignore-udp (UDP requests are read and dropped), --refuse NAME
(allocations for that user name get error 401).
"""

import argparse
import selectors
import socket
import struct
import sys

COOKIE = bytes([0x72, 0xC6, 0x4B, 0xC6])
A_MAPPED, A_USERNAME, A_ERROR = 0x0001, 0x0006, 0x0009
A_COOKIE, A_DEST, A_SOURCE2, A_DATA, A_OPTIONS = 0x000F, 0x0011, 0x0012, 0x0013, 0x8001

CLIENT_HELLO = bytes.fromhex(
    "80460103010 02d0000001001008003 00"
    "80070 0c0060040020080040080000004"
    "00feff00000a00fefe000009000064 00"
    "0062000003000006 1f170ca62f0078fc"
    "46552eb18339f1ea".replace(" ", ""))
SERVER_HELLO = bytes.fromhex(
    "160301004a02000046030142 8545a727"
    "a95da0b3c5e753da482b3fc65aca89c1"
    "5852a1783c5b174600853f200ed30672"
    "5b5b1b5f15ac13f988539d9be83d7b0c"
    "30326e384da27557416c345c000400".replace(" ", ""))
assert len(CLIENT_HELLO) == 72 and len(SERVER_HELLO) == 79


def parse(data):
    """(type, id, [(attr type, value)]) or None."""
    if len(data) < 20:
        return None
    mtype, length = struct.unpack("!HH", data[:4])
    if 20 + length != len(data):
        return None
    tid, attrs, pos = data[4:20], [], 20
    while pos < len(data):
        if pos + 4 > len(data):
            return None
        atype, alen = struct.unpack("!HH", data[pos:pos + 4])
        if pos + 4 + alen > len(data):
            return None
        attrs.append((atype, data[pos + 4:pos + 4 + alen]))
        pos += 4 + alen
    return mtype, tid, attrs


def attr(attrs, atype):
    for t, v in attrs:
        if t == atype:
            return v
    return None


def build(mtype, tid, attrs):
    body = b"".join(struct.pack("!HH", t, len(v)) + v for t, v in attrs)
    return struct.pack("!HH", mtype, len(body)) + tid + body


def addr_value(addr):
    return struct.pack("!BBH", 0, 1, addr[1]) + socket.inet_aton(addr[0])


def addr_of(value):
    if value is None or len(value) != 8 or value[1] != 1:
        return None
    return socket.inet_ntoa(value[4:8]), struct.unpack("!H", value[2:4])[0]


class Relay:
    def __init__(self, host, ignore_udp, refuse):
        self.sel = selectors.DefaultSelector()
        self.host = host
        self.ignore_udp = ignore_udp
        self.refuse = refuse
        self.allocations = {}  # client key -> Allocation
        self.counts = {k: 0 for k in (
            "allocations", "wrapped_in", "wrapped_out", "raw_in", "raw_out", "locks",
            "udp_requests", "tcp_requests", "ssltcp_requests", "dropped", "bindings")}
        self.udp = self.listen(socket.SOCK_DGRAM, self.on_udp)
        self.tcp = self.listen(socket.SOCK_STREAM, lambda s: self.on_accept(s, False))
        self.ssltcp = self.listen(socket.SOCK_STREAM, lambda s: self.on_accept(s, True))
        self.control = self.listen(socket.SOCK_STREAM, self.on_control)

    def listen(self, kind, handler):
        s = socket.socket(socket.AF_INET, kind)
        s.bind((self.host, 0))
        if kind == socket.SOCK_STREAM:
            s.listen(16)
        s.setblocking(False)
        self.sel.register(s, selectors.EVENT_READ, handler)
        return s

    def on_control(self, sock):
        conn, _ = sock.accept()
        conn.settimeout(10)
        line = b""
        while not line.endswith(b"\n"):
            chunk = conn.recv(100)
            if not chunk:
                break
            line += chunk
        if line.strip() == b"stats":
            text = " ".join("%s=%d" % kv for kv in sorted(self.counts.items()))
            conn.sendall(text.encode() + b"\n")
        conn.close()

    def on_udp(self, sock):
        data, peer = sock.recvfrom(65536)
        if self.ignore_udp:
            self.counts["dropped"] += 1
            return
        self.counts["udp_requests"] += 1
        self.from_client(("udp", peer), data, lambda b: sock.sendto(b, peer))

    def on_accept(self, sock, ssl):
        conn, peer = sock.accept()
        conn.setblocking(False)
        stream = {"buf": b"", "hello": not ssl, "conn": conn, "ssl": ssl}

        def send(b, conn=conn):
            # What is still on its way to a client that has gone is lost,
            # as on a real network; the relay serves on.
            try:
                conn.setblocking(True)
                conn.sendall(struct.pack("!H", len(b)) + b)
                conn.setblocking(False)
            except OSError:
                self.counts["dropped"] += 1

        def on_read(s, stream=stream, peer=peer):
            try:
                chunk = s.recv(65536)
            except (BlockingIOError, ConnectionError):
                chunk = b""
            if not chunk:
                self.sel.unregister(s)
                s.close()
                # The allocation lives as long as its client's connection: a
                # peer's datagram arriving later has nobody to go to.
                alloc = self.allocations.pop((stream["kind"], peer), None)
                if alloc is not None:
                    alloc.close()
                return
            stream["buf"] += chunk
            if not stream["hello"]:
                if len(stream["buf"]) < len(CLIENT_HELLO):
                    return
                if stream["buf"][:72] != CLIENT_HELLO:
                    self.counts["dropped"] += 1
                    self.sel.unregister(s)
                    s.close()
                    return
                stream["buf"] = stream["buf"][72:]
                s.setblocking(True)
                s.sendall(SERVER_HELLO)
                s.setblocking(False)
                stream["hello"] = True
            while len(stream["buf"]) >= 2:
                n = struct.unpack("!H", stream["buf"][:2])[0]
                if len(stream["buf"]) < 2 + n:
                    break
                packet, stream["buf"] = stream["buf"][2:2 + n], stream["buf"][2 + n:]
                self.counts[stream["kind"] + "_requests"] += 1
                self.from_client((stream["kind"], peer), packet, send)

        stream["kind"] = "ssltcp" if ssl else "tcp"
        self.sel.register(conn, selectors.EVENT_READ, on_read)

    def from_client(self, key, data, reply):
        msg = parse(data) if data[24:28] == COOKIE else None
        alloc = self.allocations.get(key)
        if msg is None and alloc is not None and alloc.locked is not None:
            # Once a client locked a destination, every cookie-less packet is
            # its payload, a peer's connectivity check included: answering
            # that as a STUN server would cut the client off from its peer.
            self.counts["raw_out"] += 1
            self.send_public(alloc, data, alloc.locked)
            return
        plain = parse(data)
        if plain is not None and plain[0] == 0x0001:
            # A plain binding request: answered as a STUN server would, so
            # one process serves both kinds of port.
            self.counts["bindings"] += 1
            reply(build(0x0101, plain[1], [(A_MAPPED, addr_value(key[1]))]))
            return
        if msg is None:
            # Bare data before any destination is locked.
            self.counts["dropped"] += 1
            return
        mtype, tid, attrs = msg
        if attr(attrs, A_COOKIE) != COOKIE or attr(attrs, A_USERNAME) is None:
            self.counts["dropped"] += 1
            return
        if mtype == 0x0003:
            if attr(attrs, A_USERNAME).decode("latin-1") in self.refuse:
                err = struct.pack("!HBB", 0, 4, 1) + b"Unauthorized"
                reply(build(0x0113, tid, [(A_COOKIE, COOKIE), (A_ERROR, err)]))
                return
            if alloc is None:
                alloc = Allocation(self, key, reply)
                self.allocations[key] = alloc
                self.counts["allocations"] += 1
            alloc.reply = reply
            reply(build(0x0103, tid, [(A_COOKIE, COOKIE),
                                      (A_MAPPED, addr_value(alloc.public.getsockname()))]))
        elif mtype == 0x0004 and alloc is not None:
            dest = addr_of(attr(attrs, A_DEST))
            payload = attr(attrs, A_DATA)
            if dest is None or payload is None:
                self.counts["dropped"] += 1
                return
            self.counts["wrapped_out"] += 1
            self.send_public(alloc, payload, dest)
            options = attr(attrs, A_OPTIONS)
            if options is not None and len(options) == 4 and struct.unpack("!I", options)[0] & 1:
                if alloc.locked != dest:
                    self.counts["locks"] += 1
                alloc.locked = dest
            locked = 1 if alloc.locked == dest else 0
            reply(build(0x0104, tid, [(A_COOKIE, COOKIE), (A_OPTIONS, struct.pack("!I", locked))]))
        else:
            self.counts["dropped"] += 1

    def send_public(self, alloc, data, dest):
        # A peer's candidate may name an address nobody can reach (a private
        # one behind a NAT); that datagram is lost, as on a real network.
        try:
            alloc.public.sendto(data, dest)
        except OSError:
            self.counts["dropped"] += 1

    def run(self):
        print("udp=%d tcp=%d ssltcp=%d control=%d" % tuple(
            s.getsockname()[1] for s in (self.udp, self.tcp, self.ssltcp, self.control)),
            flush=True)
        while True:
            for key, _ in self.sel.select():
                # An allocation closed earlier in the same round (it went
                # with its client) has nothing more to read.
                if key.fileobj.fileno() >= 0:
                    key.data(key.fileobj)


class Allocation:
    def __init__(self, relay, key, reply):
        self.relay = relay
        self.reply = reply
        self.locked = None
        self.public = relay.listen(socket.SOCK_DGRAM, self.on_public)

    def close(self):
        self.relay.sel.unregister(self.public)
        self.public.close()

    def on_public(self, sock):
        data, peer = sock.recvfrom(65536)
        if peer == self.locked:
            self.relay.counts["raw_in"] += 1
            self.reply(data)
            return
        self.relay.counts["wrapped_in"] += 1
        self.reply(build(0x0115, b"\0" * 16, [
            (A_COOKIE, COOKIE), (A_SOURCE2, addr_value(peer)), (A_DATA, data)]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--ignore-udp", action="store_true")
    parser.add_argument("--refuse", action="append", default=[])
    args = parser.parse_args()
    try:
        Relay(args.host, args.ignore_udp, set(args.refuse)).run()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
