"""The line protocol every scripted slixmpp peer of the tests speaks.

Every line read on standard input is one stanza of raw XML, sent as it
stands; the line QUIT (or the end of input) ends the session. Every stanza
received is written to standard output as one line "RECV <xml>", in
arrival order; "READY <jid>" comes first, once the session has started, and
"DISCONNECTED" last.
"""

import os
import sys


def emit(line):
    sys.stdout.write(line.replace("\n", " ") + "\n")
    sys.stdout.flush()


class StanzaLinePeer:
    """Mixed into a slixmpp client or component before it."""

    def start_line_protocol(self):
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
        # Raw reads: a buffered reader would keep lines the loop never hears of.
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
