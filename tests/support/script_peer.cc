// Python test peers driven by lines: input written, output split into lines.
#include "tests/support/script_peer.h"

#include <chrono>
#include <regex>

#include "tests/support/wait_until.h"

namespace testing_support {

// Output flows one way: Read pumps the process and cuts complete lines from its accumulated output
// into lines_, which only grows, so a line found once can be found again. WaitForLine and Find
// read before giving up, while Count and Transcript see just the lines earlier reads have split.
ScriptPeer::~ScriptPeer() {
  // End of input asks the peer to finish; its output is drained meanwhile
  // so that a full pipe cannot keep it from exiting.
  process_.CloseInput();
  const bool ended = WaitUntil(
      [this] {
        process_.Pump(0);
        return process_.TryReap();
      },
      std::chrono::seconds(5));
  if (!ended) process_.Stop(5000);
}

bool ScriptPeer::StartPath(const std::string& script_path, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/python3", script_path};
  argv.insert(argv.end(), args.begin(), args.end());
  Subprocess::Options options;
  options.input_pipe = true;
  return process_.Start(argv, options);
}

bool ScriptPeer::Read(int timeout_ms) {
  if (!process_.Pump(timeout_ms)) return false;
  const std::string& out = process_.out();
  size_t newline;
  // Only complete lines are taken: "a\nb" yields "a" and moves split_ to 2, and "b" waits there
  // until its newline arrives.
  while ((newline = out.find('\n', split_)) != std::string::npos) {
    lines_.push_back(out.substr(split_, newline - split_));
    split_ = newline + 1;
  }
  return true;
}

bool ScriptPeer::WaitForLine(const std::string& pattern, std::string* group, int timeout_ms) {
  const std::regex re(pattern);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // Starting at 0 lets a line that arrived before this call match at once; later rounds test just
  // the new lines.
  size_t scanned = 0;
  while (true) {
    for (; scanned < lines_.size(); ++scanned) {
      std::smatch match;
      if (std::regex_search(lines_[scanned], match, re)) {
        // With "port (\d+)", the line "port 80" gives "80"; a pattern without a group gives the
        // whole match.
        if (group) *group = match.size() > 1 ? match[1].str() : match[0].str();
        return true;
      }
    }
    // Checked after the scan, so lines already split still match once both streams have closed.
    if (!process_.output_open() && !process_.error_open()) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    Read(static_cast<int>(left.count()));
  }
}

bool ScriptPeer::Send(const std::string& line) { return process_.WriteInput(line + "\n"); }

int ScriptPeer::Find(const std::string& pattern, size_t from) {
  while (Read(0)) {
  }
  const std::regex re(pattern);
  for (size_t i = from; i < lines_.size(); ++i) {
    if (std::regex_search(lines_[i], re)) return static_cast<int>(i);
  }
  return -1;
}

int ScriptPeer::Count(const std::string& pattern) {
  const std::regex re(pattern);
  int count = 0;
  for (const std::string& line : lines_) {
    if (std::regex_search(line, re)) ++count;
  }
  return count;
}

std::string ScriptPeer::Transcript() const {
  std::string text;
  for (const std::string& line : lines_) text += line + "\n";
  if (!process_.err().empty()) text += "--- error output ---\n" + process_.err();
  return text;
}

}  // namespace testing_support
