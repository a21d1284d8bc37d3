// One session between the local party and one remote party: its state
// machine, its stanzas, the choice of the transport that carries it and the
// named channels the voice and file-sharing layers send through.
#ifndef QUORVANE_NET_P2P_SESSION_H_
#define QUORVANE_NET_P2P_SESSION_H_

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "net/base/message_queue.h"
#include "net/base/sigslot.h"
#include "net/xmpp/qname.h"
#include "net/xmpp/xml_element.h"
#include "net/p2p/session_id.h"
#include "net/p2p/transport.h"

namespace cricket {

class SessionClient;
class SessionDescription;
class SessionManager;
class TransportChannel;
class TransportChannelProxy;

class Session : public talk_base::MessageHandler, public sigslot::has_slots {
 public:
  enum State {
    STATE_INIT = 0,
    STATE_SENTINITIATE = 1,
    STATE_RECEIVEDINITIATE = 2,
    STATE_SENTACCEPT = 3,
    STATE_RECEIVEDACCEPT = 4,
    STATE_SENTREJECT = 7,
    STATE_RECEIVEDREJECT = 8,
    STATE_SENTTERMINATE = 10,
    STATE_RECEIVEDTERMINATE = 11,
    STATE_INPROGRESS = 12,
    STATE_DEINIT = 13,
  };
  enum Error {
    ERROR_NONE = 0,
    // No transport became writable within the connect time-out.
    ERROR_TIME = 1,
    // The peer answered a sent stanza with an error, or not at all.
    ERROR_RESPONSE = 2,
  };

  // Why a session ended, as its terminate names it (an empty child of the
  // session element), for calls and shares alike: the peer words the end
  // from it. This side took the peer for gone: it was away past the grace,
  // or the server could no longer hand it our messages.
  static constexpr char kReasonGone[] = "gone";
  // A bound of this side's ran out while the session waited on the peer
  // (a call that rang unanswered).
  static constexpr char kReasonTimeout[] = "timeout";

  // Redirects a session follows at most.
  static constexpr int kMaxRedirects = 5;
  // What the peer may ask of one session: this many requests a second, and
  // as many at once. Each past that is refused as too many ("wait"), and
  // the session goes on; the peer's last word is always taken, as it ends
  // the asking, and so are its accept and a copy of its opening, which a
  // peer back from a lost stream sends among the copies of all it had in
  // flight and without which the session cannot go on. A call or a share
  // asks a few dozen at its busiest (an info and the candidates of each
  // new stream), and every request costs an answer that the signalling
  // thread of the whole account sends.
  static constexpr int kMaxRequestsPerSecond = 200;
  // A request of ours that the peer refuses "wait" (too many at once) goes
  // again after this pause, doubled at each refusal, and is given up after
  // this many: the peer's allowance comes back within a second, and a peer
  // that still refuses half a minute later is not asked for ever.
  static constexpr int kWaitRetryMs = 1000;
  static constexpr int kMaxWaitRetries = 5;

  Session(SessionManager* session_manager, const std::string& name, const SessionID& id,
          const std::string& session_type, SessionClient* client);
  ~Session() override;

  // State init only. Takes |description|; |extra| elements are copied.
  bool Initiate(const std::string& to, const std::vector<buzz::XmlElement*>* extra,
                SessionDescription* description);
  // State received-initiate only. Takes |description|. Before a transport is
  // chosen the accept waits for it.
  bool Accept(SessionDescription* description);
  bool Reject();
  bool Terminate();
  // Terminate naming why: |reason| becomes an empty child of the terminate
  // message (a peer that knows no reasons ignores it); empty sends none.
  bool TerminateWithReason(const std::string& reason);
  // The same naming several, in order: the one every peer knows first, so
  // that a peer that reads only the first reads the end as it always did;
  // a later one says more to a peer that knows it.
  bool TerminateWithReasons(const std::vector<std::string>& reasons);
  // Takes the elements. The peer acts on an info once: one that repeats,
  // element for element, an info it already took from this session is a
  // copy sent again after a lost stream (whose iq id may be new), answered
  // and not acted on. So an info meant to be acted on anew must differ from
  // every earlier one (a share names each stream afresh and says it is
  // complete once).
  void SendInfoMessage(std::vector<std::unique_ptr<buzz::XmlElement>> elements);

  TransportChannel* CreateChannel(const std::string& name);
  TransportChannel* GetChannel(const std::string& name);
  void DestroyChannel(TransportChannel* channel);

  void OnSignalingReady();
  void OnIncomingMessage(const buzz::XmlElement* stanza);
  bool OnInitiateTransports(const buzz::XmlElement* stanza);
  void OnFailedSend(const buzz::XmlElement* sent, const buzz::XmlElement* error);
  // The same for a sent stanza the peer never answered; |error| is the
  // manager's own stand-in answer. It is the peer's silence only when
  // nothing of the peer's has come since the request was sent: a later
  // message of the session from the peer (its accept, its candidates) or a
  // transport that the peer's checks and data reach and that reaches the
  // peer shows that the peer is there and taking the session, whatever
  // became of its answer.
  void OnUnansweredSend(const buzz::XmlElement* sent, const buzz::XmlElement* error);
  // The peer answered a sent stanza with a result: it has taken it.
  void OnAnsweredSend(const buzz::XmlElement* sent);

  State state() const { return state_; }
  Error error() const { return error_; }
  const SessionID& id() const { return id_; }
  const std::string& name() const { return name_; }
  const std::string& remote_name() const { return remote_name_; }
  bool initiator() const { return initiator_; }
  // A transport of the session has been writable: the peer was reached,
  // so a later time-out is a lost connection, not a failed one.
  bool ever_writable() const { return ever_writable_; }
  // The error (2) is the peer's silence, not its answer or the server's:
  // the peer is online and did not respond.
  bool peer_silent() const { return peer_silent_; }
  // The error (2) is a server's refusal to carry a message of ours (a
  // policy-violation): neither the peer's answer nor its absence.
  bool server_refused() const { return server_refused_; }
  const std::string& session_type() const { return session_type_; }
  SessionClient* client() const { return client_; }
  const SessionDescription* description() const { return description_.get(); }
  const SessionDescription* remote_description() const { return remote_description_.get(); }
  Transport* transport() const { return transport_.get(); }
  SessionManager* session_manager() const { return session_manager_; }
  bool compatibility_mode() const { return compatibility_mode_; }
  int redirect_count() const { return redirect_count_; }

  sigslot::signal2<Session*, State> SignalState;
  sigslot::signal2<Session*, const std::string&> SignalReceivedTerminateReason;
  sigslot::signal2<Session*, Error> SignalError;
  // Copies of the children of a received "info", valid during the emission.
  sigslot::signal2<Session*, const std::vector<buzz::XmlElement*>&> SignalInfoMessage;
  sigslot::signal2<Session*, const std::string&> SignalChannelGone;
  sigslot::signal1<Session*> SignalRequestSignaling;
  // The stanza dies right after the emission.
  sigslot::signal2<Session*, const buzz::XmlElement*> SignalOutgoingMessage;
  sigslot::signal6<Session*, const buzz::XmlElement*, const buzz::QName&, const std::string&,
                   const std::string&, const buzz::XmlElement*>
      SignalErrorMessage;

  void OnMessage(talk_base::Message* msg) override;

 private:
  using Elements = std::vector<std::unique_ptr<buzz::XmlElement>>;

  // The infos a session remembers having taken: far more than a peer ever
  // has waiting to go again at once; and no more than this many bytes of
  // them (a share's info is a few dozen), but always the latest.
  static constexpr size_t kInfosRemembered = 256;
  static constexpr size_t kInfoBytesRemembered = 64 * 1024;

  void SetState(State state);
  void SetError(Error error);
  // Terminated or rejected, by either side: its last word has gone.
  bool Ended() const;
  // The peer has shown itself since this session last sent a request of
  // |type|.
  bool HeardSince(const std::string& type) const;
  void SendSessionMessage(const std::string& type, Elements payload);
  void SendResult(const buzz::XmlElement* stanza);
  bool Refuse(const buzz::XmlElement* stanza, const buzz::QName& condition, const std::string& text);
  bool CheckState(const buzz::XmlElement* stanza, State expected);
  std::unique_ptr<buzz::XmlElement> WriteDescription();
  bool ParseRemoteDescription(const buzz::XmlElement* stanza, const buzz::XmlElement* session);

  void CreateTransports();
  Transport* GetTransport(const std::string& ns);
  Transport* p2p_transport();
  void ChooseTransport(Transport* transport);
  // The "transport-accept" handler body, also run for "candidates".
  bool HandleTransportAccept(const buzz::XmlElement* stanza, const buzz::XmlElement* session);
  void SendSavedAsCandidates();
  // Transport elements as the older dialect's session candidates.
  static Elements AsCandidates(const Elements& transports);
  // The peer's opening came again: answered, and what we said goes again
  // (SayAgain); an opening out of place is refused.
  void AnswerRepeatedInitiate(const buzz::XmlElement* stanza);
  // A copy of a message of the peer's that the session took before (its
  // opening, its accept or transport answer, an info) came: the peer's
  // stream was lost, and with it what we said meanwhile. What we said that
  // it has not answered goes again, each message as it first went, in that
  // order, and each once.
  void SayAgain(const std::string& type);
  // Forgets what the peer can no longer send a copy before.
  void ForgetOldSaid();
  // The peer's accept has been taken: another is a copy.
  bool TookAnswer() const;
  // Whether the children of |info| repeat an info taken before; remembers
  // them when not.
  bool TakenBefore(const buzz::XmlElement* info);
  // Takes one request of the peer's from its allowance; false when none is
  // left.
  bool TakeRequest();
  // Sends |sent| (whose session element is |session|) again after a pause:
  // the peer refused it "wait".
  void AskAgainLater(const buzz::XmlElement* sent, const buzz::XmlElement* session);

  bool OnInitiateMessage(const buzz::XmlElement* stanza, const buzz::XmlElement* session);
  bool OnAcceptMessage(const buzz::XmlElement* stanza, const buzz::XmlElement* session);
  bool OnRedirectMessage(const buzz::XmlElement* stanza, const buzz::XmlElement* session);
  bool OnTransportInfoMessage(const buzz::XmlElement* stanza, const buzz::XmlElement* session);
  bool OnCandidatesMessage(const buzz::XmlElement* stanza, const buzz::XmlElement* session);

  void OnTransportConnecting(Transport* transport);
  void OnTransportWritable(Transport* transport);
  void OnTransportConnectFailed(Transport* transport);
  void OnTransportRequestSignaling(Transport* transport);
  void OnTransportSendMessage(Transport* transport, TransportElements* elements);
  void OnTransportError(Transport* transport, const buzz::XmlElement* stanza,
                        const buzz::QName& condition, const std::string& type,
                        const std::string& text, const buzz::XmlElement* extra);
  void OnTransportChannelGone(Transport* transport, const std::string& name);
  void ArmConnectTimeout(Transport* transport);

  SessionManager* session_manager_;
  std::string name_;
  std::string remote_name_;
  bool initiator_;
  SessionID id_;
  std::string session_type_;
  SessionClient* client_;
  std::unique_ptr<SessionDescription> description_;
  std::unique_ptr<SessionDescription> remote_description_;
  State state_ = STATE_INIT;
  Error error_ = ERROR_NONE;
  bool ever_writable_ = false;
  bool peer_silent_ = false;
  bool server_refused_ = false;
  std::vector<std::unique_ptr<Transport>> potential_transports_;
  std::unique_ptr<Transport> transport_;
  std::map<std::string, TransportChannelProxy*> channels_;
  bool compatibility_mode_ = false;
  Elements saved_transport_messages_;
  // The session's messages that the peer has not answered, each as it
  // went, in order, for a copy of a peer's message to hear again (SayAgain).
  // A peer sends such a copy only within its outbox's bound on waiting, so a
  // message is kept no longer than that: what is kept grows with what is
  // unanswered, never with the session's length.
  struct Said {
    std::unique_ptr<buzz::XmlElement> stanza;
    // Its session element as text, which the peer's answer is matched by.
    std::string text;
    uint32_t at;
    bool again;
  };
  std::deque<Said> said_;
  // Something the session said has gone again: the peer may get it twice.
  bool said_again_ = false;
  // The infos taken, each as the text of its elements; and the same oldest
  // first, with their bytes.
  std::set<std::string> infos_taken_;
  std::deque<std::set<std::string>::const_iterator> infos_order_;
  size_t info_bytes_ = 0;
  // The peer's allowance of requests in thousandths of one, as of a tick;
  // and how many it was refused since it ran out.
  int64_t allowance_ = int64_t{kMaxRequestsPerSecond} * 1000;
  uint32_t allowance_at_ = 0;
  size_t refused_ = 0;
  // Our requests refused "wait", by their session element as text: how
  // many times so far.
  std::map<std::string, int> wait_tries_;
  int redirect_count_ = 0;
  // The order of what the session sent and heard: a count that each request
  // sent and each message received from the peer moves on.
  uint64_t moment_ = 0;
  // The moment of the peer's latest message, and of the latest request of
  // each type sent.
  uint64_t heard_at_ = 0;
  std::map<std::string, uint64_t> sent_at_;
};

}  // namespace cricket

#endif  // QUORVANE_NET_P2P_SESSION_H_
