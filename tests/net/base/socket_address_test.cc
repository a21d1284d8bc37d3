// Socket addresses: text forms, comparison, private ranges, resolution.
#include "net/base/socket_address.h"

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <string>

namespace {

using talk_base::SocketAddress;

constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

TEST(SocketAddressTest, TextToAddressWithoutDns) {
  struct Case {
    const char* text;
    uint32_t ip;
  };
  const Case cases[] = {
      {"192.168.1.20", Ip(192, 168, 1, 20)},
      {"10.0.0.1", Ip(10, 0, 0, 1)},
      {"0.0.0.0", 0},
      // inet_addr cannot tell the broadcast address from its failure value,
      // so it reads as a name, and names need DNS.
      {"255.255.255.255", 0},
      {"example.invalid", 0},
  };
  const uint32_t lookups = SocketAddress::ResolverLookupCount();
  for (const Case& c : cases) {
    EXPECT_EQ(SocketAddress::StringToIP(c.text, false), c.ip) << c.text;
  }
  // An unchanged count shows that the entries read as names gave 0 without a lookup, not after a
  // failed one.
  EXPECT_EQ(SocketAddress::ResolverLookupCount(), lookups);

  SocketAddress named("some.host", 5222, false);
  EXPECT_TRUE(named.IsUnresolved());
  EXPECT_FALSE(named.Resolve(true, false));
  EXPECT_EQ(named.ToString(), "some.host:5222");
}

TEST(SocketAddressTest, TextForms) {
  SocketAddress addr(Ip(10, 0, 0, 1), 80);
  EXPECT_EQ(addr.ToString(), "10.0.0.1:80");
  EXPECT_EQ(SocketAddress::IPToString(Ip(1, 2, 30, 255)), "1.2.30.255");
  EXPECT_EQ(SocketAddress("1.2.3.4", 5, false).HostAsString(), "1.2.3.4");

  sockaddr_in sa;
  addr.ToSockAddr(&sa);
  EXPECT_EQ(sa.sin_family, AF_INET);
  EXPECT_EQ(sa.sin_port, htons(80));
  EXPECT_EQ(sa.sin_addr.s_addr, htonl(Ip(10, 0, 0, 1)));
  // Starts with a name so that the last check also proves FromSockAddr replaces it: the text is
  // the number, not "name:1".
  SocketAddress back("name", 1, false);
  back.FromSockAddr(sa);
  EXPECT_EQ(back.ToString(), "10.0.0.1:80");
}

TEST(SocketAddressTest, EqualityAndOrder) {
  SocketAddress a("alpha", 1, false), b("beta", 1, false);
  EXPECT_NE(a, b);
  EXPECT_TRUE(a < b);
  EXPECT_FALSE(b < a);
  // With a real address the names do not count.
  SocketAddress x("alpha", 1, false), y("beta", 1, false);
  x.SetIP(Ip(10, 1, 1, 1));
  y.SetIP(Ip(10, 1, 1, 1));
  EXPECT_EQ(x, y);
  EXPECT_FALSE(x < y);
  y.SetPort(2);
  EXPECT_TRUE(x < y);
  EXPECT_TRUE(SocketAddress(Ip(9, 0, 0, 0), 9) < SocketAddress(Ip(200, 0, 0, 0), 1));
}

TEST(SocketAddressTest, PrivateRanges) {
  struct Case {
    uint32_t ip;
    bool is_private;
  };
  const Case cases[] = {
      {Ip(127, 0, 0, 1), true},     {Ip(10, 255, 0, 1), true},  {Ip(172, 16, 0, 0), true},
      {Ip(172, 31, 255, 255), true}, {Ip(172, 32, 0, 0), false}, {Ip(172, 15, 255, 255), false},
      {Ip(192, 168, 5, 5), true},    {Ip(192, 169, 0, 0), false}, {Ip(8, 8, 8, 8), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SocketAddress(c.ip, 0).IsPrivateIP(), c.is_private)
        << SocketAddress::IPToString(c.ip);
  }
  EXPECT_TRUE(SocketAddress(Ip(127, 9, 9, 9), 0).IsLoopbackIP());
  EXPECT_TRUE(SocketAddress().IsAnyIP());
}

TEST(SocketAddressTest, NamesAreLookedUpOncePerSpelling) {
  SocketAddress first("localhost", 80);
  ASSERT_TRUE(first.IsLoopbackIP()) << first.ToString();
  // Read after the first lookup, so the count already includes "localhost" whether or not an
  // earlier run had cached it.
  const uint32_t lookups = SocketAddress::ResolverLookupCount();
  SocketAddress second("localhost", 81);
  EXPECT_EQ(second.GetIP(), first.GetIP());
  EXPECT_EQ(SocketAddress::ResolverLookupCount(), lookups);
  // The cache compares names exactly: a spelling this process has not asked
  // for yet (the case may have run before in it) is looked up, once.
  static uint32_t runs = 0;
  // Each bit picks one of the nine letters to capitalise, giving masks 1 to 511; 0 is left out as
  // the plain spelling is already cached. The first run has mask 1, "Localhost", and the fifth has
  // mask 5, "LoCalhost". The static counter gives repeated runs in one process a new spelling, for
  // up to 511 runs.
  const uint32_t variant = 1 + runs++ % 511;
  std::string spelling = "localhost";
  for (size_t i = 0; i < spelling.size(); ++i) {
    if (variant & (1u << i)) spelling[i] = static_cast<char>(spelling[i] - 'a' + 'A');
  }
  SocketAddress upper(spelling, 80);
  EXPECT_EQ(SocketAddress::ResolverLookupCount(), lookups + 1) << spelling;
  EXPECT_TRUE(upper.IsLoopbackIP());
  SocketAddress again(spelling, 81);
  EXPECT_EQ(SocketAddress::ResolverLookupCount(), lookups + 1) << spelling;

  SocketAddress renamed = first;
  // A new name discards the old address: the copy was a resolved loopback address and is now
  // unresolved.
  EXPECT_FALSE(renamed.SetHostname("elsewhere", false));
  EXPECT_TRUE(renamed.IsUnresolved());
}

}  // namespace
