// Two accounts against a real Prosody, each with the file-share client its
// Jingle set-up makes: Alice's send-files request offers a file and a
// folder, Bob's account reports the offer with itself as the account, his
// accept request brings both into his folder, and both accounts report the
// transfer's start and completion; a decline and a cancel by id end the
// session on both sides, and with "Disable File Transfer" on an offer is
// declined before anyone hears of it.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/hub_event.h"
#include "app/jabber.h"
#include "app/notification_info.h"
#include "tests/support/account_log.h"
#include "tests/support/file_tree.h"
#include "tests/support/prosody_server.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/test_ca.h"
#include "tests/support/wait_until.h"
#include "tests/support/xmpp_test_client.h"

namespace {

using testing_support::WaitUntil;

using testing_support::kPassword;

// The file-share events an account posts to its hub, from its XMPP thread.
class ShareLog {
 public:
  // The callback captures a bare pointer to this log, so the log must outlive every event the hub
  // can still deliver.
  explicit ShareLog(testing_support::RecordingHub* hub) : hub_(hub) {
    hub_->Watch([this](const HubEvent& event) { Note(event); });
  }
  // Taking the callback out here means the hub has to be alive still, which the fixture ensures by
  // declaring its hubs before its logs.
  ~ShareLog() { hub_->Watch(nullptr); }
  // Runs on the posting thread while the test polls from its own, hence the lock. What the tests
  // need is copied into plain records, so nothing points into the event once this returns.
  void Note(const HubEvent& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (const auto* offer = event.Get<FileShareOfferEvent>()) {
      const FileShareNotifyInfo& info = *offer->offer;
      offers.push_back({offer->account_id, info.session_id, info.direction, info.peer.ToString(),
                        info.items.size(), info.folder});
    } else if (const auto* state = event.Get<FileShareStateEvent>()) {
      states.push_back({state->account_id, state->session_id, state->state});
    } else if (const auto* progress = event.Get<FileShareProgressEvent>()) {
      last_percent = progress->progress->percent;
    }
  }
  struct Offer {
    int32_t account_id;
    int id;
    // Copied from the event's direction: the tests expect 1 in the receiver's log and 0 in the
    // sender's.
    int incoming;
    std::string peer;
    size_t items;
    std::string folder;
  };
  struct State {
    int32_t account_id;
    int id;
    int code;
  };
  // Returns a copy made under the lock, so a caller can go through it while more events arrive.
  // Two calls may therefore see different lists.
  std::vector<Offer> Offers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return offers;
  }
  // The last code session |id| reported, 0 for none.
  int LastCode(int id) {
    std::lock_guard<std::mutex> lock(mutex_);
    int code = 0;
    // The loop deliberately runs to the end instead of stopping at the first match: if a session
    // reported its start and then its completion, the later entry overwrites the earlier and
    // completion is returned.
    for (const State& state : states) {
      if (state.id == id) code = state.code;
    }
    return code;
  }
  // True for an empty log as well, so it only proves something once events are known to have
  // arrived; the test that uses it first waits for completion on both sides.
  bool AllFrom(const CJabber* account) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Offer& offer : offers) {
      if (offer.account_id != account->GetAccountId()) return false;
    }
    for (const State& state : states) {
      if (state.account_id != account->GetAccountId()) return false;
    }
    return true;
  }
  std::atomic<int> last_percent{0};

 private:
  testing_support::RecordingHub* hub_;
  std::mutex mutex_;
  std::vector<Offer> offers;
  std::vector<State> states;
};

// SetUp starts the server but signs nobody in. Each test calls SignIn itself, which leaves room to
// change a hub's settings before the accounts exist.
class FileShareSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing_support::TestCa::Get().ok());
    server_ = std::make_unique<testing_support::ProsodyServer>(testing_support::ProsodyOptions());
    for (const char* user : {"alice", "bob"}) ASSERT_TRUE(server_->AddUser(user, kPassword));
    ASSERT_TRUE(server_->Start()) << server_->log();
    // The port is read only after Start has succeeded, and both accounts' settings depend on it.
    alice_settings_ = testing_support::XmppTestSettings("alice", kPassword, server_->port());
    bob_settings_ = testing_support::XmppTestSettings("bob", kPassword, server_->port());
    bob_hub_.received_files_folder = scratch_ / "Downloads";
  }
  void TearDown() override {
    // Either account is still null if the test failed before SignIn made it. Stopping them here
    // comes before the fixture's members, including the logs and hubs they post to, are destroyed.
    if (alice_) alice_->Stop();
    if (bob_) bob_->Stop();
    if (HasFailure()) std::fprintf(stderr, "prosody log:\n%s\n", server_->log().c_str());
  }

  // A failed assertion in here only returns from this helper, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE to end the test too.
  void SignIn() {
    alice_ = std::make_unique<CJabber>(&alice_hub_, &alice_hub_, &alice_settings_);
    bob_ = std::make_unique<CJabber>(&bob_hub_, &bob_hub_, &bob_settings_);
    // The logs are attached before either Login, so no event posted during or after sign-in can be
    // missed.
    alice_log_ = std::make_unique<ShareLog>(&alice_hub_);
    bob_log_ = std::make_unique<ShareLog>(&bob_hub_);
    alice_->Login(false);
    bob_->Login(false);
    // A port allocator on both accounts is taken as the sign that they are ready to exchange
    // offers.
    ASSERT_TRUE(WaitUntil([&] {
      return alice_->GetPortAllocator() != nullptr && bob_->GetPortAllocator() != nullptr;
    }));
    // The resource is part of the address, so the offer goes to this one session of Bob's.
    bob_jid_ = buzz::Jid(std::string("bob@localhost/") + bob_settings_.resource());
  }

  // Alice offers |files| and |folders| of |base|; Bob's offer arrives.
  int OfferToBob(const std::string& base, const std::list<std::string>& files,
                 const std::list<std::string>& folders) {
    alice_->SendFiles(bob_jid_, base, files, folders);
    // This waits for any offer at all, so it suits only the first one in a test: with an older
    // offer logged it would return at once, possibly with the old id. On a timeout the result is
    // -1, which callers check for.
    if (!WaitUntil([&] { return !bob_log_->Offers().empty(); })) return -1;
    return bob_log_->Offers().back().id;
  }

  std::unique_ptr<testing_support::ProsodyServer> server_;
  // Members are destroyed in reverse order: the logs go before the accounts, and the accounts
  // before the hubs and settings they were given pointers to. Keep that order when adding members.
  testing_support::RecordingHub alice_hub_;
  testing_support::RecordingHub bob_hub_;
  buzz::XmppClientSettings alice_settings_;
  buzz::XmppClientSettings bob_settings_;
  std::unique_ptr<CJabber> alice_;
  std::unique_ptr<CJabber> bob_;
  std::unique_ptr<ShareLog> alice_log_;
  std::unique_ptr<ShareLog> bob_log_;
  buzz::Jid bob_jid_;
  testing_support::ScratchFolder scratch_;
};

TEST_F(FileShareSetupTest, SentFilesAreAcceptedIntoTheReceivedFilesFolder) {
  ASSERT_NO_FATAL_FAILURE(SignIn());
  const std::string base = scratch_ / "outbox";
  testing_support::WriteWholeFile(base + "/note.txt", std::string(200000, 'n'));
  testing_support::WriteWholeFile(base + "/Album/one.txt", "one");
  // One name in the files list and one in the folders list make the two items expected below.
  const int bob = OfferToBob(base, {"note.txt"}, {"Album"});
  ASSERT_GE(bob, 0);
  const ShareLog::Offer offer = bob_log_->Offers().back();
  EXPECT_EQ(1, offer.incoming);
  EXPECT_EQ(2u, offer.items);
  EXPECT_EQ(bob_hub_.received_files_folder, offer.folder);
  EXPECT_EQ(alice_settings_.user() + "@localhost/" + alice_settings_.resource(), offer.peer);
  ASSERT_EQ(1u, alice_log_->Offers().size());
  // Each side's session id is looked up in its own log; the test does not assume that the two
  // numbers match.
  const int alice = alice_log_->Offers()[0].id;
  EXPECT_EQ(0, alice_log_->Offers()[0].incoming);

  bob_->AcceptFileShare(bob, offer.folder);
  ASSERT_TRUE(WaitUntil([&] { return bob_log_->LastCode(bob) == kShareCompleted; }))
      << bob_log_->LastCode(bob);
  ASSERT_TRUE(WaitUntil([&] { return alice_log_->LastCode(alice) == kShareCompleted; }))
      << alice_log_->LastCode(alice);
  // Contents are compared only after both sides have reported completion, so a half-written file
  // cannot be read.
  EXPECT_EQ(testing_support::ReadWholeFile(base + "/note.txt"),
            testing_support::ReadWholeFile(offer.folder + "/note.txt"));
  EXPECT_EQ("one", testing_support::ReadWholeFile(offer.folder + "/Album/one.txt"));
  EXPECT_TRUE(alice_log_->AllFrom(alice_.get()));
  EXPECT_TRUE(bob_log_->AllFrom(bob_.get()));
}

TEST_F(FileShareSetupTest, APictureGoesAsOneFileByItsPath) {
  ASSERT_NO_FATAL_FAILURE(SignIn());
  const std::string picture = scratch_ / "Pictures/beach.png";
  // The content is 5000 letters, not a real image; the test only needs the bytes to arrive
  // unchanged.
  testing_support::WriteWholeFile(picture, std::string(5000, 'p'));
  alice_->SendImage(bob_jid_, picture, 640, 480);
  ASSERT_TRUE(WaitUntil([&] { return !bob_log_->Offers().empty(); }));
  const ShareLog::Offer offer = bob_log_->Offers().back();
  EXPECT_EQ(1u, offer.items);
  bob_->AcceptFileShare(offer.id, offer.folder);
  ASSERT_TRUE(WaitUntil([&] { return bob_log_->LastCode(offer.id) == kShareCompleted; }));
  // Only the last part of the path survives: the file lands directly in the folder, without
  // "Pictures".
  EXPECT_EQ(std::string(5000, 'p'), testing_support::ReadWholeFile(offer.folder + "/beach.png"));
}

TEST_F(FileShareSetupTest, DeclineAndCancelByIdEndTheSessionOnBothSides) {
  ASSERT_NO_FATAL_FAILURE(SignIn());
  const std::string base = scratch_ / "outbox";
  testing_support::WriteWholeFile(base + "/a.txt", "a");
  const int declined = OfferToBob(base, {"a.txt"}, {});
  ASSERT_GE(declined, 0);
  bob_->DeclineFileShare(declined);
  // The code depends on who ended the session: the side that acted reports kShareCancelledHere,
  // the other kShareCancelledByPeer. The cancel further down checks the same pair with the roles
  // swapped.
  ASSERT_TRUE(WaitUntil([&] { return bob_log_->LastCode(declined) == kShareCancelledHere; }));
  const int alice_declined = alice_log_->Offers().back().id;
  ASSERT_TRUE(WaitUntil([&] { return alice_log_->LastCode(alice_declined) == kShareCancelledByPeer; }));

  // Bob's log already holds the declined offer, so the second one is recognised by the count
  // growing, not by the log being non-empty.
  const size_t before = bob_log_->Offers().size();
  alice_->SendFiles(bob_jid_, base, {"a.txt"}, {});
  ASSERT_TRUE(WaitUntil([&] { return bob_log_->Offers().size() > before; }));
  const int alice_cancelled = alice_log_->Offers().back().id;
  const int bob_cancelled = bob_log_->Offers().back().id;
  alice_->CancelFileShare(alice_cancelled);
  ASSERT_TRUE(WaitUntil([&] { return alice_log_->LastCode(alice_cancelled) == kShareCancelledHere; }));
  ASSERT_TRUE(WaitUntil([&] { return bob_log_->LastCode(bob_cancelled) == kShareCancelledByPeer; }));
  // Unknown ids are nobody's.
  bob_->CancelFileShare(999);
  bob_->AcceptFileShare(999, scratch_ / "nowhere");
  EXPECT_FALSE(std::filesystem::exists(scratch_ / "nowhere"));
}

TEST_F(FileShareSetupTest, WithFileTransferDisabledAnOfferIsDeclinedUnheard) {
  // Set before SignIn, so the option is in force from the moment Bob's account is created.
  bob_hub_.file_transfer_disabled = true;
  ASSERT_NO_FATAL_FAILURE(SignIn());
  const std::string base = scratch_ / "outbox";
  testing_support::WriteWholeFile(base + "/a.txt", "a");
  alice_->SendFiles(bob_jid_, base, {"a.txt"}, {});
  ASSERT_TRUE(WaitUntil([&] { return !alice_log_->Offers().empty(); }));
  const int alice = alice_log_->Offers()[0].id;
  ASSERT_TRUE(WaitUntil([&] { return alice_log_->LastCode(alice) == kShareCancelledByPeer; }));
  // Checked only after Alice has heard of the decline. Earlier, an empty log could simply mean
  // that the offer had not reached Bob yet.
  EXPECT_TRUE(bob_log_->Offers().empty());
}

}  // namespace
