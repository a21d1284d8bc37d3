// Turns the resolver guard on for a test program and the processes it
// starts, and fails the test during which any of them asked the system's
// resolver for a name beyond this machine (platform/name_lookup.h): the
// failure lists each name asked for, with the program and the call. A
// lookup outside any test (at start or after the last one) ends the program
// with a failure of its own. The processes a test starts get the guard
// preloaded (resolver_guard.cc), whoever wrote them, and meet a name server
// of the program's own that records every query (recording_name_server.h)
// whatever way they ask.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/name_lookup.h"
#include "tests/support/build_paths.h"
#include "tests/support/guard/recording_name_server.h"

namespace {

// The report this program made (not one it inherited); removed at exit.
const std::string* g_made_report = nullptr;

void RemoveMadeReport() {
  if (g_made_report == nullptr) return;
  unlink(g_made_report->c_str());
  // The name server's configuration beside it (recording_name_server.cc).
  unlink((*g_made_report + ".resolv.conf").c_str());
}

// Every process started from here on has the guard preloaded. Our own
// programs are built with AddressSanitizer, whose runtime would otherwise
// stop a program that loads a library before it; the guard library itself
// intercepts nothing the sanitizer needs.
void PreloadGuardIntoChildren() {
  const std::string library = testing_support::ResolverGuardPreloadPath();
  if (library.empty()) return;
  const char* preload = getenv("LD_PRELOAD");
  std::string list = preload != nullptr ? preload : "";
  if (list.find(library) == std::string::npos) {
    list = list.empty() ? library : list + ":" + library;
    setenv("LD_PRELOAD", list.c_str(), 1);
  }
  const char* options = getenv("ASAN_OPTIONS");
  std::string asan = options != nullptr ? options : "";
  if (asan.find("verify_asan_link_order") == std::string::npos) {
    asan = asan.empty() ? "verify_asan_link_order=0" : asan + ":verify_asan_link_order=0";
    setenv("ASAN_OPTIONS", asan.c_str(), 1);
  }
}

class ResolverGuardListener : public ::testing::EmptyTestEventListener {
 public:
  ResolverGuardListener() {
    PreloadGuardIntoChildren();
    const char* inherited = getenv(platform::kResolverGuardVariable);
    if (inherited != nullptr && *inherited != '\0') {
      // Started by another guarded program: its report is ours too, and
      // lines already in it are not ours to tell.
      path_ = inherited;
      struct stat st;
      if (stat(path_.c_str(), &st) == 0) read_up_to_ = st.st_size;
      return;
    }
    const char* folder = getenv("TMPDIR");
    std::string pattern = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") +
                          "/quorvane-resolver-guard-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
      std::fprintf(stderr, "resolver guard: no report file %s\n", pattern.c_str());
      std::abort();
    }
    close(fd);
    path_ = pattern;
    setenv(platform::kResolverGuardVariable, path_.c_str(), 1);
    // Also when the program only lists its tests and ends.
    g_made_report = new std::string(path_);
    atexit(RemoveMadeReport);
    own_name_server_ = true;
  }

  void OnTestProgramStart(const ::testing::UnitTest&) override {
    // Only a program with its own report: a guarded program's children
    // already see its name server.
    if (!own_name_server_) return;
    const std::string failed = testing_support::StartRecordingNameServer(path_);
    if (failed.empty()) return;
    const char* required = getenv(testing_support::kNameServerRequiredVariable);
    if (required != nullptr && *required != '\0' && std::string(required) != "0") {
      missing_name_server_ = failed;
      return;
    }
    std::fprintf(stderr,
                 "resolver guard: no name server of this program's own (%s): a lookup past "
                 "the guard goes unseen; %s=1 makes this a failure\n",
                 failed.c_str(), testing_support::kNameServerRequiredVariable);
  }

  void OnTestStart(const ::testing::TestInfo&) override {
    if (missing_name_server_.empty()) return;
    ADD_FAILURE() << "resolver guard: no name server of this program's own ("
                  << missing_name_server_ << "): a lookup past the guard would go unseen, and "
                  << testing_support::kNameServerRequiredVariable << " asks for that check";
  }

  void OnTestEnd(const ::testing::TestInfo&) override {
    // Runs before the result is printed, so the failure shows with the test.
    const std::string names = TakeNewNames();
    if (!names.empty()) {
      ADD_FAILURE() << "this test, or a program it started, asked the system resolver for "
                       "names other than \"localhost\" and literal addresses, or asked a name "
                       "server anything (give the tests loopback addresses):\n"
                    << names;
    }
  }

  void OnTestProgramEnd(const ::testing::UnitTest&) override {
    const std::string names = TakeNewNames();
    if (names.empty()) return;
    std::fprintf(stderr,
                 "resolver guard: names other than \"localhost\" and literal addresses were "
                 "asked for outside any test:\n%s",
                 names.c_str());
    std::fflush(stderr);
    RemoveMadeReport();
    std::_Exit(1);
  }

 private:
  // The report's lines written since the last call.
  std::string TakeNewNames() {
    std::string names;
    const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return names;
    char block[4096];
    ssize_t count;
    while ((count = pread(fd, block, sizeof(block), read_up_to_)) > 0) {
      names.append(block, static_cast<size_t>(count));
      read_up_to_ += count;
    }
    close(fd);
    return names;
  }

  std::string path_;
  off_t read_up_to_ = 0;
  bool own_name_server_ = false;
  // Why the name server that is required could not start.
  std::string missing_name_server_;
};

// Before main: the variable must be set before any test starts a process.
[[maybe_unused]] const bool kListening = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ResolverGuardListener);
  return true;
}();

}  // namespace
