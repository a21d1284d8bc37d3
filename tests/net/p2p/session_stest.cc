// A session stanza that the peer never answers: after the send task's
// time-out the session hears of it once, as an error, and ends.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "net/base/thread.h"
#include "net/xmpp/session_manager_task.h"
#include "net/p2p/session.h"
#include "net/p2p/session_manager.h"
#include "tests/net/xmpp/xmpp_feature_fixture.h"
#include "tests/support/jingle_stand_ins.h"

namespace xmpp_feature_test {
namespace {

using cricket::Session;

class ErrorCount : public sigslot::has_slots {
 public:
  // Takes the session's error signal; a report carrying ERROR_NONE leaves the count as it was.
  void On(Session*, Session::Error error) {
    if (error != Session::ERROR_NONE) ++errors;
  }
  int errors = 0;
};

TEST_F(XmppFeatureTest, UnansweredInitiateEndsTheSessionOnce) {
  testing_support::XmppTestClient alice;
  ASSERT_TRUE(Login(&alice, "alice"));
  ASSERT_TRUE(GoOnline(&alice));
  testing_support::ScriptPeer bob;
  ASSERT_TRUE(bob.Start("session_stanza_peer.py", {"bob@localhost/peer", kPassword, "127.0.0.1",
                                                   std::to_string(server_->port())}) &&
              bob.WaitForLine("^READY "))
      << bob.Transcript();
  bob.Send("<presence/>");

  // Declared ahead of the manager, which is handed its address, so that it is destroyed after the
  // manager.
  talk_base::Thread worker;
  worker.Start();
  testing_support::NoPortAllocator allocator;
  testing_support::StandInChannelFactory factory(0xC000020A, false);
  cricket::SessionManager manager(&allocator, &worker);
  manager.set_channel_factory(&factory);
  testing_support::TestSessionClient client(&manager);
  auto* task = new cricket::SessionManagerTask(alice.client(), &manager);
  // Attached and started before the session initiates, so that the initiate has a way out to the
  // stream.
  task->AttachToSessionManager();
  task->Start();

  Session* session = manager.CreateSession("alice@localhost/test", testing_support::kTestSessionNs);
  ErrorCount count;
  // Connected before Initiate, so that no error can come before the counter listens.
  session->SignalError.connect(&count, &ErrorCount::On);
  session->Initiate("bob@localhost/peer", nullptr, new testing_support::TestDescription("offer"));
  // The account polls task time-outs every few seconds; so does this test.
  ASSERT_TRUE(alice.RunUntil(
      [&] {
        // Polling inside the condition gives an overdue send task its chance to fail on each
        // check; the wait as a whole is bounded at 60000 ms.
        alice.pump()->PollTimeouts();
        return client.destroyed == 1;
      },
      60000));
  // Read only after the session is destroyed: a second error on the way down would make this 2.
  EXPECT_EQ(count.errors, 1);
  // Bob left the initiate unanswered, yet he must still be sent a terminate.
  EXPECT_TRUE(RunUntilPeer(&alice, &bob, "RECV <iq[^>]*>.*type=\"terminate\".*</iq>"))
      << bob.Transcript();
  alice.pump()->Disconnect();
  alice.WaitForClosed();
  worker.Stop();
}

}  // namespace
}  // namespace xmpp_feature_test
