// Session routing, creation and error answers.
#include "net/p2p/session_manager.h"

#include <algorithm>
#include <utility>

#include "net/base/logging.h"
#include "net/base/random.h"
#include "net/base/time.h"
#include "net/p2p/session.h"
#include "net/p2p/session_client.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/jid.h"

namespace cricket {

namespace {
// Routes session stanzas between the signalling connection and the stored sessions, opens a
// session for a valid incoming initiate, and answers on behalf of sessions that have ended. An
// incoming stanza is first tried against ended sessions, then against the stored session with its
// id and peer, and only then may it open a new one. What a session emits passes back through here,
// where its terminate or reject is copied. When the session is destroyed that copy moves into a
// bounded memory of ended sessions, from which it can be sent again to a peer that missed it.
const char kDescription[] = "description";
const char kInitiate[] = "initiate";

// What a session's own stanza is to it: its opening, its last word (which a
// peer coming back still wants to hear), or another.
OutgoingStanza::Kind KindOf(const buzz::XmlElement* stanza) {
  const buzz::XmlElement* session = stanza->FirstNamed(buzz::QN_SESSION);
  // The iq type matters because an error answer also carries a session element, echoed from the
  // stanza it refuses. Without this test an echoed initiate would count as an opening.
  if (session == nullptr || stanza->GetAttr(buzz::QN_TYPE) != buzz::STR_SET) {
    return OutgoingStanza::Kind::kOther;
  }
  const std::string& type = session->GetAttr(buzz::QN_TYPE);
  if (type == kInitiate) return OutgoingStanza::Kind::kOpening;
  if (type == "terminate" || type == "reject") return OutgoingStanza::Kind::kLastWord;
  return OutgoingStanza::Kind::kOther;
}
}  // namespace

// The constructing thread becomes the signalling thread, so construct the manager on the thread
// meant for that. With a null worker the same thread serves as both.
SessionManager::SessionManager(PortAllocator* allocator, talk_base::Thread* worker)
    : allocator_(allocator),
      signaling_thread_(talk_base::Thread::Current()),
      worker_thread_(worker != nullptr ? worker : talk_base::Thread::Current()) {}

SessionManager::~SessionManager() = default;

// A second client for the same type replaces the first, but only for sessions created later, since
// a session is given its client when it is created. For the same reason a client must outlive its
// sessions even after RemoveClient: DestroySession still calls it.
void SessionManager::AddClient(const std::string& session_type, SessionClient* client) {
  clients_[session_type] = client;
}

void SessionManager::RemoveClient(const std::string& session_type) { clients_.erase(session_type); }

SessionClient* SessionManager::GetClient(const std::string& session_type) {
  auto it = clients_.find(session_type);
  return it == clients_.end() ? nullptr : it->second;
}

// The local name becomes the initiator half of the id, so a random number has to be unique only
// among stored sessions with that initiator.
Session* SessionManager::CreateSession(const std::string& name, const std::string& session_type) {
  SessionID id;
  // A fresh id must not name a stored session of ours.
  do {
    id = SessionID(std::to_string(talk_base::CreateRandomId()), name);
  } while (sessions_.count(id) != 0);
  return CreateSessionInternal(name, id, session_type, false);
}

Session* SessionManager::CreateSessionInternal(const std::string& name, const SessionID& id,
                                               const std::string& session_type,
                                               bool received_initiate) {
  SessionClient* client = GetClient(session_type);
  auto* session = new Session(this, name, id, session_type, client);
  // The session is stored and its signals are connected before anyone is told of it, so a listener
  // or client that makes it send something at once already has a route out, and GetSession finds
  // it. Those callbacks must leave the session alive, as the pointer is returned and used
  // afterwards.
  sessions_[id] = session;
  session->SignalRequestSignaling.connect(this, &SessionManager::OnSessionRequestSignaling);
  session->SignalOutgoingMessage.connect(this, &SessionManager::OnSessionOutgoingMessage);
  session->SignalErrorMessage.connect(this, &SessionManager::OnSessionErrorMessage);
  SignalSessionCreate(session, received_initiate);
  if (client != nullptr) client->OnSessionCreate(session, received_initiate);
  return session;
}

void SessionManager::DestroySession(Session* session) {
  if (session == nullptr) return;
  auto it = sessions_.find(session->id());
  // Only the very object stored under the id is destroyed; another session with an equal id is
  // left alone.
  if (it == sessions_.end() || it->second != session) return;
  SignalSessionDestroy(session);
  if (session->client() != nullptr) session->client()->OnSessionDestroy(session);
  sessions_.erase(it);
  // The id is copied because the last signal goes out after the delete. By then listeners get only
  // the id parts, and GetSession no longer finds the session.
  const SessionID id = session->id();
  RememberEnded(session);
  delete session;
  SignalSessionEnded(id.id_str(), id.initiator());
}

Session* SessionManager::GetSession(const SessionID& id) {
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second;
}

// Meant to be asked before OnIncomingMessage, which itself checks only that a session element is
// present and not that the iq is a "set" or that the attributes exist.
bool SessionManager::IsSessionMessage(const buzz::XmlElement* stanza) {
  if (stanza->Name() != buzz::QN_IQ) return false;
  if (!stanza->HasAttr(buzz::QN_TYPE) || stanza->GetAttr(buzz::QN_TYPE) != buzz::STR_SET) {
    return false;
  }
  const buzz::XmlElement* session = stanza->FirstNamed(buzz::QN_SESSION);
  return session != nullptr && session->HasAttr(buzz::QN_TYPE) && session->HasAttr(buzz::QN_ID) &&
         session->HasAttr(buzz::QN_INITIATOR);
}

Session* SessionManager::FindSessionForStanza(const buzz::XmlElement* stanza, bool incoming) {
  const buzz::XmlElement* element = stanza->FirstNamed(buzz::QN_SESSION);
  if (element == nullptr) return nullptr;
  SessionID id(element->GetAttr(buzz::QN_ID), element->GetAttr(buzz::QN_INITIATOR));
  Session* session = GetSession(id);
  if (session == nullptr) return nullptr;
  // Knowing the id is not enough: the other end of the stanza must be the session's remote party,
  // which is the sender of an incoming stanza and the addressee of one we sent. A mismatch gives
  // null, just like an unknown id.
  const std::string& peer = stanza->GetAttr(incoming ? buzz::QN_FROM : buzz::QN_TO);
  if (buzz::Jid(session->remote_name()) != buzz::Jid(peer)) return nullptr;
  return session;
}

void SessionManager::OnIncomingMessage(const buzz::XmlElement* stanza) {
  // This comes first because a session that has said its last word may still be stored, and a
  // repeated opening would otherwise be routed to it as an ordinary message.
  if (AnswerAfterTheEnd(stanza)) return;
  if (Session* session = FindSessionForStanza(stanza, true)) {
    session->OnIncomingMessage(stanza);
    return;
  }
  const buzz::XmlElement* element = stanza->FirstNamed(buzz::QN_SESSION);
  if (element == nullptr) return;
  if (element->GetAttr(buzz::QN_TYPE) != kInitiate) {
    SendErrorMessage(stanza, buzz::QN_STANZA_BAD_REQUEST, "modify", "unknown session", nullptr);
    return;
  }
  SessionID id(element->GetAttr(buzz::QN_ID), element->GetAttr(buzz::QN_INITIATOR));
  // A second initiate for a stored session never replaces it, whoever sends
  // it.
  if (GetSession(id) != nullptr) {
    // Reached when the id is stored but the sender is not that session's peer, since the peer's
    // own stanza was already routed above.
    SendErrorMessage(stanza, buzz::QN_STANZA_CONFLICT, "cancel", "session already exists",
                     nullptr);
    return;
  }
  // The initiator names the session's other party: only that party may
  // claim it.
  buzz::Jid from(stanza->GetAttr(buzz::QN_FROM));
  if (!from.IsValid() || buzz::Jid(id.initiator()) != from) {
    SendErrorMessage(stanza, buzz::QN_STANZA_BAD_REQUEST, "modify", "initiator is not the sender",
                     nullptr);
    return;
  }
  std::string session_type;
  for (const buzz::XmlElement* child = element->FirstElement(); child != nullptr;
       child = child->NextElement()) {
    // The namespace of a description is the session type. Descriptions without a registered client
    // are skipped, so a peer may offer several and the first one known here decides.
    if (child->Name().LocalPart() == kDescription && GetClient(child->Name().Namespace())) {
      session_type = child->Name().Namespace();
      break;
    }
  }
  if (session_type.empty()) {
    SendErrorMessage(stanza, buzz::QN_STANZA_BAD_REQUEST, "modify",
                     "unknown session description type", nullptr);
    return;
  }
  Session* session =
      CreateSessionInternal(stanza->GetAttr(buzz::QN_TO), id, session_type, true);
  session->OnIncomingMessage(stanza);
  // The same initiate is handed over a second time for its transports, unless the session rejected
  // it or already has a transport. The session is read after it handled the stanza, so its
  // handlers must not destroy it on the spot.
  if (session->state() != Session::STATE_SENTREJECT && session->transport() == nullptr) {
    session->OnInitiateTransports(stanza);
  }
}

// Returns true when the stanza has been answered here and must go no further. It covers a stored
// session that has sent its last word and receives its opening again, and a destroyed session that
// is still remembered.
bool SessionManager::AnswerAfterTheEnd(const buzz::XmlElement* stanza) {
  const buzz::XmlElement* element = stanza->FirstNamed(buzz::QN_SESSION);
  if (element == nullptr) return false;
  const std::string& type = element->GetAttr(buzz::QN_TYPE);
  const SessionID id(element->GetAttr(buzz::QN_ID), element->GetAttr(buzz::QN_INITIATOR));
  const buzz::Jid from(stanza->GetAttr(buzz::QN_FROM));
  // Only the party that opened a session sends its opening.
  if (type == kInitiate && buzz::Jid(id.initiator()) != from) return false;
  const buzz::XmlElement* last_word = nullptr;
  if (Session* session = GetSession(id)) {
    // A session still here answers for itself, but for a copy of its
    // opening once it has said its last word.
    if (type != kInitiate) return false;
    // An entry exists only once this side has sent a terminate or reject. If the peer ended the
    // session, there is none and the session answers for itself.
    auto said = last_words_.find(id);
    if (said == last_words_.end() || buzz::Jid(session->remote_name()) != from) return false;
    last_word = said->second.get();
  } else {
    // Expired entries go before the lookup, so a stanza for one is treated as for an unknown id:
    // an initiate may open a new session, and anything else is refused.
    ForgetLongEnded();
    auto order = ended_by_id_.find(id);
    if (order == ended_by_id_.end()) return false;
    EndedSession* ended = &ended_.at(order->second);
    if (buzz::Jid(ended->remote_name) != from) return false;
    // A last word gets a plain result and never our own last word in return, since two sides that
    // both did that could go on answering each other.
    if (type == "terminate" || type == "reject") {
      // The peer's last word, crossing ours or after its own: the session
      // has ended on both sides.
      talk_base::Trace(talk_base::TraceLevel::kInfo, "session " + id.id_str() + " with " +
                                                         from.ToString() + ": its " + type +
                                                         " came after its end; taken");
      SendResult(stanza, id);
      return true;
    }
    if (ended->last_word == nullptr) {
      // The peer ended it itself: nothing of ours to say, and no new
      // session either.
      SendErrorMessage(stanza, buzz::QN_STANZA_NOT_ALLOWED, "modify",
                       "message not allowed in current state", nullptr);
      return true;
    }
    // The pause is measured from the last time our last word really went out, not from the latest
    // copy received. Of a burst of three stanzas inside kLastWordAgainMs, the first brings the
    // last word and the other two only results; a peer that keeps asking still hears it again once
    // the pause is over.
    const uint32_t now = talk_base::Time();
    if (ended->said_again_at &&
        talk_base::TimeDiff(now, *ended->said_again_at) < kLastWordAgainMs) {
      // Its last word has just gone again: the rest of a burst is taken.
      SendResult(stanza, id);
      return true;
    }
    ended->said_again_at = now;
    last_word = ended->last_word.get();
  }
  const std::string came = type == kInitiate ? "opening came again" : type + " came";
  talk_base::Trace(talk_base::TraceLevel::kInfo, "session " + id.id_str() + " with " +
                                                     from.ToString() + ": its " + came +
                                                     " after its end; its last word goes again");
  SendResult(stanza, id);
  // The copy keeps the iq id the last word first went with, and the remembered stanza stays in
  // place for a later repeat.
  const buzz::XmlElement again(*last_word);
  SignalOutgoingMessage(
      &again, OutgoingStanza{OutgoingStanza::Kind::kLastWord, id.id_str(), id.initiator()});
  return true;
}

void SessionManager::SendResult(const buzz::XmlElement* stanza, const SessionID& id) {
  buzz::XmlElement result(buzz::QN_IQ);
  result.AddAttr(buzz::QN_TO, stanza->GetAttr(buzz::QN_FROM));
  result.AddAttr(buzz::QN_ID, stanza->GetAttr(buzz::QN_ID));
  result.AddAttr(buzz::QN_TYPE, buzz::STR_RESULT);
  SignalOutgoingMessage(&result,
                        OutgoingStanza{OutgoingStanza::Kind::kOther, id.id_str(), id.initiator()});
}

void SessionManager::RememberEnded(Session* session) {
  std::unique_ptr<buzz::XmlElement> last_word;
  // The last word is taken out before the check for a remote name, so last_words_ keeps no entry
  // for a destroyed session.
  if (auto said = last_words_.find(session->id()); said != last_words_.end()) {
    last_word = std::move(said->second);
    last_words_.erase(said);
  }
  // Without a remote name there is no peer whose stanzas could be matched to this session later.
  if (session->remote_name().empty()) return;
  ForgetLongEnded();
  // An id can end more than once, and ended_by_id_ holds one order per id, so the earlier entry is
  // removed from all the indexes first.
  if (auto again = ended_by_id_.find(session->id()); again != ended_by_id_.end()) {
    ForgetEnded(again->second);
  }
  // The bare JID is the key, so all resources of one account share a single bound.
  const std::string peer = buzz::Jid(session->remote_name()).ToBare().ToString();
  if (auto own = ended_by_peer_.find(peer);
      own != ended_by_peer_.end() && own->second.size() >= kMaxEndedRememberedPerPeer) {
    ForgetEnded(own->second.front());
  }
  if (ended_.size() >= kMaxEndedRemembered) {
    // Of those who hold the most, the one whose oldest ended first.
    const std::deque<uint64_t>* most = nullptr;
    // Evicting from the largest holder keeps one busy peer from pushing out the entries of the
    // others. If A holds orders 4, 7, 9, B holds 2, 8, 10 and C holds 1, then A and B tie at three
    // and B's front is older, so 2 goes and C's 1 stays although it is the oldest of all.
    for (const auto& [name, orders] : ended_by_peer_) {
      if (most == nullptr || orders.size() > most->size() ||
          (orders.size() == most->size() && orders.front() < most->front())) {
        most = &orders;
      }
    }
    ForgetEnded(most->front());
  }
  // Orders only grow, so the first entry of ended_ and the front of each peer's queue are the
  // oldest. The eviction above and ForgetLongEnded both rely on this.
  const uint64_t order = next_ended_++;
  ended_by_peer_[peer].push_back(order);
  ended_by_id_[session->id()] = order;
  ended_.emplace(order, EndedSession{session->id(), session->remote_name(), peer, talk_base::Time(),
                                     std::move(last_word), std::nullopt});
}

void SessionManager::ForgetLongEnded() {
  const uint32_t now = talk_base::Time();
  // Entries lie in the order they ended, so the walk can stop at the first one still young enough.
  // No timer runs this; it happens when a session ends or a stanza is looked up among the ended.
  while (!ended_.empty() &&
         talk_base::TimeDiff(now, ended_.begin()->second.ended_at) >= kEndedRememberedMs) {
    ForgetEnded(ended_.begin()->first);
  }
}

// Each remembered session sits in ended_, ended_by_id_ and ended_by_peer_, and they must change
// together. The ended_ entry goes last because it supplies the keys for the other two.
void SessionManager::ForgetEnded(uint64_t order) {
  auto it = ended_.find(order);
  if (it == ended_.end()) return;
  ended_by_id_.erase(it->second.id);
  auto own = ended_by_peer_.find(it->second.peer);
  std::deque<uint64_t>& orders = own->second;
  orders.erase(std::find(orders.begin(), orders.end(), order));
  // Empty queues are dropped, so RememberEnded can call front() on whichever queue it finds.
  if (orders.empty()) ended_by_peer_.erase(own);
  ended_.erase(it);
}

void SessionManager::OnFailedSend(const buzz::XmlElement* sent, const buzz::XmlElement* error) {
  Session* session = FindSessionForStanza(sent, false);
  if (session == nullptr) return;
  if (error == nullptr) {
    const std::unique_ptr<buzz::XmlElement> made = CreateErrorMessage(
        sent, buzz::QN_STANZA_ITEM_NOT_FOUND, "cancel", "Recipient did not respond", nullptr);
    session->OnUnansweredSend(sent, made.get());
    return;
  }
  session->OnFailedSend(sent, error);
}

void SessionManager::OnAnsweredSend(const buzz::XmlElement* sent) {
  if (Session* session = FindSessionForStanza(sent, false)) session->OnAnsweredSend(sent);
}

void SessionManager::OnSignalingReady() {
  // A session may end while being told; walk a copy of the keys.
  std::vector<SessionID> ids;
  for (const auto& [id, session] : sessions_) ids.push_back(id);
  for (const SessionID& id : ids) {
    // Each key is looked up afresh, so a session destroyed by an earlier one's handler is skipped.
    // One created during the walk is not visited.
    if (Session* session = GetSession(id)) session->OnSignalingReady();
  }
}

// Builds the answer without sending it: addressed to the stanza's sender under the same iq id,
// with the refused children echoed ahead of the error element. The stanza and extra are copied, so
// the caller keeps both.
std::unique_ptr<buzz::XmlElement> SessionManager::CreateErrorMessage(
    const buzz::XmlElement* stanza, const buzz::QName& condition, const std::string& type,
    const std::string& text, const buzz::XmlElement* extra) {
  auto iq = std::make_unique<buzz::XmlElement>(buzz::QN_IQ);
  iq->AddAttr(buzz::QN_TO, stanza->GetAttr(buzz::QN_FROM));
  iq->AddAttr(buzz::QN_ID, stanza->GetAttr(buzz::QN_ID));
  iq->AddAttr(buzz::QN_TYPE, buzz::STR_ERROR);
  for (const buzz::XmlElement* child = stanza->FirstElement(); child != nullptr;
       child = child->NextElement()) {
    iq->AddElement(new buzz::XmlElement(*child));
  }
  auto* error = new buzz::XmlElement(buzz::QN_ERROR);
  error->AddAttr(buzz::QN_TYPE, type);
  iq->AddElement(error);
  // A condition from outside the standard stanza namespace is preceded by undefined-condition, so
  // a peer that knows only the standard conditions still finds one it can read.
  if (condition.Namespace() != buzz::NS_STANZA) {
    error->AddElement(new buzz::XmlElement(buzz::QN_STANZA_UNDEFINED_CONDITION, true));
  }
  error->AddElement(new buzz::XmlElement(condition, true));
  if (extra != nullptr) error->AddElement(new buzz::XmlElement(*extra));
  if (!text.empty()) {
    auto* text_element = new buzz::XmlElement(buzz::QN_STANZA_TEXT, true);
    text_element->AddAttr(buzz::QN_XML_LANG, "en");
    text_element->SetBodyText(text);
    error->AddElement(text_element);
  }
  return iq;
}

void SessionManager::SendErrorMessage(const buzz::XmlElement* stanza,
                                      const buzz::QName& condition, const std::string& type,
                                      const std::string& text, const buzz::XmlElement* extra) {
  talk_base::Trace(talk_base::TraceLevel::kInfo,
                   "session stanza " + stanza->GetAttr(buzz::QN_ID) + " from " +
                       stanza->GetAttr(buzz::QN_FROM) + " refused: " + condition.LocalPart() +
                       ", " + text);
  std::unique_ptr<buzz::XmlElement> answer = CreateErrorMessage(stanza, condition, type, text, extra);
  // The answer is destroyed on return, so a receiver that needs it longer must copy it. Unlike a
  // result, it is not labelled with a session id.
  SignalOutgoingMessage(answer.get(), OutgoingStanza{});
}

void SessionManager::OnSessionRequestSignaling(Session*) { SignalRequestSignaling(); }

void SessionManager::OnSessionOutgoingMessage(Session* session, const buzz::XmlElement* stanza) {
  const OutgoingStanza::Kind kind = KindOf(stanza);
  if (kind == OutgoingStanza::Kind::kLastWord) {
    // Copied because the session's stanza dies right after the emission, and stored before it is
    // passed on. A later last word of the same session replaces the earlier one.
    last_words_[session->id()] = std::make_unique<buzz::XmlElement>(*stanza);
  }
  SignalOutgoingMessage(stanza,
                        OutgoingStanza{kind, session->id().id_str(), session->id().initiator()});
}

void SessionManager::OnSessionErrorMessage(Session*, const buzz::XmlElement* stanza,
                                           const buzz::QName& condition, const std::string& type,
                                           const std::string& text,
                                           const buzz::XmlElement* extra) {
  SendErrorMessage(stanza, condition, type, text, extra);
}

}  // namespace cricket
