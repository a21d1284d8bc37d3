// The phone helper as the chat loads it: libdialhook.so, with a recording
// xdg-open first on PATH standing in for the desktop.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/build_paths.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/wait_until.h"

namespace {

using testing_support::ReadFile;
using testing_support::ScopedEnvironment;
using testing_support::ScratchFolder;

using InitializeCallFunction = int (*)(const wchar_t*);
using SetResponderFunction = void (*)(int (*)(const wchar_t*));

// The numbers the prompt was asked about, and its answer.
std::vector<std::wstring> g_asked;
int g_answer = 1;

int Answer(const wchar_t* number) {
  g_asked.emplace_back(number);
  return g_answer;
}

// The recorder writes one line per start: its argument count, its first
// argument, and whether the descriptor the test leaves open reached it.
constexpr int kLeakedFd = 57;

class PhoneHelperTest : public ::testing::Test {
 protected:
  PhoneHelperTest()
      : record_env_("QUORVANE_XDG_OPEN_RECORD", bin_ / "record"),
        path_env_("PATH", bin_.path() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")) {}

  void SetUp() override {
    ASSERT_TRUE(bin_.ok());
    const std::string recorder = bin_ / "xdg-open";
    std::ofstream(recorder) << "#!/bin/sh\n"
                               "fd=closed\n"
                               "[ -e /proc/self/fd/" + std::to_string(kLeakedFd) + " ] && fd=open\n"
                               "echo \"$#|$1|$fd\" >> \"$QUORVANE_XDG_OPEN_RECORD\"\n";
    ASSERT_EQ(chmod(recorder.c_str(), 0755), 0);
    // A descriptor without close-on-exec, as a careless part of a program
    // might leave one: the handler must not get it.
    const int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(dup2(fd, kLeakedFd), kLeakedFd);
    close(fd);

    library_ = dlopen(testing_support::DialhookPath(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
    call_ = reinterpret_cast<InitializeCallFunction>(dlsym(library_, "InitializeCall"));
    auto set_responder = reinterpret_cast<SetResponderFunction>(dlsym(library_, "DialhookSetPromptResponder"));
    ASSERT_NE(call_, nullptr);
    ASSERT_NE(set_responder, nullptr);
    set_responder(&Answer);
    g_asked.clear();
    g_answer = 1;
  }

  void TearDown() override {
    close(kLeakedFd);
    if (library_) dlclose(library_);
  }

  std::string Record() const { return ReadFile(bin_ / "record"); }
  // Waits for |lines| records (the handler runs detached from us).
  bool RecordHasLines(size_t lines) const {
    return testing_support::WaitUntil([&] {
      const std::string record = Record();
      return static_cast<size_t>(std::count(record.begin(), record.end(), '\n')) >= lines;
    });
  }

  ScratchFolder bin_;
  ScopedEnvironment record_env_;
  ScopedEnvironment path_env_;
  void* library_ = nullptr;
  InitializeCallFunction call_ = nullptr;
};

TEST_F(PhoneHelperTest, ADialableNumberReachesTheDesktopAsOneTelUriAfterTheQuestion) {
  EXPECT_EQ(call_(L"+1 (555) 123-4567"), 0);
  ASSERT_TRUE(RecordHasLines(1));
  EXPECT_EQ(Record(), "1|tel:+15551234567|closed\n");
  ASSERT_EQ(g_asked.size(), 1u);
  EXPECT_EQ(g_asked[0], L"+1 (555) 123-4567");

  // Each call is its own request, asked again.
  EXPECT_EQ(call_(L"555.0100"), 0);
  ASSERT_TRUE(RecordHasLines(2));
  EXPECT_EQ(Record(), "1|tel:+15551234567|closed\n1|tel:5550100|closed\n");
  EXPECT_EQ(g_asked.size(), 2u);
}

TEST_F(PhoneHelperTest, HostileOrDeclinedNumbersStartNothing) {
  for (const wchar_t* number : {L"555-CALL-NOW", L"555; touch /tmp/x", L"$(touch /tmp/x)", L"`id`555",
                                L"1234567890123456", L"", L"555 & 1234", L"--help", L"555\n1234"}) {
    EXPECT_EQ(call_(number), 87) << std::wstring(number).size();
  }
  EXPECT_EQ(call_(nullptr), 87);
  EXPECT_TRUE(g_asked.empty());
  g_answer = 0;
  EXPECT_EQ(call_(L"+1 555 1234"), 1223);
  EXPECT_EQ(g_asked.size(), 1u);

  // A good number afterwards is the only record: none of the above ran the
  // handler (which would have written its line before this one's).
  g_answer = 1;
  EXPECT_EQ(call_(L"5551234"), 0);
  ASSERT_TRUE(RecordHasLines(1));
  EXPECT_EQ(Record(), "1|tel:5551234|closed\n");
}

TEST_F(PhoneHelperTest, WithoutAHandlerOnPathTheCallFails) {
  ScopedEnvironment no_handler("PATH", bin_ / "empty");
  EXPECT_EQ(call_(L"5551234"), 1155);
  EXPECT_EQ(Record(), "");
}

}  // namespace
