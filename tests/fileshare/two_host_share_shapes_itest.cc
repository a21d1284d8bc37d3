// Every shape of offer between two test-tool processes, each in its own
// network namespace, to each end a person can give it: taken to the end,
// declined, withdrawn by the sender while it stands, cancelled by the
// receiver half-way. Each row checks the closing row of both conversations
// and what the receiver's folder holds: every offered item whole, or
// nothing at all (no part, no staging folder).
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/fileshare/two_host_share.h"

namespace share_test {
namespace {

namespace fs = std::filesystem;

// Larger than what a receiver that stands still takes in (its stream's
// rings and window): cancelled after its first bytes, it cannot have been
// sent everything.
constexpr size_t kItemBytes = 1024 * 1024;
// Slow enough that the receiver's first bytes come long before the rest,
// however late its thread gets to them.
constexpr char kLinkRate[] = "20mbit";

struct Shape {
  const char* name;
  std::vector<std::string> files;
  std::vector<std::string> folders;
  // Writes the offered items into |base| and nothing else.
  void (*make)(const std::string& base);
  // Some item has bytes to read part of.
  bool has_bytes;
  // The receiver's item offers one file to open rather than a folder.
  bool single;
};

// |size| random bytes at |path|, its folders made first.
void WriteItemFile(const std::string& path, size_t size) {
  fs::create_directories(fs::path(path).parent_path());
  WriteRandomFile(path, size);
}

void MakeProject(const std::string& base) {
  WriteItemFile(base + "/project/main.bin", kItemBytes);
  testing_support::WriteWholeFile(base + "/project/src/README", "read me\n");
  fs::create_directories(base + "/project/build");
}

const Shape kShapes[] = {
    {"one file",
     {"a.txt"},
     {},
     [](const std::string& base) { WriteItemFile(base + "/a.txt", kItemBytes); },
     true,
     true},
    {"one folder", {}, {"project"}, MakeProject, true, false},
    {"a file and a folder",
     {"a.txt"},
     {"project"},
     [](const std::string& base) {
       WriteItemFile(base + "/a.txt", kItemBytes);
       MakeProject(base);
     },
     true,
     false},
    {"two folders",
     {},
     {"project", "notes"},
     [](const std::string& base) {
       MakeProject(base);
       WriteItemFile(base + "/notes/monday.bin", kItemBytes / 2);
     },
     true,
     false},
    {"an empty folder",
     {},
     {"empty"},
     [](const std::string& base) { fs::create_directories(base + "/empty"); },
     false,
     false},
    {"a folder holding an empty file",
     {},
     {"blank"},
     [](const std::string& base) {
       testing_support::WriteWholeFile(base + "/blank/nothing.txt", "");
     },
     false,
     false},
};

enum class End { kTaken, kDeclined, kWithdrawnBySender, kCancelledByReceiver };

struct EndCase {
  const char* name;
  End end;
};

const EndCase kEnds[] = {
    {"taken to the end", End::kTaken},
    {"declined", End::kDeclined},
    {"cancelled by the sender", End::kWithdrawnBySender},
    {"cancelled by the receiver half-way", End::kCancelledByReceiver},
};

void PrintTo(const Shape& shape, std::ostream* out) { *out << shape.name; }
void PrintTo(const EndCase& end, std::ostream* out) { *out << end.name; }

std::string Joined(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) joined += (joined.empty() ? "" : ",") + name;
  return joined;
}

class ShareShapeTest : public ::testing::TestWithParam<std::tuple<Shape, EndCase>> {};

TEST_P(ShareShapeTest, BothSidesSayHowItEndedAndTheFolderHoldsAllOrNothing) {
  const Shape& shape = std::get<0>(GetParam());
  const EndCase& end = std::get<1>(GetParam());
  ShareStage stage("flat");
  ASSERT_TRUE(stage.Start(kLinkRate));
  testing_support::ScratchFolder folder;
  const std::string base = folder / "offered";
  const std::string into = folder / "received";
  const std::string gate = folder / "go";
  fs::create_directories(base);
  fs::create_directories(into);
  shape.make(base);

  const std::vector<std::string> env = {"QUORVANE_TRACE_LEVEL=verbose"};
  std::vector<std::string> receive_role = {"--user",        "bob",    "--role",
                                           "share-receive", "--into", into};
  if (end.end == End::kDeclined) receive_role.insert(receive_role.end(), {"--answer", "decline"});
  if (end.end == End::kWithdrawnBySender) {
    receive_role.insert(receive_role.end(), {"--answer", "never"});
  }
  if (end.end == End::kCancelledByReceiver) {
    receive_role.insert(receive_role.end(), {"--cancel-when", gate});
    // With no bytes to read part of, half-way is after the accept, before
    // anything came.
    if (!shape.has_bytes) receive_role.insert(receive_role.end(), {"--cancel-from", "accept"});
  }
  testing_support::PeerProcess receiver;
  ASSERT_TRUE(receiver.Start(stage.PeerArgv("b", receive_role, env)));
  std::string bob;
  ASSERT_TRUE(receiver.WaitForOutputLine("^READY (.*)$", &bob)) << receiver.out() << receiver.err();
  std::vector<std::string> offer_role = {"--user", "alice", "--role", "share-offer",
                                         "--peer", bob,     "--base", base};
  if (!shape.files.empty()) offer_role.insert(offer_role.end(), {"--files", Joined(shape.files)});
  if (!shape.folders.empty()) {
    offer_role.insert(offer_role.end(), {"--folders", Joined(shape.folders)});
  }
  if (end.end == End::kWithdrawnBySender) {
    offer_role.insert(offer_role.end(), {"--withdraw-when", gate});
  }
  testing_support::PeerProcess offerer;
  ASSERT_TRUE(offerer.Start(stage.PeerArgv("a", offer_role, env)));

  // The sender withdraws the offer while it stands before bob; bob cancels
  // while he stands still.
  const char* moment = end.end == End::kWithdrawnBySender     ? "LEFT-STANDING"
                       : end.end == End::kCancelledByReceiver ? "HELD"
                                                              : nullptr;
  if (moment != nullptr) {
    std::string line;
    ASSERT_TRUE(
        receiver.WaitForOutputLine(std::string("^(") + moment + "|SHARE-LABEL).*$", &line, 60000))
        << receiver.out() << receiver.err();
    ASSERT_EQ(moment, line) << "the share ended before the moment to cancel it\n" << receiver.out();
    testing_support::WriteWholeFile(gate, "");
  }

  std::string offerer_label, receiver_label;
  EXPECT_TRUE(offerer.WaitForOutputLine("^SHARE-LABEL (.*)$", &offerer_label, 60000))
      << "alice's item never ended\n"
      << offerer.out() << offerer.err();
  EXPECT_TRUE(receiver.WaitForOutputLine("^SHARE-LABEL (.*)$", &receiver_label, 60000))
      << "bob's item never ended\n"
      << receiver.out() << receiver.err();
  offerer.Wait(60000);
  receiver.Wait(60000);

  std::string alice_says, bob_says;
  switch (end.end) {
    case End::kTaken:
      alice_says = "Transfer complete";
      bob_says = shape.single ? "Open" : "Open containing folder";
      break;
    case End::kDeclined:
    case End::kCancelledByReceiver:
      alice_says = "bob declined the offer";
      bob_says = "You declined the offer";
      break;
    case End::kWithdrawnBySender:
      alice_says = "You withdrew the offer";
      bob_says = "alice withdrew the offer";
      break;
  }
  EXPECT_EQ(alice_says, offerer_label) << "alice's closing row\n" << offerer.err();
  EXPECT_EQ(bob_says, receiver_label) << "bob's closing row\n" << receiver.err();
  if (end.end == End::kTaken) {
    EXPECT_EQ(testing_support::SnapshotTree(base), testing_support::SnapshotTree(into))
        << "bob's folder after the transfer";
  } else {
    EXPECT_TRUE(testing_support::SnapshotTree(into).empty())
        << "bob's folder holds something of an offer that did not complete";
  }
}

std::string ShapeRowName(const ::testing::TestParamInfo<std::tuple<Shape, EndCase>>& info) {
  std::string name = std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Shapes, ShareShapeTest,
                         ::testing::Combine(::testing::ValuesIn(kShapes),
                                            ::testing::ValuesIn(kEnds)),
                         ShapeRowName);

}  // namespace
}  // namespace share_test
