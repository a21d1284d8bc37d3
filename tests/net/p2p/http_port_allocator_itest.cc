// The HTTP-configured allocator against the relay-session endpoint of
// tests/support/relay_session_endpoint.py inside a network namespace: the
// endpoint's answer leads to a relay allocated on the test relay behind it,
// and failing relay hosts are asked in turn until five requests were made.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "net/base/network.h"
#include "net/base/thread.h"
#include "net/p2p/http_port_allocator.h"
#include "tests/net/p2p/net_namespace.h"
#include "tests/net/p2p/run_on.h"
#include "tests/support/build_paths.h"
#include "tests/support/peer_process.h"
#include "tests/support/wait_until.h"

namespace cricket {
namespace {

constexpr uint32_t kRelayIp = 0x0ACA0001;  // 10.202.0.1, vb
constexpr char kPhoneSession[] = "http://www.google.com/session/phone";

struct CandidateLog : sigslot::has_slots {
  std::mutex mu;
  std::vector<Candidate> candidates;
  void OnCandidates(PortAllocatorSession*, const std::vector<Candidate>& list) {
    std::lock_guard<std::mutex> lock(mu);
    candidates.insert(candidates.end(), list.begin(), list.end());
  }
  bool Has(const std::string& type, uint32_t ip, int not_port = -1) {
    std::lock_guard<std::mutex> lock(mu);
    for (const Candidate& c : candidates) {
      if (c.type() == type && c.address().GetIP() == ip && c.address().GetPort() != not_port) {
        return true;
      }
    }
    return false;
  }
  size_t size() {
    std::lock_guard<std::mutex> lock(mu);
    return candidates.size();
  }
};

class HttpPortAllocatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ns_.ok()) << "network namespaces are needed for this test (run as root)";
    worker_.Start();
    started_ = true;
  }
  void TearDown() override {
    if (started_) {
      RunOn(&worker_, [&] { session_.reset(); });
      worker_.Stop();
    }
    if (HasFailure()) std::fprintf(stderr, "endpoint:\n%s\n%s\n", endpoint_.out().c_str(),
                                   endpoint_.err().c_str());
  }

  // The endpoint on |listen| (ADDR or ADDR=STATUS) at port 80, its relay on
  // 10.202.0.1.
  void StartEndpoint(const std::vector<std::string>& listen) {
    std::vector<std::string> argv = {
        "ip",
        "netns",
        "exec",
        ns_.name(),
        "/usr/bin/python3",
        testing_support::SourcePath("tests/support/relay_session_endpoint.py"),
        "--relay-host",
        "10.202.0.1"};
    for (const std::string& item : listen) {
      argv.push_back("--listen");
      argv.push_back(item);
    }
    ASSERT_TRUE(endpoint_.Start(argv));
    std::string line;
    ASSERT_TRUE(endpoint_.WaitForOutputLine(R"(^relay (udp=\d+ tcp=\d+ ssltcp=\d+))", &line))
        << endpoint_.err();
    std::istringstream in(line);
    std::string item;
    while (in >> item) {
      const size_t eq = item.find('=');
      relay_ports_.push_back(std::stoi(item.substr(eq + 1)));
    }
    ASSERT_TRUE(endpoint_.WaitForOutputLine("^(READY)$", &line)) << endpoint_.err();
  }

  // The local addresses of the next |count| requests the endpoint saw, in
  // order; then, briefly, whether any further one arrives.
  std::vector<std::string> NextRequests(size_t count) {
    std::vector<std::string> seen;
    std::string address;
    while (seen.size() < count && endpoint_.WaitForOutputLine(R"(^REQUEST (\S+) )", &address)) {
      seen.push_back(address);
    }
    if (endpoint_.WaitForOutputLine(R"(^REQUEST (\S+) )", &address, 200)) seen.push_back(address);
    return seen;
  }

  void StartSession(HttpPortAllocator* allocator) {
    RunOn(&worker_, [&] {
      session_ = allocator->CreateSession("rtp", kPhoneSession);
      session_->SignalCandidatesReady.connect(&log_, &CandidateLog::OnCandidates);
      session_->GetInitialPorts();
      session_->StartGetAllPorts();
    });
  }
  HttpPortAllocatorSession* session() {
    return static_cast<HttpPortAllocatorSession*>(session_.get());
  }

  NetNamespace ns_;
  // Made after the namespace was entered, so it and the request threads it
  // starts live there.
  talk_base::Thread worker_;
  bool started_ = false;
  testing_support::PeerProcess endpoint_;
  std::vector<int> relay_ports_;  // udp, tcp, ssltcp
  talk_base::NetworkManager manager_;
  CandidateLog log_;
  std::unique_ptr<PortAllocatorSession> session_;
};

TEST_F(HttpPortAllocatorTest, TheAnsweredRelayIsAllocatedOn) {
  StartEndpoint({"10.202.0.1"});
  HttpPortAllocator allocator(&manager_, "Quorvane", "10.202.0.1", "10.202.0.1");
  // The test relay answers STUN binding requests too.
  allocator.SetRelayInformation("token-1", {"10.202.0.1"},
                                {talk_base::SocketAddress(kRelayIp, relay_ports_[0])});
  StartSession(&allocator);

  // A relay candidate other than the server's own address: the relay
  // allocated a port for this client under the answer's credentials.
  ASSERT_TRUE(testing_support::WaitUntil([&] { return log_.Has("relay", kRelayIp, relay_ports_[0]); }));
  EXPECT_TRUE(testing_support::WaitUntil(
      [&] { return log_.Has("stun", 0x0AC90001) || log_.Has("stun", kRelayIp); }));
  std::string request;
  ASSERT_TRUE(endpoint_.WaitForOutputLine("^(REQUEST .*)$", &request));
  EXPECT_EQ(request, "REQUEST 10.202.0.1 /create_session auth=token-1 auth2=token-1 type=" +
                         std::string(kPhoneSession) + " agent=Quorvane");
  RunOn(&worker_, [&] {
    EXPECT_EQ(session()->attempts(), 1);
    // The session reads its allocator until it is gone: it ends first.
    session_.reset();
  });
}

TEST_F(HttpPortAllocatorTest, FailingHostsAreAskedInTurnFiveTimesInAll) {
  ASSERT_TRUE(ns_.AddAddress("vb", "10.202.0.2/24"));
  ASSERT_TRUE(ns_.AddAddress("vb", "10.202.0.3/24"));
  ASSERT_TRUE(ns_.AddAddress("vb", "10.202.0.4/24"));
  // A and C answer with errors, B with a relay session; L announces an
  // answer of more than 4 GiB and E sends one that never ends (both well
  // past what a relay session's answer can be); X (no such host on any
  // link) refuses at once.
  StartEndpoint(
      {"10.201.0.1=503", "10.202.0.1", "10.202.0.2=500", "10.202.0.3=long", "10.202.0.4=endless"});
  const std::string A = "10.201.0.1", B = "10.202.0.1", C = "10.202.0.2", L = "10.202.0.3",
                    E = "10.202.0.4", X = "10.209.0.1";
  struct Row {
    const char* name;
    std::vector<std::string> hosts;
    std::vector<std::string> seen;  // requests the endpoint gets
    int attempts;
    bool configured;
  } rows[] = {
      {"one failing host", {A}, {A, A, A, A, A}, 5, false},
      {"two failing hosts alternate", {A, C}, {A, C, A, C, A}, 5, false},
      {"the second host answers", {A, B}, {A, B}, 2, true},
      // Each ends its turn at once, not at the request's time-out.
      {"an answer longer than any relay session's", {L, B}, {L, B}, 2, true},
      {"an answer that never ends", {E, B}, {E, B}, 2, true},
      {"an unreachable host costs its turns", {X, A}, {A, A}, 5, false},
      {"no relay host", {}, {}, 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HttpPortAllocator allocator(&manager_, "Quorvane", "10.202.0.1", "unused");
    allocator.SetRelayInformation("token", row.hosts, {});
    StartSession(&allocator);
    auto finished = [&] {
      bool done = false;
      RunOn(&worker_, [&] {
        const bool settled = row.configured ? session()->sequence_count() > 0
                                            : session()->attempts() == row.attempts;
        done = settled && !session()->requesting();
      });
      return done;
    };
    ASSERT_TRUE(testing_support::WaitUntil(finished));
    // Every request has reached the endpoint before its answer came back.
    EXPECT_EQ(NextRequests(row.seen.size()), row.seen);
    RunOn(&worker_, [&] {
      EXPECT_EQ(session()->attempts(), row.attempts);
      EXPECT_FALSE(session()->requesting());
      // Without an answer the session has no configuration and makes no
      // port at all.
      EXPECT_EQ(session()->sequence_count() > 0, row.configured);
      session_.reset();
    });
  }
}

}  // namespace
}  // namespace cricket
