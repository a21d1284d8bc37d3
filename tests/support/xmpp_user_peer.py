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

import sys

import slixmpp

from given_address import ConnectsToGivenAddress
from stanza_line_peer import StanzaLinePeer, emit


class UserPeer(ConnectsToGivenAddress, StanzaLinePeer, slixmpp.ClientXMPP):
    def __init__(self, jid, password):
        super().__init__(jid, password)
        self.roster.auto_authorize = None
        self.roster.auto_subscribe = False
        self.start_line_protocol()
        self.add_event_handler("failed_auth", self.on_failed_auth)

    def on_failed_auth(self, _event):
        emit("FAILED authentication")
        self.disconnect()


def run_user_peer(peer_class, usage):
    """Signs |peer_class| in with the JID, password, host and port of the
    command line and serves it until the test ends the process."""
    if len(sys.argv) != 5:
        sys.stderr.write(usage)
        return 2
    jid, password, host, port = sys.argv[1:]
    peer = peer_class(jid, password)
    peer["feature_mechanisms"].unencrypted_plain = True
    peer.enable_plaintext = True
    peer.given_address(host, int(port))
    peer.connect((host, int(port)), force_starttls=False)
    peer.loop.run_forever()
    return 0


def main():
    return run_user_peer(UserPeer, __doc__)


if __name__ == "__main__":
    sys.exit(main())
