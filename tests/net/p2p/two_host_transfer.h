// Two test-tool processes in network namespaces of the test's own making
// (tests/tools/p2p_netns.sh), with Prosody and the test relay on the public
// link between them: one calls the other and sends it a file through the
// peer-to-peer channel and pseudo-TCP. Shared by the integration and the slow
// tests, which differ in the size of the file.
#ifndef QUORVANE_TESTS_NET_P2P_TWO_HOST_TRANSFER_H_
#define QUORVANE_TESTS_NET_P2P_TWO_HOST_TRANSFER_H_

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/net/p2p/relay_stats.h"
#include "tests/support/build_paths.h"
#include "tests/support/bulk_data.h"
#include "tests/support/peer_process.h"
#include "tests/support/prosody_server.h"
#include "tests/support/scratch_folder.h"

namespace cricket {

inline std::string Sha256OfFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::vector<char> buffer(1 << 16);
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    EVP_DigestUpdate(ctx, buffer.data(), static_cast<size_t>(in.gcount()));
  }
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx, digest, &length);
  EVP_MD_CTX_free(ctx);
  std::string text;
  static const char kHex[] = "0123456789abcdef";
  for (unsigned int i = 0; i < length; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

// The namespaces of one topology, removed again on destruction.
class TwoHostNetwork {
 public:
  TwoHostNetwork(const std::string& topology)
      : prefix_("q" + std::to_string(getpid() % 100000)) {
    const std::string command = testing_support::SourcePath("tests/tools/p2p_netns.sh") + " up " +
                                prefix_ + " " + topology + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
      reason_ = "cannot run p2p_netns.sh";
      return;
    }
    char line[512];
    while (fgets(line, sizeof(line), pipe) != nullptr) reason_ += line;
    ok_ = pclose(pipe) == 0;
  }
  ~TwoHostNetwork() {
    const std::string command = testing_support::SourcePath("tests/tools/p2p_netns.sh") + " down " +
                                prefix_ + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
  bool ok() const { return ok_; }
  // Why the network could not be made.
  const std::string& reason() const { return reason_; }
  std::string ns(const std::string& host) const { return prefix_ + "-" + host; }
  const std::string& prefix() const { return prefix_; }
  // The server's traffic from its |port| to |host| is dropped (|on|) or let
  // through again, its connection kept: that host's inbound stream is
  // silently dead (a handheld's link gone away) until it notices.
  bool DropFromServer(const std::string& host, int port, bool on) const {
    const std::string command =
        "ip netns exec " + ns(host) + " iptables " + (on ? "-I INPUT 1" : "-D INPUT") +
        " -p tcp -s 203.0.113.1 --sport " + std::to_string(port) + " -j DROP";
    return std::system(command.c_str()) == 0;
  }

 private:
  std::string prefix_;
  bool ok_ = false;
  std::string reason_;
};

// Runs the calling thread in another network namespace while it lives, so
// that the processes it starts (Prosody) live there too.
class InNamespace {
 public:
  explicit InNamespace(const std::string& name) {
    home_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    ok_ = home_ >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
    if (target >= 0) close(target);
  }
  ~InNamespace() {
    if (home_ >= 0) {
      EXPECT_EQ(setns(home_, CLONE_NEWNET), 0);
      close(home_);
    }
  }
  bool ok() const { return ok_; }

 private:
  int home_ = -1;
  bool ok_ = false;
};

// What the benchmark adds to a transfer: a rate limit on what A sends
// ("20mbit", tc tbf) and, afterwards, the same amount through the kernel's
// TCP with iperf3 between the same two hosts.
struct TransferOptions {
  std::string rate;
  // A's link MTU (0: the link's own, 1500).
  int mtu = 0;
  bool iperf = false;
  // And iperf3 once more with the file read at A and written at B, as the
  // peers do (plain iperf3 sends from memory and discards what it gets).
  bool iperf_files = false;
  // The peers take the HTTP-configured allocator, whose relay host (the
  // "/create_session" test endpoint with the test relay behind it) sits on
  // the public link.
  bool http_relay = false;
  // B gathers its host addresses alone (no STUN server, no relay): the one
  // address B sends from is the one A's relay port sends to.
  bool answerer_host_only = false;
  // Whether both peers may have the kernel segment and coalesce their
  // datagrams.
  bool datagram_offload = true;
  // B drops this share (0: none) of the UDP packets it receives: "runs" of
  // the segmented sends, each lost whole; "single" of the datagrams, one at
  // a time.
  double loss_percent = 0;
  std::string loss_mode = "runs";
  // The pair each peer tells is the one its channel settles on: none it
  // would rather use is still being checked (0: the pair at the end).
  int settle_ms = 0;
};

struct TransferResult {
  std::string sent_sha;
  std::string received_sha;
  std::string caller_pair;
  std::string answerer_pair;
  double ms = 0;
  // From the caller's initiate to its stream's opening.
  double connect_ms = 0;
  // The longest either end went without moving a byte of the stream.
  double longest_gap_ms = 0;
  double caller_cpu_ms = 0;
  double answerer_cpu_ms = 0;
  // iperf3: received bits per second and the CPU of both ends, together
  // and each.
  double iperf_bits_per_second = 0;
  double iperf_cpu_ms = 0;
  double iperf_sender_cpu_ms = 0;
  double iperf_receiver_cpu_ms = 0;
  // The same with the file at both ends.
  double iperf_file_sender_cpu_ms = 0;
  double iperf_file_receiver_cpu_ms = 0;
  // What B's loss rule dropped: packets as the kernel held them, and bytes.
  uint64_t dropped_packets = 0;
  uint64_t dropped_bytes = 0;
  // The test relay's counters once the transfer ended.
  std::map<std::string, int> relay_stats;
};

inline std::string FindLine(const std::string& out, const std::string& pattern) {
  std::smatch match;
  const std::regex re(pattern);
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (std::regex_search(line, match, re)) return match[1];
  }
  return "";
}

// Moves a file of |size| random bytes from A (the caller) to B in
// |topology|; false (with a test failure) when anything on the way fails.
// A number that follows |key| in iperf3's JSON after |section|.
inline double JsonNumber(const std::string& json, const std::string& section,
                         const std::string& key) {
  const size_t at = json.find("\"" + section + "\"");
  if (at == std::string::npos) return 0;
  std::smatch match;
  const std::string rest = json.substr(at);
  if (!std::regex_search(rest, match, std::regex("\"" + key + "\":\\s*([0-9.eE+-]+)"))) return 0;
  return std::stod(match[1]);
}

// Waits for the test relay's "udp=.. tcp=.. ssltcp=.. control=.." line and
// gives its ports by name; false (with the relay's own words as a failure)
// when it did not start.
inline bool WaitForRelayPorts(testing_support::PeerProcess& relay,
                              std::map<std::string, std::string>* ports) {
  std::string ports_line;
  if (!relay.WaitForOutputLine(R"((udp=\d+ tcp=\d+ ssltcp=\d+ control=\d+))", &ports_line)) {
    ADD_FAILURE() << "the test relay did not start: " << relay.err();
    return false;
  }
  std::istringstream in(ports_line);
  for (std::string item; in >> item;) {
    const size_t eq = item.find('=');
    (*ports)[item.substr(0, eq)] = item.substr(eq + 1);
  }
  return true;
}

// Runs iperf3 from A to B (203.0.113.20 on the flat link) for |size| bytes;
// with |send_file| and |receive_file| the bytes come from and go to files.
inline bool RunIperf(const TwoHostNetwork& net, size_t size, TransferResult* result,
                     const std::string& send_file = "", const std::string& receive_file = "") {
  std::vector<std::string> server_argv = {"ip",     "netns",       "exec", net.ns("b"),
                                          "iperf3", "-s",          "-1",   "--forceflush",
                                          "-B",     "203.0.113.20"};
  std::vector<std::string> client_argv = {
      "ip", "netns",        "exec", net.ns("a"),          "iperf3",
      "-c", "203.0.113.20", "-n",   std::to_string(size), "-J"};
  if (!send_file.empty()) {
    server_argv.insert(server_argv.end(), {"-F", receive_file});
    client_argv.insert(client_argv.end(), {"-F", send_file});
  }
  testing_support::PeerProcess server;
  if (!server.Start(server_argv)) return false;
  std::string ignored;
  if (!server.WaitForOutputLine("(Server listening)", &ignored)) return false;
  testing_support::PeerProcess client;
  if (!client.Start(client_argv) || client.Wait(120000) != 0) {
    ADD_FAILURE() << "iperf3: " << client.out() << client.err();
    return false;
  }
  server.Wait(10000);
  const std::string& json = client.out();
  result->iperf_bits_per_second = JsonNumber(json, "sum_received", "bits_per_second");
  const double seconds = JsonNumber(json, "sum_received", "seconds");
  const double sender = JsonNumber(json, "cpu_utilization_percent", "host_total");
  const double receiver = JsonNumber(json, "cpu_utilization_percent", "remote_total");
  result->iperf_sender_cpu_ms = sender / 100.0 * seconds * 1000.0;
  result->iperf_receiver_cpu_ms = receiver / 100.0 * seconds * 1000.0;
  result->iperf_cpu_ms = result->iperf_sender_cpu_ms + result->iperf_receiver_cpu_ms;
  return result->iperf_bits_per_second > 0;
}

inline bool TransferFile(const std::string& topology, size_t size, TransferResult* result,
                         const TransferOptions& extra = TransferOptions()) {
  static const char kPassword[] = "p2p-secret";
  TwoHostNetwork net(topology);
  EXPECT_TRUE(net.ok()) << "network namespaces are needed for this test (root, iproute2, "
                           "iptables): "
                        << net.reason();
  if (!net.ok()) return false;
  if (!extra.rate.empty()) {
    // A link that could not be shaped would make every figure measured on
    // it wrong: the transfer fails instead.
    const std::string command = testing_support::SourcePath("tests/tools/p2p_netns.sh") +
                                " limit " + net.prefix() + " " + extra.rate;
    if (std::system(command.c_str()) != 0) {
      ADD_FAILURE() << "the link could not be shaped: " << command;
      return false;
    }
  }
  if (extra.mtu != 0) {
    const std::string command = testing_support::SourcePath("tests/tools/p2p_netns.sh") + " mtu " +
                                net.prefix() + " " + std::to_string(extra.mtu);
    if (std::system(command.c_str()) != 0) {
      ADD_FAILURE() << "the link's MTU could not be set: " << command;
      return false;
    }
  }

  if (extra.loss_percent > 0) {
    const std::string command = testing_support::SourcePath("tests/tools/p2p_netns.sh") + " loss " +
                                net.prefix() + " " + std::to_string(extra.loss_percent) + " " +
                                extra.loss_mode;
    if (std::system(command.c_str()) != 0) {
      ADD_FAILURE() << "the link could not be made lossy: " << command;
      return false;
    }
  }

  testing_support::ProsodyOptions options;
  options.address = "203.0.113.1";
  testing_support::ProsodyServer prosody(options);
  {
    InNamespace in_public(net.ns("pub"));
    EXPECT_TRUE(in_public.ok()) << "cannot enter " << net.ns("pub");
    if (!in_public.ok()) return false;
    const bool started = prosody.Start();
    EXPECT_TRUE(started) << prosody.log();
    if (!started) return false;
  }
  EXPECT_TRUE(prosody.AddUser("alice", kPassword) && prosody.AddUser("bob", kPassword));

  testing_support::PeerProcess relay;
  if (extra.http_relay) {
    EXPECT_TRUE(relay.Start({"ip", "netns", "exec", net.ns("pub"), "/usr/bin/python3",
                             testing_support::SourcePath("tests/support/relay_session_endpoint.py"),
                             "--relay-host", "203.0.113.1"}));
  } else {
    EXPECT_TRUE(relay.Start({"ip", "netns", "exec", net.ns("pub"), "/usr/bin/python3",
                             testing_support::SourcePath("tests/support/test_relay.py"), "--host",
                             "203.0.113.1"}));
  }
  std::map<std::string, std::string> ports;
  if (!WaitForRelayPorts(relay, &ports)) return false;
  std::string ready;
  if (extra.http_relay && !relay.WaitForOutputLine("^(READY)", &ready)) {
    ADD_FAILURE() << "the relay-session endpoint did not start: " << relay.err();
    return false;
  }

  testing_support::ScratchFolder folder;
  const std::string source = folder / "source.bin";
  const std::string target = folder / "target.bin";
  testing_support::WriteRandomFile(source, size);
  result->sent_sha = Sha256OfFile(source);

  const std::string server = "203.0.113.1:" + std::to_string(prosody.port());
  const std::string stun = "203.0.113.1:" + ports["udp"];
  const std::string relay_arg =
      "203.0.113.1:" + ports["udp"] + ":" + ports["tcp"] + ":" + ports["ssltcp"];
  auto peer_argv = [&](const std::string& host, const std::vector<std::string>& role) {
    std::vector<std::string> argv = {
        "ip",       "netns", "exec",       net.ns(host), testing_support::JinglePeerPath(),
        "--server", server,  "--password", kPassword};
    if (host == "b" && extra.answerer_host_only) {
      // Neither --stun nor a relay.
    } else if (extra.http_relay) {
      argv.insert(argv.end(), {"--stun", stun, "--http-relay", "203.0.113.1"});
    } else {
      argv.insert(argv.end(), {"--stun", stun, "--relay", relay_arg});
    }
    if (!extra.datagram_offload) argv.insert(argv.end(), {"--datagram-offload", "off"});
    if (extra.settle_ms > 0)
      argv.insert(argv.end(), {"--settle-ms", std::to_string(extra.settle_ms)});
    argv.insert(argv.end(), role.begin(), role.end());
    return argv;
  };
  testing_support::PeerProcess answer;
  EXPECT_TRUE(answer.Start(
      peer_argv("b", {"--user", "bob", "--role", "answer", "--receive", target})));
  std::string bob;
  if (!answer.WaitForOutputLine("^READY (.*)$", &bob)) {
    ADD_FAILURE() << "answering peer: " << answer.out() << answer.err();
    return false;
  }
  testing_support::PeerProcess call;
  EXPECT_TRUE(call.Start(
      peer_argv("a", {"--user", "alice", "--role", "call", "--peer", bob, "--send", source})));
  const int call_rc = call.Wait(240000);
  const int answer_rc = answer.Wait(60000);
  EXPECT_EQ(call_rc, 0) << call.out() << call.err();
  EXPECT_EQ(answer_rc, 0) << answer.out() << answer.err();
  if (call_rc != 0 || answer_rc != 0) {
    relay.Stop();
    ADD_FAILURE() << "relay: " << relay.out() << relay.err();
    return false;
  }

  {
    InNamespace in_public(net.ns("pub"));
    const int control = std::atoi(ports["control"].c_str());
    if (in_public.ok()) {
      result->relay_stats = AskRelayStats(talk_base::SocketAddress(0xCB007101, control));
    }
    if (result->relay_stats.empty()) {
      relay.Stop();
      ADD_FAILURE() << "the test relay gave no counters: " << relay.err();
    }
  }
  result->received_sha = Sha256OfFile(target);
  EXPECT_EQ(FindLine(answer.out(), "^SHA256 (.*)$"), result->sent_sha);
  EXPECT_EQ(FindLine(call.out(), "^SHA256 (.*)$"), result->sent_sha);
  result->caller_pair = FindLine(call.out(), "^PAIR (.*)$");
  result->answerer_pair = FindLine(answer.out(), "^PAIR (.*)$");
  result->ms = std::stod("0" + FindLine(call.out(), "TRANSFER .* ms=([0-9.]+)"));
  result->connect_ms = std::stod("0" + FindLine(call.out(), "TRANSFER .* connect_ms=([0-9.]+)"));
  result->caller_cpu_ms = std::stod("0" + FindLine(call.out(), "TRANSFER .* cpu_ms=([0-9.]+)"));
  for (const testing_support::PeerProcess* end : {&call, &answer}) {
    result->longest_gap_ms =
        std::max(result->longest_gap_ms,
                 std::stod("0" + FindLine(end->out(), "TRANSFER .* longest_gap_ms=([0-9.]+)")));
  }
  result->answerer_cpu_ms =
      std::stod("0" + FindLine(answer.out(), "TRANSFER .* cpu_ms=([0-9.]+)"));
  std::printf(
      "%s: %zu bytes in %.0f ms after a connect of %.0f ms, longest pause %.0f ms; caller %s; "
      "answerer %s\n",
      topology.c_str(), size, result->ms, result->connect_ms, result->longest_gap_ms,
      result->caller_pair.c_str(), result->answerer_pair.c_str());
  if (extra.loss_percent > 0) {
    const std::string command =
        testing_support::SourcePath("tests/tools/p2p_netns.sh") + " losses " + net.prefix();
    FILE* pipe = popen(command.c_str(), "r");
    unsigned long long packets = 0, bytes = 0;
    const bool read =
        pipe != nullptr && std::fscanf(pipe, "packets=%llu bytes=%llu", &packets, &bytes) == 2;
    if (pipe != nullptr) pclose(pipe);
    EXPECT_TRUE(read) << "cannot read what the lossy link dropped";
    result->dropped_packets = packets;
    result->dropped_bytes = bytes;
  }
  if (extra.iperf && !RunIperf(net, size, result)) return false;
  if (extra.iperf_files) {
    TransferResult files;
    if (!RunIperf(net, size, &files, source, folder / "iperf_target.bin")) return false;
    result->iperf_file_sender_cpu_ms = files.iperf_sender_cpu_ms;
    result->iperf_file_receiver_cpu_ms = files.iperf_receiver_cpu_ms;
  }
  if (extra.http_relay) {
    // The allocators with a relay asked the relay host for their session.
    std::string request;
    EXPECT_TRUE(relay.WaitForOutputLine("^REQUEST \\S+ (/create_session)", &request))
        << relay.out();
  }
  return true;
}

// Whether one end of a pair description ("local=TYPE/PROTO remote=...")
// is of |type|, at |end| "local" or "remote".
inline bool PairEndIs(const std::string& pair, const std::string& end, const std::string& type) {
  return pair.find(end + "=" + type + "/") != std::string::npos;
}

// The topologies and the routes they must give.
inline void FlatLinkUsesLocalUdpAddresses(size_t size) {
  TransferResult r;
  TransferOptions options;
  // A busy machine may carry the file on the first pair that works, before
  // the local pair's checks succeed.
  options.settle_ms = 15000;
  ASSERT_TRUE(TransferFile("flat", size, &r, options));
  EXPECT_EQ(r.received_sha, r.sent_sha);
  for (const std::string& pair : {r.caller_pair, r.answerer_pair}) {
    EXPECT_TRUE(PairEndIs(pair, "local", "local") && pair.find("local=local/udp") == 0 &&
                PairEndIs(pair, "remote", "local"))
        << pair;
  }
}

inline void TwoMasqueradeNatsUseStunOrPeerReflexiveAddresses(size_t size) {
  TransferResult r;
  ASSERT_TRUE(TransferFile("nat", size, &r));
  EXPECT_EQ(r.received_sha, r.sent_sha);
  for (const std::string& pair : {r.caller_pair, r.answerer_pair}) {
    EXPECT_FALSE(PairEndIs(pair, "local", "relay") || PairEndIs(pair, "remote", "relay")) << pair;
    EXPECT_TRUE(PairEndIs(pair, "local", "stun") || PairEndIs(pair, "remote", "stun") ||
                PairEndIs(pair, "remote", "prflx"))
        << pair;
  }
}

inline void NatMappingPerDestinationGoesThroughTheRelay(size_t size, bool http_relay = false) {
  TransferResult r;
  TransferOptions options;
  options.http_relay = http_relay;
  ASSERT_TRUE(TransferFile("random", size, &r, options));
  EXPECT_EQ(r.received_sha, r.sent_sha);
  for (const std::string& pair : {r.caller_pair, r.answerer_pair}) {
    EXPECT_TRUE(PairEndIs(pair, "local", "relay") || PairEndIs(pair, "remote", "relay")) << pair;
  }
}

inline void NatWithoutUdpReachesTheRelayOverTcp(size_t size) {
  TransferResult r;
  ASSERT_TRUE(TransferFile("udpdrop", size, &r));
  EXPECT_EQ(r.received_sha, r.sent_sha);
  // The caller sits behind the NAT that drops UDP.
  EXPECT_TRUE(r.caller_pair.find("local=relay/tcp") == 0 ||
              r.caller_pair.find("local=relay/ssltcp") == 0)
      << r.caller_pair;
  EXPECT_TRUE(PairEndIs(r.answerer_pair, "remote", "relay") ||
              PairEndIs(r.answerer_pair, "remote", "prflx"))
      << r.answerer_pair;
}

// A's link has a small MTU and is shaped to 8 Mbit/s: the first full-size
// segments are refused as too large and must be resent smaller at once. A
// segment whose refusal went unnoticed waited for its time-out, and the
// stream stood still 10 to 20 s; so the transfer is judged by its longest
// pause, which the machine's load does not stretch to seconds, not by its
// total time, which load does. The bound is twice the pseudo-TCP's initial
// 3 s time-out: a healthy stream's pauses are a round trip or a resend.
// How long the stream takes to open is no condition here: from the
// initiate it includes the candidates' checks, which load stretches past
// any bound that would tell a slow opening from a waited-out time-out
// (PseudoTcpChannelTest tells that on the channel itself, and
// bench/p2p_transfer_bench.cc reports the connect time over this link); a
// stream that never opens fails the transfer at the caller's four minutes.
inline void SmallMtuLinkCarriesTheStreamWithoutStalling(int mtu, size_t size, int runs) {
  constexpr double kInitialTimeoutMs = 3000;
  for (int run = 0; run < runs; ++run) {
    SCOPED_TRACE("MTU " + std::to_string(mtu) + ", run " + std::to_string(run + 1));
    TransferResult r;
    TransferOptions options;
    options.rate = "8mbit";
    options.mtu = mtu;
    ASSERT_TRUE(TransferFile("flat", size, &r, options));
    EXPECT_EQ(r.received_sha, r.sent_sha);
    EXPECT_GT(r.connect_ms, 0) << "the caller's stream never opened";
    EXPECT_GT(r.longest_gap_ms, 0);
    EXPECT_LT(r.longest_gap_ms, 2 * kInitialTimeoutMs);
  }
}

// A stream through the relay asks it, with the first payload to the peer,
// to lock that peer; once it is locked the datagrams between them travel
// raw (without the send request or data indication around them) both ways,
// as the test relay's counters show: nearly all of the file's.
// B has neither relay nor STUN address, so the file goes through A's relay
// port to the one address B sends from. Were B to have a relay too, A's
// channel could as well send from its own port to B's allocation (a pair
// of the same preference product, chosen by round-trip time): B, sending
// nothing through that allocation, never locks it, and the file arrives
// there wrapped while B's answers reach A's allocation raw (seen once on a
// loaded machine: locks=1 raw_out=0 raw_in=762 wrapped_out=6
// wrapped_in=1528).
inline void RelayedStreamTakesTheLockAndTravelsRaw(const std::string& topology, bool http_relay,
                                                   size_t size) {
  TransferResult r;
  TransferOptions options;
  options.http_relay = http_relay;
  options.answerer_host_only = true;
  ASSERT_TRUE(TransferFile(topology, size, &r, options));
  EXPECT_EQ(r.received_sha, r.sent_sha);
  EXPECT_TRUE(PairEndIs(r.caller_pair, "local", "relay")) << r.caller_pair;
  EXPECT_TRUE(PairEndIs(r.answerer_pair, "remote", "relay")) << r.answerer_pair;
  std::map<std::string, int>& stats = r.relay_stats;
  std::printf("relay: locks=%d raw_out=%d raw_in=%d wrapped_out=%d wrapped_in=%d\n", stats["locks"],
              stats["raw_out"], stats["raw_in"], stats["wrapped_out"], stats["wrapped_in"]);
  EXPECT_GE(stats["locks"], 1);
  const int raw = stats["raw_out"] + stats["raw_in"];
  const int wrapped = stats["wrapped_out"] + stats["wrapped_in"];
  // The file alone is this many full datagrams one way.
  EXPECT_GE(raw, static_cast<int>(size / 1400));
  EXPECT_GT(raw, 10 * wrapped);
}

// B loses |percent| of the UDP packets it receives: in runs (segmented
// sends, one packet to the kernel, lost whole: up to 64 datagrams) or
// datagram by datagram. The file arrives whole every time.
inline void LossyLinkCarriesTheFileWhole(const std::string& mode, double percent, size_t size,
                                         int runs) {
  for (int run = 0; run < runs; ++run) {
    SCOPED_TRACE(mode + " loss, run " + std::to_string(run + 1));
    TransferResult r;
    TransferOptions options;
    options.loss_percent = percent;
    options.loss_mode = mode;
    ASSERT_TRUE(TransferFile("flat", size, &r, options));
    EXPECT_EQ(r.received_sha, r.sent_sha);
    ASSERT_GT(r.dropped_packets, 0u);
    // The link lost what the case says it loses.
    const double bytes_each = static_cast<double>(r.dropped_bytes) / r.dropped_packets;
    if (mode == "runs") {
      EXPECT_GT(bytes_each, 1500.0) << "single datagrams were lost";
    } else {
      EXPECT_LT(bytes_each, 1500.0) << "segmented sends were lost whole";
    }
    std::printf(
        "%.0f%% %s loss: %zu bytes in %.0f ms; %llu packets of %.0f bytes on average "
        "dropped\n",
        percent, mode.c_str(), size, r.ms, static_cast<unsigned long long>(r.dropped_packets),
        bytes_each);
  }
}

}  // namespace cricket

#endif  // QUORVANE_TESTS_NET_P2P_TWO_HOST_TRANSFER_H_
