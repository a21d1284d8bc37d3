// The resolver guard every test program carries and preloads into the
// programs it starts: "localhost" and literal addresses are looked up as
// usual, and so are loopback addresses backwards; names under the reserved
// domain "invalid" are not found at once; any other name or address is
// refused without a query, through the program's own lookup, each of the C
// library's calls, and any program a test starts, and the test that asked
// for it fails naming the program, the call and the name, run here as a
// test program of its own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>
#include <sys/socket.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/name_lookup.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/subprocess.h"

namespace {

// Reserved for examples: were the guard to let it through, nobody would
// answer it.
constexpr char kFarName[] = "far.quorvane-guard.example";
// Reserved for documentation: nobody's address.
constexpr char kFarAddress[] = "192.0.2.1";

in_addr FarAddress() {
  in_addr address{};
  inet_pton(AF_INET, kFarAddress, &address);
  return address;
}

// One call of the family, made with a far name or address: true when it
// answered "not found" (a refused call), false when it answered anything.
struct DirectCall {
  const char* call;
  const char* asked;  // the name or address the report names
  std::function<bool()> refused;
};

std::vector<DirectCall> DirectCalls() {
  // Room enough for any answer, never filled: the guard answers first.
  static unsigned char answer[4096];
  static char buffer[4096];
  return {
      {"getaddrinfo", kFarName,
       [] {
         addrinfo* result = nullptr;
         return getaddrinfo(kFarName, nullptr, nullptr, &result) == EAI_NONAME;
       }},
      {"gethostbyname", kFarName, [] { return gethostbyname(kFarName) == nullptr; }},
      {"gethostbyname2", kFarName, [] { return gethostbyname2(kFarName, AF_INET) == nullptr; }},
      {"gethostbyname_r", kFarName,
       [] {
         hostent entry;
         hostent* result = &entry;
         int error = 0;
         gethostbyname_r(kFarName, &entry, buffer, sizeof(buffer), &result, &error);
         return result == nullptr && error == HOST_NOT_FOUND;
       }},
      {"gethostbyname2_r", kFarName,
       [] {
         hostent entry;
         hostent* result = &entry;
         int error = 0;
         gethostbyname2_r(kFarName, AF_INET, &entry, buffer, sizeof(buffer), &result, &error);
         return result == nullptr && error == HOST_NOT_FOUND;
       }},
      {"gethostbyaddr", kFarAddress,
       [] {
         const in_addr address = FarAddress();
         return gethostbyaddr(&address, sizeof(address), AF_INET) == nullptr;
       }},
      {"gethostbyaddr_r", kFarAddress,
       [] {
         const in_addr address = FarAddress();
         hostent entry;
         hostent* result = &entry;
         int error = 0;
         gethostbyaddr_r(&address, sizeof(address), AF_INET, &entry, buffer, sizeof(buffer),
                         &result, &error);
         return result == nullptr && error == HOST_NOT_FOUND;
       }},
      {"getnameinfo", kFarAddress,
       [] {
         sockaddr_in address{};
         address.sin_family = AF_INET;
         address.sin_addr = FarAddress();
         char host[NI_MAXHOST];
         return getnameinfo(reinterpret_cast<sockaddr*>(&address), sizeof(address), host,
                            sizeof(host), nullptr, 0, NI_NAMEREQD) == EAI_NONAME;
       }},
      {"getaddrinfo_a", kFarName,
       [] {
         gaicb request{};
         request.ar_name = kFarName;
         gaicb* list[] = {&request};
         return getaddrinfo_a(GAI_WAIT, list, 1, nullptr) == 0 &&
                gai_error(&request) == EAI_NONAME && request.ar_result == nullptr;
       }},
      {"res_query", kFarName,
       [] { return res_query(kFarName, ns_c_in, ns_t_a, answer, sizeof(answer)) < 0; }},
      {"res_search", kFarName,
       [] { return res_search(kFarName, ns_c_in, ns_t_a, answer, sizeof(answer)) < 0; }},
      {"res_querydomain", kFarName,
       [] {
         return res_querydomain("far", "quorvane-guard.example", ns_c_in, ns_t_a, answer,
                                sizeof(answer)) < 0;
       }},
      {"res_nquery", kFarName,
       [] {
         struct __res_state state {};
         return res_nquery(&state, kFarName, ns_c_in, ns_t_a, answer, sizeof(answer)) < 0;
       }},
      {"res_nsearch", kFarName,
       [] {
         struct __res_state state {};
         return res_nsearch(&state, kFarName, ns_c_in, ns_t_a, answer, sizeof(answer)) < 0;
       }},
      {"res_nquerydomain", kFarName,
       [] {
         struct __res_state state {};
         return res_nquerydomain(&state, "far", "quorvane-guard.example", ns_c_in, ns_t_a, answer,
                                 sizeof(answer)) < 0;
       }},
      {"res_send", kFarName,
       [] {
         unsigned char query[512];
         const int length = res_mkquery(ns_o_query, kFarName, ns_c_in, ns_t_a, nullptr, 0, nullptr,
                                        query, sizeof(query));
         return length > 0 && res_send(query, length, answer, sizeof(answer)) < 0;
       }},
      {"res_nsend", kFarName,
       [] {
         unsigned char query[512];
         const int length = res_mkquery(ns_o_query, kFarName, ns_c_in, ns_t_a, nullptr, 0, nullptr,
                                        query, sizeof(query));
         struct __res_state state {};
         return length > 0 && res_nsend(&state, query, length, answer, sizeof(answer)) < 0;
       }},
  };
}

// The report's line for one refused call of this program.
std::string ReportLine(const std::string& program, const std::string& call,
                       const std::string& asked) {
  return program + ": " + call + "(\"" + asked + "\")\n";
}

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
  // The loopback address backwards comes from the hosts file.
  sockaddr_in loopback{};
  loopback.sin_family = AF_INET;
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  char host[NI_MAXHOST];
  EXPECT_EQ(getnameinfo(reinterpret_cast<sockaddr*>(&loopback), sizeof(loopback), host,
                        sizeof(host), nullptr, 0, NI_NAMEREQD),
            0);
  EXPECT_NE(gethostbyaddr(&loopback.sin_addr, sizeof(loopback.sin_addr), AF_INET), nullptr);
}

// The reserved domain names nothing anywhere: "not found" at once, asked of
// no one, and no fault of the test that asks.
TEST(ResolverGuardTest, NamesUnderTheReservedDomainInvalidAreNotFoundAtOnce) {
  for (const char* name : {"no-such-host.invalid", "a.b.INVALID.", "invalid"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(platform::LookUpIPv4(name, SOCK_STREAM), 0u);
    addrinfo* result = nullptr;
    EXPECT_EQ(getaddrinfo(name, nullptr, nullptr, &result), EAI_NONAME);
    unsigned char answer[512];
    EXPECT_LT(res_query(name, ns_c_in, ns_t_a, answer, sizeof(answer)), 0);
  }
  EXPECT_FALSE(platform::NamesNothing("invalid.example"));
  EXPECT_FALSE(platform::NamesNothing("notinvalid"));
}

// Run only by the case below, as a program of its own.
TEST(ResolverGuardTest, DISABLED_AsksForAFarName) {
  EXPECT_EQ(platform::LookUpIPv4(kFarName, SOCK_STREAM), 0u);
  for (const DirectCall& row : DirectCalls()) {
    EXPECT_TRUE(row.refused()) << row.call << " was answered for \"" << row.asked << "\"";
  }
}

TEST(ResolverGuardTest, AFarNameIsRefusedByEachCallAndFailsTheTestThatAskedNamingIt) {
  // Its own report: the names it asks for are not this test's.
  testing_support::ScopedEnvironment fresh(platform::kResolverGuardVariable, "");
  std::string out;
  std::string err;
  // Run by its own name, which the report gives.
  const int code = testing_support::RunPeer(
      {std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_also_run_disabled_tests",
       "--gtest_filter=ResolverGuardTest.DISABLED_AsksForAFarName"},
      &out, &err);
  EXPECT_EQ(code, 1) << out << err;
  EXPECT_NE(out.find("[  FAILED  ] ResolverGuardTest.DISABLED_AsksForAFarName"), std::string::npos)
      << out;
  EXPECT_NE(out.find("this test, or a program it started, asked the system resolver for names "
                     "other than"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find(" was answered for "), std::string::npos) << out;
  const std::string program = program_invocation_short_name;
  EXPECT_NE(out.find(ReportLine(program, "LookUpIPv4", kFarName)), std::string::npos) << out;
  for (const DirectCall& row : DirectCalls()) {
    const std::string line = ReportLine(program, row.call, row.asked);
    EXPECT_NE(out.find(line), std::string::npos)
        << row.call << ": not named in the failure, expected " << line << out;
    EXPECT_NE(
        err.find(std::string("resolver guard: refused ") + row.call + "(\"" + row.asked + "\")"),
        std::string::npos)
        << row.call << ": not told on standard error\n"
        << err;
  }
}

// Programs a test starts that carry no guard of their own, each asking for
// a far name or address its own way.
struct UnguardedChild {
  const char* row;
  std::vector<std::string> argv;
  std::string line;  // what the report names
};

TEST(ResolverGuardTest, ProgramsATestStartsAreRefusedAFarNameAndNamed) {
  testing_support::ScratchFolder folder;
  ASSERT_TRUE(folder.ok());
  // Its own report, read here instead of failing this test.
  const std::string report = folder / "report";
  testing_support::ScopedEnvironment guard(platform::kResolverGuardVariable, report);
  const std::string far_name = kFarName;
  const std::string far_address = kFarAddress;
  // Prints "refused" when the lookup found nothing, "answered" otherwise.
  const std::string python_lookup =
      "import socket, sys\n"
      "try:\n"
      "    exec(sys.argv[1])\n"
      "    print('answered')\n"
      "except OSError:\n"
      "    print('refused')\n";
  const std::vector<UnguardedChild> rows = {
      {"getent hosts, by name",
       {"/usr/bin/getent", "hosts", far_name},
       ReportLine("getent", "gethostbyname2", far_name)},
      {"getent ahosts, by name",
       {"/usr/bin/getent", "ahosts", far_name},
       ReportLine("getent", "getaddrinfo", far_name)},
      {"getent hosts, by address",
       {"/usr/bin/getent", "hosts", far_address},
       ReportLine("getent", "gethostbyaddr", far_address)},
      {"python3 getaddrinfo",
       {"/usr/bin/python3", "-c", python_lookup, "socket.getaddrinfo('" + far_name + "', 5222)"},
       ReportLine("python3", "getaddrinfo", far_name)},
      {"python3 gethostbyaddr",
       {"/usr/bin/python3", "-c", python_lookup, "socket.gethostbyaddr('" + far_address + "')"},
       ReportLine("python3", "gethostbyaddr_r", far_address)},
      {"python3 res_query",
       {"/usr/bin/python3", "-c", python_lookup,
        "import ctypes\n"
        "answer = ctypes.create_string_buffer(512)\n"
        "if ctypes.CDLL(None).res_query(b'" +
            far_name + "', 1, 1, answer, 512) < 0: raise OSError()\n"},
       ReportLine("python3", "res_query", far_name)},
  };
  for (const UnguardedChild& row : rows) {
    std::string out;
    std::string err;
    const int code = testing_support::RunPeer(row.argv, &out, &err);
    const std::string reported = testing_support::ReadFile(report);
    EXPECT_NE(reported.find(row.line), std::string::npos)
        << row.row << ": not reported, expected " << row.line << "report: " << reported
        << "\nexit code: " << code << "\noutput: " << out << "\nerrors: " << err;
    const bool python = row.argv[0] == "/usr/bin/python3";
    // getent: 2 is "not found".
    EXPECT_EQ(python ? out : std::to_string(code), python ? "refused\n" : "2")
        << row.row << ": was answered; errors: " << err;
  }
}

}  // namespace
