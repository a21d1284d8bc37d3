// Runs part of a test in a new run of the test program. Some state lives for
// the whole process by design (interned names, request counters, the port
// proxy); a case about how that state starts must see it as a new process
// does, also when other cases ran before it in the same program (shuffled,
// repeated). The program is executed anew, not forked, so no state of the
// current process is copied.
#ifndef QUORVANE_TESTS_SUPPORT_FRESH_PROCESS_H_
#define QUORVANE_TESTS_SUPPORT_FRESH_PROCESS_H_

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace testing_support {

// In the new run: runs |body|, writes every failed expectation to standard
// error (which the calling case shows) and leaves with 1 when there was one.
[[noreturn]] inline void RunFreshBody(const std::function<void()>& body) {
  ::testing::TestPartResultArray results;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    body();
  }
  for (int i = 0; i < results.size(); ++i) {
    const ::testing::TestPartResult& result = results.GetTestPartResult(i);
    std::fprintf(stderr, "%s:%d: %s\n", result.file_name() ? result.file_name() : "?",
                 result.line_number(), result.message());
  }
  std::fflush(nullptr);
  std::_Exit(results.size() == 0 ? 0 : 1);
}

}  // namespace testing_support

// A failure names the body, not its whole text: what failed in it is
// what the new run wrote to standard error.
#define EXPECT_IN_FRESH_PROCESS(...)                                                               \
  do {                                                                                             \
    GTEST_FLAG_SET(death_test_style, "threadsafe");                                                \
    const auto fresh_process_body = [&] { __VA_ARGS__; };                                          \
    EXPECT_EXIT(::testing_support::RunFreshBody(fresh_process_body), ::testing::ExitedWithCode(0), \
                "");                                                                               \
  } while (0)

#endif  // QUORVANE_TESTS_SUPPORT_FRESH_PROCESS_H_
