// The proxy record copies every field, the password through its holder, and
// the process-wide peer-to-peer proxy keeps what was last recorded.
#include "net/base/proxy_info.h"

#include <gtest/gtest.h>

#include "tests/support/fresh_process.h"

namespace talk_base {
namespace {

ProxyInfo FilledRecord() {
  ProxyInfo info;
  info.type = ProxyType::Socks5;
  info.address = SocketAddress("10.1.2.3", 1080, false);
  info.username = "alice";
  info.password = CryptString(InsecureCryptStringImpl("s3cret"));
  return info;
}

TEST(ProxyInfoTest, AssigningADefaultRecordEmptiesEveryField) {
  ProxyInfo info = FilledRecord();
  info = ProxyInfo();
  EXPECT_EQ(info.type, ProxyType::None);
  EXPECT_TRUE(info.address == SocketAddress());
  EXPECT_EQ(info.username, "");
  EXPECT_EQ(info.password.GetLength(), 0u);
}

TEST(ProxyInfoTest, CopiesOwnTheirPassword) {
  ProxyInfo copy;
  {
    ProxyInfo original = FilledRecord();
    copy = original;
  }
  EXPECT_EQ(copy.type, ProxyType::Socks5);
  EXPECT_EQ(copy.address.ToString(), "10.1.2.3:1080");
  EXPECT_EQ(copy.username, "alice");
  EXPECT_EQ(copy.password.CopyToString(), "s3cret");
}

// The port proxy is the process's: how it starts shows in a new process.
TEST(ProxyInfoTest, PortProxyStartsEmptyAndKeepsTheLastRecorded) {
  EXPECT_IN_FRESH_PROCESS({
    EXPECT_EQ(PortProxyInfo().type, ProxyType::None);
    EXPECT_EQ(PortProxyAgent(), "");
  });
  SetPortProxy("agent/1.0", FilledRecord());
  ProxyInfo seen = PortProxyInfo();
  EXPECT_EQ(seen.type, ProxyType::Socks5);
  EXPECT_EQ(seen.password.CopyToString(), "s3cret");
  EXPECT_EQ(PortProxyAgent(), "agent/1.0");
  ProxyInfo second = FilledRecord();
  second.type = ProxyType::Https;
  SetPortProxy("agent/2.0", second);
  EXPECT_EQ(PortProxyInfo().type, ProxyType::Https);
  EXPECT_EQ(PortProxyAgent(), "agent/2.0");
}

}  // namespace
}  // namespace talk_base
