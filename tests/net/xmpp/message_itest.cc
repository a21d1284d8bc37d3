// Messages against Prosody with a slixmpp user: each kind classified as it
// arrives, what our client sends, an offline message flagged delayed, and a
// burst that leaves the account's thread to its other work while it is read.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "net/base/thread.h"
#include "net/xmpp/message_out_task.h"
#include "net/xmpp/message_push_task.h"
#include "tests/net/xmpp/xmpp_feature_fixture.h"

namespace xmpp_feature_test {
namespace {

using buzz::Jid;
using testing_support::ScriptPeer;
using testing_support::XmppTestClient;

struct Received {
  std::string sender;
  std::string text;
  MessageReceivedType kind;
  bool delayed;
};

class MessageRecorder : public sigslot::has_slots {
 public:
  explicit MessageRecorder(buzz::MessagePushTask* task) {
    task->SignalMessageReceived.connect(this, &MessageRecorder::OnMessage);
    task->SignalNormalMessage.connect(this, &MessageRecorder::OnNormal);
  }
  void OnMessage(const Jid& from, const std::string& text, MessageReceivedType kind, bool delayed,
                 int64_t) {
    messages.push_back({from.ToString(), text, kind, delayed});
  }
  void OnNormal(const Jid& from, const std::string& body, const std::string& subject) {
    normal.push_back(from.ToString() + "|" + body + "|" + subject);
  }
  std::vector<Received> messages;
  std::vector<std::string> normal;
};

class MessageTest : public XmppFeatureTest {};

TEST_F(MessageTest, KindsArriveClassified) {
  XmppTestClient alice;
  ASSERT_TRUE(Login(&alice, "alice"));
  auto* push = new buzz::MessagePushTask(alice.client());
  MessageRecorder seen(push);
  push->Start();
  ASSERT_TRUE(GoOnline(&alice));
  ScriptPeer bob;
  ASSERT_TRUE(StartPeer(&bob, "bob")) << bob.Transcript();

  const struct {
    const char* stanza;
    MessageReceivedType kind;
    const char* text;
  } cases[] = {
      {"<message to='alice@localhost/test' type='chat'><body>hello alice</body></message>",
       MRT_CHAT, "hello alice"},
      {"<message to='alice@localhost/test' type='chat'><body>ls</body><bot/></message>",
       MRT_BOT_CHAT, "ls"},
      {"<message to='alice@localhost/test'><body>no type</body></message>", MRT_CHAT, "no type"},
      {"<message to='alice@localhost/test' type='error'><body>b</body><error code='404' "
       "type='cancel'><item-not-found xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/><text "
       "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'>gone away</text></error></message>",
       MRT_ERROR, "error:404:gone away:b"},
      {"<message to='alice@localhost/test' type='error'><body>b</body><bot/><error code='503' "
       "type='cancel'><service-unavailable xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
       "</error></message>",
       MRT_BOT_ERROR, "error:503:b"},
  };
  for (const auto& c : cases) bob.Send(c.stanza);
  bob.Send("<message to='alice@localhost/test' type='normal'><subject>s</subject><body>n</body>"
           "</message>");
  ASSERT_TRUE(RunUntil(&alice, [&] {
    return seen.messages.size() >= std::size(cases) && !seen.normal.empty();
  }));
  ASSERT_EQ(seen.messages.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].stanza);
    EXPECT_EQ(seen.messages[i].sender, "bob@localhost/peer");
    EXPECT_EQ(seen.messages[i].kind, cases[i].kind);
    EXPECT_EQ(seen.messages[i].text, cases[i].text);
    EXPECT_FALSE(seen.messages[i].delayed);
  }
  EXPECT_EQ(seen.normal, std::vector<std::string>{"bob@localhost/peer|n|s"});

  // The server's own bounce of a message to nobody is an error message.
  auto* lost = new buzz::MessageOutTask(alice.client());
  lost->PrepareChat(Jid("nobody@localhost"), "anyone?");
  lost->Start();
  ASSERT_TRUE(RunUntil(&alice, [&] { return seen.messages.size() > std::size(cases); }));
  EXPECT_EQ(seen.messages.back().kind, MRT_ERROR);
  EXPECT_EQ(seen.messages.back().sender, "nobody@localhost");
  EXPECT_EQ(seen.messages.back().text.rfind("error:", 0), 0u) << seen.messages.back().text;
}

TEST_F(MessageTest, OutgoingChatAndBotChatReachTheBuddy) {
  XmppTestClient alice;
  ASSERT_TRUE(Login(&alice, "alice"));
  ScriptPeer bob;
  ASSERT_TRUE(StartPeer(&bob, "bob")) << bob.Transcript();

  auto* chat = new buzz::MessageOutTask(alice.client());
  ASSERT_EQ(chat->PrepareChat(Jid("bob@localhost"), "caf\xC3\xA9 & <cake>"), buzz::XMPP_RETURN_OK);
  chat->Start();
  auto* bot = new buzz::MessageOutTask(alice.client());
  bot->PrepareBotChat(Jid("bob@localhost/peer"), "shared folders");
  bot->Start();

  // The two go to different addresses (bare and full), so the server may
  // hand them over in either order: wait for each.
  ASSERT_TRUE(RunUntilPeer(&alice, &bob, "RECV <message.*shared folders")) << bob.Transcript();
  ASSERT_TRUE(RunUntilPeer(&alice, &bob, "RECV <message.*&lt;cake&gt;")) << bob.Transcript();
  const std::string& plain = bob.lines()[bob.Find("RECV <message.*&lt;cake&gt;")];
  EXPECT_NE(plain.find("<body>caf\xC3\xA9 &amp; &lt;cake&gt;</body>"), std::string::npos) << plain;
  EXPECT_NE(plain.find("type=\"chat\""), std::string::npos);
  EXPECT_EQ(plain.find("<bot"), std::string::npos);
  const std::string& marked = bob.lines()[bob.Find("RECV <message.*shared folders")];
  EXPECT_NE(marked.find("<bot"), std::string::npos) << marked;
}

TEST_F(MessageTest, OfflineMessageIsFlaggedDelayed) {
  ScriptPeer bob;
  ASSERT_TRUE(StartPeer(&bob, "bob")) << bob.Transcript();
  bob.Send("<message to='carol@localhost' type='chat'><body>while you were out</body></message>");
  // The server handles a stream's stanzas in order: once this is answered,
  // the message is stored.
  bob.Send("<iq type='get' id='sync'><ping xmlns='urn:xmpp:ping'/></iq>");
  ASSERT_TRUE(bob.WaitForLine("RECV <iq[^>]*id=\"sync\"")) << bob.Transcript();

  XmppTestClient carol;
  ASSERT_TRUE(Login(&carol, "carol"));
  auto* push = new buzz::MessagePushTask(carol.client());
  MessageRecorder seen(push);
  push->Start();
  ASSERT_TRUE(GoOnline(&carol));
  ASSERT_TRUE(RunUntil(&carol, [&] { return !seen.messages.empty(); }));
  EXPECT_EQ(seen.messages[0].text, "while you were out");
  EXPECT_EQ(seen.messages[0].kind, MRT_CHAT);
  EXPECT_TRUE(seen.messages[0].delayed);
  EXPECT_TRUE(Received("urn:xmpp:delay"));
}

// Work queued on the account's thread while a peer's burst is being read,
// three ways; each notes how many of the burst's messages the client had
// read when it ran.
class QueuedWork : public talk_base::MessageHandler {
 public:
  enum Way { kPostedHere, kPostedFromAnotherThread, kTimerDue, kWays };

  explicit QueuedWork(const int* read) : thread_(talk_base::Thread::Current()), read_(read) {}
  ~QueuedWork() override { thread_->Clear(this); }

  void Queue() {
    thread_->Post(this, kPostedHere);
    // As a share's worker hands the account's thread its stream: joined
    // here, so that the post lands while the burst is being read.
    std::thread([this] { thread_->Post(this, kPostedFromAnotherThread); }).join();
    thread_->PostDelayed(0, this, kTimerDue);
  }
  void OnMessage(talk_base::Message* msg) override { read_when_run[msg->message_id] = *read_; }

  int read_when_run[kWays] = {-1, -1, -1};

 private:
  talk_base::Thread* thread_;
  const int* read_;
};

// Counts the burst's messages as the client reads them, before any task
// takes them; at the first one it queues the work.
class BurstCounter : public buzz::XmppTask {
 public:
  BurstCounter(talk_base::Task* parent, int* read, QueuedWork* work)
      : XmppTask(parent, buzz::XmppEngine::LEVEL_OBSERVE), read_(read), work_(work) {}

  bool HandleStanza(const buzz::XmlElement* stanza) override {
    if (stanza->Name() != buzz::QN_MESSAGE ||
        stanza->GetAttr(buzz::QN_ID).rfind("burst-", 0) != 0) {
      return false;
    }
    if (++*read_ == 1) work_->Queue();
    return false;
  }

 protected:
  int32_t ProcessStart() override { return STATE_BLOCKED; }

 private:
  int* read_;
  QueuedWork* work_;
};

// A peer's burst of megabytes, relayed by the server while the account's
// thread was busy elsewhere, is all there to read at once: what the thread
// has queued meanwhile runs after a part of it, not after the whole.
TEST_F(MessageTest, WorkQueuedWhileAPeersBurstIsReadRunsLongBeforeTheBurstIsThrough) {
  XmppTestClient alice;
  ASSERT_TRUE(Login(&alice, "alice"));
  ASSERT_TRUE(GoOnline(&alice));
  ScriptPeer bob;
  ASSERT_TRUE(StartPeer(&bob, "bob")) << bob.Transcript();
  int read = 0;
  QueuedWork work(&read);
  auto* counter = new BurstCounter(alice.client(), &read, &work);
  counter->Start();

  // About 4 MB. This thread does not run the account's loop until the
  // server has taken it all for alice (it handles bob's stanzas in order,
  // so his ping's answer comes after the last).
  constexpr int kBurst = 1000;
  const std::string filler(4000, 'x');
  for (int i = 0; i < kBurst; ++i) {
    ASSERT_TRUE(bob.Send("<message to='alice@localhost/test' type='chat' id='burst-" +
                         std::to_string(i) + "'><body>" + filler + "</body></message>"));
  }
  bob.Send("<iq type='get' id='burst-sent'><ping xmlns='urn:xmpp:ping'/></iq>");
  ASSERT_TRUE(bob.WaitForLine("RECV <iq[^>]*id=\"burst-sent\"", nullptr, 120000))
      << bob.Transcript();

  ASSERT_TRUE(RunUntil(
      &alice,
      [&] {
        return read == kBurst &&
               std::count(std::begin(work.read_when_run), std::end(work.read_when_run), -1) == 0;
      },
      120000))
      << "read " << read << " of " << kBurst;
  EXPECT_FALSE(alice.closed());
  const struct {
    const char* name;
    QueuedWork::Way way;
  } kWays[] = {
      {"a message posted on the account's thread", QueuedWork::kPostedHere},
      {"a message posted from another thread", QueuedWork::kPostedFromAnotherThread},
      {"a timer due at once", QueuedWork::kTimerDue},
  };
  for (const auto& w : kWays) {
    SCOPED_TRACE(w.name);
    const int read_before = work.read_when_run[w.way];
    EXPECT_LT(read_before, kBurst / 10)
        << "it ran after " << read_before << " of the burst's " << kBurst << " messages";
  }
}

}  // namespace
}  // namespace xmpp_feature_test
