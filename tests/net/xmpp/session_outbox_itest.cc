// The session outbox against Prosody: a stanza on which the server closes
// our stream (one over its stanza size limit) is not sent first on every
// stream the account signs in with; its session hears that the server would
// not carry it, and the account stays signed in.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/xmpp/constants.h"
#include "net/xmpp/session_outbox.h"
#include "tests/net/xmpp/xmpp_feature_fixture.h"

namespace xmpp_feature_test {
namespace {

using testing_support::XmppTestClient;

// A session manager that only keeps what it is told of its stanzas.
class TellingManager : public cricket::SessionManagerBase {
 public:
  bool IsSessionMessage(const buzz::XmlElement*) override { return false; }
  void OnIncomingMessage(const buzz::XmlElement*) override {}
  void OnFailedSend(const buzz::XmlElement* sent, const buzz::XmlElement* error) override {
    const buzz::XmlElement* detail = error ? error->FirstNamed(buzz::QN_ERROR) : nullptr;
    const buzz::XmlElement* condition = detail ? detail->FirstElement() : nullptr;
    failures.push_back(Name(sent) + ":" +
                       (condition ? condition->Name().LocalPart() : std::string("none")));
  }
  void OnAnsweredSend(const buzz::XmlElement* sent) override { answered.push_back(Name(sent)); }
  void OnSignalingReady() override {}

  // Each test stanza is named by a "name" attribute of its payload or of
  // the payload's first child.
  static std::string Name(const buzz::XmlElement* stanza) {
    const buzz::XmlElement* payload = stanza->FirstElement();
    if (payload == nullptr) return std::string();
    const buzz::QName name(true, "", "name");
    if (payload->HasAttr(name)) return payload->GetAttr(name);
    const buzz::XmlElement* item = payload->FirstElement();
    return item ? item->GetAttr(name) : std::string();
  }
  // A request of session |sid| to bob, whose payload carries |filler| bytes
  // of text.
  void EmitToBob(const std::string& name, const std::string& sid, size_t filler) {
    auto* payload = new buzz::XmlElement(buzz::QName(true, "quorvane:test:outbox", "query"), true);
    payload->AddAttr(buzz::QName(true, "", "name"), name);
    payload->SetBodyText(std::string(filler, 'x'));
    Emit("bob@localhost/elsewhere", sid, payload);
  }
  // A request of session |sid| that the server answers itself: a roster
  // item added (addressed to nobody, as the account's own roster requests).
  void EmitToServer(const std::string& name, const std::string& sid) {
    auto* query = new buzz::XmlElement(buzz::QName(true, "jabber:iq:roster", "query"), true);
    auto* item = new buzz::XmlElement(buzz::QName(true, "jabber:iq:roster", "item"));
    item->AddAttr(buzz::QName(true, "", "jid"), name + "@localhost");
    item->AddAttr(buzz::QName(true, "", "name"), name);
    query->AddElement(item);
    Emit("", sid, query);
  }
  void Emit(const std::string& to, const std::string& sid, buzz::XmlElement* payload) {
    buzz::XmlElement iq(buzz::QN_IQ);
    if (!to.empty()) iq.AddAttr(buzz::QN_TO, to);
    iq.AddAttr(buzz::QN_TYPE, buzz::STR_SET);
    iq.AddElement(payload);
    SignalOutgoingMessage(&iq, cricket::OutgoingStanza{cricket::OutgoingStanza::Kind::kOther, sid,
                                                       "alice@localhost/test"});
  }

  std::vector<std::string> failures;
  std::vector<std::string> answered;
};

class SessionOutboxItest : public XmppFeatureTest {};

// Prosody closes the stream of a client whose stanza is over its limit
// (256 KiB): the outbox must neither send that stanza first on each new
// stream for as long as it keeps it, nor let it take the other stanzas
// with it. Another session's request sent beside it the first time goes
// through on the next stream.
TEST_F(SessionOutboxItest, AStanzaOnWhichTheServerClosesOurStreamIsGivenUpAndTheAccountGoesOn) {
  XmppTestClient alice;
  TellingManager manager;
  cricket::SessionOutbox outbox(&manager);
  int opens = 0;
  alice.ReconnectAfterClose(100, [&] {
    ++opens;
    outbox.Attach(alice.client());
  });
  ASSERT_TRUE(Login(&alice, "alice"));
  ++opens;
  outbox.Attach(alice.client());
  manager.EmitToBob("too-big", "s-big", 300 * 1024);
  manager.EmitToServer("beside", "s-beside");
  ASSERT_TRUE(RunUntil(
      &alice, [&] { return !manager.failures.empty() && outbox.unsettled() == 0; }, 120000))
      << "opens " << opens << "; failures " << testing::PrintToString(manager.failures)
      << "; input "
      << alice.input_log().substr(alice.input_log().size() > 2000 ? alice.input_log().size() - 2000
                                                                  : 0);
  EXPECT_EQ(manager.failures, std::vector<std::string>{"too-big:policy-violation"});
  // Closed once on the stanza, once on its copy sent alone.
  EXPECT_EQ(opens, 3) << "signed in again for the same stanza";
  EXPECT_EQ(manager.answered, std::vector<std::string>{"beside"});
  // The stream that follows carries the account's requests.
  const int opened = opens;
  manager.EmitToServer("after", "s-after");
  ASSERT_TRUE(RunUntil(
      &alice, [&] { return manager.answered.size() == 2; }, 60000));
  EXPECT_EQ(manager.answered.back(), "after");
  EXPECT_EQ(opens, opened);
  EXPECT_FALSE(alice.closed());
  alice.StopReconnecting();
}

}  // namespace
}  // namespace xmpp_feature_test
