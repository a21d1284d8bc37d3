// Gateway registration and prompts against a slixmpp gateway component on
// Prosody: the form, registering, unregistering, refusals, the prompt in its
// current and its older form, an answer forged by another user, and a
// gateway that is no JID.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "net/xmpp/disco_info_task.h"
#include "net/xmpp/gateway_info_task.h"
#include "tests/net/xmpp/xmpp_feature_fixture.h"

namespace xmpp_feature_test {
namespace {

using buzz::Jid;
using testing_support::ScriptPeer;
using testing_support::XmppTestClient;

// Runs registration and prompt tasks on a logged-in client and compares what they raise as plain
// strings. The recorder turns a task's signals into lines of one list; the fixture's helpers
// create a task, prepare it, connect the recorder, start it and pump the client until the task is
// gone, then hand back the newest line. The list is shared by the runs of a test and keeps
// growing, so a run finds its own event by the list's size before the start. The recorder has to
// be connected before the start, or an early signal would be lost.
class GatewayRecorder : public sigslot::has_slots {
 public:
  void Watch(buzz::DiscoInfoTask* task) {
    task->SignalRegistrationFields.connect(this, &GatewayRecorder::OnFields);
    task->SignalRegistrationError.connect(this, &GatewayRecorder::OnError);
    task->SignalUnregistered.connect(this, &GatewayRecorder::OnUnregistered);
    task->SignalRegistered.connect(this, &GatewayRecorder::OnRegistered);
  }
  void Watch(buzz::GatewayInfoTask* task) {
    task->SignalPromptResult.connect(this, &GatewayRecorder::OnPromptResult);
    task->SignalPromptError.connect(this, &GatewayRecorder::OnPromptError);
  }

  // Empty values still leave their separators, so a blank form ends in two spaces.
  void OnFields(const Jid& from, const std::string& user, const std::string& password) {
    events.push_back("fields " + from.ToString() + " " + user + " " + password);
  }
  void OnError(const Jid& from) { events.push_back("error " + from.ToString()); }
  void OnUnregistered(const Jid& from) { events.push_back("unregistered " + from.ToString()); }
  void OnRegistered(const Jid& from) { events.push_back("registered " + from.ToString()); }
  void OnPromptResult(const std::string& text) { events.push_back("prompt " + text); }
  void OnPromptError(const std::string& from) { events.push_back("prompt error " + from); }

  std::vector<std::string> events;
};

class GatewayTest : public XmppFeatureTest {
 protected:
  void SetUp() override {
    XmppFeatureTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be checked
    // here before the gateway is started.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(StartGateway(&gateway_)) << gateway_.Transcript();
  }

  // Starts |task| and runs until the runner has deleted it; the event it
  // raised, or "none".
  std::string Run(XmppTestClient* client, talk_base::Task* task) {
    // Taken before Start, so the task itself is not counted and its end brings the count back to
    // this value. Another task starting or ending on this client meanwhile would upset the
    // comparison.
    const size_t before = client->pump()->task_count();
    const size_t events = recorder_.events.size();
    task->Start();
    if (!RunUntil(client, [&] { return client->pump()->task_count() == before; })) {
      return "no end";
    }
    // Without this check a silent task would return the event of an earlier run, or read the back
    // of an empty list.
    if (recorder_.events.size() == events) return "none";
    return recorder_.events.back();
  }

  // The callback returns void, so a Prepare call's result is dropped and a refusal shows only in
  // the event. The task must not be touched after Run, since the runner has deleted it by then.
  std::string Register(XmppTestClient* client,
                       const std::function<void(buzz::DiscoInfoTask*)>& prepare) {
    auto* task = new buzz::DiscoInfoTask(client->client());
    prepare(task);
    recorder_.Watch(task);
    return Run(client, task);
  }

  std::string Prompt(XmppTestClient* client, const std::string& gateway, const std::string& text) {
    auto* task = new buzz::GatewayInfoTask(client->client());
    task->PreparePrompt(gateway, text);
    recorder_.Watch(task);
    return Run(client, task);
  }

  ScriptPeer gateway_;
  GatewayRecorder recorder_;
};

// The steps build on each other: each relies on the registration the gateway holds after the one
// before.
TEST_F(GatewayTest, FormRegisterUnregisterAndPrompts) {
  XmppTestClient alice;
  ASSERT_TRUE(Login(&alice, "alice"));
  const Jid gateway(kGatewayDomain);

  EXPECT_EQ(Register(&alice, [&](auto* t) { t->PrepareRegistrationQuery(gateway); }),
            "fields gateway.localhost  ");
  EXPECT_EQ(Register(&alice, [&](auto* t) { t->PrepareRegister(gateway, "legacy-me", "pw1"); }),
            "registered gateway.localhost");
  // The event alone shows only what the client believes; the transcript shows that the gateway got
  // the user and name.
  EXPECT_GE(gateway_.Find("^REGISTERED alice@localhost legacy-me$"), 0) << gateway_.Transcript();
  EXPECT_EQ(Register(&alice, [&](auto* t) { t->PrepareRegistrationQuery(gateway); }),
            "fields gateway.localhost legacy-me pw1");
  EXPECT_EQ(Register(&alice, [&](auto* t) { t->PrepareRegister(gateway, "", "pw1"); }),
            "error gateway.localhost");
  // The refused attempt above must have left the earlier registration in place, or there would be
  // nothing to remove here.
  EXPECT_EQ(Register(&alice, [&](auto* t) { t->PrepareUnregister(gateway); }),
            "unregistered gateway.localhost");
  EXPECT_EQ(Register(&alice, [&](auto* t) { t->PrepareUnregister(gateway); }),
            "error gateway.localhost");

  // The gateway maps an address by turning its @ into % and appending its own domain.
  EXPECT_EQ(Prompt(&alice, kGatewayDomain, "buddy@legacy.example"),
            "prompt buddy%legacy.example@gateway.localhost");
  EXPECT_EQ(Prompt(&alice, kGatewayDomain, "pal@old.example"),
            "prompt pal%old.example@gateway.localhost");
  EXPECT_EQ(Prompt(&alice, kGatewayDomain, ""), "prompt error gateway.localhost");
  // A service that is not there: the server answers for it.
  EXPECT_EQ(Prompt(&alice, "nogateway.localhost", "x@y.example"), "prompt error nogateway.localhost");
}

TEST_F(GatewayTest, AnswerForgedByAnotherUserIsIgnored) {
  XmppTestClient alice;
  ASSERT_TRUE(Login(&alice, "alice"));
  ScriptPeer bob;
  ASSERT_TRUE(StartPeer(&bob, "bob", false)) << bob.Transcript();

  // bob answers first, with the id of alice's request to the gateway.
  auto* task = new buzz::DiscoInfoTask(alice.client());
  // The request id exists once the task is created, so the forgery can be sent before the task
  // starts.
  task->PrepareRegistrationQuery(Jid(kGatewayDomain));
  recorder_.Watch(task);
  bob.Send("<iq type='result' to='alice@localhost/test' id='" + task->request_id() +
           "'><query xmlns='jabber:iq:register'><username>forged</username></query></iq>");
  // Until the forgery has reached alice, an empty event list would prove nothing.
  ASSERT_TRUE(RunUntil(&alice, [&] { return Received("from=\"bob@localhost/peer\""); }));
  EXPECT_TRUE(recorder_.events.empty());
  // The same id must still accept the real answer; had the forgery counted, "forged" would stand
  // in the user field.
  EXPECT_EQ(Run(&alice, task), "fields gateway.localhost  ");
}

TEST_F(GatewayTest, AGatewayThatIsNoJidIsRefusedBeforeAnythingLeaves) {
  XmppTestClient alice;
  ASSERT_TRUE(Login(&alice, "alice"));
  ScriptPeer bob;
  ASSERT_TRUE(StartPeer(&bob, "bob", false)) << bob.Transcript();
  const Jid no_jid("");
  ASSERT_FALSE(no_jid.IsValid());

  // Sent without "to", these would reach alice's own server: the removal
  // would remove her account. And bob could answer them.
  const std::pair<const char*, std::function<int(buzz::DiscoInfoTask*)>> requests[] = {
      {"form", [&](auto* t) { return t->PrepareRegistrationQuery(no_jid); }},
      {"register", [&](auto* t) { return t->PrepareRegister(no_jid, "legacy-me", "pw1"); }},
      {"remove", [&](auto* t) { return t->PrepareUnregister(no_jid); }},
  };
  for (const auto& [what, prepare] : requests) {
    SCOPED_TRACE(what);
    // Each round ends by recording an error, which would break the next round's check for an empty
    // list.
    recorder_.events.clear();
    auto* task = new buzz::DiscoInfoTask(alice.client());
    EXPECT_EQ(prepare(task), buzz::XMPP_RETURN_BAD_ARGUMENT);
    recorder_.Watch(task);
    // Matching on the id rather than on bob's address keeps a stanza of an earlier round from
    // ending the wait.
    const std::string forged = "id=\"" + task->request_id() + "\"";
    bob.Send("<iq type='result' to='alice@localhost/test' id='" + task->request_id() +
             "'><query xmlns='jabber:iq:register'><username>forged</username></query></iq>");
    ASSERT_TRUE(RunUntil(&alice, [&] { return Received(forged); }));
    EXPECT_TRUE(recorder_.events.empty());
    // Even a refused task may be started: it ends by itself with an error that carries the invalid
    // address, printed as nothing.
    EXPECT_EQ(Run(&alice, task), "error ");
  }
  EXPECT_EQ(gateway_.Find("^REGISTERED "), -1) << gateway_.Transcript();

  // Her account is still there.
  XmppTestClient again;
  // A fresh login with the same password works only while the account exists.
  again.Login(testing_support::XmppTestSettings("alice", kPassword, server_->port()));
  EXPECT_TRUE(again.WaitForOpen());
}

}  // namespace
}  // namespace xmpp_feature_test
