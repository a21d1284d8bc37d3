#!/usr/bin/python3
"""A second XMPP user for the integration tests, on slixmpp.

Usage: xmpp_user_peer.py JID PASSWORD HOST PORT

Logs in (STARTTLS when the server offers it), sends no presence of its own
and then works line by line:
- every line read on standard input is one stanza of raw XML, sent as it
  stands (the test writes forged and ordinary stanzas alike); the line QUIT
  ends the session;
- every stanza received is written to standard output as one line
  "RECV <xml>", in arrival order; "READY <full jid>" comes first, once the
  session has started.
Subscription requests are neither accepted nor answered on their own: the
test answers them with stanzas of its choosing.
"""

import os
import sys

import slixmpp


def emit(line):
    sys.stdout.write(line.replace("\n", " ") + "\n")
    sys.stdout.flush()


class UserPeer(slixmpp.ClientXMPP):
    def __init__(self, jid, password):
        super().__init__(jid, password)
        self.pending = b""
        self.roster.auto_authorize = None
        self.roster.auto_subscribe = False
        self.add_filter("in", self.log_incoming)
        self.add_event_handler("session_start", self.on_start)
        self.add_event_handler("disconnected", self.on_disconnected)
        self.add_event_handler("failed_auth", self.on_failed_auth)

    def log_incoming(self, stanza):
        emit("RECV " + str(stanza))
        return stanza

    async def on_start(self, _event):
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

    def on_failed_auth(self, _event):
        emit("FAILED authentication")
        self.disconnect()

    def on_disconnected(self, _event):
        emit("DISCONNECTED")
        self.loop.stop()


def main():
    if len(sys.argv) != 5:
        sys.stderr.write(__doc__)
        return 2
    jid, password, host, port = sys.argv[1:]
    peer = UserPeer(jid, password)
    peer["feature_mechanisms"].unencrypted_plain = True
    peer.enable_plaintext = True
    peer.connect((host, int(port)), force_starttls=False)
    peer.loop.run_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())
