// The one trace facility of the program: leveled lines to standard error, or
// appended to the file that QUORVANE_TRACE_FILE names. QUORVANE_TRACE_LEVEL
// ("error", "warning", "info", "verbose" or 0-3) picks how much is written.
// A trace never carries a password, token, relay credential or candidate
// password: callers pass names and error codes, never secrets.
#ifndef QUORVANE_NET_BASE_LOGGING_H_
#define QUORVANE_NET_BASE_LOGGING_H_

#include <string>
#include <string_view>

namespace talk_base {

enum class TraceLevel : int {
  kError = 0,
  kWarning = 1,
  kInfo = 2,
  kVerbose = 3,
};

// True when a line of |level| would be written; lets callers skip building
// an expensive text.
bool TraceEnabled(TraceLevel level);

// Writes one line (a newline is added). Safe from any thread: lines of
// concurrent callers never interleave.
void Trace(TraceLevel level, std::string_view text);

// printf-style form of Trace.
void TraceFormat(TraceLevel level, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Overrides the level the environment chose.
void SetTraceLevel(TraceLevel level);
TraceLevel GetTraceLevel();

// Sends the lines to |path| (appended, created 0600), or back to standard
// error when |path| is empty. False when the file cannot be opened; the
// target is then standard error.
bool SetTraceFile(const std::string& path);

// Reads QUORVANE_TRACE_LEVEL and QUORVANE_TRACE_FILE again, as at start-up.
void ResetTraceFromEnvironment();

}  // namespace talk_base

#endif  // QUORVANE_NET_BASE_LOGGING_H_
