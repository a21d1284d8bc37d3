// Relay information against Prosody's test module: the query's answer and
// the pushes are reported and each push is answered; a push from another
// user is refused, one from the account's other resource is taken.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/xmpp/jingle_info_task.h"
#include "tests/net/xmpp/xmpp_feature_fixture.h"
#include "tests/support/stanza_text.h"

namespace xmpp_feature_test {
namespace {

using testing_support::ScriptPeer;
using testing_support::XmppTestClient;

class RelayRecorder : public sigslot::has_slots {
 public:
  void OnRelayInfo(const std::string& token, const std::vector<std::string>& hosts,
                   const std::vector<talk_base::SocketAddress>& stun) {
    std::string text = token + " relay";
    for (const auto& host : hosts) text += " " + host;
    text += " stun";
    for (const auto& address : stun) text += " " + address.ToString();
    reports.push_back(text);
  }
  std::vector<std::string> reports;
};

class RelayInfoTest : public XmppFeatureTest {};

TEST_F(RelayInfoTest, QueryAndPushesFromTheServerOnly) {
  XmppTestClient alice;
  ASSERT_TRUE(Login(&alice, "alice"));
  RelayRecorder seen;
  auto* info = new buzz::JingleInfoTask(alice.client());
  info->QueryNow();
  info->SignalRelayInfo.connect(&seen, &RelayRecorder::OnRelayInfo);
  info->Start();
  ASSERT_TRUE(RunUntil(&alice, [&] { return seen.reports.size() == 1; }));
  EXPECT_EQ(seen.reports[0], "relay-token-1 relay 127.0.0.1 stun 127.0.0.1:3478");

  // The module pushes to every session of the user it is told.
  auto trigger = testing_support::ParseStanza(
      "<iq type='set' to='localhost' id='trigger'><push xmlns='quorvane:test:jingleinfo' "
      "jid='alice@localhost' token='relay-token-2'/></iq>");
  alice.client()->SendStanza(trigger.get());
  ASSERT_TRUE(RunUntil(&alice, [&] { return seen.reports.size() == 2; }));
  EXPECT_EQ(seen.reports[1], "relay-token-2 relay 127.0.0.1 stun 127.0.0.1:3478");
  ASSERT_TRUE(RunUntil(&alice, [&] {
    return alice.output_log().find("<iq type=\"result\" id=\"jingleinfo-push-1\"/>") !=
           std::string::npos;
  })) << alice.output_log();

  // Another user may not tell alice where to relay her calls.
  ScriptPeer bob;
  ASSERT_TRUE(StartPeer(&bob, "bob", false)) << bob.Transcript();
  bob.Send("<iq type='set' to='alice@localhost/test' id='evil-push'>"
           "<query xmlns='google:jingleinfo'><relay><token>evil</token>"
           "<server host='198.51.100.7'/></relay></query></iq>");
  ASSERT_TRUE(RunUntilPeer(&alice, &bob, "RECV <iq[^>]*id=\"evil-push\"")) << bob.Transcript();
  const std::string& reply = bob.lines()[bob.Find("RECV <iq[^>]*id=\"evil-push\"")];
  EXPECT_NE(reply.find("type=\"error\""), std::string::npos) << reply;

  // Her own other resource may.
  ScriptPeer myself;
  ASSERT_TRUE(StartPeer(&myself, "alice", false)) << myself.Transcript();
  myself.Send("<iq type='set' to='alice@localhost/test' id='own-push'>"
              "<query xmlns='google:jingleinfo'><relay><token>own</token></relay></query></iq>");
  ASSERT_TRUE(RunUntilPeer(&alice, &myself, "RECV <iq[^>]*id=\"own-push\"")) << myself.Transcript();
  ASSERT_TRUE(RunUntil(&alice, [&] { return seen.reports.size() >= 3; }));
  ASSERT_EQ(seen.reports.size(), 3u);
  EXPECT_EQ(seen.reports[2], "own relay stun");
  const std::string& answer = myself.lines()[myself.Find("RECV <iq[^>]*id=\"own-push\"")];
  EXPECT_NE(answer.find("type=\"result\""), std::string::npos) << answer;
}

}  // namespace
}  // namespace xmpp_feature_test
