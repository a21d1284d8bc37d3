// Peer programs for integration tests: waiting for a line of their output.
#include "tests/support/peer_process.h"

#include <chrono>
#include <regex>

namespace testing_support {

// Examines collected output one complete line at a time and pumps the process for more until a
// match, the end of the stream or the deadline. The caller's scan position moves past each
// examined line, so later waits continue after the match.
bool PeerProcess::WaitForLine(bool output, size_t* scanned, const std::string& pattern,
                              std::string* group, int timeout_ms) {
  const std::regex re(pattern);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    const std::string& text = output ? process_.out() : process_.err();
    size_t newline;
    while ((newline = text.find('\n', *scanned)) != std::string::npos) {
      std::string line = text.substr(*scanned, newline - *scanned);
      *scanned = newline + 1;
      std::smatch match;
      if (std::regex_search(line, match, re)) {
        // A pattern without a group yields the whole matched text.
        if (group) *group = match.size() > 1 ? match[1].str() : match[0].str();
        return true;
      }
    }
    const bool open = output ? process_.output_open() : process_.error_open();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Checked after the scan, so lines already collected count even with no time left.
    if (!open || left.count() <= 0) return false;
    process_.Pump(static_cast<int>(left.count()));
  }
}

}  // namespace testing_support
