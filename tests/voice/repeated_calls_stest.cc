// Twenty calls in a row between two hosts give back everything each one
// took: threads and file descriptors stay where the second call left them,
// and no audio sample is held once a call has ended, on both sides.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "tests/voice/two_host_call.h"

namespace voice_test {
namespace {

struct Resources {
  int threads = -1, fds = -1, samples = -1;
};

// The "RESOURCES call=N ..." line of call |n|.
Resources After(const std::string& output, int n) {
  Resources r;
  std::smatch m;
  const std::regex re("^RESOURCES call=" + std::to_string(n) + " threads=(\\d+) fds=(\\d+) samples=(\\d+) made=\\d+$");
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (std::regex_match(line, m, re)) {
      r.threads = std::stoi(m[1]);
      r.fds = std::stoi(m[2]);
      r.samples = std::stoi(m[3]);
    }
  }
  return r;
}

TEST(RepeatedCalls, TwentyCallsInARowKeepNothing) {
  constexpr int kCalls = 20;
  TwoHostCallOptions o;
  o.codec = "PCMU";
  o.calls = kCalls;
  o.take_turns = true;  // a call already ringing would count in the answerer's figures
  o.talk_ms = 400;
  o.caller_says = o.answerer_says = testing_support::Tone(8000 * 60, 440, 0.316);
  TwoHostCallResult r;
  ASSERT_TRUE(TwoHostCall(o, &r));
  for (const auto& [side, output] : {std::make_pair("caller", &r.caller.output),
                                     std::make_pair("answerer", &r.answerer.output)}) {
    SCOPED_TRACE(side);
    const Resources second = After(*output, 2), last = After(*output, kCalls);
    ASSERT_GT(second.threads, 0) << *output;
    ASSERT_GT(last.threads, 0) << *output;
    EXPECT_EQ(last.threads, second.threads);
    EXPECT_EQ(last.fds, second.fds);
    EXPECT_EQ(second.samples, 0);
    EXPECT_EQ(last.samples, 0);
    testing::Test::RecordProperty(std::string(side) + "_after_call_20", "threads=" + std::to_string(last.threads) + " fds=" + std::to_string(last.fds) + " samples=" + std::to_string(last.samples));
  }
}

}  // namespace
}  // namespace voice_test
