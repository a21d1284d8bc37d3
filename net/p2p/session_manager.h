// Owns every session of one signed-in account: routes session stanzas
// between the XMPP client and the sessions, keeps one client per description
// namespace, and answers bad session stanzas with their error answers.
#ifndef QUORVANE_NET_P2P_SESSION_MANAGER_H_
#define QUORVANE_NET_P2P_SESSION_MANAGER_H_

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "net/base/sigslot.h"
#include "net/base/thread.h"
#include "net/p2p/session_id.h"
#include "net/xmpp/qname.h"
#include "net/xmpp/session_manager_base.h"
#include "net/xmpp/session_outbox.h"
#include "net/xmpp/xml_element.h"

namespace cricket {

class PortAllocator;
class Session;
class SessionClient;
class TransportChannelFactory;

class SessionManager : public SessionManagerBase, public sigslot::has_slots {
 public:
  static constexpr int kSessionTimeoutSeconds = 50;
  // A session is remembered for a while after it ends, whoever opened it,
  // with our last word: whatever the peer sends for it after its end (a
  // copy of its opening sent again after its stream dropped, or what it
  // said while away past its grace and sends on its return) hears that
  // word again at once and starts nothing new, and the peer's own last
  // word is taken. A peer sends such a message at most as long after the
  // end as its outbox keeps a stanza waiting; twice that leaves room for a
  // slow send.
  // Bounded for each peer (its account, whatever the resource) and in all:
  // a peer past its own bound forgets its own oldest, and past the bound in
  // all the oldest of whoever holds the most goes, so that a peer opening
  // and ending session after session never pushes out a buddy's few.
  static constexpr size_t kMaxEndedRememberedPerPeer = 16;
  static constexpr size_t kMaxEndedRemembered = 256;
  static constexpr int32_t kEndedRememberedMs = 2 * SessionOutbox::kMaxWaitMs;
  // A late message for an ended session hears its last word again at most
  // this often: the rest of a burst is answered, not repeated to.
  static constexpr int32_t kLastWordAgainMs = SessionOutbox::kRetryMs;

  // The calling thread becomes the signalling thread; without a worker it
  // is the worker thread too.
  SessionManager(PortAllocator* allocator, talk_base::Thread* worker = nullptr);
  // Deletes nothing: the clients end their sessions first.
  ~SessionManager() override;

  void AddClient(const std::string& session_type, SessionClient* client);
  void RemoveClient(const std::string& session_type);
  SessionClient* GetClient(const std::string& session_type);

  // An outgoing session from |name| (the local full JID); a client must be
  // registered for |session_type|.
  Session* CreateSession(const std::string& name, const std::string& session_type);
  void DestroySession(Session* session);
  Session* GetSession(const SessionID& id);
  size_t session_count() const { return sessions_.size(); }

  bool IsSessionMessage(const buzz::XmlElement* stanza) override;
  void OnIncomingMessage(const buzz::XmlElement* stanza) override;
  void OnFailedSend(const buzz::XmlElement* sent, const buzz::XmlElement* error) override;
  void OnAnsweredSend(const buzz::XmlElement* sent) override;
  void OnSignalingReady() override;

  // The error answer to |stanza|.
  static std::unique_ptr<buzz::XmlElement> CreateErrorMessage(const buzz::XmlElement* stanza,
                                                              const buzz::QName& condition,
                                                              const std::string& type,
                                                              const std::string& text,
                                                              const buzz::XmlElement* extra);

  PortAllocator* port_allocator() const { return allocator_; }
  talk_base::Thread* signaling_thread() const { return signaling_thread_; }
  talk_base::Thread* worker_thread() const { return worker_thread_; }
  int session_timeout() const { return session_timeout_; }
  void set_session_timeout(int seconds) { session_timeout_ = seconds; }
  // Makes the channels of the P2P transports, not owned; none: the transports
  // make peer-to-peer channels themselves.
  TransportChannelFactory* channel_factory() const { return channel_factory_; }
  void set_channel_factory(TransportChannelFactory* factory) { channel_factory_ = factory; }

  sigslot::signal2<Session*, bool> SignalSessionCreate;
  sigslot::signal1<Session*> SignalSessionDestroy;

 private:
  Session* CreateSessionInternal(const std::string& name, const SessionID& id,
                                 const std::string& session_type, bool received_initiate);
  Session* FindSessionForStanza(const buzz::XmlElement* stanza, bool incoming);
  // A message of the peer's for a session that has said its last word: a
  // copy of the peer's opening of one still here, or any message for one
  // remembered. Answered for the session, and our last word goes again;
  // the peer's own last word only wants its answer. True when it was such
  // a message.
  bool AnswerAfterTheEnd(const buzz::XmlElement* stanza);
  // Answers |stanza| with a result, for session |id|.
  void SendResult(const buzz::XmlElement* stanza, const SessionID& id);
  void RememberEnded(Session* session);
  void ForgetLongEnded();
  // Forgets the ended session remembered as |order|.
  void ForgetEnded(uint64_t order);
  void SendErrorMessage(const buzz::XmlElement* stanza, const buzz::QName& condition,
                        const std::string& type, const std::string& text,
                        const buzz::XmlElement* extra);

  void OnSessionRequestSignaling(Session* session);
  void OnSessionOutgoingMessage(Session* session, const buzz::XmlElement* stanza);
  void OnSessionErrorMessage(Session* session, const buzz::XmlElement* stanza,
                             const buzz::QName& condition, const std::string& type,
                             const std::string& text, const buzz::XmlElement* extra);

  PortAllocator* allocator_;
  talk_base::Thread* signaling_thread_;
  talk_base::Thread* worker_thread_;
  int session_timeout_ = kSessionTimeoutSeconds;
  TransportChannelFactory* channel_factory_ = nullptr;
  std::map<SessionID, Session*> sessions_;
  std::map<std::string, SessionClient*> clients_;
  // The last word (reject or terminate) of each session, from when it is
  // said.
  std::map<SessionID, std::unique_ptr<buzz::XmlElement>> last_words_;
  struct EndedSession {
    SessionID id;
    std::string remote_name;
    // Its peer's bare JID.
    std::string peer;
    uint32_t ended_at;
    // Null when the peer ended it.
    std::unique_ptr<buzz::XmlElement> last_word;
    // When the last word last went again for a late message; a peer's
    // burst of them hears it once in each kLastWordAgainMs.
    std::optional<uint32_t> said_again_at;
  };
  // By the order they ended in; the same by id, and each peer's, oldest
  // first.
  std::map<uint64_t, EndedSession> ended_;
  std::map<SessionID, uint64_t> ended_by_id_;
  std::map<std::string, std::deque<uint64_t>> ended_by_peer_;
  uint64_t next_ended_ = 0;
};

}  // namespace cricket

#endif  // QUORVANE_NET_P2P_SESSION_MANAGER_H_
