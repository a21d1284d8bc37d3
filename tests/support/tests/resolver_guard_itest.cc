// The resolver guard every test program carries: "localhost" and literal
// addresses are looked up as usual, names under the reserved domain
// "invalid" are not found at once; any other name is refused without a
// query, through the program's own lookup and the C library's calls alike,
// and the test that asked for it fails with the name, run here as a test
// program of its own.
#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/socket.h>

#include <string>

#include "platform/name_lookup.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/subprocess.h"

namespace {

// Reserved for examples: were the guard to let it through, nobody would
// answer it.
constexpr char kFarName[] = "far.quorvane-guard.example";

TEST(ResolverGuardTest, LocalNamesAndLiteralAddressesAreLookedUp) {
  for (const char* name : {"localhost", "LocalHost", "127.0.0.1", "::1"}) {
    SCOPED_TRACE(name);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    ASSERT_EQ(getaddrinfo(name, "5222", &hints, &result), 0);
    freeaddrinfo(result);
  }
  EXPECT_EQ(platform::LookUpIPv4("localhost", SOCK_DGRAM), 0x7f000001u);
}

// The reserved domain names nothing anywhere: "not found" at once, asked of
// no one, and no fault of the test that asks.
TEST(ResolverGuardTest, NamesUnderTheReservedDomainInvalidAreNotFoundAtOnce) {
  for (const char* name : {"no-such-host.invalid", "a.b.INVALID.", "invalid"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(platform::LookUpIPv4(name, SOCK_STREAM), 0u);
    addrinfo* result = nullptr;
    EXPECT_EQ(getaddrinfo(name, nullptr, nullptr, &result), EAI_NONAME);
  }
  EXPECT_FALSE(platform::NamesNothing("invalid.example"));
  EXPECT_FALSE(platform::NamesNothing("notinvalid"));
}

// Run only by the case below, as a program of its own.
TEST(ResolverGuardTest, DISABLED_AsksForAFarName) {
  EXPECT_EQ(platform::LookUpIPv4(kFarName, SOCK_STREAM), 0u);
  addrinfo* result = nullptr;
  EXPECT_EQ(getaddrinfo(kFarName, nullptr, nullptr, &result), EAI_NONAME);
  EXPECT_EQ(gethostbyname(kFarName), nullptr);
}

TEST(ResolverGuardTest, AFarNameIsRefusedAndFailsTheTestThatAskedNamingIt) {
  // Its own report: the names it asks for are not this test's.
  testing_support::ScopedEnvironment fresh(platform::kResolverGuardVariable, "");
  std::string out;
  std::string err;
  const int code =
      testing_support::RunPeer({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                                "--gtest_filter=ResolverGuardTest.DISABLED_AsksForAFarName"},
                               &out, &err);
  EXPECT_EQ(code, 1) << out << err;
  EXPECT_NE(out.find("[  FAILED  ] ResolverGuardTest.DISABLED_AsksForAFarName"), std::string::npos)
      << out;
  EXPECT_NE(out.find("this test asked the system resolver for names other than"), std::string::npos)
      << out;
  // Each lookup is named: the program's own, then the C library's two.
  const std::string line = std::string(kFarName) + "\n";
  size_t count = 0;
  for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) ++count;
  EXPECT_EQ(count, 3u) << out;
  EXPECT_NE(err.find("resolver guard: refused to look up \"" + std::string(kFarName) + "\""),
            std::string::npos)
      << err;
}

}  // namespace
