// Offers between two in-process accounts over a memory link: files and a
// folder tree arrive byte for byte, taken names become numbered ones,
// either side can cancel halfway without leaving a partial file, and a
// refused offer or a declined one ends cleanly on both sides.
#include "fileshare/file_share_session.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fileshare/file_share_description.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/session_outbox.h"
#include "tests/fileshare/share_link.h"
#include "tests/support/file_tree.h"
#include "tests/support/stanza_text.h"

namespace share_test {
namespace {

namespace fs = std::filesystem;
using testing_support::FileTree;
using testing_support::ReadWholeFile;
using testing_support::SnapshotTree;
using testing_support::WriteWholeFile;

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// Entries whose path inside the archive is |length| bytes long.
std::string PathOfLength(const std::string& start, size_t length) {
  std::string path = start;
  while (path.size() + 1 < length) path += path.size() % 40 == 39 ? '/' : 'p';
  path += 'z';
  return path;
}

TEST_F(ShareLinkTest, FilesAndAFolderTreeArriveByteForByte) {
  const std::string source = scratch_ / "source";
  const std::string destination = scratch_ / "received";
  const std::pair<const char*, size_t> files[] = {
      {"empty.bin", 0}, {"one.bin", 1}, {"61439.bin", 61439}, {"61440.bin", 61440},
      {"61441.bin", 61441}, {"mebibyte.bin", 1 << 20},
  };
  std::list<std::string> names;
  for (const auto& [name, size] : files) {
    WriteWholeFile(source + "/" + name, RandomBytes(size, static_cast<unsigned>(size)));
    names.push_back(name);
  }
  const std::string tree = source + "/My tree";
  WriteWholeFile(tree + "/a/b/c/deep.txt", "deep");
  WriteWholeFile(tree + "/blank name %41 #1.txt", RandomBytes(3000, 7));
  WriteWholeFile(tree + "/\xC3\xA9t\xC3\xA9 \xE2\x9C\x93.txt", "utf-8");
  // Archive paths ("My tree/...") of 100 and 101 bytes, the ustar name
  // field's edge.
  WriteWholeFile(tree + "/" + PathOfLength("", 100 - 8), "hundred");
  WriteWholeFile(tree + "/" + PathOfLength("q", 101 - 8), "hundred and one");
  fs::create_directories(tree + "/empty");
  fs::create_directories(tree + "/a/emptier");

  int alice = -1, bob = -1;
  ASSERT_NO_FATAL_FAILURE(Transfer(source, names, {"My tree"}, destination, &alice, &bob));
  EXPECT_EQ(kShareCompleted, ra_->LastCode(alice));
  EXPECT_EQ(kShareCompleted, rb_->LastCode(bob));
  ASSERT_EQ(1u, rb_->offers.size());
  EXPECT_EQ(1, rb_->offers[0].incoming);
  EXPECT_EQ(6, rb_->offers[0].sizes.files);
  EXPECT_EQ(1, rb_->offers[0].sizes.folders);
  EXPECT_EQ("(Unknown size)", rb_->offers[0].sizes.size_text);
  ASSERT_EQ(1u, ra_->offers.size());
  EXPECT_EQ(0, ra_->offers[0].incoming);

  for (const auto& [name, size] : files) {
    EXPECT_EQ(ReadWholeFile(source + "/" + name), ReadWholeFile(destination + "/" + name)) << name;
  }
  EXPECT_EQ(SnapshotTree(tree), SnapshotTree(destination + "/My tree"));
  // Nothing else: the staging folder went with the session.
  size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(destination)) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(7u, entries);
}

TEST_F(ShareLinkTest, ATakenNameBecomesTheNumberedNameAndTheOfferShowsIt) {
  const std::string source = scratch_ / "source";
  const std::string destination = scratch_ / "received";
  WriteWholeFile(source + "/report.txt", "new");
  WriteWholeFile(destination + "/report.txt", "old");
  WriteWholeFile(source + "/Album/cover.txt", "cover");
  fs::create_directories(destination + "/Album");
  int alice = -1, bob = -1;
  ASSERT_NO_FATAL_FAILURE(Transfer(source, {"report.txt"}, {"Album"}, destination, &alice, &bob));
  EXPECT_EQ(kShareCompleted, rb_->LastCode(bob));
  EXPECT_EQ("old", ReadWholeFile(destination + "/report.txt"));
  EXPECT_EQ("new", ReadWholeFile(destination + "/report-1.txt"));
  EXPECT_EQ("cover", ReadWholeFile(destination + "/Album-1/cover.txt"));
  ASSERT_TRUE(rb_->updates.count(bob));
  EXPECT_EQ("report-1.txt", rb_->updates[bob][0].name);
  EXPECT_EQ("Album-1", rb_->updates[bob][1].name);
}

TEST_F(ShareLinkTest, CancelAtHalfwayByEitherSideLeavesNoPartialFile) {
  const std::string source = scratch_ / "source";
  WriteWholeFile(source + "/big.bin", RandomBytes(4 << 20, 3));
  for (bool receiver_cancels : {false, true}) {
    SCOPED_TRACE(receiver_cancels ? "receiver cancels" : "offerer cancels");
    const std::string destination = scratch_ / (receiver_cancels ? "by-receiver" : "by-offerer");
    FileShareClient* canceller = receiver_cancels ? b_.get() : a_.get();
    ShareRecorder* recorder = receiver_cancels ? rb_.get() : ra_.get();
    bool asked = false;
    // The click comes as a message of its own, never inside the signal.
    struct Click : talk_base::MessageHandler {
      FileShareClient* client;
      int id;
      void OnMessage(talk_base::Message*) override { client->CancelById(id); }
    } click;
    click.client = canceller;
    recorder->on_progress = [&](int id, int percent) {
      if (asked || percent < 50) return;
      asked = true;
      click.id = id;
      talk_base::Thread::Current()->Post(&click);
    };
    const int alice = a_->SendItems(buzz::Jid(kBob), source, {"big.bin"}, {});
    ASSERT_TRUE(Pump([&] { return rb_->offers.size() == (receiver_cancels ? 2u : 1u); }));
    const int bob = rb_->offers.back().id;
    b_->AcceptSession(bob, destination);
    ASSERT_TRUE(Pump([&] { return ra_->Finished(alice) && rb_->Finished(bob); }));
    ASSERT_TRUE(Pump([&] { return a_->session_count() == 0 && b_->session_count() == 0; }));
    recorder->on_progress = nullptr;
    EXPECT_TRUE(asked);
    EXPECT_EQ(receiver_cancels ? kShareCancelledByPeer : kShareCancelledHere, ra_->LastCode(alice));
    EXPECT_EQ(receiver_cancels ? kShareCancelledHere : kShareCancelledByPeer, rb_->LastCode(bob));
    EXPECT_TRUE(fs::is_empty(destination)) << "left: " << SnapshotTree(destination).size();
  }
}

TEST_F(ShareLinkTest, AReceiverGoingAwayMidTransferLeavesNothingBehind) {
  const std::string source = scratch_ / "source";
  const std::string destination = scratch_ / "received";
  WriteWholeFile(source + "/big.bin", RandomBytes(4 << 20, 5));
  bool going = false;
  struct Exit : talk_base::MessageHandler {
    std::unique_ptr<FileShareClient>* client;
    void OnMessage(talk_base::Message*) override { client->reset(); }
  } exit;
  exit.client = &b_;
  rb_->on_progress = [&](int, int percent) {
    if (going || percent < 10) return;
    going = true;
    talk_base::Thread::Current()->Post(&exit);
  };
  const int alice = a_->SendItems(buzz::Jid(kBob), source, {"big.bin"}, {});
  ASSERT_TRUE(Pump([&] { return !rb_->offers.empty(); }));
  b_->AcceptSession(rb_->offers[0].id, destination);
  ASSERT_TRUE(Pump([&] { return b_ == nullptr; }));
  ASSERT_TRUE(Pump([&] { return ra_->Finished(alice); }));
  EXPECT_EQ(kShareCancelledByPeer, ra_->LastCode(alice));
  EXPECT_TRUE(fs::is_empty(destination)) << "left: " << SnapshotTree(destination).size();
}

TEST_F(ShareLinkTest, AFolderGoesWithoutItsLinksPipesAndSockets) {
  const std::string source = scratch_ / "source";
  const std::string destination = scratch_ / "received";
  const std::string tree = source + "/Mixed";
  WriteWholeFile(tree + "/plain.txt", "plain");
  WriteWholeFile(scratch_ / "secret.txt", "secret");
  fs::create_symlink(scratch_ / "secret.txt", tree + "/link.txt");
  fs::create_directory_symlink(scratch_.path(), tree + "/up");
  ASSERT_EQ(0, ::mkfifo((tree + "/pipe").c_str(), 0600));
  int alice = -1, bob = -1;
  ASSERT_NO_FATAL_FAILURE(Transfer(source, {}, {"Mixed"}, destination, &alice, &bob));
  EXPECT_EQ(kShareCompleted, rb_->LastCode(bob));
  EXPECT_EQ((FileTree{{"Mixed", "d"}, {"Mixed/plain.txt", "f:plain"}}), SnapshotTree(destination));
}

TEST_F(ShareLinkTest, ADeclinedOfferEndsOnBothSides) {
  const std::string source = scratch_ / "source";
  WriteWholeFile(source + "/a.txt", "a");
  const int alice = a_->SendItems(buzz::Jid(kBob), source, {"a.txt"}, {});
  ASSERT_TRUE(Pump([&] { return !rb_->offers.empty(); }));
  const int bob = rb_->offers[0].id;
  EXPECT_TRUE(rb_->offers[0].single);
  EXPECT_EQ("(1 byte)", rb_->offers[0].sizes.size_text);
  b_->DeclineById(bob);
  b_->DeclineById(bob + 100);  // unknown ids change nothing
  ASSERT_TRUE(Pump([&] { return ra_->Finished(alice) && rb_->Finished(bob); }));
  EXPECT_EQ(kShareCancelledByPeer, ra_->LastCode(alice));
  EXPECT_EQ(kShareCancelledHere, rb_->LastCode(bob));
  ASSERT_TRUE(Pump([&] { return a_->session_count() == 0 && b_->session_count() == 0; }));
  EXPECT_FALSE(b_->HasSession(bob + 100));
}

// A second offer to the same buddy goes out in a session of its own, at
// whatever point the first one's ending has reached.
TEST_F(ShareLinkTest, ASecondOfferToTheSameBuddyArrivesWhateverBecameOfTheFirst) {
  const std::string source = scratch_ / "source";
  WriteWholeFile(source + "/a.txt", "a");
  WriteWholeFile(source + "/b.txt", "bb");
  enum Then { kDeclinedAndGone, kDeclinedJustNow, kStillOffered };
  for (Then then : {kDeclinedAndGone, kDeclinedJustNow, kStillOffered}) {
    SCOPED_TRACE(then);
    ra_->offers.clear();
    rb_->offers.clear();
    const int first = a_->SendItems(buzz::Jid(kBob), source, {"a.txt"}, {});
    ASSERT_GE(first, 0);
    ASSERT_TRUE(Pump([&] { return rb_->offers.size() == 1; }));
    const int bob_first = rb_->offers[0].id;
    if (then != kStillOffered) b_->DeclineById(bob_first);
    if (then == kDeclinedAndGone) {
      ASSERT_TRUE(Pump([&] { return ra_->Finished(first) && a_->session_count() == 0; }));
    }
    const int second = a_->SendItems(buzz::Jid(kBob), source, {"b.txt"}, {});
    ASSERT_GE(second, 0);
    EXPECT_NE(first, second);
    ASSERT_TRUE(Pump([&] { return rb_->offers.size() == 2; }, 30000));
    EXPECT_EQ("b.txt", rb_->offers[1].items.at(0).name);
    const int bob_second = rb_->offers[1].id;
    EXPECT_NE(bob_first, bob_second);
    const std::string into = scratch_ / ("into" + std::to_string(then));
    b_->AcceptSession(bob_second, into);
    ASSERT_TRUE(Pump([&] { return ra_->Finished(second) && rb_->Finished(bob_second); }));
    EXPECT_EQ(kShareCompleted, ra_->LastCode(second));
    EXPECT_EQ(kShareCompleted, rb_->LastCode(bob_second));
    EXPECT_EQ("bb", ReadWholeFile(into + "/b.txt"));
    if (then == kStillOffered) b_->DeclineById(bob_first);
    ASSERT_TRUE(Pump([&] { return a_->session_count() == 0 && b_->session_count() == 0; }));
  }
}

// A link is never offered, whether chosen itself or found inside a chosen
// folder: the rest goes, the links are counted for the one who offers, and
// nothing they point at, inside or outside the chosen folder, reaches the
// receiver.
TEST_F(ShareLinkTest, LinksAreLeftOutOfAnOfferAndCounted) {
  const std::string source = scratch_ / "source";
  const std::string destination = scratch_ / "received";
  fs::create_directories(source);
  WriteWholeFile(scratch_ / "secret.txt", "secret");
  WriteWholeFile(source + "/plain.txt", "plain");
  fs::create_symlink(scratch_ / "secret.txt", source + "/link.txt");
  WriteWholeFile(source + "/Tree/kept.txt", "kept");
  fs::create_symlink(scratch_ / "secret.txt", source + "/Tree/out.txt");
  fs::create_symlink(scratch_.path(), source + "/Tree/up");
  fs::create_symlink(source + "/plain.txt", source + "/Tree/beside.txt");
  fs::create_symlink(source + "/Tree", source + "/TreeLink");
  int alice = -1, bob = -1;
  ASSERT_NO_FATAL_FAILURE(
      Transfer(source, {"link.txt", "plain.txt"}, {"Tree", "TreeLink"}, destination, &alice, &bob));
  EXPECT_EQ(kShareCompleted, rb_->LastCode(bob));
  ASSERT_EQ(2u, ra_->offers.size() + rb_->offers.size());
  EXPECT_EQ(5, ra_->offers.back().sizes.links_left_out);
  EXPECT_EQ(0, rb_->offers.back().sizes.links_left_out);
  EXPECT_EQ(2u, rb_->offers.back().items.size());
  EXPECT_EQ((FileTree{{"Tree", "d"}, {"Tree/kept.txt", "f:kept"}, {"plain.txt", "f:plain"}}),
            SnapshotTree(destination));
  // Nothing but links: nothing is offered.
  EXPECT_EQ(-1, a_->SendItems(buzz::Jid(kBob), source, {"link.txt"}, {"TreeLink"}));
}

// A file whose size does not fit 32 bits is offered with its size, and its
// body is taken from the first byte on. The file is sparse and the receiver
// cancels once the first mebibyte has arrived: whatever the size, that is
// the end both sides see, never a broken link.
TEST_F(ShareLinkTest, FilesOfFourGibibytesAndMoreStartToArrive) {
  const std::string source = scratch_ / "source";
  fs::create_directories(source);
  constexpr uint64_t kGiB = uint64_t{1} << 30;
  const struct Case {
    const char* name;
    uint64_t size;
  } cases[] = {
      {"2^31-1", (uint64_t{1} << 31) - 1}, {"2^31", uint64_t{1} << 31},
      {"2^32-1", (uint64_t{1} << 32) - 1}, {"2^32", uint64_t{1} << 32},
      {"2^32+1", (uint64_t{1} << 32) + 1}, {"5 GiB", 5 * kGiB},
  };
  // The receiver refuses an offer that does not fit where it would go.
  const fs::space_info room = fs::space(scratch_.path());
  if (room.available < 6 * kGiB) GTEST_SKIP() << "needs 6 GiB free, has " << room.available;
  constexpr uint64_t kEnough = 1 << 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("size ") + c.name + " = " + std::to_string(c.size));
    const std::string name = std::string("sparse ") + c.name + ".bin";
    const std::string path = source + "/" + name;
    {
      const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(0, ftruncate(fd, static_cast<off_t>(c.size)));
      close(fd);
    }
    const std::string destination = scratch_ / ("into " + std::string(c.name));
    rb_->offers.clear();
    const int alice = a_->SendItems(buzz::Jid(kBob), source, {name}, {});
    ASSERT_GE(alice, 0);
    ASSERT_TRUE(Pump([&] { return !rb_->offers.empty(); }));
    const int bob = rb_->offers.back().id;
    ASSERT_EQ(1u, rb_->offers.back().items.size());
    EXPECT_EQ(c.size, rb_->offers.back().items[0].size);
    b_->AcceptSession(bob, destination);
    uint64_t arrived = 0;
    bool cancelled = false;
    ASSERT_TRUE(Pump([&] {
      cricket::FileShareSession* share = b_->GetSession(bob);
      if (!cancelled && share != nullptr && share->GetProgress(&arrived) && arrived >= kEnough) {
        cancelled = true;
        b_->CancelById(bob);
      }
      return ra_->Finished(alice) && rb_->Finished(bob);
    }));
    EXPECT_TRUE(cancelled) << "bob's end came after " << arrived
                           << " bytes: " << testing::PrintToString(rb_->ends[bob]) << " \""
                           << cricket::FileShareEndText(rb_->ends[bob], "alice",
                                                        rb_->end_details[bob])
                           << "\"";
    EXPECT_EQ(kShareCancelledHere, rb_->LastCode(bob));
    EXPECT_EQ(kShareCancelledByPeer, ra_->LastCode(alice));
    ASSERT_TRUE(Pump([&] { return a_->session_count() == 0 && b_->session_count() == 0; }));
    EXPECT_TRUE(fs::is_empty(destination)) << "left: " << SnapshotTree(destination).size();
    fs::remove(path);
  }
}

// Every end that is not a user's action is named as what happened, on both
// sides; "declined" and "withdrew" are left to the users.
TEST_F(ShareLinkTest, EndsThatAreNoUsersActionAreNamedOnBothSides) {
  const std::string source = scratch_ / "source";
  WriteWholeFile(source + "/big.bin", RandomBytes(4 << 20, 9));
  enum Fault { kCannotStore, kReceiversServerLost, kOfferersPathBreaks, kReceiversStanzasGivenUp };
  struct Case {
    const char* name;
    Fault fault;
    cricket::FileShareEnd alice_end;
    cricket::FileShareEnd bob_end;
  } cases[] = {
      {"the receiver cannot store", kCannotStore, cricket::FileShareEnd::kPeerCouldNotStore,
       cricket::FileShareEnd::kStoreFailed},
      // The terminate still reaches alice here; over a real server it would
      // not, and she would learn of it from the link.
      {"the receiver's server connection goes", kReceiversServerLost,
       cricket::FileShareEnd::kConnectionLost, cricket::FileShareEnd::kServerLost},
      // The offerer's stream ends in an error mid-item: she says so herself
      // at once, rather than waiting for the receiver to notice the stall.
      {"the offerer's path breaks", kOfferersPathBreaks, cricket::FileShareEnd::kConnectionLost,
       cricket::FileShareEnd::kConnectionLost},
      // The stanzas for alice waited too long for a stream: only the
      // sessions with her end (mallory has none here).
      {"the receiver's stanzas to the offerer are given up", kReceiversStanzasGivenUp,
       cricket::FileShareEnd::kConnectionLost, cricket::FileShareEnd::kServerLost},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rb_->offers.clear();
    const std::string destination = scratch_ / c.name;
    if (c.fault == kCannotStore) WriteWholeFile(destination, "in the way");
    // The fault strikes from the loop, as it would in a program: never from
    // inside the progress signal of a write under way.
    bool due = false, struck = false;
    rb_->on_progress = [&](int, int percent) { due = due || percent >= 10; };
    auto strike = [&] {
      if (!due || struck) return;
      struck = true;
      if (c.fault == kReceiversServerLost) b_->OnServerLost();
      if (c.fault == kOfferersPathBreaks) exchange_.failing_side = 0;
      if (c.fault == kReceiversStanzasGivenUp) {
        b_->OnServerLost({buzz::Jid("mallory@localhost/else")});
        EXPECT_FALSE(rb_->Finished(rb_->offers.back().id)) << "a share with another peer ended";
        b_->OnServerLost({buzz::Jid(kAlice)});
      }
    };
    const int alice = a_->SendItems(buzz::Jid(kBob), source, {"big.bin"}, {});
    ASSERT_TRUE(Pump([&] { return !rb_->offers.empty(); }));
    const int bob = rb_->offers.back().id;
    bool bob_ended_first = false;
    ra_->on_state = [&](int id, int code) {
      if (id == alice && code == kShareFailed) bob_ended_first = rb_->Finished(bob);
    };
    b_->AcceptSession(bob, destination);
    ASSERT_TRUE(Pump([&] {
      strike();
      return ra_->Finished(alice) && rb_->Finished(bob);
    }));
    rb_->on_progress = nullptr;
    ra_->on_state = nullptr;
    exchange_.failing_side = -1;
    if (c.fault == kOfferersPathBreaks) {
      EXPECT_FALSE(bob_ended_first) << "alice waited for bob";
    }
    EXPECT_EQ(kShareFailed, ra_->LastCode(alice));
    EXPECT_EQ(kShareFailed, rb_->LastCode(bob));
    EXPECT_EQ(c.alice_end, ra_->ends[alice]);
    if (c.fault == kCannotStore) {
      EXPECT_EQ(c.bob_end, rb_->ends[bob]);
      EXPECT_EQ("bob could not store the file",
                cricket::FileShareEndText(ra_->ends[alice], "bob", ra_->end_details[alice]));
    } else {
      if (c.fault == kReceiversServerLost || c.fault == kReceiversStanzasGivenUp) {
        EXPECT_EQ(c.bob_end, rb_->ends[bob]);
        EXPECT_EQ("the server connection was lost",
                  cricket::FileShareEndText(rb_->ends[bob], "alice", rb_->end_details[bob]));
      } else {
        EXPECT_TRUE(rb_->ends[bob] == cricket::FileShareEnd::kConnectionLost ||
                    rb_->ends[bob] == cricket::FileShareEnd::kNoConnection);
      }
      EXPECT_TRUE(fs::is_empty(destination)) << "left: " << SnapshotTree(destination).size();
    }
    ASSERT_TRUE(Pump([&] { return a_->session_count() == 0 && b_->session_count() == 0; }));
  }
}

// An offered item that has gone (or become something else) by the time
// the receiver asks for it is the offerer's to report: she says it is no
// longer there, he that she could not send it, each naming it as a file
// or a folder; nothing of it reaches his folder. A file offered beside it
// and taken first stays whole.
TEST_F(ShareLinkTest, AnOfferedItemGoneBeforeItIsFetchedIsTheOfferersToReport) {
  struct Case {
    const char* name;
    const char* file;  // offered first and left alone; null: none
    const char* item;  // then changed under the offer
    bool folder;       // |item| was offered as a folder
    void (*change)(const std::string& path);
    const char* alice_says;
    const char* bob_says;
    testing_support::FileTree bob_keeps;
  } cases[] = {
      {"a folder deleted",
       nullptr,
       "photos",
       true,
       [](const std::string& path) { fs::remove_all(path); },
       "the folder photos is no longer there",
       "alice could not send the folder photos",
       {}},
      {"a file deleted",
       nullptr,
       "a.txt",
       false,
       [](const std::string& path) { fs::remove(path); },
       "the file a.txt is no longer there",
       "alice could not send the file a.txt",
       {}},
      {"a file replaced by a folder",
       nullptr,
       "a.txt",
       false,
       [](const std::string& path) {
         fs::remove(path);
         fs::create_directories(path);
       },
       "the file a.txt is no longer there",
       "alice could not send the file a.txt",
       {}},
      {"a folder deleted after a file",
       "first.txt",
       "photos",
       true,
       [](const std::string& path) { fs::remove_all(path); },
       "the folder photos is no longer there",
       "alice could not send the folder photos",
       {{"first.txt", "f:first"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rb_->offers.clear();
    const std::string source = scratch_ / c.name + "/source";
    const std::string destination = scratch_ / c.name + "/received";
    fs::create_directories(destination);
    if (c.file) WriteWholeFile(source + "/" + c.file, "first");
    if (c.folder) {
      WriteWholeFile(source + "/" + c.item + "/beach.txt", "sand");
    } else {
      WriteWholeFile(source + "/" + c.item, "offered");
    }
    std::list<std::string> files, folders;
    if (c.file) files.push_back(c.file);
    (c.folder ? folders : files).push_back(c.item);
    const int alice = a_->SendItems(buzz::Jid(kBob), source, files, folders);
    ASSERT_TRUE(Pump([&] { return !rb_->offers.empty(); }));
    const int bob = rb_->offers.back().id;
    c.change(source + "/" + c.item);
    b_->AcceptSession(bob, destination);
    ASSERT_TRUE(Pump([&] { return ra_->Finished(alice) && rb_->Finished(bob); }));
    EXPECT_EQ(kShareFailed, ra_->LastCode(alice));
    EXPECT_EQ(kShareFailed, rb_->LastCode(bob));
    EXPECT_EQ(c.alice_says,
              cricket::FileShareEndText(ra_->ends[alice], "bob", ra_->end_details[alice]))
        << "alice's end";
    EXPECT_EQ(c.bob_says, cricket::FileShareEndText(rb_->ends[bob], "alice", rb_->end_details[bob]))
        << "bob's end";
    EXPECT_EQ(c.bob_keeps, SnapshotTree(destination)) << "bob's folder";
    ASSERT_TRUE(Pump([&] { return a_->session_count() == 0 && b_->session_count() == 0; }));
  }
}

// A peer seen gone may have lost only its server connection: that ends a
// share only where no link carries it. An offer still unanswered has none,
// and ends as the peer gone offline; a transfer whose link is up goes on
// to the end, whichever side hears of the other's going.
TEST_F(ShareLinkTest, APeerSeenGoneEndsAShareOnlyWhereNoLinkCarriesIt) {
  const std::string source = scratch_ / "source";
  WriteWholeFile(source + "/big.bin", RandomBytes(4 << 20, 17));
  enum Heard { kOfferUnanswered, kOffererHearsOfBob, kReceiverHearsOfAlice };
  struct Case {
    const char* name;
    Heard heard;
    FileShareCode alice_code;
    cricket::FileShareEnd alice_end;
    FileShareCode bob_code;
  } cases[] = {
      {"the offer is not answered yet", kOfferUnanswered, kShareFailed,
       cricket::FileShareEnd::kPeerOffline, kShareFailed},
      {"the offerer hears the receiver is unavailable", kOffererHearsOfBob, kShareCompleted,
       cricket::FileShareEnd::kNone, kShareCompleted},
      {"the receiver hears the offerer is unavailable", kReceiverHearsOfAlice, kShareCompleted,
       cricket::FileShareEnd::kNone, kShareCompleted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string destination = scratch_ / c.name;
    bool due = false, told = false;
    rb_->on_progress = [&](int, int percent) { due = due || percent >= 10; };
    const int alice = a_->SendItems(buzz::Jid(kBob), source, {"big.bin"}, {});
    ASSERT_TRUE(Pump([&] { return !rb_->offers.empty(); }));
    const int bob = rb_->offers.back().id;
    if (c.heard == kOfferUnanswered) {
      a_->EndSharesOfPeersGone({buzz::Jid(kBob)});
    } else {
      b_->AcceptSession(bob, destination);
    }
    ASSERT_TRUE(Pump([&] {
      // From the loop, as a presence comes in a program.
      if (due && !told) {
        told = true;
        if (c.heard == kOffererHearsOfBob) a_->EndSharesOfPeersGone({buzz::Jid(kBob)});
        if (c.heard == kReceiverHearsOfAlice) b_->EndSharesOfPeersGone({buzz::Jid(kAlice)});
      }
      return ra_->Finished(alice) && rb_->Finished(bob);
    }));
    rb_->on_progress = nullptr;
    EXPECT_EQ(c.alice_code, ra_->LastCode(alice));
    EXPECT_EQ(c.alice_end, ra_->ends[alice]);
    EXPECT_EQ(c.bob_code, rb_->LastCode(bob));
    if (c.heard == kOfferUnanswered) {
      EXPECT_EQ("bob went offline",
                cricket::FileShareEndText(ra_->ends[alice], "bob", ra_->end_details[alice]));
      // Bob, still there after all, hears why.
      EXPECT_EQ("ended because you were offline",
                cricket::FileShareEndText(rb_->ends[bob], "alice", rb_->end_details[bob]));
    } else {
      EXPECT_TRUE(told);
      EXPECT_TRUE(ReadWholeFile(source + "/big.bin") == ReadWholeFile(destination + "/big.bin"))
          << "the file is not whole";
    }
    ASSERT_TRUE(Pump([&] { return a_->session_count() == 0 && b_->session_count() == 0; }));
  }
}

// The receiver ends its session and signs out at once: over a server its
// last session stanzas and its unavailable presence can come in one read,
// and the presence is taken while those stanzas still wait in the session
// manager's queue. Alice names the end bob's stanzas name, not "offline".
TEST_F(ShareLinkTest, APresenceThatOvertakesTheReceiversLastStanzasIsNotTheEnd) {
  const std::string source = scratch_ / "source";
  WriteWholeFile(source + "/big.bin", RandomBytes(1 << 20, 11));
  struct Case {
    const char* name;
    bool destination_blocked;
    FileShareCode alice_code;
    cricket::FileShareEnd alice_end;
  } cases[] = {
      {"everything arrived", false, kShareCompleted, cricket::FileShareEnd::kNone},
      {"the receiver could not store", true, kShareFailed,
       cricket::FileShareEnd::kPeerCouldNotStore},
  };
  const buzz::QName complete(true, cricket::NS_FILE_SHARE, "complete");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string destination = scratch_ / c.name;
    if (c.destination_blocked) WriteWholeFile(destination, "in the way");
    bool overtaken = false;
    relay_.before_delivery = [&](const buzz::XmlElement& stanza, testing_support::Side* to) {
      const buzz::XmlElement* session = stanza.FirstNamed(buzz::QN_SESSION);
      if (overtaken || to != &alice_ || session == nullptr) return;
      if (session->FirstNamed(complete) == nullptr &&
          session->GetAttr(buzz::QN_TYPE) != "terminate") {
        return;
      }
      overtaken = true;
      a_->EndSharesOfPeersGone({buzz::Jid(kBob)});
    };
    const int alice = a_->SendItems(buzz::Jid(kBob), source, {"big.bin"}, {});
    ASSERT_TRUE(Pump([&] { return !rb_->offers.empty(); }));
    const int bob = rb_->offers.back().id;
    b_->AcceptSession(bob, destination);
    ASSERT_TRUE(Pump([&] { return ra_->Finished(alice) && rb_->Finished(bob); }));
    // The deferred end of the presence has its turn too, and changes nothing.
    ASSERT_TRUE(Pump([&] { return a_->session_count() == 0 && b_->session_count() == 0; }));
    relay_.before_delivery = nullptr;
    EXPECT_TRUE(overtaken);
    EXPECT_EQ(c.alice_code, ra_->LastCode(alice));
    EXPECT_EQ(c.alice_end, ra_->ends[alice]);
    EXPECT_EQ(1u, std::count(ra_->codes[alice].begin(), ra_->codes[alice].end(), c.alice_code));
  }
}

// The receiver's closing stanzas are kept away after every byte arrived:
// the offerer, once the peer has acknowledged the whole item, takes the end
// of a server connection as the end of a complete transfer, and while its
// own connection is closed for a while it counts the transfer complete as
// soon as the last byte is acknowledged, signed out before or after that.
// Signed in, the receiver's own word on a failure still wins when it comes,
// acknowledged bytes or not; and before everything is acknowledged a lost
// server connection is a failure.
TEST_F(ShareLinkTest, AWholeTransferWhoseClosingWordIsKeptAwayIsComplete) {
  const std::string source = scratch_ / "source";
  WriteWholeFile(source + "/big.bin", RandomBytes(2 << 20, 13));
  enum Strike { kOwnStreamCloses, kOwnServerLost, kNone };
  struct Case {
    const char* name;
    Strike strike;
    // Bob's destination is moved away once the last byte is written: it
    // arrived whole and cannot be stored.
    bool store_fails;
    // The strike comes half-way, not after everything was acknowledged.
    bool half_way;
    FileShareCode alice_code;
    cricket::FileShareEnd alice_end;
  } cases[] = {
      {"alice signs out for a while afterwards", kOwnStreamCloses, false, false, kShareCompleted,
       cricket::FileShareEnd::kNone},
      {"alice's server connection goes afterwards", kOwnServerLost, false, false, kShareCompleted,
       cricket::FileShareEnd::kNone},
      {"bob could not store what arrived whole", kNone, true, false, kShareFailed,
       cricket::FileShareEnd::kPeerCouldNotStore},
      {"alice signs out for a while half-way", kOwnStreamCloses, false, true, kShareCompleted,
       cricket::FileShareEnd::kNone},
      {"alice's server connection goes half-way", kOwnServerLost, false, true, kShareFailed,
       cricket::FileShareEnd::kServerLost},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string destination = scratch_ / c.name;
    fs::create_directories(destination);
    // Everything bob says to alice from the moment he has it all.
    bool bob_done = false;
    relay_.hold = [&](const buzz::XmlElement&, testing_support::Side* to) {
      return bob_done && to == &alice_;
    };
    bool half = false;
    rb_->on_progress = [&](int, int percent) {
      half = half || percent >= 50;
      if (percent == 100 && c.store_fails && fs::exists(destination)) {
        fs::rename(destination, destination + " moved");
      }
    };
    const int alice = a_->SendItems(buzz::Jid(kBob), source, {"big.bin"}, {});
    ASSERT_TRUE(Pump([&] { return !rb_->offers.empty(); }));
    const int bob = rb_->offers.back().id;
    rb_->on_state = [&](int id, int code) {
      if (id == bob && code != kShareTransferStarted && code != kShareProgress) bob_done = true;
    };
    // Alice's verdict is her own, not the end of the link some seconds on.
    bool link_at_verdict = false;
    ra_->on_state = [&](int id, int code) {
      if (id != alice || code == kShareTransferStarted || code == kShareProgress) return;
      const cricket::FileShareSession* session = a_->GetSession(alice);
      link_at_verdict = session != nullptr && session->LinkAlive();
    };
    b_->AcceptSession(bob, destination);
    if (c.half_way) {
      ASSERT_TRUE(Pump([&] { return half; }));
      EXPECT_FALSE(a_->GetSession(alice)->DeliveredAll());
    } else {
      ASSERT_TRUE(Pump([&] {
        const cricket::FileShareSession* session = a_->GetSession(alice);
        return bob_done && session != nullptr && session->DeliveredAll();
      }));
      EXPECT_FALSE(ra_->Finished(alice)) << "alice decided before bob's word or the strike";
    }
    if (c.strike == kOwnStreamCloses) a_->SetSignalingOpen(false);
    if (c.strike == kOwnServerLost) a_->OnServerLost();
    // Bob's word comes only after alice's own verdict where there is one.
    if (c.strike != kNone) {
      ASSERT_TRUE(Pump([&] { return ra_->Finished(alice); }));
    }
    relay_.hold = nullptr;
    ASSERT_TRUE(Pump([&] { return ra_->Finished(alice) && rb_->Finished(bob); }));
    ASSERT_TRUE(Pump([&] { return a_->session_count() == 0 && b_->session_count() == 0; }));
    a_->SetSignalingOpen(true);
    rb_->on_progress = nullptr;
    rb_->on_state = nullptr;
    ra_->on_state = nullptr;
    EXPECT_EQ(c.alice_code, ra_->LastCode(alice));
    EXPECT_EQ(c.alice_end, ra_->ends[alice]);
    EXPECT_TRUE(link_at_verdict) << "alice waited for the link to end";
    // One verdict, never changed by what came later.
    EXPECT_EQ(1, std::count_if(ra_->codes[alice].begin(), ra_->codes[alice].end(), [](int code) {
                return code != kShareTransferStarted && code != kShareProgress;
              }));
    if (c.store_fails) {
      EXPECT_EQ(cricket::FileShareEnd::kStoreFailed, rb_->ends[bob]);
    } else if (c.alice_code == kShareCompleted) {
      EXPECT_EQ(kShareCompleted, rb_->LastCode(bob));
      EXPECT_TRUE(ReadWholeFile(source + "/big.bin") == ReadWholeFile(destination + "/big.bin"))
          << "the file is not whole";
    }
  }
}

// A receiver that stored everything says so ("complete") before its
// terminate; a "complete" that never reaches the offerer (it waited for the
// receiver's server connection and went with the session) still leaves a
// complete transfer, as the receiver's closing terminate says it succeeded
// and the offerer has sent every byte. Without that word after the last
// byte the offerer cannot tell a lost "complete" from a cancel at the last
// moment, and says neither; a terminate that claims success before the
// offerer sent everything is no complete transfer; one that says nothing
// then is the receiver's cancel (the two-host rows time one after the last
// byte).
TEST_F(ShareLinkTest, TheReceiversClosingWordsMakeATransferComplete) {
  const std::string source = scratch_ / "source";
  // Larger than every ring and window between the two: half-way, the
  // offerer has not sent the rest.
  WriteWholeFile(source + "/big.bin", RandomBytes(4 << 20, 17));
  const buzz::QName complete(true, cricket::NS_FILE_SHARE, "complete");
  enum Terminate { kAsSent, kWithoutReason, kClaimingSuccess };
  struct Case {
    const char* name;
    bool complete_lost;
    Terminate terminate;
    bool receiver_cancels_half_way;
    FileShareCode alice_code;
    cricket::FileShareEnd alice_end;
    const char* alice_label;  // a failure's words
  } cases[] = {
      {"both words arrive", false, kAsSent, false, kShareCompleted, cricket::FileShareEnd::kNone,
       nullptr},
      {"the \"complete\" is lost on the way", true, kAsSent, false, kShareCompleted,
       cricket::FileShareEnd::kNone, nullptr},
      {"the \"complete\" is lost and the terminate gives no reason", true, kWithoutReason, false,
       kShareFailed, cricket::FileShareEnd::kPeerEndedUnconfirmed,
       "bob ended the transfer before confirming it"},
      {"a terminate claiming success before everything was sent", false, kClaimingSuccess, true,
       kShareFailed, cricket::FileShareEnd::kPeerEndedEarly,
       "bob ended the transfer before everything was sent"},
      {"a terminate without a reason before everything was sent", false, kAsSent, true,
       kShareCancelledByPeer, cricket::FileShareEnd::kNone, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string destination = scratch_ / c.name;
    fs::create_directories(destination);
    bool dropped = false;
    relay_.drop = [&](const buzz::XmlElement& stanza, testing_support::Side* to) {
      const buzz::XmlElement* session = stanza.FirstNamed(buzz::QN_SESSION);
      if (!c.complete_lost || to != &alice_ || session == nullptr ||
          session->FirstNamed(complete) == nullptr) {
        return false;
      }
      dropped = true;
      return true;
    };
    bool rewritten = false;
    relay_.rewrite = [&](buzz::XmlElement* stanza, testing_support::Side* to) {
      buzz::XmlElement* session = stanza->FirstNamed(buzz::QN_SESSION);
      if (c.terminate == kAsSent || to != &alice_ || session == nullptr ||
          session->GetAttr(buzz::QN_TYPE) != "terminate") {
        return;
      }
      rewritten = true;
      session->ClearChildren();
      if (c.terminate == kClaimingSuccess) {
        session->AddElement(
            new buzz::XmlElement(buzz::QName(true, buzz::NS_GOOGLE_SESSION, "success")));
      }
    };
    // The click comes as a message of its own, never inside the signal.
    struct Click : talk_base::MessageHandler {
      FileShareClient* client;
      int id = -1;
      void OnMessage(talk_base::Message*) override { client->CancelById(id); }
    } click;
    click.client = b_.get();
    rb_->on_progress = [&](int id, int percent) {
      if (!c.receiver_cancels_half_way || click.id >= 0 || percent < 50) return;
      click.id = id;
      talk_base::Thread::Current()->Post(&click);
    };
    int alice = -1, bob = -1;
    Transfer(source, {"big.bin"}, {}, destination, &alice, &bob);
    relay_.drop = nullptr;
    relay_.rewrite = nullptr;
    rb_->on_progress = nullptr;
    EXPECT_EQ(c.complete_lost, dropped);
    EXPECT_EQ(c.terminate != kAsSent, rewritten);
    EXPECT_EQ(c.alice_code, ra_->LastCode(alice));
    EXPECT_EQ(c.alice_end, ra_->ends[alice]);
    if (c.alice_label != nullptr) {
      EXPECT_EQ(c.alice_label,
                cricket::FileShareEndText(ra_->ends[alice], "bob", ra_->end_details[alice]));
    }
    if (c.receiver_cancels_half_way) {
      EXPECT_EQ(kShareCancelledHere, rb_->LastCode(bob));
      EXPECT_TRUE(fs::is_empty(destination)) << "left: " << SnapshotTree(destination).size();
    } else {
      EXPECT_EQ(kShareCompleted, rb_->LastCode(bob));
      EXPECT_TRUE(ReadWholeFile(source + "/big.bin") == ReadWholeFile(destination + "/big.bin"));
    }
  }
}

// What a session stanza is: the type of its session message, or the iq's
// type for an answer.
std::string StanzaType(const buzz::XmlElement& stanza) {
  const buzz::XmlElement* session = stanza.FirstNamed(buzz::QN_SESSION);
  return session != nullptr ? session->GetAttr(buzz::QN_TYPE) : stanza.GetAttr(buzz::QN_TYPE);
}

// The offerer's inbound stream is silently dead from its offer on: the
// receiver's answers to it (the result, its transport's answer, its accept
// and the info naming the channel of its first stream) are lost with it. The
// offerer signs in again and its opening goes again: the receiver says again
// all it said, each message as it first went and in that order, and the
// share completes with the file whole.
TEST_F(ShareLinkTest, AnAnswerLostWithTheOfferersDeadStreamGoesAgainForItsRepeatedOpening) {
  const std::string source = scratch_ / "source";
  const std::string destination = scratch_ / "received";
  WriteWholeFile(source + "/file.bin", RandomBytes(300000, 80));
  bool alice_deaf = true;
  std::vector<std::string> lost;
  std::unique_ptr<buzz::XmlElement> opening;
  relay_.drop = [&](const buzz::XmlElement& stanza, testing_support::Side* to) {
    if (to != &alice_ || !alice_deaf) return false;
    lost.push_back(StanzaType(stanza));
    return true;
  };
  relay_.before_delivery = [&](const buzz::XmlElement& stanza, testing_support::Side* to) {
    if (to == &bob_ && StanzaType(stanza) == "initiate") {
      opening = std::make_unique<buzz::XmlElement>(stanza);
    }
  };
  const int alice = a_->SendItems(buzz::Jid(kBob), source, {"file.bin"}, {});
  ASSERT_GE(alice, 0);
  ASSERT_TRUE(Pump([&] { return !rb_->offers.empty(); }));
  const int bob = rb_->offers.back().id;
  b_->AcceptSession(bob, destination);
  // Bob has named the channel of his first stream.
  ASSERT_TRUE(Pump([&] { return std::count(lost.begin(), lost.end(), "info") != 0; }));
  ASSERT_NE(opening, nullptr);
  EXPECT_EQ(kNoShareCode, ra_->LastCode(alice)) << "alice heard bob while her stream was dead";

  alice_deaf = false;
  relay_.drop = nullptr;
  relay_.before_delivery = nullptr;
  struct Said : sigslot::has_slots {
    void On(const buzz::XmlElement* stanza, const cricket::OutgoingStanza&) {
      types.push_back(StanzaType(*stanza));
    }
    std::vector<std::string> types;
  } said_again;
  bob_.manager->SignalOutgoingMessage.connect(&said_again, &Said::On);
  bob_.manager->OnIncomingMessage(opening.get());
  bob_.manager->SignalOutgoingMessage.disconnect(&said_again);
  EXPECT_EQ(said_again.types, lost) << "what bob said again, against what alice lost";

  ASSERT_TRUE(Pump([&] { return ra_->Finished(alice) && rb_->Finished(bob); }, 60000))
      << "alice " << testing::PrintToString(ra_->codes[alice]) << ", bob "
      << testing::PrintToString(rb_->codes[bob]);
  EXPECT_EQ(kShareCompleted, ra_->LastCode(alice));
  EXPECT_EQ(kShareCompleted, rb_->LastCode(bob));
  EXPECT_TRUE(ReadWholeFile(source + "/file.bin") == ReadWholeFile(destination + "/file.bin"));
}

// What an ended instance left in the download folder goes; a folder a
// running session writes into (its lock held), and anything not ours, stay.
TEST(StaleStaging, OnlyOurFoldersThatNoSessionHoldsAreRemoved) {
  testing_support::ScratchFolder scratch;
  const std::string folder = scratch / "Downloads";
  WriteWholeFile(folder + "/.quorvane-incoming-abc123/0", "half a file");
  WriteWholeFile(folder + "/.quorvane-incoming-def456/.lock", "");
  WriteWholeFile(folder + "/.quorvane-incoming-held00/.lock", "");
  WriteWholeFile(folder + "/.quorvane-incoming-held00/0", "being written");
  WriteWholeFile(folder + "/.quorvane-incoming-toolongname/0", "not ours");
  WriteWholeFile(folder + "/.quorvane-incoming-file00", "a file, not a folder");
  WriteWholeFile(folder + "/photo.jpg", "keep");
  const int held = ::open((folder + "/.quorvane-incoming-held00/.lock").c_str(), O_RDWR);
  ASSERT_GE(held, 0);
  ASSERT_EQ(0, ::flock(held, LOCK_EX | LOCK_NB));
  EXPECT_EQ(2, cricket::RemoveStaleStaging(folder));
  ::close(held);
  EXPECT_EQ((FileTree{{".quorvane-incoming-file00", "f:a file, not a folder"},
                      {".quorvane-incoming-held00", "d"},
                      {".quorvane-incoming-held00/.lock", "f:"},
                      {".quorvane-incoming-held00/0", "f:being written"},
                      {".quorvane-incoming-toolongname", "d"},
                      {".quorvane-incoming-toolongname/0", "f:not ours"},
                      {"photo.jpg", "f:keep"}}),
            SnapshotTree(folder));
}

// The receiver's side sends the offerer a burst of infos at the share while
// it runs (30,000 at once, as fast as a server takes them), and each answer
// waits in the offerer's outbox until its task ends, on the next turn: the
// outbox's work for each answer does not grow with the burst, the infos
// past the peer's allowance are refused, and the share goes on to its end,
// the file whole.
TEST_F(ShareLinkTest, AShareGoesOnWhileItsReceiverFloodsTheOffererWithInfos) {
  constexpr size_t kBurst = 30000;
  constexpr size_t kChunk = 1000;
  const std::string source = scratch_ / "source";
  const std::string destination = scratch_ / "received";
  WriteWholeFile(source + "/big.bin", RandomBytes(4 << 20, 11));
  cricket::SessionOutbox outbox(alice_.manager.get());
  std::vector<cricket::SessionSendTask::FailureHook> tasks;
  std::map<std::string, size_t> answers;
  outbox.AttachSender(
      [&](const buzz::XmlElement* stanza, cricket::SessionSendTask::FailureHook hook) {
        ++answers[stanza->GetAttr(buzz::QN_TYPE)];
        tasks.push_back(std::move(hook));
      });
  struct Sessions : sigslot::has_slots {
    void OnCreate(cricket::Session* session, bool) { share = session; }
    cricket::Session* share = nullptr;
  } alices;
  alice_.manager->SignalSessionCreate.connect(&alices, &Sessions::OnCreate);
  // The burst comes as a message of its own, never inside the signal.
  struct Burst : talk_base::MessageHandler {
    void OnMessage(talk_base::Message*) override { run(); }
    std::function<void()> run;
  } burst;
  size_t sent = 0;
  burst.run = [&] {
    ASSERT_NE(alices.share, nullptr);
    const std::unique_ptr<buzz::XmlElement> info = testing_support::ParseStanza(
        std::string("<iq type='set' from='") + kBob + "' to='" + kAlice +
        "'><session xmlns='http://www.google.com/session' type='info' id='" +
        alices.share->id().id_str() + "' initiator='" + kAlice +
        "'><noise xmlns='q:burst'/></session></iq>");
    buzz::XmlElement* noise = info->FirstNamed(buzz::QN_SESSION)->FirstElement();
    while (sent < kBurst) {
      const uint64_t visited = outbox.records_visited();
      for (size_t i = 0; i < kChunk; ++i, ++sent) {
        info->SetAttr(buzz::QN_ID, "b-" + std::to_string(sent));
        noise->SetAttr(buzz::QN_NAME, std::to_string(sent));
        alice_.manager->OnIncomingMessage(info.get());
      }
      ASSERT_LE(outbox.records_visited() - visited, kChunk)
          << "records the outbox looked at for " << kChunk << " answers, with "
          << outbox.unsettled() << " in flight";
    }
  };
  bool burst_posted = false;
  rb_->on_progress = [&](int, int percent) {
    if (burst_posted || percent < 10) return;
    burst_posted = true;
    talk_base::Thread::Current()->Post(&burst);
  };
  const int alice = a_->SendItems(buzz::Jid(kBob), source, {"big.bin"}, {});
  ASSERT_TRUE(Pump([&] { return !rb_->offers.empty(); }));
  const int bob = rb_->offers.back().id;
  b_->AcceptSession(bob, destination);
  // Each turn the tasks of the last one end.
  ASSERT_TRUE(Pump([&] {
    tasks.clear();
    return ra_->Finished(alice) && rb_->Finished(bob);
  }));
  rb_->on_progress = nullptr;
  EXPECT_EQ(sent, kBurst) << "the burst went before the share ended";
  EXPECT_EQ(kShareCompleted, ra_->LastCode(alice));
  EXPECT_EQ(kShareCompleted, rb_->LastCode(bob));
  EXPECT_EQ(ReadWholeFile(source + "/big.bin"), ReadWholeFile(destination + "/big.bin"));
  EXPECT_GE(answers[buzz::STR_ERROR], kBurst / 2) << "infos refused as too many";
  ASSERT_TRUE(Pump([&] { return a_->session_count() == 0 && b_->session_count() == 0; }));
  tasks.clear();
}

}  // namespace
}  // namespace share_test
