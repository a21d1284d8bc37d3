// The first instance takes command lines only from its own user: a process
// of another user that reaches its socket is turned away unanswered.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "platform/hub/single_instance.h"
#include "tests/support/child_process.h"
#include "tests/support/qt_wait.h"
#include "tests/support/scratch_folder.h"

namespace platform {
namespace {

using testing_support::ChildProcess;
using testing_support::WaitUntilProcessing;

constexpr uid_t kNobody = 65534;

// Sends "AppRunAtTime" as a second start would; 0 when answered, 1 when the
// connection ended unanswered, 2 when it could not be made.
int SendAsSecondStart(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return 2;
  const std::string text = "AppRunAtTime";
  const uint32_t length = htonl(static_cast<uint32_t>(text.size()));
  send(fd, &length, sizeof(length), MSG_NOSIGNAL);
  send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  char answer = 0;
  const ssize_t got = recv(fd, &answer, 1, 0);
  close(fd);
  return got == 1 ? 0 : 1;
}

// Runs |body| in a child process while this thread turns the event loop.
int RunChildWhileProcessing(std::function<int()> body) {
  std::atomic<int> result{-100};
  std::thread waiter([&] {
    ChildProcess child(std::move(body));
    result = child.Wait();
  });
  WaitUntilProcessing([&] { return result.load() != -100; });
  waiter.join();
  return result.load();
}

TEST(SingleInstanceUserTest, AProcessOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a process of another user";
  testing_support::EnsureQtApplication();
  testing_support::ScratchFolder folder;
  ASSERT_TRUE(folder.ok());
  SingleInstance first("/opt/a/quorvane", folder.path());
  ASSERT_TRUE(first.Acquire());
  int received = 0;
  ASSERT_TRUE(first.Listen([&](const QString&) { ++received; }));
  // Open the way on purpose, so that only the check of the peer stands
  // between the other user and the instance.
  chmod(folder.path().c_str(), 0755);
  chmod(first.socket_path().c_str(), 0666);

  const std::string path = first.socket_path();
  const int other_user = RunChildWhileProcessing([path] {
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) return 3;
    return SendAsSecondStart(path);
  });
  EXPECT_EQ(other_user, 1);
  EXPECT_EQ(received, 0);

  // The same user's second start is answered.
  EXPECT_EQ(RunChildWhileProcessing([path] { return SendAsSecondStart(path); }), 0);
  EXPECT_EQ(received, 1);
}

}  // namespace
}  // namespace platform
