// Two accounts in one process, each with a file-share client over its own
// session manager, their stanzas relayed and their channels joined in
// memory; records what each client signals.
#ifndef QUORVANE_TESTS_FILESHARE_SHARE_LINK_H_
#define QUORVANE_TESTS_FILESHARE_SHARE_LINK_H_

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "fileshare/file_share_client.h"
#include "fileshare/file_share_session.h"
#include "net/base/thread.h"
#include "tests/support/memory_link.h"
#include "tests/support/pump.h"
#include "tests/support/scratch_folder.h"

// A failing expectation names the codes and ends it compares.
inline void PrintTo(FileShareCode code, std::ostream* os) {
  // The cases return and there is no default, so a value outside the enum still prints with its
  // number: kNoShareCode comes out as "no code (0)".
  switch (code) {
    case kShareTransferStarted:
      *os << "kShareTransferStarted";
      return;
    case kShareFailed:
      *os << "kShareFailed";
      return;
    case kShareProgress:
      *os << "kShareProgress";
      return;
    case kShareCancelledHere:
      *os << "kShareCancelledHere";
      return;
    case kShareCancelledByPeer:
      *os << "kShareCancelledByPeer";
      return;
    case kShareCompleted:
      *os << "kShareCompleted";
      return;
  }
  *os << (code == 0 ? "no code" : "unknown code") << " (" << static_cast<int>(code) << ")";
}

namespace cricket {

// gtest finds a printer by argument-dependent lookup, so this one has to sit in the namespace of
// its enum.
inline void PrintTo(FileShareEnd end, std::ostream* os) {
  switch (end) {
// The case and its text come from the same token, so they cannot drift apart: kDiskFull prints
// "FileShareEnd::kDiskFull".
#define QUORVANE_SHARE_END(name)   \
  case FileShareEnd::name:         \
    *os << "FileShareEnd::" #name; \
    return;
    QUORVANE_SHARE_END(kNone)
    QUORVANE_SHARE_END(kNoConnection)
    QUORVANE_SHARE_END(kConnectionLost)
    QUORVANE_SHARE_END(kPeerOffline)
    QUORVANE_SHARE_END(kDiskFull)
    QUORVANE_SHARE_END(kStoreFailed)
    QUORVANE_SHARE_END(kPeerCouldNotStore)
    QUORVANE_SHARE_END(kIncomplete)
    QUORVANE_SHARE_END(kRefused)
    QUORVANE_SHARE_END(kPeerFailed)
    QUORVANE_SHARE_END(kServerLost)
    QUORVANE_SHARE_END(kChangedWhileSent)
    QUORVANE_SHARE_END(kPeerSilent)
    QUORVANE_SHARE_END(kPeerEndedUnconfirmed)
    QUORVANE_SHARE_END(kPeerEndedEarly)
    QUORVANE_SHARE_END(kItemGone)
    QUORVANE_SHARE_END(kItemUnreadable)
    QUORVANE_SHARE_END(kPeerCouldNotSend)
    QUORVANE_SHARE_END(kOfflineHere)
#undef QUORVANE_SHARE_END
  }
  *os << "unknown FileShareEnd (" << static_cast<int>(end) << ")";
}

}  // namespace cricket

namespace share_test {

// No code reported (yet), or no offer came.
inline constexpr FileShareCode kNoShareCode = static_cast<FileShareCode>(0);

inline const char kAlice[] = "alice@localhost/a";
inline const char kBob[] = "bob@localhost/b";

// Everything one client signalled, by session id.
class ShareRecorder : public sigslot::has_slots {
 public:
  explicit ShareRecorder(FileShareClient* client) : client_(client) {
    client->SignalOffer.connect(this, &ShareRecorder::OnOffer);
    client->SignalProgress.connect(this, &ShareRecorder::OnProgress);
    client->SignalUpdate.connect(this, &ShareRecorder::OnUpdate);
    client->SignalState.connect(this, &ShareRecorder::OnState);
  }
  struct Offer {
    int id;
    int incoming;
    bool single;
    FileShareClient::ItemList items;
    std::string folder;
    FileShareSizes sizes;
  };
  void OnOffer(int id, int incoming, std::string&, buzz::Jid&, bool single,
               FileShareClient::ItemList& items, std::string& folder, FileShareSizes* sizes) {
    // The handler owns |sizes| and frees it on return; it is dereferenced below, so it must not be
    // null.
    std::unique_ptr<FileShareSizes> owned(sizes);
    // Copies, because the items and the folder arrive as references belonging to the signal's
    // sender.
    offers.push_back({id, incoming, single, items, folder, *owned});
  }
  void OnProgress(int id, int percent, std::string&, buzz::Jid&, FileShareClient::ItemList&) {
    // Stored before the hook runs, so the hook can already read the new percentage here.
    last_percent[id] = percent;
    if (on_progress) on_progress(id, percent);
  }
  void OnUpdate(int id, buzz::Jid&, FileShareClient::ItemList& items) { updates[id] = items; }
  void OnState(int id, int code, buzz::Jid&) {
    // The full history is kept in order, while the end and its details below are overwritten by
    // each new state.
    codes[id].push_back(code);
    // Readable only while the final state is signalled.
    ends[id] = client_->EndOf(id, &end_details[id]);
    // Last, so that a hook calling LastCode() or Finished() sees the state just signalled.
    if (on_state) on_state(id, code);
  }

  // The last code a session reported, kNoShareCode for none.
  FileShareCode LastCode(int id) const {
    // find() rather than operator[], which would add an empty entry for an id that was merely
    // asked about.
    auto it = codes.find(id);
    return it == codes.end() || it->second.empty() ? kNoShareCode
                                                   : static_cast<FileShareCode>(it->second.back());
  }
  // Relies on the enum's numeric order: a last code numbered from kShareFailed up is final, except
  // kShareProgress. Failure counts as finished too.
  bool Finished(int id) const { return LastCode(id) >= kShareFailed && LastCode(id) != kShareProgress; }

  std::vector<Offer> offers;
  std::map<int, int> last_percent;
  std::map<int, FileShareClient::ItemList> updates;
  std::map<int, std::vector<int>> codes;
  std::map<int, cricket::FileShareEnd> ends;
  std::map<int, std::string> end_details;
  std::function<void(int, int)> on_progress;
  // Called with (id, code) after each state is recorded.
  std::function<void(int, int)> on_state;

 private:
  // Not owned; OnState asks it for the end of the session being signalled.
  FileShareClient* client_;
};

// A test drives both clients from its own thread: it starts something on one, then calls Pump
// until a recorder shows the result. Pump is what relays stanzas here, so a plain wait would not
// move a share on.
class ShareLinkTest : public ::testing::Test {
 protected:
  ShareLinkTest()
      : alice_(&exchange_, 0, kAlice), bob_(&exchange_, 1, kBob), relay_(&alice_, &bob_) {
    a_ = std::make_unique<FileShareClient>(alice_.manager.get(), buzz::Jid(kAlice), nullptr);
    b_ = std::make_unique<FileShareClient>(bob_.manager.get(), buzz::Jid(kBob), nullptr);
    a_->RegisterShareClient();
    b_->RegisterShareClient();
    // The recorders connect before the test body can pump, so they are in place for the first
    // offer.
    ra_ = std::make_unique<ShareRecorder>(a_.get());
    rb_ = std::make_unique<ShareRecorder>(b_.get());
  }
  ~ShareLinkTest() override {
    // The clients go first, while the managers, the relay and the recorders still exist, so that
    // closing sessions can exchange their last stanzas in the pumping below. The results of these
    // Pump calls are ignored: a timeout does not fail the test here.
    a_.reset();
    b_.reset();
    Pump([&] { return alice_.manager->session_count() == 0 && bob_.manager->session_count() == 0; },
         30000);
    // The pseudo-TCP channels delete themselves once their sessions are
    // gone; LSan reports any that stay.
    Pump([&] { return exchange_.alive.load() == 0; });
    // Work may hop between this thread and the two workers, so one pass might not finish it; five
    // rounds give each thread repeated turns before the members are destroyed.
    for (int i = 0; i < 5; ++i) {
      struct Nop : talk_base::MessageHandler {
        void OnMessage(talk_base::Message*) override {}
      } nop;
      // Send blocks until the worker has handled the message, which is why a handler on the stack
      // is enough.
      alice_.worker.Send(&nop);
      bob_.worker.Send(&nop);
      talk_base::Thread::Current()->ProcessMessages(10);
    }
  }

  // False when |done| did not hold within |timeout_ms|, so callers wrap it in ASSERT_TRUE where
  // the rest depends on it.
  bool Pump(const std::function<bool()>& done, int timeout_ms = 120000) {
    return testing_support::PumpUntil(
        talk_base::Thread::Current(),
        [&] {
          // Relays waiting stanzas before each test of the condition.
          relay_.Deliver();
          return done();
        },
        timeout_ms);
  }

  // Alice offers; Bob's offer arrives; Bob accepts into |destination|; both
  // finish. Returns Alice's and Bob's ids through the arguments.
  void Transfer(const std::string& base, const std::list<std::string>& files,
                const std::list<std::string>& folders, const std::string& destination,
                int* alice_id, int* bob_id) {
    *alice_id = a_->SendItems(buzz::Jid(kBob), base, files, folders);
    // A negative id means no session was made. ASSERT leaves only Transfer, not the calling test,
    // which has to check HasFatalFailure() before it uses the ids.
    ASSERT_GE(*alice_id, 0);
    ASSERT_TRUE(Pump([&] { return !rb_->offers.empty(); }));
    *bob_id = rb_->offers.back().id;
    b_->AcceptSession(*bob_id, destination);
    // Finished() also holds for a failed share, so the caller must still compare LastCode() with
    // kShareCompleted.
    ASSERT_TRUE(Pump([&] { return ra_->Finished(*alice_id) && rb_->Finished(*bob_id); }));
    // The finished sessions go on the next turn of the loop.
    ASSERT_TRUE(Pump([&] { return a_->session_count() == 0 && b_->session_count() == 0; }));
  }

  // Members are built in this order and destroyed in reverse: both sides take a pointer to the
  // exchange, and the relay takes pointers to both sides.
  testing_support::ChannelExchange exchange_;
  testing_support::Side alice_;
  testing_support::Side bob_;
  testing_support::Relay relay_;
  // Each client works on a raw pointer to its side's manager, so it must go before that side.
  std::unique_ptr<FileShareClient> a_;
  std::unique_ptr<FileShareClient> b_;
  std::unique_ptr<ShareRecorder> ra_;
  std::unique_ptr<ShareRecorder> rb_;
  testing_support::ScratchFolder scratch_;
};

}  // namespace share_test

#endif  // QUORVANE_TESTS_FILESHARE_SHARE_LINK_H_
