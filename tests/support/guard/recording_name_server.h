// A name server of the test program's own, on a loopback address, that
// every process the program starts is sent to: the program moves into a
// mount namespace of its own whose /etc/resolv.conf names only this server.
// It answers every query "no such name" at once and writes the name asked,
// with the program that asked, to the resolver guard's report, which fails
// the test during which it came. So a lookup no interposer sees (a child
// given an environment of its own, a static or setuid program, a program
// with a DNS client of its own) is caught as well, and never waits for a
// name server that does not answer.
#ifndef QUORVANE_TESTS_SUPPORT_GUARD_RECORDING_NAME_SERVER_H_
#define QUORVANE_TESTS_SUPPORT_GUARD_RECORDING_NAME_SERVER_H_

#include <string>

namespace testing_support {

// Set (to anything but "" or "0") where a test program without a name
// server of its own must fail rather than run on without that check, as
// under CI; elsewhere it says so on standard error and runs on.
inline constexpr char kNameServerRequiredVariable[] = "QUORVANE_NAME_SERVER_REQUIRED";

// Starts the server for this program and the processes it starts,
// reporting to |report|. Empty on success, else why it could not be.
std::string StartRecordingNameServer(const std::string& report);

// The server's address ("127.53.x.y"), empty before it started.
std::string RecordingNameServerAddress();

// The resolver guard's report of this program (lookups it refused, queries
// this server received): its size now, and what was written past |from|.
size_t GuardReportSize();
std::string GuardReportSince(size_t from);

}  // namespace testing_support

#endif  // QUORVANE_TESTS_SUPPORT_GUARD_RECORDING_NAME_SERVER_H_
