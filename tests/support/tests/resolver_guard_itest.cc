// The resolver guard every test program carries and preloads into the
// programs it starts: "localhost" and loopback addresses are answered by
// the guard, literal addresses looked up as usual, and none of them asks a
// name server; names under the reserved domain "invalid" are not found at
// once; any other name or address is refused without a query, through the
// program's own lookup, each of the C library's calls, and any program a
// test starts, and the test that asked for it fails naming the program, the
// call and the name, run here as a test program of its own. A query that
// gets past every interposer reaches the program's recording name server
// and fails its test the same way.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/name_lookup.h"
#include "tests/support/guard/recording_name_server.h"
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

// One lookup of a "localhost" name or a loopback address: what it found,
// "" when it found nothing.
struct LocalLookup {
  const char* row;
  std::function<std::string()> found;
  const char* expected;
};

std::string FirstAddress(const char* name, int family) {
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (getaddrinfo(name, "5222", &hints, &result) != 0) return "";
  char text[INET6_ADDRSTRLEN] = "";
  const void* raw =
      result->ai_family == AF_INET
          ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr)
          : &reinterpret_cast<sockaddr_in6*>(result->ai_addr)->sin6_addr;
  inet_ntop(result->ai_family, raw, text, sizeof(text));
  freeaddrinfo(result);
  return text;
}

std::string NameOf(const char* address_text) {
  sockaddr_storage address{};
  socklen_t size = 0;
  auto* four = reinterpret_cast<sockaddr_in*>(&address);
  auto* six = reinterpret_cast<sockaddr_in6*>(&address);
  if (inet_pton(AF_INET, address_text, &four->sin_addr) == 1) {
    four->sin_family = AF_INET;
    size = sizeof(*four);
  } else if (inet_pton(AF_INET6, address_text, &six->sin6_addr) == 1) {
    six->sin6_family = AF_INET6;
    size = sizeof(*six);
  }
  char host[NI_MAXHOST];
  if (getnameinfo(reinterpret_cast<sockaddr*>(&address), size, host, sizeof(host), nullptr, 0,
                  NI_NAMEREQD) != 0) {
    return "";
  }
  return host;
}

std::string EntryName(const hostent* entry) {
  return entry != nullptr && entry->h_name != nullptr ? entry->h_name : "";
}

// "localhost" names and loopback addresses are answered without a name
// server (RFC 6761), whatever the hosts file holds: here it may lack the
// name with its final dot, or for IPv6, and the loopback addresses but one.
TEST(ResolverGuardTest, LocalhostAndLoopbackAddressesAreAnsweredWithoutANameServer) {
  const size_t before = testing_support::GuardReportSize();
  const std::vector<LocalLookup> rows = {
      {"\"localhost\"", [] { return FirstAddress("localhost", AF_UNSPEC); }, "127.0.0.1"},
      {"\"LocalHost.\" with its final dot", [] { return FirstAddress("LocalHost.", AF_INET); },
       "127.0.0.1"},
      {"\"localhost\" for IPv6 only", [] { return FirstAddress("localhost", AF_INET6); }, "::1"},
      {"127.0.0.1", [] { return FirstAddress("127.0.0.1", AF_UNSPEC); }, "127.0.0.1"},
      {"::1", [] { return FirstAddress("::1", AF_UNSPEC); }, "::1"},
      {"the program's own lookup",
       [] {
         const uint32_t ip = platform::LookUpIPv4("localhost.", SOCK_DGRAM);
         return ip == INADDR_LOOPBACK ? std::string("127.0.0.1") : std::to_string(ip);
       },
       "127.0.0.1"},
      {"gethostbyname2 \"localhost\" for IPv6",
       [] {
         const hostent* entry = gethostbyname2("localhost", AF_INET6);
         char text[INET6_ADDRSTRLEN] = "";
         if (entry != nullptr) inet_ntop(AF_INET6, entry->h_addr_list[0], text, sizeof(text));
         return EntryName(entry) + " " + text;
       },
       "localhost ::1"},
      {"127.0.0.1 backwards", [] { return NameOf("127.0.0.1"); }, "localhost"},
      {"127.0.0.2 backwards", [] { return NameOf("127.0.0.2"); }, "localhost"},
      {"::1 backwards", [] { return NameOf("::1"); }, "localhost"},
      {"gethostbyaddr ::1",
       [] {
         in6_addr loopback = IN6ADDR_LOOPBACK_INIT;
         return EntryName(gethostbyaddr(&loopback, sizeof(loopback), AF_INET6));
       },
       "localhost"},
      {"gethostbyaddr_r 127.0.0.2",
       [] {
         in_addr address{};
         inet_pton(AF_INET, "127.0.0.2", &address);
         hostent entry;
         hostent* result = nullptr;
         char buffer[512];
         int error = 0;
         gethostbyaddr_r(&address, sizeof(address), AF_INET, &entry, buffer, sizeof(buffer),
                         &result, &error);
         return EntryName(result);
       },
       "localhost"},
  };
  for (const LocalLookup& row : rows) {
    EXPECT_EQ(row.found(), row.expected) << row.row;
  }
  ASSERT_FALSE(testing_support::RecordingNameServerAddress().empty());
  EXPECT_EQ(testing_support::GuardReportSince(before), "") << "refused or sent to the name server";
}

// The reserved domain names nothing anywhere: "not found" at once, asked of
// no one, and no fault of the test that asks.
TEST(ResolverGuardTest, NamesUnderTheReservedDomainInvalidAreNotFoundAtOnce) {
  const size_t before = testing_support::GuardReportSize();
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
  // Asked of no one: neither refused by the guard nor sent to the
  // program's name server.
  ASSERT_FALSE(testing_support::RecordingNameServerAddress().empty());
  EXPECT_EQ(testing_support::GuardReportSince(before), "") << "asked of someone";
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

// Lookups no interposer sees, each of a name of its own.
struct PastTheGuard {
  const char* row;
  std::vector<std::string> argv;
  std::string name;
};

// Sends one query for sys.argv[1] to the name server the machine's
// configuration names, over UDP or TCP (sys.argv[2]), and prints the
// answer's code.
constexpr char kRawQuery[] =
    "import socket, struct, sys\n"
    "server = [l.split()[1] for l in open('/etc/resolv.conf') if l.startswith('nameserver')][0]\n"
    "query = struct.pack('!6H', 0x1234, 0x0100, 1, 0, 0, 0)\n"
    "for label in sys.argv[1].split('.'):\n"
    "    query += bytes([len(label)]) + label.encode()\n"
    "query += b'\\0' + struct.pack('!2H', 1, 1)\n"
    "if sys.argv[2] == 'udp':\n"
    "    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
    "    s.settimeout(10)\n"
    "    s.sendto(query, (server, 53))\n"
    "    answer = s.recv(4096)\n"
    "else:\n"
    "    s = socket.create_connection((server, 53), 10)\n"
    "    s.sendall(struct.pack('!H', len(query)) + query)\n"
    "    answer = s.recv(4096)[2:]\n"
    "print('rcode', answer[3] & 15)\n";

// The DNS client slixmpp uses, which never calls the C library.
constexpr char kOwnDnsClient[] =
    "import asyncio, sys, aiodns\n"
    "loop = asyncio.new_event_loop()\n"
    "try:\n"
    "    loop.run_until_complete(aiodns.DNSResolver(loop=loop).query(sys.argv[1], 'A'))\n"
    "    print('answered')\n"
    "except aiodns.error.DNSError as error:\n"
    "    print('not found', error)\n";

std::vector<PastTheGuard> PastTheGuardRows() {
  return {
      {"a child given an environment of its own",
       {"/usr/bin/env", "-i", "/usr/bin/getent", "hosts", "far-env.quorvane-guard.example"},
       "far-env.quorvane-guard.example"},
      {"raw UDP to the name server",
       {"/usr/bin/python3", "-c", kRawQuery, "far-udp.quorvane-guard.example", "udp"},
       "far-udp.quorvane-guard.example"},
      {"a query over TCP",
       {"/usr/bin/python3", "-c", kRawQuery, "far-tcp.quorvane-guard.example", "tcp"},
       "far-tcp.quorvane-guard.example"},
      {"a DNS client of its own",
       {"/usr/bin/python3", "-c", kOwnDnsClient, "far-client.quorvane-guard.example"},
       "far-client.quorvane-guard.example"},
  };
}

// Run only by the case below, as a program of its own.
TEST(ResolverGuardTest, DISABLED_AsksPastTheGuard) {
  for (const PastTheGuard& row : PastTheGuardRows()) {
    std::string out;
    std::string err;
    const int code = testing_support::RunPeer(row.argv, &out, &err);
    // Answered "no such name" at once, never by another server.
    EXPECT_TRUE(code == 2 || out.find("rcode 3") == 0 || out.find("not found") == 0)
        << row.row << ": exit code " << code << ", output: " << out << ", errors: " << err;
  }
}

TEST(ResolverGuardTest, ALookupPastTheGuardReachesTheProgramsNameServerAndFailsTheTestNamingIt) {
  // The configuration every process of this program reads names its own
  // name server, and no other.
  const std::string server = testing_support::RecordingNameServerAddress();
  ASSERT_FALSE(server.empty());
  EXPECT_EQ(testing_support::ReadFile("/etc/resolv.conf"), "nameserver " + server + "\n");
  testing_support::ScopedEnvironment fresh(platform::kResolverGuardVariable, "");
  std::string out;
  std::string err;
  const int code = testing_support::RunPeer(
      {std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_also_run_disabled_tests",
       "--gtest_filter=ResolverGuardTest.DISABLED_AsksPastTheGuard"},
      &out, &err);
  EXPECT_EQ(code, 1) << out << err;
  EXPECT_NE(out.find("[  FAILED  ] ResolverGuardTest.DISABLED_AsksPastTheGuard"), std::string::npos)
      << out;
  EXPECT_NE(out.find("or asked a name server anything"), std::string::npos) << out;
  const std::vector<std::pair<std::string, std::string>> askers = {
      {"a child given an environment of its own", "getent (pid "},
      {"raw UDP to the name server", "python3 (pid "},
      {"a query over TCP", "python3 (pid "},
      {"a DNS client of its own", "python3 (pid "}};
  const std::vector<PastTheGuard> rows = PastTheGuardRows();
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string query = "): query to the name server(\"" + rows[i].name + "\" ";
    const size_t at = out.find(query);
    EXPECT_NE(at, std::string::npos) << rows[i].row << ": not named in the failure\n" << out;
    if (at == std::string::npos) continue;
    const size_t line = out.rfind('\n', at) + 1;
    EXPECT_EQ(out.compare(line, askers[i].second.size(), askers[i].second), 0)
        << rows[i].row << ": the asker is not named: " << out.substr(line, at - line);
  }
}

// Run only by the case below, as a program of its own that may not make a
// mount namespace.
TEST(ResolverGuardTest, DISABLED_RunsWithoutAMountNamespace) {
  EXPECT_EQ(testing_support::RecordingNameServerAddress(), "");
}

// Where a mount namespace is refused the program has no name server of its
// own: it says so and runs on, unless that check is required (as under
// CI), where each of its tests fails saying why.
TEST(ResolverGuardTest, ANameServerThatCannotStartFailsEachTestWhereItIsRequired) {
  struct Row {
    const char* row;
    const char* required;
    int code;
    const char* result;
  };
  const Row rows[] = {
      {"not required", "", 0, "[  PASSED  ] 1 test"},
      {"required", "1", 1, "[  FAILED  ] ResolverGuardTest.DISABLED_RunsWithoutAMountNamespace"},
  };
  const std::string why = "no name server of this program's own (unshare a mount namespace: ";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.row);
    testing_support::ScopedEnvironment fresh(platform::kResolverGuardVariable, "");
    testing_support::ScopedEnvironment required(testing_support::kNameServerRequiredVariable,
                                                row.required);
    std::string out;
    std::string err;
    // Without the capability to make a mount namespace; as root otherwise.
    const int code = testing_support::RunPeer(
        {"/usr/bin/setpriv", "--bounding-set", "-sys_admin", "--inh-caps", "-sys_admin", "--",
         std::filesystem::read_symlink("/proc/self/exe").string(),
         "--gtest_also_run_disabled_tests",
         "--gtest_filter=ResolverGuardTest.DISABLED_RunsWithoutAMountNamespace"},
        &out, &err);
    EXPECT_EQ(code, row.code) << out << err;
    EXPECT_NE(out.find(row.result), std::string::npos) << out;
    // Told in the failure where required, on standard error elsewhere.
    const std::string& told = row.code == 0 ? err : out;
    EXPECT_NE(told.find(why), std::string::npos) << "the reason is not told\n" << out << err;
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
