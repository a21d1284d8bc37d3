// Messages against Prosody with a slixmpp user: each kind classified as it
// arrives, what our client sends, and an offline message flagged delayed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace
}  // namespace xmpp_feature_test
