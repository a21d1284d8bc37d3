// errno reaches callers only as the system's socket error numbers.
#include "platform/socket_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

struct ErrnoCase {
  int err;
  int expected;
};

// The numbers callers test for, and the errno Linux gives for each event.
constexpr ErrnoCase kCases[] = {
    {0, 0},
    {EAGAIN, platform::WSAEWOULDBLOCK},
    {EWOULDBLOCK, platform::WSAEWOULDBLOCK},
    {EINPROGRESS, platform::WSAEWOULDBLOCK},
    {EMSGSIZE, 10040},
    {EADDRINUSE, 10048},
    {EADDRNOTAVAIL, 10049},
    {ENETUNREACH, 10051},
    {ECONNABORTED, 10053},
    {ECONNRESET, 10054},
    {ENOTCONN, 10057},
    {ETIMEDOUT, 10060},
    {ECONNREFUSED, 10061},
    {EHOSTUNREACH, 10065},
    {EINVAL, 10022},
    {ENOMEM, 10055},
    {EPIPE, 10058},
};

TEST(SocketErrorTest, ErrnoBecomesSystemNumber) {
  for (const ErrnoCase& c : kCases) {
    EXPECT_EQ(platform::SocketErrorFromErrno(c.err), c.expected) << "errno " << c.err;
  }
}

// A small errno passed through raw could pass for one of the system's own
// small numbers (11 is would-block, 22 the MTU estimate's failure): every
// errno must come out as a number the text table knows, never as itself.
TEST(SocketErrorTest, NoErrnoPassesThroughRaw) {
  for (int err = 1; err < 134; ++err) {
    int code = platform::SocketErrorFromErrno(err);
    EXPECT_GE(code, 10000) << "errno " << err;
    EXPECT_TRUE(platform::HasErrorText(code)) << "errno " << err << " -> " << code;
  }
  errno = ECONNREFUSED;
  EXPECT_EQ(platform::LastSocketError(), 10061);
}

TEST(SocketErrorTest, WouldBlockHasThreeSpellings) {
  for (int code : {10035, 10036, 11}) EXPECT_TRUE(platform::IsBlockingError(code)) << code;
  for (int code : {0, 10, 12, 10037, 10054}) EXPECT_FALSE(platform::IsBlockingError(code)) << code;
}

TEST(SocketErrorTest, TextForKnownAndUnknownNumbers) {
  EXPECT_EQ(platform::ErrorText(10061), "The connection was refused");
  EXPECT_EQ(platform::ErrorText(10035), "The operation would block");
  EXPECT_EQ(platform::ErrorText(4242), "Unknown error 4242");
  EXPECT_FALSE(platform::HasErrorText(4242));
}

}  // namespace
