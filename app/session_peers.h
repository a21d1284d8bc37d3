// Which of the account's sessions, its calls and its shares alike, a
// contact's presence concerns, and when the peer's going ends them. The one
// rule:
//
//   A presence concerns the sessions whose peer is its full JID, and only
//   those. A full JID seen unavailable has kGraceMs to be seen available
//   again; back in time, it only signed in again, and nothing ends. Not
//   back, the peer is gone: each client ends those of its sessions with it
//   that nothing else of the peer still carries.
//
// A presence of a bare JID therefore concerns no session: a server answers
// our probe with one for a contact who has no resource signed in (it
// restarted and we are back first), which says nothing of a peer who was
// signed in and is on his way back. His own unavailable presence would
// have come from his full JID. A session with such a peer waits within its
// stanzas' bounds, as it waits for any peer the server cannot reach.
// The session outbox giving its stanzas for a peer up is that peer gone at
// once: that wait was longer than any grace.
//
// What was on its way to the peer when his connection dropped may have gone
// down with it: the session stanzas to him that have no answer yet go
// again at once, and wait for him as for any peer the server cannot reach.
//
// What "nothing else still carries" means is each client's: a call that
// rings or connects has nothing else, one under way has its media and its
// link; a share being asked has nothing else, one under way has its link.
//
// Lives on the account's XMPP thread, which its grace timers run on.
#ifndef QUORVANE_APP_SESSION_PEERS_H_
#define QUORVANE_APP_SESSION_PEERS_H_

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "net/base/message_queue.h"
#include "net/xmpp/jid.h"

namespace talk_base {
class Thread;
}  // namespace talk_base

class SessionPeers : public talk_base::MessageHandler {
 public:
  // Long enough for a peer whose connection dropped to sign in again (a
  // second's wait and a sign-in), short enough that a buddy who is really
  // gone stops a ringing phone within a few seconds.
  static constexpr int kGraceMs = 5000;

  // What the account's sessions are told, on this thread. |gone| gets full
  // JIDs, in order with the presences that named them; |back|, a full JID
  // seen available again (a session that waits on its link for a peer
  // gone stops waiting, and what waits for the peer to be there, such as
  // the last word of a session that ended in its absence, goes now);
  // |stream_lost|, a full JID seen unavailable, at once (what is on its way
  // to it goes again).
  struct Sessions {
    std::function<void(const std::vector<buzz::Jid>&)> gone;
    std::function<void(const buzz::Jid&)> back;
    std::function<void(const buzz::Jid&)> stream_lost;
  };

  // Timers run on the current thread. |grace_ms| is kGraceMs but in tests
  // of the rule itself.
  explicit SessionPeers(Sessions sessions, int grace_ms = kGraceMs);
  ~SessionPeers() override;
  SessionPeers(const SessionPeers&) = delete;
  SessionPeers& operator=(const SessionPeers&) = delete;

  // A contact's presence: |jid| as it came, and whether it says available.
  void OnPresence(const buzz::Jid& jid, bool available);
  // The session outbox gave its stanzas for |peers| (full JIDs) up while
  // our own connection stayed open.
  void OnStanzasGivenUp(const std::vector<buzz::Jid>& peers);

  // Full JIDs seen unavailable whose grace runs.
  size_t leaving_count() const { return leaving_.size(); }

  void OnMessage(talk_base::Message* msg) override;

 private:
  Sessions sessions_;
  const int grace_ms_;
  talk_base::Thread* thread_;
  // Each full JID seen unavailable and not back, and when its grace ends.
  std::map<buzz::Jid, uint32_t> leaving_;
};

#endif  // QUORVANE_APP_SESSION_PEERS_H_
