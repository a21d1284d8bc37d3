// Trace lines: one lock around the target so that each line is written whole.
#include "net/base/logging.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <vector>

#include "platform/warning_sink.h"

namespace talk_base {
namespace {

// Trace lines go through one process-wide target that keeps the level and the output descriptor
// behind a single mutex. The free functions at the end forward to it, and it takes its first
// settings from the environment when it is built on first use. A line is checked against the
// level, stamped, tagged and written to the opened file, or to standard error when no file is
// open. Warnings of the platform layer join the same path through a sink installed during static
// initialization.
constexpr char kLevelVariable[] = "QUORVANE_TRACE_LEVEL";
constexpr char kFileVariable[] = "QUORVANE_TRACE_FILE";
// Warnings and errors only unless asked: the program's standard error is
// not a diary.
constexpr TraceLevel kDefaultLevel = TraceLevel::kWarning;

const char* LevelTag(TraceLevel level) {
  switch (level) {
    case TraceLevel::kError:
      return "E";
    case TraceLevel::kWarning:
      return "W";
    case TraceLevel::kInfo:
      return "I";
    case TraceLevel::kVerbose:
      return "V";
  }
  // Reached only by a value cast from outside the enumeration. The switch has no default, so a
  // compiler can warn when a new level lacks its tag.
  return "?";
}

// The match is exact and case-sensitive: "info" and "2" both give kInfo, while "INFO", "4", an
// empty text or an unset variable give the default level.
TraceLevel ParseLevel(const char* text) {
  if (!text || !*text) return kDefaultLevel;
  const std::string_view value(text);
  if (value == "error" || value == "0") return TraceLevel::kError;
  if (value == "warning" || value == "1") return TraceLevel::kWarning;
  if (value == "info" || value == "2") return TraceLevel::kInfo;
  if (value == "verbose" || value == "3") return TraceLevel::kVerbose;
  return kDefaultLevel;
}

class TraceTarget {
 public:
  TraceTarget() { ReadEnvironment(); }

  bool Enabled(TraceLevel level) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Smaller numbers are more severe: at kWarning (1) an error (0) passes and an info line (2)
    // does not.
    return static_cast<int>(level) <= static_cast<int>(level_);
  }

  void SetLevel(TraceLevel level) {
    std::lock_guard<std::mutex> lock(mutex_);
    level_ = level;
  }

  TraceLevel Level() {
    std::lock_guard<std::mutex> lock(mutex_);
    return level_;
  }

  bool SetFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    return OpenLocked(path);
  }

  // Replaces whatever SetLevel and SetFile chose before. With the file variable unset, an open
  // trace file is closed and lines return to standard error.
  void ReadEnvironment() {
    std::lock_guard<std::mutex> lock(mutex_);
    level_ = ParseLevel(std::getenv(kLevelVariable));
    const char* path = std::getenv(kFileVariable);
    OpenLocked(path ? path : "");
  }

  void Write(TraceLevel level, std::string_view text) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Trace comes here without asking Enabled first, and the level may change between the check in
    // TraceFormat and this point, so the decision is made again under the lock.
    if (static_cast<int>(level) > static_cast<int>(level_)) return;
    // One write per line: with O_APPEND a second process tracing into the
    // same file does not cut our lines either.
    std::string line = Stamp();
    line += ' ';
    line += LevelTag(level);
    line += ' ';
    line.append(text);
    line += '\n';
    const int fd = fd_ >= 0 ? fd_ : STDERR_FILENO;
    size_t written = 0;
    // A write may accept only part of the line; the loop continues behind the bytes already taken
    // and repeats a call that a signal interrupted.
    while (written < line.size()) {
      ssize_t n = ::write(fd, line.data() + written, line.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // nowhere to report a failed trace
      written += static_cast<size_t>(n);
    }
  }

 private:
  static std::string Stamp() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm parts{};
    localtime_r(&now.tv_sec, &parts);
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%02d:%02d:%02d.%03ld", parts.tm_hour, parts.tm_min,
                  parts.tm_sec, now.tv_nsec / 1000000);
    return buffer;
  }

  // The caller holds mutex_, which is not recursive, so this must not lock it again. The old
  // descriptor is closed before the new path is tried; a failed open therefore leaves fd_ at -1,
  // which Write takes as standard error.
  bool OpenLocked(const std::string& path) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (path.empty()) return true;
    do {
      fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    } while (fd_ < 0 && errno == EINTR);
    return fd_ >= 0;
  }

  std::mutex mutex_;
  TraceLevel level_ = kDefaultLevel;
  int fd_ = -1;
};

// Never destroyed: threads may still trace while the process exits.
TraceTarget& Target() {
  // Built on the first call, so tracing works even while other static objects are still being
  // initialized; concurrent first calls still create only one target.
  static TraceTarget* target = new TraceTarget();
  return *target;
}

// The platform layer below sends its warnings through this facility.
[[maybe_unused]] const bool g_platform_warnings = [] {
  platform::SetWarningSink([](std::string_view text) { Trace(TraceLevel::kWarning, text); });
  return true;
}();

}  // namespace

bool TraceEnabled(TraceLevel level) { return Target().Enabled(level); }

void Trace(TraceLevel level, std::string_view text) { Target().Write(level, text); }

void TraceFormat(TraceLevel level, const char* format, ...) {
  if (!TraceEnabled(level)) return;
  va_list args;
  va_start(args, format);
  va_list copy;
  // Measuring the length uses up an argument list, so it works on a copy and leaves args for the
  // real formatting below.
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length < 0) {
    va_end(args);
    return;
  }
  // One extra byte holds the terminating null that vsnprintf writes; "abc" needs 4 bytes, and the
  // view passed to Trace covers only the first 3.
  std::vector<char> buffer(static_cast<size_t>(length) + 1);
  std::vsnprintf(buffer.data(), buffer.size(), format, args);
  va_end(args);
  Trace(level, std::string_view(buffer.data(), static_cast<size_t>(length)));
}

void SetTraceLevel(TraceLevel level) { Target().SetLevel(level); }

TraceLevel GetTraceLevel() { return Target().Level(); }

bool SetTraceFile(const std::string& path) { return Target().SetFile(path); }

void ResetTraceFromEnvironment() { Target().ReadEnvironment(); }

}  // namespace talk_base
