// Window tests against a real Prosody: the hub with the program's windows
// (WindowTest), a server with the test users, slixmpp buddies and accounts
// stored as the accounts dialog would store them.
#ifndef QUORVANE_TESTS_UI_XMPP_WINDOW_TEST_FIXTURE_H_
#define QUORVANE_TESTS_UI_XMPP_WINDOW_TEST_FIXTURE_H_

#include <QCoreApplication>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/jabber.h"
#include "app/registry_settings.h"
#include "net/xmpp/jid.h"
#include "tests/support/build_paths.h"
#include "tests/support/loopback_servers.h"
#include "tests/support/prosody_server.h"
#include "tests/support/qt_events.h"
#include "tests/support/script_peer.h"
#include "tests/support/test_ca.h"
#include "tests/support/wait_until.h"
#include "tests/ui/window_test_fixture.h"

using testing_support::ProcessEventsUntil;

class XmppWindowTest : public WindowTest {
 protected:
  static constexpr char kPassword[] = "pw-secret";

  XmppWindowTest() = default;
  // A server with options of the test's own (extra modules, say).
  explicit XmppWindowTest(testing_support::ProsodyOptions options) : server_(std::move(options)) {}

  void SetUp() override {
    ASSERT_TRUE(testing_support::TestCa::Get().ok());
    WindowTest::SetUp();
    for (const std::string& user : Users()) ASSERT_TRUE(server_.AddUser(user, kPassword));
    ASSERT_TRUE(server_.Start());
  }

  // The server's users, all with kPassword.
  virtual std::vector<std::string> Users() const { return {"alice", "bob", "carol"}; }

  // The two-process test tool signed in to this server as bob, with |role|
  // arguments after it; |prefix| goes before the tool (an `env` and its
  // settings, say).
  std::vector<std::string> ToolAsBob(const std::vector<std::string>& role,
                                     std::vector<std::string> prefix = {}) const {
    prefix.insert(prefix.end(), {testing_support::JinglePeerPath(), "--server",
                                 "127.0.0.1:" + std::to_string(server_.port()), "--user", "bob",
                                 "--password", kPassword});
    prefix.insert(prefix.end(), role.begin(), role.end());
    return prefix;
  }

  // Each account's entry of |jid|, by the account's user name, once every
  // account's roster holds one; empty when one never does.
  std::map<std::string, CBuddy*> BuddyOnEachAccount(const buzz::Jid& jid) const {
    std::map<std::string, CBuddy*> found;
    const bool on_each = ProcessEventsUntil([&] {
      found.clear();
      for (const auto& account : hub_->GetAccounts()) {
        for (const auto& buddy : hub_->GetBuddyCollection()->GetList()) {
          if (buddy->GetAccount() == account.get() && buddy->GetJid().BareEquals(jid)) {
            found[account->GetUserName()] = buddy.get();
          }
        }
      }
      return found.size() == hub_->GetAccounts().size();
    });
    if (!on_each) found.clear();
    return found;
  }

  // A slixmpp user signed in as |jid|, interested in its roster (so the
  // server hands it roster pushes and subscription stanzas) and available.
  void StartPeer(testing_support::ScriptPeer* peer, const std::string& jid) {
    ASSERT_TRUE(peer->Start("xmpp_user_peer.py",
                            {jid, kPassword, "127.0.0.1", std::to_string(server_.port())}));
    ASSERT_TRUE(peer->WaitForLine("^READY ")) << peer->Transcript();
    peer->Send("<iq type='get' id='roster-1'><query xmlns='jabber:iq:roster'/></iq>");
    peer->Send("<presence/>");
  }

  // The roster of |owner| (alice by default) holds |buddies| (bob by
  // default), who see the owner and whom the owner sees.
  void BuildRoster(const std::vector<std::string>& buddies = {"bob"},
                   const std::string& owner = "alice") {
    testing_support::ScriptPeer setup;
    StartPeer(&setup, owner + "@localhost/setup");
    for (const std::string& user : buddies) {
      testing_support::ScriptPeer buddy;
      StartPeer(&buddy, user + "@localhost/setup");
      setup.Send("<iq type='set' id='add-" + user +
                 "'><query xmlns='jabber:iq:roster'><item jid='" + user +
                 "@localhost'/></query></iq>");
      setup.Send("<presence to='" + user + "@localhost' type='subscribe'/>");
      ASSERT_TRUE(buddy.WaitForLine("RECV <presence[^>]*type=\"subscribe\"")) << buddy.Transcript();
      buddy.Send("<presence to='" + owner + "@localhost' type='subscribed'/>");
      ASSERT_TRUE(setup.WaitForLine("RECV <iq.*<item (?=[^>]*jid=\"" + user +
                                    "@localhost\")(?=[^>]*subscription=\"to\")"))
          << setup.Transcript();
    }
  }

  // |buddy|, signed in as |user|, subscribes to alice and another resource
  // of hers allows it: from then on |buddy| sees her presences.
  void AllowToSeeAlice(testing_support::ScriptPeer* buddy, const std::string& user) {
    testing_support::ScriptPeer setup;
    StartPeer(&setup, "alice@localhost/setup");
    buddy->Send("<presence to='alice@localhost' type='subscribe'/>");
    ASSERT_TRUE(setup.WaitForLine("RECV <presence[^>]*type=\"subscribe\"")) << setup.Transcript();
    setup.Send("<presence to='" + user + "@localhost' type='subscribed'/>");
    ASSERT_TRUE(buddy->WaitForLine("RECV <presence[^>]*from=\"alice@localhost/setup\""))
        << buddy->Transcript();
  }

  // Stores one account per user of this server, then starts the hub anew
  // over them.
  void StoreAccounts(const std::vector<std::string>& users) {
    testing_support::StoreLoopbackAccounts(users, server_.port(), kPassword);
    NewHub();
  }
  // Alice's account alone.
  void StoreAccount() { StoreAccounts({"alice"}); }

  testing_support::ProsodyServer server_;
};

#endif  // QUORVANE_TESTS_UI_XMPP_WINDOW_TEST_FIXTURE_H_
