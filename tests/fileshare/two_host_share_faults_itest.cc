// Faults during a share between two test-tool processes, each in its own
// network namespace: a side killed or terminated, the server restarted, the
// link cut for a while or for good, a full disk, the receiver's folder
// removed during a folder's transfer, an offered file that shrinks while it
// is sent, an offerer that serves its item short in each of four ways, a
// peer that asks for streams it never uses, the receiver cancelling after the
// last byte reached it, the receiver's burst of infos. Each row checks
// what each side calls the end, what the destination holds (the whole file,
// or nothing and no staging folder) and how long the verdict took.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <ostream>
#include <regex>
#include <string>
#include <thread>

#include "fileshare/file_share_session.h"
#include "tests/fileshare/two_host_share.h"
#include "tests/support/wait_until.h"

namespace share_test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kSize = 16 * 1024 * 1024;
// The offerer's link: slow enough that a quarter of the file is a moment
// to act in, not a race.
constexpr char kRate[] = "20mbit";
// Generous bounds; the times measured are printed beside the 15 s goal.
constexpr int kVerdictBoundMs = 45000;
// For a fault the share sees at once: before its watch could have ended
// the transfer, which it does a lost link's time after the bytes last
// moved at the soonest (and they moved until the fault struck).
constexpr int kAtOnceBoundMs = cricket::FileShareLimits::kLinkLostMs;

enum class Fault {
  // The process is sent the row's signal.
  kKillOfferer,
  kKillReceiverAndRestart,
  // The server stops and starts again; both tools sign in again, as the
  // program does, and the share goes on over its peer-to-peer link.
  kServerRestartTerm,
  kServerRestartKill,
  kCut10s,
  kCut60s,
  kDiskFull,
  kDiskFullMidway,
  kChannelFlood,
  kIdleStream,
  // The offerer is the test tool's short offerer (the row's shape); a
  // dropped connection is its process killed once the body went out.
  kShortContent,
  kShortContentDropped,
  // The receiver's destination folder is removed while a folder of many
  // files moves into it.
  kDestinationRemoved,
  // The offered file is cut to a size the offerer has already read past.
  kOfferedFileShrinks,
};

struct Row {
  const char* name;
  Fault fault;
  // Regular expressions for the closing texts; empty: that side is gone.
  const char* offerer_label;
  const char* receiver_label;
  bool whole;
  // The offerer's link; an idle stream needs a transfer that outlasts its
  // time-out.
  const char* rate = kRate;
  // What a killed side is sent.
  int signal = SIGKILL;
  // For the short offerer: which of its shapes.
  int shape = -1;
  // The time each side may take to its verdict after the fault struck.
  int verdict_bound_ms = kVerdictBoundMs;
};

// The files of the folder a removed destination receives: enough that the
// removal falls between two of them.
constexpr int kTreeFiles = 16;
constexpr size_t kTreeFileSize = 1024 * 1024;

// Regular files anywhere below |folder| (the receiver's staging folder
// included); 0 when it is gone or going.
int CountFilesBelow(const std::string& folder) {
  int count = 0;
  std::error_code gone;
  for (fs::recursive_directory_iterator it(folder, gone), end; !gone && it != end;
       it.increment(gone)) {
    if (it->is_regular_file(gone)) ++count;
  }
  return count;
}

// 0 once the process is gone.
int CountDescriptors(pid_t pid) {
  int count = 0;
  std::error_code gone;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", gone), end;
       !gone && it != end; it.increment(gone)) {
    ++count;
  }
  return count;
}

long RssKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Samples a process's descriptors and resident memory from another thread
// until it goes: the figures at a mark, and the highest seen after it.
class ResourceWatch {
 public:
  explicit ResourceWatch(pid_t pid) : pid_(pid), thread_([this] { Run(); }) {}
  ~ResourceWatch() {
    stop_ = true;
    thread_.join();
  }
  // From now on the highest figures count; the current ones are the start.
  void Mark() {
    std::lock_guard<std::mutex> lock(mutex_);
    start_fds_ = peak_fds_ = CountDescriptors(pid_);
    start_rss_ = peak_rss_ = RssKb(pid_);
    marked_ = Clock::now();
  }
  void Print(const char* row) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::printf(
        "%s: offerer %d -> at most %d descriptors, RSS %ld -> at most %ld kB, over %.0f s\n", row,
        start_fds_, peak_fds_, start_rss_, peak_rss_, SecondsSince(marked_));
  }
  int start_fds() {
    std::lock_guard<std::mutex> lock(mutex_);
    return start_fds_;
  }
  int peak_fds() {
    std::lock_guard<std::mutex> lock(mutex_);
    return peak_fds_;
  }

 private:
  void Run() {
    while (!stop_) {
      const int fds = CountDescriptors(pid_);
      const long rss = RssKb(pid_);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (start_fds_ >= 0) {
          peak_fds_ = std::max(peak_fds_, fds);
          peak_rss_ = std::max(peak_rss_, rss);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  pid_t pid_;
  std::mutex mutex_;
  int start_fds_ = -1, peak_fds_ = -1;
  long start_rss_ = -1, peak_rss_ = -1;
  Clock::time_point marked_ = Clock::now();
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Nothing of the item, and no staging folder, in |into|.
void ExpectNothingLeft(const std::string& into) {
  if (!fs::exists(into)) return;
  for (const auto& entry : fs::directory_iterator(into)) {
    ADD_FAILURE() << "left in the destination: " << entry.path();
  }
}

// A row's name as a test name: its letters and digits, the rest '_'.
template <typename T>
std::string RowName(const ::testing::TestParamInfo<T>& info) {
  std::string name = info.param.name;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class ShareFaultTest : public ::testing::TestWithParam<Row> {};

TEST_P(ShareFaultTest, EachSideNamesTheEndAndNothingShortIsKept) {
  const Row& row = GetParam();
  ShareStage stage("flat");
  ASSERT_TRUE(stage.Start(row.rate));
  testing_support::ScratchFolder folder;
  const std::string base = folder / "offered";
  const std::string into = folder / "received";
  fs::create_directories(base);
  fs::create_directories(into);
  WriteRandomFile(base + "/payload.bin", kSize);
  const bool disk_full = row.fault == Fault::kDiskFull || row.fault == Fault::kDiskFullMidway;
  if (row.fault == Fault::kDiskFullMidway) {
    // A folder goes with an unknown size: the full disk shows only mid-way.
    fs::create_directories(base + "/Tree");
    fs::rename(base + "/payload.bin", base + "/Tree/payload.bin");
  }
  if (row.fault == Fault::kDestinationRemoved) {
    fs::create_directories(base + "/Tree");
    for (int i = 0; i < kTreeFiles; ++i) {
      WriteRandomFile(base + "/Tree/part" + std::to_string(i) + ".bin", kTreeFileSize + i);
    }
  }
  struct Tmpfs {
    std::string at;
    ~Tmpfs() {
      if (!at.empty()) ::umount2(at.c_str(), MNT_DETACH);
    }
  } tmpfs;
  if (disk_full) {
    ASSERT_EQ(0, ::mount("tmpfs", into.c_str(), "tmpfs", 0, "size=8m")) << "tmpfs: " << errno;
    tmpfs.at = into;
  }

  const std::vector<std::string> env = {"QUORVANE_TRACE_LEVEL=info"};
  const bool restart =
      row.fault == Fault::kServerRestartTerm || row.fault == Fault::kServerRestartKill;
  std::vector<std::string> receive_role = {"--user", "bob", "--role", "share-receive", "--into",
                                           into};
  if (row.fault == Fault::kChannelFlood) receive_role.insert(receive_role.end(), {"--flood-channels", "200"});
  if (row.fault == Fault::kIdleStream) receive_role.insert(receive_role.end(), {"--idle-channel", "yes"});
  if (restart) receive_role.insert(receive_role.end(), {"--reconnect", "yes"});
  testing_support::PeerProcess receiver;
  ASSERT_TRUE(receiver.Start(stage.PeerArgv("b", receive_role, env)));
  std::string bob;
  ASSERT_TRUE(receiver.WaitForOutputLine("^READY (.*)$", &bob)) << receiver.out() << receiver.err();
  const bool short_content =
      row.fault == Fault::kShortContent || row.fault == Fault::kShortContentDropped;
  std::vector<std::string> offer_role = {"--user", "alice", "--role", "share-offer", "--peer", bob,
                                         "--base", base};
  if (short_content) {
    offer_role = {"--user", "alice", "--role",  "share-short",
                  "--peer", bob,     "--shape", std::to_string(row.shape)};
  } else if (row.fault == Fault::kDiskFullMidway || row.fault == Fault::kDestinationRemoved) {
    offer_role.insert(offer_role.end(), {"--folders", "Tree"});
  } else {
    offer_role.insert(offer_role.end(), {"--files", "payload.bin"});
  }
  if (restart) offer_role.insert(offer_role.end(), {"--reconnect", "yes"});
  testing_support::PeerProcess offerer;
  ASSERT_TRUE(offerer.Start(stage.PeerArgv("a", offer_role, env)));
  const bool bounds = row.fault == Fault::kChannelFlood || row.fault == Fault::kIdleStream;
  std::unique_ptr<ResourceWatch> watch;
  std::string ignored;
  if (bounds) {
    // The offerer's figures from its offer on, before the peer asks for a
    // stream.
    ASSERT_TRUE(offerer.WaitForOutputLine("^SHARE-OFFER ", &ignored))
        << offerer.out() << offerer.err();
    watch = std::make_unique<ResourceWatch>(offerer.pid());
    watch->Mark();
  }

  // The fault strikes at a quarter (a full disk, or short content, strikes
  // by itself once the body went out).
  if (short_content) {
    ASSERT_TRUE(offerer.WaitForOutputLine("^SERVED$", &ignored)) << offerer.out() << offerer.err();
  } else if (row.fault == Fault::kDestinationRemoved) {
    // A folder's progress has no percentage: its files are counted as they
    // land in the staging folder.
    ASSERT_TRUE(testing_support::WaitUntil([&] { return CountFilesBelow(into) >= kTreeFiles / 4; },
                                           std::chrono::seconds(120)))
        << receiver.out() << receiver.err();
  } else if (row.fault != Fault::kDiskFull && row.fault != Fault::kDiskFullMidway) {
    ASSERT_TRUE(receiver.WaitForOutputLine("^SHARE-PROGRESS (2[5-9]|[3-9][0-9])$", &ignored, 120000))
        << receiver.out() << receiver.err();
  }
  const Clock::time_point struck = Clock::now();
  testing_support::PeerProcess restarted;
  switch (row.fault) {
    case Fault::kKillOfferer:
    case Fault::kShortContentDropped:
      ::kill(offerer.pid(), row.signal);
      break;
    case Fault::kKillReceiverAndRestart:
      ::kill(receiver.pid(), row.signal);
      break;
    case Fault::kServerRestartTerm:
    case Fault::kServerRestartKill:
      ASSERT_TRUE(stage.RestartServer(row.fault == Fault::kServerRestartKill));
      break;
    case Fault::kCut10s:
    case Fault::kCut60s:
      ASSERT_TRUE(stage.Script("cut on"));
      break;
    case Fault::kChannelFlood:
      ASSERT_NE(std::string::npos, receiver.out().find("CHANNELS-ASKED 200")) << receiver.out();
      break;
    case Fault::kDestinationRemoved:
      // As a file manager removes it: again while the receiver still adds
      // to it.
      ASSERT_TRUE(testing_support::WaitUntil(
          [&] {
            std::error_code busy;
            fs::remove_all(into, busy);
            return !fs::exists(into);
          },
          std::chrono::seconds(10)));
      break;
    case Fault::kOfferedFileShrinks:
      // A quarter went out; the offerer has read further than this.
      fs::resize_file(base + "/payload.bin", kSize / 16);
      break;
    default:
      break;
  }
  if (row.fault == Fault::kCut10s) {
    testing_support::WaitUntil([] { return false; }, std::chrono::seconds(10));
    ASSERT_TRUE(stage.Script("cut off"));
  }

  std::string offerer_label, receiver_label;
  if (row.offerer_label[0] != '\0') {
    EXPECT_TRUE(offerer.WaitForOutputLine("^SHARE-LABEL (.*)$", &offerer_label,
                                          row.verdict_bound_ms + (row.whole ? 120000 : 0)))
        << offerer.out() << offerer.err();
    std::printf("%s: offerer's verdict \"%s\" after %.1f s\n", row.name, offerer_label.c_str(),
                SecondsSince(struck));
    EXPECT_TRUE(std::regex_search(offerer_label, std::regex(row.offerer_label)))
        << offerer_label << "\n"
        << offerer.err();
  }
  if (row.receiver_label[0] != '\0') {
    EXPECT_TRUE(receiver.WaitForOutputLine("^SHARE-LABEL (.*)$", &receiver_label,
                                           row.verdict_bound_ms + (row.whole ? 120000 : 0)))
        << receiver.out() << receiver.err();
    std::printf("%s: receiver's verdict \"%s\" after %.1f s\n", row.name, receiver_label.c_str(),
                SecondsSince(struck));
    EXPECT_TRUE(std::regex_search(receiver_label, std::regex(row.receiver_label))) << receiver_label;
  }
  if (row.fault == Fault::kCut60s) {
    ASSERT_TRUE(stage.Script("cut off"));
  }
  if (row.fault == Fault::kIdleStream) {
    EXPECT_NE(std::string::npos, offerer.err().find("closed: no request")) << offerer.err();
  }
  if (row.fault == Fault::kChannelFlood) {
    EXPECT_NE(std::string::npos, offerer.err().find("already open")) << offerer.err();
  }
  if (watch) {
    // Until the verdict, under the whole of the peer's misuse.
    watch->Print(row.name);
    EXPECT_LT(watch->peak_fds(), watch->start_fds() + 40);
    watch.reset();
  }
  if (row.fault == Fault::kKillReceiverAndRestart) {
    // The killed receiver's staging folder is still there until the next
    // instance starts an accept into the same folder.
    ASSERT_TRUE(restarted.Start(stage.PeerArgv("b", receive_role, env)));
    ASSERT_TRUE(restarted.WaitForOutputLine("^READY (.*)$", &bob));
    testing_support::PeerProcess again;
    offer_role[5] = bob;
    ASSERT_TRUE(again.Start(stage.PeerArgv("a", offer_role, env)));
    EXPECT_EQ(0, again.Wait(180000)) << again.out() << again.err();
    EXPECT_EQ(0, restarted.Wait(60000)) << restarted.out() << restarted.err();
    EXPECT_EQ(cricket::Sha256OfFile(base + "/payload.bin"),
              cricket::Sha256OfFile(into + "/payload.bin"));
    fs::remove(into + "/payload.bin");
  }
  offerer.Wait(60000);
  receiver.Wait(60000);
  const bool completed = receiver_label == "Open";
  if (row.whole && (completed || row.fault != Fault::kCut10s)) {
    EXPECT_EQ(cricket::Sha256OfFile(base + "/payload.bin"),
              cricket::Sha256OfFile(into + "/payload.bin"));
  } else {
    ExpectNothingLeft(into);
  }
}

// The server goes (TERM or KILL) while a file moves, and the receiver
// cancels while it is away: its terminate waits for its new stream and
// reaches the offerer after both have signed in again, which names the
// receiver's own action, not a lost connection.
TEST(ShareOutage, AReceiversCancelMadeWhileTheServerIsAwayReachesTheOffererAfterTheReconnect) {
  for (const bool kill : {false, true}) {
    SCOPED_TRACE(kill ? "server killed" : "server stopped");
    ShareStage stage("flat");
    ASSERT_TRUE(stage.Start(kRate));
    testing_support::ScratchFolder folder;
    const std::string base = folder / "offered";
    const std::string into = folder / "received";
    fs::create_directories(base);
    fs::create_directories(into);
    WriteRandomFile(base + "/payload.bin", 4 * kSize);
    const std::vector<std::string> env = {"QUORVANE_TRACE_LEVEL=info"};
    testing_support::PeerProcess receiver;
    ASSERT_TRUE(
        receiver.Start(stage.PeerArgv("b",
                                      {"--user", "bob", "--role", "share-receive", "--into", into,
                                       "--reconnect", "yes", "--cancel-offline", "yes"},
                                      env)));
    std::string bob;
    ASSERT_TRUE(receiver.WaitForOutputLine("^READY (.*)$", &bob))
        << receiver.out() << receiver.err();
    testing_support::PeerProcess offerer;
    ASSERT_TRUE(offerer.Start(
        stage.PeerArgv("a",
                       {"--user", "alice", "--role", "share-offer", "--peer", bob, "--base", base,
                        "--files", "payload.bin", "--reconnect", "yes"},
                       env)));
    std::string line;
    ASSERT_TRUE(receiver.WaitForOutputLine("^SHARE-PROGRESS (2[5-9]|[3-9][0-9])$", &line, 120000))
        << receiver.out() << receiver.err();
    stage.StopServer(kill);
    ASSERT_TRUE(receiver.WaitForOutputLine("^(CANCELLED-OFFLINE)$", &line, 60000))
        << receiver.out() << receiver.err();
    ASSERT_TRUE(stage.StartServer());
    const Clock::time_point started = Clock::now();
    std::string offerer_label, receiver_label;
    EXPECT_TRUE(receiver.WaitForOutputLine("^SHARE-LABEL (.*)$", &receiver_label, 60000))
        << receiver.out() << receiver.err();
    EXPECT_EQ("You declined the offer", receiver_label);
    EXPECT_TRUE(offerer.WaitForOutputLine("^SHARE-LABEL (.*)$", &offerer_label, 120000))
        << offerer.out() << offerer.err();
    std::printf("%s: the offerer says \"%s\" %.1f s after the server started again\n",
                kill ? "server killed" : "server stopped", offerer_label.c_str(),
                SecondsSince(started));
    EXPECT_EQ("bob declined the offer", offerer_label) << offerer.err();
    EXPECT_NE(std::string::npos, offerer.out().find("RECONNECTED ")) << offerer.out();
    receiver.Wait(150000);
    offerer.Wait(60000);
    // The receiver's terminate left before it did.
    EXPECT_EQ(std::string::npos, receiver.out().find("UNSENT")) << receiver.out();
    ExpectNothingLeft(into);
  }
}

// An offer as long as a receiver takes (10,000 items) lists more than a
// server carries in one stanza: it is refused where it is made, saying why,
// and nothing of it is sent; the account keeps its server connection, and
// the next offer over it arrives whole.
TEST(ShareOfferSize, AnOfferTooLongForTheServerIsRefusedAtOnceAndTheAccountGoesOn) {
  ShareStage stage("flat");
  ASSERT_TRUE(stage.Start());
  testing_support::ScratchFolder folder;
  const std::string base = folder / "offered";
  const std::string into = folder / "received";
  fs::create_directories(base);
  fs::create_directories(into);
  const std::string names = folder / "names.txt";
  {
    std::ofstream out(names);
    for (size_t i = 0; i < cricket::FileShareLimits::kMaxOfferItems; ++i) {
      out << "photo-" << i << ".jpg\n";
    }
  }
  WriteRandomFile(base + "/after.bin", 100000);
  const std::vector<std::string> env = {"QUORVANE_TRACE_LEVEL=info"};
  testing_support::PeerProcess receiver;
  ASSERT_TRUE(receiver.Start(
      stage.PeerArgv("b", {"--user", "bob", "--role", "share-receive", "--into", into}, env)));
  std::string bob;
  ASSERT_TRUE(receiver.WaitForOutputLine("^READY (.*)$", &bob)) << receiver.out() << receiver.err();
  testing_support::PeerProcess offerer;
  ASSERT_TRUE(offerer.Start(
      stage.PeerArgv("a",
                     {"--user", "alice", "--role", "share-offer", "--peer", bob, "--base", base,
                      "--files-from", names, "--then-files", "after.bin", "--reconnect", "yes"},
                     env)));
  std::string first_label, first_code;
  // Refused as it is made: no server is waited for.
  ASSERT_TRUE(offerer.WaitForOutputLine("^SHARE-LABEL (.*)$", &first_label, 60000))
      << offerer.out() << offerer.err();
  EXPECT_EQ(
      "Transfer failed: the list of these 10000 items is too long to send (478 KB, at most 48 KB); "
      "offer fewer items at a time, or the folder that holds them",
      first_label);
  ASSERT_TRUE(offerer.WaitForOutputLine("^FIRST-SHARE-CODE (.*)$", &first_code, 60000))
      << offerer.out() << offerer.err();
  EXPECT_EQ("3", first_code);
  const int offer_rc = offerer.Wait(120000);
  const int receive_rc = receiver.Wait(120000);
  EXPECT_EQ(0, offer_rc) << offerer.out() << offerer.err();
  EXPECT_EQ(0, receive_rc) << receiver.out() << receiver.err();
  // The receiver heard of the second offer only; the offerer never signed
  // in again.
  EXPECT_EQ("1", cricket::FindLine(receiver.out(), "^SHARE-OFFER [0-9]+ 1 ([0-9]+) "))
      << receiver.out();
  EXPECT_EQ(std::string::npos, receiver.out().find("10000")) << receiver.out();
  EXPECT_EQ(std::string::npos, offerer.out().find("RECONNECTED")) << offerer.out();
  EXPECT_EQ("7", cricket::FindLine(offerer.out(), "^SHARE-CODE (.*)$")) << offerer.out();
  EXPECT_EQ(cricket::Sha256OfFile(base + "/after.bin"), cricket::Sha256OfFile(into + "/after.bin"));
}

// The server's traffic to one side stops, its connection kept (a handheld's
// link gone away: the server goes on writing into a connection nobody
// reads), so what the other side says to it is lost: the offerer's while it
// offers (the receiver's answer to the offer, his accept, the info naming
// the channel of his first stream and its candidates), or the receiver's
// while he accepts (the offerer's answers and candidates). The deaf side's
// ping goes unanswered, it signs in again, and what it had sent unanswered
// goes again: a copy of the offerer's opening hears again, in its order,
// all that the receiver said. The share completes, the file whole.
struct DeafRow {
  const char* name;
  // The deaf side's host: "a" the offerer, "b" the receiver.
  const char* host;
  // What the other side's traces say of the deaf side's copies.
  const char* other_trace;
};

void PrintTo(const DeafRow& row, std::ostream* out) { *out << row.name; }

class ShareDeafTest : public ::testing::TestWithParam<DeafRow> {};

TEST_P(ShareDeafTest, WhatIsSaidWhileOneSidesInboundStreamIsDeadReachesItAfterItSignsInAgain) {
  const DeafRow& row = GetParam();
  const bool offerer_deaf = row.host == std::string("a");
  ShareStage stage("flat");
  ASSERT_TRUE(stage.Start());
  testing_support::ScratchFolder folder;
  const std::string base = folder / "offered";
  const std::string into = folder / "received";
  fs::create_directories(base);
  fs::create_directories(into);
  WriteRandomFile(base + "/payload.bin", 1024 * 1024);
  const std::string go = folder / "go";
  const std::string back = folder / "back";
  const std::vector<std::string> env = {"QUORVANE_TRACE_LEVEL=info"};
  std::vector<std::string> receive_role = {"--user", "bob", "--role",      "share-receive",
                                           "--into", into,  "--reconnect", "yes"};
  std::vector<std::string> offer_role = {"--user",      "alice", "--role",  "share-offer",
                                         "--base",      base,    "--files", "payload.bin",
                                         "--reconnect", "yes"};
  std::vector<std::string>& deaf_role = offerer_deaf ? offer_role : receive_role;
  deaf_role.insert(deaf_role.end(), {offerer_deaf ? "--offer-when" : "--answer-when", go, "--ping",
                                     "3:1", "--sign-in-when", back});
  testing_support::PeerProcess receiver;
  ASSERT_TRUE(receiver.Start(stage.PeerArgv("b", receive_role, env)));
  std::string bob;
  ASSERT_TRUE(receiver.WaitForOutputLine("^READY (.*)$", &bob)) << receiver.out() << receiver.err();
  offer_role.insert(offer_role.end(), {"--peer", bob});
  testing_support::PeerProcess offerer;
  ASSERT_TRUE(offerer.Start(stage.PeerArgv("a", offer_role, env)));
  testing_support::PeerProcess& deaf = offerer_deaf ? offerer : receiver;
  testing_support::PeerProcess& other = offerer_deaf ? receiver : offerer;
  std::string line;
  ASSERT_TRUE(deaf.WaitForOutputLine(offerer_deaf ? "^(SIGNED-IN)$" : "^(ASKED .*)$", &line, 60000))
      << deaf.out() << deaf.err();
  ASSERT_TRUE(stage.Deafen(row.host, true));
  testing_support::WriteWholeFile(go, "");
  // The deaf side notices, and waits at its gate to sign in again.
  ASSERT_TRUE(deaf.WaitForOutputLine("^(HELD)$", &line, 60000)) << deaf.out() << deaf.err();
  ASSERT_TRUE(stage.Deafen(row.host, false));
  testing_support::WriteWholeFile(back, "");
  ASSERT_TRUE(deaf.WaitForOutputLine("^RECONNECTED (.*)$", &line, 60000))
      << deaf.out() << deaf.err();
  const int offer_rc = offerer.Wait(180000);
  const int receive_rc = receiver.Wait(60000);
  EXPECT_EQ(0, offer_rc) << offerer.out() << offerer.err();
  EXPECT_EQ(0, receive_rc) << receiver.out() << receiver.err();
  EXPECT_EQ("7", cricket::FindLine(offerer.out(), "^SHARE-CODE (.*)$"));
  EXPECT_EQ("7", cricket::FindLine(receiver.out(), "^SHARE-CODE (.*)$"));
  EXPECT_NE(cricket::FindLine(deaf.out(), "^(PING-UNANSWERED)$"), "") << deaf.out();
  EXPECT_NE(other.err().find(row.other_trace), std::string::npos) << other.err();
  EXPECT_EQ(cricket::Sha256OfFile(base + "/payload.bin"),
            cricket::Sha256OfFile(into + "/payload.bin"));
}

const DeafRow kDeafRows[] = {
    {"the offerer deaf while it offers", "a", "its opening came again"},
    {"the receiver deaf while he accepts", "b", "an info taken before came again"},
};

INSTANTIATE_TEST_SUITE_P(Deaf, ShareDeafTest, ::testing::ValuesIn(kDeafRows), RowName<DeafRow>);

// The receiver's last word on a share it took whole is its "complete"; a
// terminate without it may be its user's cancel, even when every byte had
// reached it and been acknowledged: the receiver keeps nothing then, and
// the offerer must not say the transfer completed, nor that the offer was
// declined (a receiver whose "complete" was lost reads the same). The
// cancel is made in that window: the receiver's own thread stands still
// from its first bytes until the offerer has seen the last one
// acknowledged, then cancels before it reads on. The other row lets the
// same share run to its end.
struct EndRow {
  const char* name;
  bool cancel_after_last_byte;
  const char* offerer_label;
  const char* receiver_label;
};

void PrintTo(const EndRow& row, std::ostream* out) { *out << row.name; }

class ShareEndTest : public ::testing::TestWithParam<EndRow> {};

TEST_P(ShareEndTest, TheOffererCallsItCompleteOnlyWhenTheReceiverSaysSo) {
  const EndRow& row = GetParam();
  ShareStage stage("flat");
  // Slow enough that the receiver reads its first bytes long before the
  // last arrive, however late its thread gets to them.
  ASSERT_TRUE(stage.Start("2mbit"));
  testing_support::ScratchFolder folder;
  const std::string base = folder / "offered";
  const std::string into = folder / "received";
  fs::create_directories(base);
  fs::create_directories(into);
  // Well within what the receiver's worker takes in while its own thread
  // stands still (its stream's rings), and more than its first read.
  WriteRandomFile(base + "/payload.bin", 200 * 1024);
  const std::string gate = folder / "cancel-now";
  std::vector<std::string> receive_role = {"--user",        "bob",    "--role",
                                           "share-receive", "--into", into};
  if (row.cancel_after_last_byte) receive_role.insert(receive_role.end(), {"--cancel-when", gate});
  testing_support::PeerProcess receiver;
  ASSERT_TRUE(receiver.Start(stage.PeerArgv("b", receive_role, {"QUORVANE_TRACE_LEVEL=info"})));
  std::string bob;
  ASSERT_TRUE(receiver.WaitForOutputLine("^READY (.*)$", &bob)) << receiver.out() << receiver.err();
  testing_support::PeerProcess offerer;
  ASSERT_TRUE(offerer.Start(stage.PeerArgv("a",
                                           {"--user", "alice", "--role", "share-offer", "--peer",
                                            bob, "--base", base, "--files", "payload.bin"},
                                           {"QUORVANE_TRACE_LEVEL=verbose"})));
  std::string line;
  if (row.cancel_after_last_byte) {
    ASSERT_TRUE(receiver.WaitForOutputLine("^(HELD)$", &line, 120000))
        << receiver.out() << receiver.err();
    ASSERT_TRUE(offerer.WaitForErrorLine("(item 0 acknowledged whole)", &line, 60000))
        << offerer.out() << offerer.err();
    testing_support::WriteWholeFile(gate, "");
  }
  std::string offerer_label, receiver_label;
  EXPECT_TRUE(receiver.WaitForOutputLine("^SHARE-LABEL (.*)$", &receiver_label, 60000))
      << receiver.out() << receiver.err();
  EXPECT_TRUE(offerer.WaitForOutputLine("^SHARE-LABEL (.*)$", &offerer_label, 60000))
      << offerer.out() << offerer.err();
  EXPECT_EQ(row.receiver_label, receiver_label) << "receiver: " << row.name;
  EXPECT_EQ(row.offerer_label, offerer_label) << "offerer: " << row.name;
  receiver.Wait(60000);
  offerer.Wait(60000);
  if (row.cancel_after_last_byte) {
    ExpectNothingLeft(into);
  } else {
    EXPECT_EQ(cricket::Sha256OfFile(base + "/payload.bin"),
              cricket::Sha256OfFile(into + "/payload.bin"));
  }
}

const EndRow kEndRows[] = {
    {"cancelled after the last byte was acknowledged", true,
     "bob ended the transfer before confirming it", "You declined the offer"},
    {"taken whole", false, "Transfer complete", "Open"},
};

INSTANTIATE_TEST_SUITE_P(Ends, ShareEndTest, ::testing::ValuesIn(kEndRows), RowName<EndRow>);

const Row kRows[] = {
    {"offerer killed", Fault::kKillOfferer, "", "alice went offline|connection to alice was lost",
     false},
    {"offerer terminated", Fault::kKillOfferer, "",
     "alice went offline|connection to alice was lost", false, kRate, SIGTERM},
    {"receiver killed then started again", Fault::kKillReceiverAndRestart,
     "bob went offline|connection to bob was lost", "", false},
    {"receiver terminated then started again", Fault::kKillReceiverAndRestart,
     "bob went offline|connection to bob was lost", "", false, kRate, SIGTERM},
    // The link carries the rest, and the receiver keeps the whole file; its
    // closing "complete" waits for the new stream and reaches the offerer.
    {"server restarted with TERM", Fault::kServerRestartTerm, "^Transfer complete$", "^Open$",
     true},
    {"server restarted with KILL", Fault::kServerRestartKill, "^Transfer complete$", "^Open$",
     true},
    // Whole, or said at once to be lost: never a stall without end.
    {"link cut for 10 s", Fault::kCut10s, "Transfer complete|connection to bob was lost",
     "Open|connection to alice was lost", true},
    {"link cut for 60 s", Fault::kCut60s, "^the connection to bob was lost$",
     "^the connection to alice was lost$", false},
    {"disk full, size known", Fault::kDiskFull, "^bob could not store the file$",
     "^could not be stored: disk full \\(needs 16 MB, [0-8] MB free in .*\\)$", false},
    {"disk full mid-way", Fault::kDiskFullMidway, "^bob could not store the file$",
     "^could not be stored: disk full", false},
    {"a peer naming 200 channels", Fault::kChannelFlood, "Transfer complete", "Open", true},
    {"an idle stream", Fault::kIdleStream, "Transfer complete", "Open", true, "4mbit"},
    // The receiver says the data came short and tells the offerer it failed;
    // nothing of the item stays.
    {"short body", Fault::kShortContent, "^ended by the receiver: general-error$",
     "^Transfer failed: the data arrived incomplete$", false, kRate, SIGKILL, 0},
    // With no length the body ends only where the connection does: the
    // offerer's going is never the end of the item.
    {"close-delimited body cut by a dropped connection", Fault::kShortContentDropped, "",
     "^alice went offline$|^the connection to alice was lost$", false, kRate, SIGKILL, 1},
    {"archive cut after a run of zeros", Fault::kShortContent,
     "^ended by the receiver: general-error$", "^Transfer failed: the data arrived incomplete$",
     false, kRate, SIGKILL, 2},
    {"archive entry short of its header's size", Fault::kShortContent,
     "^ended by the receiver: general-error$", "^Transfer failed: the data arrived incomplete$",
     false, kRate, SIGKILL, 3},
    // The receiver's next entry finds no folder to go to, and says so as it
    // does for a single file; the offerer hears that from it at once.
    {"destination removed during a folder", Fault::kDestinationRemoved,
     "^bob could not store the file$", "^could not be stored: No such file or directory$", false,
     kRate, SIGKILL, -1, kAtOnceBoundMs},
    // The offerer's next read comes short: it ends the share with its
    // reason, and the receiver keeps nothing of what came.
    {"offered file shrinks while sent", Fault::kOfferedFileShrinks,
     "^payload\\.bin changed while it was sent$", "^Transfer failed: the data arrived incomplete$",
     false, kRate, SIGKILL, -1, kAtOnceBoundMs},
};

INSTANTIATE_TEST_SUITE_P(Faults, ShareFaultTest, ::testing::ValuesIn(kRows), RowName<Row>);

// The receiver of a live share sends the offerer a burst of distinct infos
// of their session, and the offerer's session refuses most of them, far
// past what it takes from a peer. Neither side's signalling thread is held
// by what it has queued, so the share goes on and ends whole, and neither
// account loses its server connection. The share's stream crawls until the
// whole burst has been sent, however long a loaded machine takes to write
// it, and then runs at the row's rate: the burst always meets a live share.
TEST(ShareBurst, AReceiversBurstOfInfosLeavesTheShareWholeAndBothSignedIn) {
  // Fifty times what the offerer takes from a peer in a second; a row
  // that stays well inside its time on two loaded cores.
  constexpr int kInfos = 10000;
  // 16 MB take over four minutes at this pace.
  constexpr char kCrawl[] = "512kbit";
  ShareStage stage("flat");
  ASSERT_TRUE(stage.Start());
  ASSERT_TRUE(stage.Script(std::string("limit-udp ") + kCrawl));
  testing_support::ScratchFolder folder;
  const std::string base = folder / "offered";
  const std::string into = folder / "received";
  fs::create_directories(base);
  WriteRandomFile(base + "/payload.bin", kSize);
  testing_support::PeerProcess receiver;
  ASSERT_TRUE(
      receiver.Start(stage.PeerArgv("b", {"--user", "bob", "--role", "share-receive", "--into",
                                          into, "--flood-infos", std::to_string(kInfos)})));
  std::string bob;
  ASSERT_TRUE(receiver.WaitForOutputLine("^READY (.*)$", &bob)) << receiver.out() << receiver.err();
  testing_support::PeerProcess offerer;
  ASSERT_TRUE(
      offerer.Start(stage.PeerArgv("a", {"--user", "alice", "--role", "share-offer", "--peer", bob,
                                         "--base", base, "--files", "payload.bin"})));
  std::string flooded;
  ASSERT_TRUE(receiver.WaitForOutputLine("^FLOODED ([0-9]+)$", &flooded, 600000))
      << receiver.out() << receiver.err();
  EXPECT_EQ(std::to_string(kInfos), flooded) << "infos sent: " << receiver.out();
  EXPECT_EQ("", cricket::FindLine(receiver.out(), "^SHARE-CODE (.*)$"))
      << "the share ended before the burst was sent";
  ASSERT_TRUE(stage.Script(std::string("limit-udp ") + kRate));
  const int offer_rc = offerer.Wait(600000);
  // The receiver leaves once its infos are answered, which the server
  // carries at its own pace.
  const int receive_rc = receiver.Wait(600000);
  const std::string offerer_label = cricket::FindLine(offerer.out(), "^SHARE-LABEL (.*)$");
  const std::string receiver_label = cricket::FindLine(receiver.out(), "^SHARE-LABEL (.*)$");
  EXPECT_EQ("7", cricket::FindLine(offerer.out(), "^SHARE-CODE (.*)$"))
      << "offerer_label=" << offerer_label << "\n"
      << offerer.out() << offerer.err();
  EXPECT_EQ("7", cricket::FindLine(receiver.out(), "^SHARE-CODE (.*)$"))
      << "receiver_label=" << receiver_label << "\n"
      << receiver.out() << receiver.err();
  EXPECT_EQ("open", cricket::FindLine(offerer.out(), "^STREAM-STATE (.*)$"))
      << "offerer's server connection at the end";
  EXPECT_EQ("open", cricket::FindLine(receiver.out(), "^STREAM-STATE (.*)$"))
      << "receiver's server connection at the end";
  EXPECT_EQ(0, offer_rc) << offerer.out() << offerer.err();
  EXPECT_EQ(0, receive_rc) << receiver.out() << receiver.err();
  EXPECT_EQ(cricket::Sha256OfFile(base + "/payload.bin"),
            cricket::Sha256OfFile(into + "/payload.bin"));
  std::printf("%d infos: the offerer's signalling thread %s; the receiver's %s\n", kInfos,
              cricket::FindLine(offerer.out(), "^SIGNALLING-CPU (.*)$").c_str(),
              cricket::FindLine(receiver.out(), "^SIGNALLING-CPU (.*)$").c_str());
}

}  // namespace
}  // namespace share_test
