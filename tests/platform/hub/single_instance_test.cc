// The single-instance rule: names from the executable's path and the
// settings folder, one holder of the lock per name, and the hand-over of a second start's command line,
// which waits for the first instance's answer. Both starts run in this
// process: the lock belongs to an open file, so a second opening conflicts
// as another process's would.
#include "platform/hub/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/file_tree.h"
#include "tests/support/qt_wait.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/scratch_folder.h"

namespace platform {
namespace {

using testing_support::ScratchFolder;
using testing_support::WaitUntilProcessing;

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::EnsureQtApplication();
    ASSERT_TRUE(folder_.ok());
    chmod(folder_.path().c_str(), 0700);
  }

  // Runs HandOver on another thread while this one turns the event loop.
  bool HandOverWhileProcessing(SingleInstance* second, const std::string& text) {
    std::atomic<int> result{-1};
    std::thread sender([&] { result = second->HandOver(text) ? 1 : 0; });
    const bool finished = WaitUntilProcessing([&] { return result.load() >= 0; });
    sender.join();
    return finished && result.load() == 1;
  }

  ScratchFolder folder_;
};

TEST_F(SingleInstanceTest, NamesComeFromTheExecutablePathWithSlashesForBackslashes) {
  EXPECT_EQ(InstanceNameForPath("\\Program Files\\Chat\\app.exe"), "/Program Files/Chat/app.exe");
  EXPECT_EQ(InstanceNameForPath("/usr/bin/quorvane"), "/usr/bin/quorvane");
  SingleInstance a("/opt/a/quorvane", folder_.path());
  SingleInstance same("/opt/a/quorvane", folder_.path());
  SingleInstance backslashed("\\opt\\a\\quorvane", folder_.path());
  SingleInstance other("/opt/b/quorvane", folder_.path());
  EXPECT_EQ(a.lock_path(), same.lock_path());
  EXPECT_EQ(a.socket_path(), backslashed.socket_path());
  EXPECT_NE(a.lock_path(), other.lock_path());
  // A socket path must fit the address, however long the executable's path.
  SingleInstance deep("/" + std::string(400, 'x') + "/quorvane", folder_.path());
  EXPECT_LT(deep.socket_path().size(), sizeof(sockaddr_un::sun_path));
}

TEST_F(SingleInstanceTest, EachSettingsFolderHasItsOwnInstance) {
  auto instance_in = [&](const std::string& home) {
    testing_support::ScopedEnvironment settings("QUORVANE_HOME", home);
    return std::make_unique<SingleInstance>("/opt/a/quorvane", folder_.path());
  };
  auto alice = instance_in("/home/u/alice-settings");
  auto alice_again = instance_in("/home/u/alice-settings");
  auto bob = instance_in("/home/u/bob-settings");
  EXPECT_EQ(alice->socket_path(), alice_again->socket_path());
  EXPECT_NE(alice->socket_path(), bob->socket_path());
  EXPECT_TRUE(alice->Acquire());
  EXPECT_FALSE(alice_again->Acquire());
  EXPECT_TRUE(bob->Acquire());
}

TEST_F(SingleInstanceTest, OneHolderPerPathAndTheLockGoesWithIt) {
  auto first = std::make_unique<SingleInstance>("/opt/a/quorvane", folder_.path());
  SingleInstance second("/opt/a/quorvane", folder_.path());
  SingleInstance elsewhere("/opt/b/quorvane", folder_.path());
  EXPECT_TRUE(first->Acquire());
  EXPECT_FALSE(second.Acquire());
  EXPECT_TRUE(elsewhere.Acquire());
  struct stat info;
  ASSERT_EQ(stat(first->lock_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  first.reset();
  EXPECT_TRUE(second.Acquire());
}

// An instance that ends takes its files along; one that died left them, and
// the next first start removes them while it counts the instances that
// still run (whose files it leaves alone).
TEST_F(SingleInstanceTest, FilesOfEndedInstancesGoAndRunningOnesAreCounted) {
  const std::string dead_lock = folder_ / "instance-0123456789abcdef0123456789abcdef.lock";
  const std::string dead_socket = folder_ / "instance-0123456789abcdef0123456789abcdef.sock";
  testing_support::WriteWholeFile(dead_lock, "");
  testing_support::WriteWholeFile(dead_socket, "");
  auto running = std::make_unique<SingleInstance>("/opt/a/quorvane", folder_.path());
  ASSERT_TRUE(running->Acquire());
  ASSERT_TRUE(running->Listen([](const QString&) {}));
  EXPECT_EQ(running->others_running(), 0);
  EXPECT_NE(access(dead_lock.c_str(), F_OK), 0);
  EXPECT_NE(access(dead_socket.c_str(), F_OK), 0);

  SingleInstance other("/opt/b/quorvane", folder_.path());
  ASSERT_TRUE(other.Acquire());
  EXPECT_EQ(other.others_running(), 1);
  EXPECT_EQ(access(running->lock_path().c_str(), F_OK), 0);
  EXPECT_EQ(access(running->socket_path().c_str(), F_OK), 0);

  const std::string lock = running->lock_path(), socket = running->socket_path();
  running.reset();
  EXPECT_NE(access(lock.c_str(), F_OK), 0);
  EXPECT_NE(access(socket.c_str(), F_OK), 0);
  // The next start of the same program finds nothing in its way.
  SingleInstance again("/opt/a/quorvane", folder_.path());
  EXPECT_TRUE(again.Acquire());
  EXPECT_EQ(again.others_running(), 1);
}

TEST_F(SingleInstanceTest, TheSecondStartHandsItsCommandLineOverAndIsAnswered) {
  SingleInstance first("/opt/a/quorvane", folder_.path());
  ASSERT_TRUE(first.Acquire());
  std::vector<QString> received;
  ASSERT_TRUE(first.Listen([&](const QString& text) { received.push_back(text); }));
  struct stat info;
  ASSERT_EQ(stat(first.socket_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  SingleInstance second("/opt/a/quorvane", folder_.path());
  ASSERT_FALSE(second.Acquire());
  EXPECT_TRUE(HandOverWhileProcessing(&second, "AppRunAtTime"));
  // An empty command line travels too, and text is UTF-8.
  EXPECT_TRUE(HandOverWhileProcessing(&second, ""));
  EXPECT_TRUE(HandOverWhileProcessing(&second, "--x \xc3\xa9t\xc3\xa9"));
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0], QStringLiteral("AppRunAtTime"));
  EXPECT_EQ(received[1], QString());
  EXPECT_EQ(received[2], QStringLiteral("--x \u00e9t\u00e9"));
}

TEST_F(SingleInstanceTest, ASecondStartWithNobodyListeningGivesUpAfterThreeTries) {
  SingleInstance first("/opt/a/quorvane", folder_.path());
  ASSERT_TRUE(first.Acquire());  // holds the lock, has no socket yet
  SingleInstance second("/opt/a/quorvane", folder_.path());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(second.HandOver("AppRunAtTime"));
  // Three tries a second apart: at least the two pauses between them.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// Connects to |path| and sends |header| and |body| raw; gives the answer
// byte, or -1 when the connection ended without one.
int SendRaw(const std::string& path, uint32_t length, const std::string& body) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -2;
  }
  const uint32_t header = htonl(length);
  send(fd, &header, sizeof(header), MSG_NOSIGNAL);
  send(fd, body.data(), body.size(), MSG_NOSIGNAL);
  char answer = 0;
  const ssize_t got = recv(fd, &answer, 1, 0);
  close(fd);
  return got == 1 ? answer : -1;
}

TEST_F(SingleInstanceTest, OversizedOrTruncatedCommandLinesAreRefusedUnread) {
  SingleInstance first("/opt/a/quorvane", folder_.path());
  ASSERT_TRUE(first.Acquire());
  int received = 0;
  ASSERT_TRUE(first.Listen([&](const QString&) { ++received; }));
  struct Case {
    uint32_t length;
    std::string body;
  };
  const std::vector<Case> cases = {
      {SingleInstance::kMaxCommandLineBytes + 1, std::string(100, 'a')},  // announced too long
      {4, "AppRunAtTime"},                                                // more than announced
  };
  for (const Case& c : cases) {
    std::atomic<int> answer{-3};
    std::thread sender([&] { answer = SendRaw(first.socket_path(), c.length, c.body); });
    ASSERT_TRUE(WaitUntilProcessing([&] { return answer.load() != -3; }));
    sender.join();
    EXPECT_EQ(answer.load(), -1) << c.length;
  }
  EXPECT_EQ(received, 0);
}

}  // namespace
}  // namespace platform
