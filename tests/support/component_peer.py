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

import sys

import slixmpp

from given_address import ConnectsToGivenAddress
from stanza_line_peer import StanzaLinePeer


class ComponentPeer(ConnectsToGivenAddress, StanzaLinePeer, slixmpp.ComponentXMPP):
    def __init__(self, jid, secret, host, port):
        super().__init__(jid, secret, host, port)
        self.given_address(host, port)
        self.start_line_protocol()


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
