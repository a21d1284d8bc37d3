// Two users of a Prosody made each other's buddies before a test signs
// them in: each in the other's roster, each seeing the other.
#ifndef QUORVANE_TESTS_SUPPORT_MUTUAL_ROSTER_H_
#define QUORVANE_TESTS_SUPPORT_MUTUAL_ROSTER_H_

#include <gtest/gtest.h>

#include <string>

#include "tests/support/script_peer.h"

namespace testing_support {

namespace mutual_roster_internal {

// A slixmpp user signed in as |jid|, interested in its roster (so the
// server hands it roster pushes and subscription stanzas) and available.
inline void StartPeer(ScriptPeer* peer, const std::string& jid, const std::string& password,
                      const std::string& host, int port) {
  ASSERT_TRUE(peer->Start("xmpp_user_peer.py", {jid, password, host, std::to_string(port)}));
  ASSERT_TRUE(peer->WaitForLine("^READY ")) << peer->Transcript();
  peer->Send("<iq type='get' id='roster-1'><query xmlns='jabber:iq:roster'/></iq>");
  peer->Send("<presence/>");
}

inline void Subscribe(ScriptPeer* from, const std::string& from_user, ScriptPeer* to,
                      const std::string& to_user) {
  from->Send("<iq type='set' id='add-" + to_user + "'><query xmlns='jabber:iq:roster'><item jid='" +
             to_user + "@localhost'/></query></iq>");
  from->Send("<presence to='" + to_user + "@localhost' type='subscribe'/>");
  ASSERT_TRUE(to->WaitForLine("RECV <presence(?=[^>]*from=\"" + from_user +
                              "@localhost)[^>]*type=\"subscribe\""))
      << to->Transcript();
  to->Send("<presence to='" + from_user + "@localhost' type='subscribed'/>");
}

}  // namespace mutual_roster_internal

// Users |a| and |b| of the server at |host|:|port| (both with |password|)
// in each other's roster, each seeing the other; done through a resource
// "setup" of each, signed out again on return.
inline void BuildMutualRoster(const std::string& host, int port, const std::string& password,
                              const std::string& a, const std::string& b) {
  using mutual_roster_internal::StartPeer;
  using mutual_roster_internal::Subscribe;
  ScriptPeer peer_a, peer_b;
  ASSERT_NO_FATAL_FAILURE(StartPeer(&peer_a, a + "@localhost/setup", password, host, port));
  ASSERT_NO_FATAL_FAILURE(StartPeer(&peer_b, b + "@localhost/setup", password, host, port));
  ASSERT_NO_FATAL_FAILURE(Subscribe(&peer_a, a, &peer_b, b));
  ASSERT_NO_FATAL_FAILURE(Subscribe(&peer_b, b, &peer_a, a));
  ASSERT_TRUE(peer_a.WaitForLine("RECV <iq.*<item (?=[^>]*jid=\"" + b +
                                 "@localhost\")(?=[^>]*subscription=\"both\")"))
      << peer_a.Transcript();
  ASSERT_TRUE(peer_b.WaitForLine("RECV <iq.*<item (?=[^>]*jid=\"" + a +
                                 "@localhost\")(?=[^>]*subscription=\"both\")"))
      << peer_b.Transcript();
}

}  // namespace testing_support

#endif  // QUORVANE_TESTS_SUPPORT_MUTUAL_ROSTER_H_
