#!/usr/bin/python3
"""A second XMPP user that speaks session signalling only by hand.

Usage: session_stanza_peer.py JID PASSWORD HOST PORT

Works like xmpp_user_peer.py (one raw stanza per input line, every received
stanza reported as "RECV <xml>"), except that session stanzas sent to it are
neither answered nor refused on their own: the test writes every answer,
result or error, itself.
"""

import sys

from slixmpp.xmlstream.handler import Callback
from slixmpp.xmlstream.matcher import MatchXPath

from xmpp_user_peer import UserPeer, run_user_peer

SESSION_IQ = "{jabber:client}iq/{http://www.google.com/session}session"


class SessionStanzaPeer(UserPeer):
    def __init__(self, jid, password):
        super().__init__(jid, password)
        # A claimed stanza draws no automatic error answer.
        self.register_handler(Callback("session stanzas", MatchXPath(SESSION_IQ),
                                       lambda _stanza: None))


def main():
    return run_user_peer(SessionStanzaPeer, __doc__)


if __name__ == "__main__":
    sys.exit(main())
