#!/usr/bin/python3
"""A slixmpp user that speaks the folder-listing query protocol only through
the test: like xmpp_user_peer.py, but queries in "quorvane:iq:fileshare"
sent to it are reported and left for the test to answer, instead of being
refused with an error as slixmpp does with requests nobody handles.

Usage: file_share_peer.py JID PASSWORD HOST PORT
"""

import sys

from slixmpp.xmlstream.handler import Callback
from slixmpp.xmlstream.matcher import MatchXPath

from xmpp_user_peer import UserPeer, run_user_peer


class FileSharePeer(UserPeer):
    def __init__(self, jid, password):
        super().__init__(jid, password)
        self.register_handler(
            Callback("fileshare query",
                     MatchXPath("{%s}iq/{quorvane:iq:fileshare}query" % self.default_ns),
                     self.on_query))

    def on_query(self, _iq):
        # Already reported by the line protocol; the test answers.
        pass


if __name__ == "__main__":
    sys.exit(run_user_peer(FileSharePeer, __doc__))
