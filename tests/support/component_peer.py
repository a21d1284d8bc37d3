#!/usr/bin/python3
"""An external XMPP component for the integration tests, on slixmpp, that
sends whatever the test writes: a stand-in for a legacy-network gateway
whose stanzas the test chooses (any sender inside its domain).

Usage: component_peer.py JID SECRET HOST PORT

Every line read on standard input is one stanza of raw XML, sent as it
stands; the line QUIT ends the session. Every stanza received is written to
standard output as one line "RECV <xml>", in arrival order; "READY <jid>"
comes first, once the component is attached to the server. Nothing is
answered on its own.
"""

import os
import sys

import slixmpp


def emit(line):
    sys.stdout.write(line.replace("\n", " ") + "\n")
    sys.stdout.flush()


class ComponentPeer(slixmpp.ComponentXMPP):
    def __init__(self, jid, secret, host, port):
        super().__init__(jid, secret, host, port)
        self.pending = b""
        self.add_filter("in", self.log_incoming)
        self.add_event_handler("session_start", self.on_start)
        self.add_event_handler("disconnected", self.on_disconnected)

    def log_incoming(self, stanza):
        emit("RECV " + str(stanza))
        return stanza

    def on_start(self, _event):
        self.loop.add_reader(sys.stdin.fileno(), self.on_command)
        emit("READY " + str(self.boundjid))

    def on_command(self):
        data = os.read(sys.stdin.fileno(), 65536)
        self.pending += data
        lines = self.pending.split(b"\n")
        self.pending = lines.pop()
        if not data:
            lines.append(b"QUIT")
        for raw in lines:
            line = raw.decode("utf-8").strip()
            if line == "QUIT":
                self.loop.remove_reader(sys.stdin.fileno())
                self.disconnect()
                return
            if line:
                self.send_raw(line)

    def on_disconnected(self, _event):
        emit("DISCONNECTED")
        self.loop.stop()


def main():
    if len(sys.argv) != 5:
        sys.stderr.write(__doc__)
        return 2
    jid, secret, host, port = sys.argv[1:]
    peer = ComponentPeer(jid, secret, host, int(port))
    peer.connect()
    peer.loop.run_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())
