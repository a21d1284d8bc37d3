// A session manager on the test thread with a worker thread, the test
// session client and stand-in channels; every stanza it emits is kept, and
// incoming session stanzas are written as text.
#ifndef QUORVANE_TESTS_NET_P2P_SESSION_FIXTURE_H_
#define QUORVANE_TESTS_NET_P2P_SESSION_FIXTURE_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/base/thread.h"
#include "net/xmpp/constants.h"
#include "net/p2p/session.h"
#include "net/p2p/session_manager.h"
#include "platform/tick.h"
#include "tests/support/jingle_stand_ins.h"
#include "tests/support/pump.h"
#include "tests/support/stanza_text.h"

namespace p2p_test {

inline const char kLocal[] = "alice@localhost/test";
inline const char kRemote[] = "bob@localhost/peer";
// A documentation address (192.0.2.10): candidates on it pass every check,
// and the stand-in channels of these tests send nothing to it.
inline const uint32_t kPublicIp = 0xC000020A;

class Outbox : public sigslot::has_slots {
 public:
  void OnMessage(const buzz::XmlElement* stanza, const cricket::OutgoingStanza& what) {
    stanzas.push_back(std::make_unique<buzz::XmlElement>(*stanza));
    whats.push_back(what);
  }
  // The "type" of the session element of each sent "set", or "result" /
  // "error:<text>" for answers.
  std::vector<std::string> Summary() const {
    std::vector<std::string> out;
    for (const auto& stanza : stanzas) out.push_back(Describe(*stanza));
    return out;
  }
  static std::string Describe(const buzz::XmlElement& stanza) {
    const std::string& type = stanza.GetAttr(buzz::QN_TYPE);
    if (type == buzz::STR_SET) {
      const buzz::XmlElement* session = stanza.FirstNamed(buzz::QN_SESSION);
      return session ? session->GetAttr(buzz::QN_TYPE) : "set?";
    }
    if (type == buzz::STR_ERROR) {
      const buzz::XmlElement* error = stanza.FirstNamed(buzz::QN_ERROR);
      const buzz::XmlElement* text = error ? error->FirstNamed(buzz::QN_STANZA_TEXT) : nullptr;
      return "error:" + (text ? text->BodyText() : std::string());
    }
    return type;
  }
  void Clear() {
    stanzas.clear();
    whats.clear();
  }
  std::vector<std::unique_ptr<buzz::XmlElement>> stanzas;
  // What each stanza is to its session, as the manager handed it.
  std::vector<cricket::OutgoingStanza> whats;
};

class SessionFixture : public ::testing::Test {
 protected:
  SessionFixture() : factory_(kPublicIp, false) {}

  // Table tests call SetUp and TearDown once per row for a fresh set.
  void SetUp() override {
    TearDown();
    worker_ = std::make_unique<talk_base::Thread>();
    worker_->Start();
    manager_ = std::make_unique<cricket::SessionManager>(&allocator_, worker_.get());
    manager_->set_channel_factory(&factory_);
    manager_->SignalOutgoingMessage.connect(&outbox_, &Outbox::OnMessage);
    manager_->SignalRequestSignaling.connect(manager_.get(),
                                             &cricket::SessionManager::OnSignalingReady);
    client_ = std::make_unique<testing_support::TestSessionClient>(manager_.get());
  }

  void TearDown() override {
    if (!manager_) return;
    for (auto* client : {client_.get(), share_client_.get()}) {
      if (client == nullptr) continue;
      while (!client->sessions.empty()) manager_->DestroySession(client->sessions.front());
    }
    share_client_.reset();
    client_.reset();
    manager_.reset();
    worker_->Stop();
    worker_.reset();
    platform::SetTickOffsetForTesting(0);
  }

  // Runs the test thread's messages (the worker runs by itself) until
  // |done|; a generous bound.
  bool RunUntil(const std::function<bool()>& done, int timeout_ms = 10000) {
    return testing_support::PumpUntil(talk_base::Thread::Current(), done, timeout_ms);
  }
  // Lets queued follow-ups of both threads run: a round trip through the
  // worker, then the test thread's own queue.
  void Settle() {
    for (int i = 0; i < 3; ++i) {
      struct Nop : talk_base::MessageHandler {
        void OnMessage(talk_base::Message*) override {}
      } nop;
      worker_->Send(&nop);
      talk_base::Thread::Current()->ProcessMessages(20);
    }
  }

  // A session stanza from |from| for the session (|sid|, |initiator|).
  static std::string SessionText(const std::string& type, const std::string& payload,
                                 const std::string& sid, const std::string& initiator,
                                 const std::string& from = kRemote,
                                 const std::string& iq_id = "in-1") {
    return "<iq type='set' id='" + iq_id + "' from='" + from + "' to='" + std::string(kLocal) +
           "'><session xmlns='http://www.google.com/session' type='" + type + "' id='" + sid +
           "' initiator='" + initiator + "'>" + payload + "</session></iq>";
  }
  static std::string Description(const std::string& text = "offer",
                                 const std::string& ns = testing_support::kTestSessionNs) {
    return "<description xmlns='" + ns + "' text='" + text + "'/>";
  }
  static std::string P2PTransport(const std::string& inner = "") {
    return "<transport xmlns='http://www.google.com/transport/p2p'>" + inner + "</transport>";
  }
  static std::string CandidateXml(const std::string& attrs) {
    return "<candidate " + attrs + "/>";
  }
  static std::string GoodCandidateAttrs(const std::string& address = "192.0.2.20",
                                        const std::string& port = "5000",
                                        const std::string& name = "rtp") {
    return "name='" + name + "' address='" + address + "' port='" + port +
           "' preference='1' username='abcd' protocol='udp' generation='0' password='pw'";
  }

  void Deliver(const std::string& text) {
    std::unique_ptr<buzz::XmlElement> stanza = testing_support::ParseStanza(text);
    ASSERT_TRUE(stanza) << text;
    ASSERT_TRUE(manager_->IsSessionMessage(stanza.get())) << text;
    manager_->OnIncomingMessage(stanza.get());
  }

  // An incoming session from kRemote in state received-initiate, offered
  // the p2p transport.
  cricket::Session* IncomingSession(const std::string& sid = "77") {
    Deliver(SessionText("initiate", Description() + P2PTransport(), sid, kRemote));
    return client_->incoming.empty() ? nullptr : client_->incoming.back();
  }
  // An outgoing session to kRemote in state sent-initiate with channel "rtp".
  cricket::Session* OutgoingSession() {
    cricket::Session* session =
        manager_->CreateSession(kLocal, testing_support::kTestSessionNs);
    session->CreateChannel("rtp");
    session->Initiate(kRemote, nullptr, new testing_support::TestDescription("offer"));
    return session;
  }

  std::unique_ptr<talk_base::Thread> worker_;
  testing_support::NoPortAllocator allocator_;
  testing_support::StandInChannelFactory factory_;
  std::unique_ptr<cricket::SessionManager> manager_;
  std::unique_ptr<testing_support::TestSessionClient> client_;
  std::unique_ptr<testing_support::TestSessionClient> share_client_;
  Outbox outbox_;
};

}  // namespace p2p_test

#endif  // QUORVANE_TESTS_NET_P2P_SESSION_FIXTURE_H_
