// Network enumeration and the allocator's phases inside a network namespace
// of the test's own making, with a veth pair as the only interfaces besides
// loopback: the test relay (tests/support/test_relay.py) in the namespace
// answers as STUN server and relay.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "net/base/network.h"
#include "net/base/thread.h"
#include "net/base/time.h"
#include "net/p2p/basic_port_allocator.h"
#include "tests/net/p2p/net_namespace.h"
#include "tests/net/p2p/run_on.h"
#include "tests/support/build_paths.h"
#include "tests/support/peer_process.h"
#include "tests/support/wait_until.h"

namespace cricket {
namespace {

// Drives enumeration and a whole allocator session against real interfaces and compares what comes
// out with fixed addresses, times and preferences. One test enumerates twice through the same
// manager with an address change between, then with the links down. The other starts the relay,
// reads its ports from its output, and runs a session on a worker thread whose candidates land in
// a Recorder. The test thread polls that Recorder and reaches into the session only through RunOn.
// In both, the namespace comes first, since sockets, threads and child processes made later depend
// on it.
constexpr uint32_t kAddrA = 0x0AC90001;  // 10.201.0.1 on one end
constexpr uint32_t kAddrB = 0x0ACA0001;  // 10.202.0.1 on the other
constexpr uint32_t kAddrA2 = 0x0ACB0001;  // 10.203.0.1, the end's next address

TEST(NetworkEnumeration, VethEndsAreNumberedLoopbackIsSkippedAndNamesKeepTheirObjects) {
  NetNamespace ns;
  ASSERT_TRUE(ns.ok()) << "network namespaces are needed for this test (run as root)";
  talk_base::NetworkManager manager;
  std::vector<talk_base::Network*> first;
  manager.GetNetworks(&first);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0]->name(), "0");
  EXPECT_EQ(first[1]->name(), "1");
  std::vector<uint32_t> ips = {first[0]->ip(), first[1]->ip()};
  // Which end gets the name "0" is not fixed, so the addresses are compared as a sorted list.
  std::sort(ips.begin(), ips.end());
  EXPECT_EQ(ips, (std::vector<uint32_t>{kAddrA, kAddrB}));

  // The address Readdress leaves alone. It has to be read before the second GetNetworks: the same
  // Network objects come back with new addresses, so first[i]->ip() would no longer tell the old
  // ones.
  const uint32_t b_ip = first[0]->ip() == kAddrA ? first[1]->ip() : first[0]->ip();
  ASSERT_TRUE(ns.Readdress());
  std::vector<talk_base::Network*> second;
  manager.GetNetworks(&second);
  ASSERT_EQ(second.size(), 2u);
  // Pointers are compared, not names: a caller that kept a Network* from the first call must find
  // it still in use after the address changed.
  EXPECT_EQ(second[0], first[0]);
  EXPECT_EQ(second[1], first[1]);
  ips = {second[0]->ip(), second[1]->ip()};
  std::sort(ips.begin(), ips.end());
  EXPECT_EQ(ips, (std::vector<uint32_t>{b_ip, kAddrA2}));

  // Only loopback up: no network at all.
  ASSERT_TRUE(RunCommand("ip -n " + ns.name() + " link set va down"));
  ASSERT_TRUE(RunCommand("ip -n " + ns.name() + " link set vb down"));
  std::vector<talk_base::Network*> none;
  manager.GetNetworks(&none);
  EXPECT_TRUE(none.empty());
}

// A session whose relay server is reachable by every protocol.
class FullRelaySession : public BasicPortAllocatorSession {
 public:
  FullRelaySession(BasicPortAllocator* allocator, std::vector<ProtocolAddress> relay)
      : BasicPortAllocatorSession(allocator, "rtp", "test"), relay_(std::move(relay)) {}

 protected:
  // Supplies the configuration at once from the addresses given to the constructor, with no server
  // lookup. The allocator must have a STUN address, because the pointer is dereferenced here.
  void GetPortConfigurations() override {
    auto* config = new PortConfiguration(*allocator()->stun_address(), "relay-user-00001",
                                         "relay-password-1", "");
    config->AddRelay(relay_, 0.0f);
    ConfigReady(config);
  }

 private:
  std::vector<ProtocolAddress> relay_;
};

struct Arrival {
  uint32_t at;  // ms since the session started
  std::string type;
  std::string protocol;
  uint32_t ip;
  float preference;
};

// The session runs on the worker thread while the test polls from its own, so arrivals is touched
// only under mu. start is written without the lock, before the session is asked for ports.
struct Recorder : sigslot::has_slots {
  std::mutex mu;
  uint32_t start = 0;
  std::vector<Arrival> arrivals;

  void OnCandidates(PortAllocatorSession*, const std::vector<Candidate>& candidates) {
    std::lock_guard<std::mutex> lock(mu);
    // TimeDiff keeps the age right when the tick counter wraps during the run: start 0xFFFFFFF0
    // and now 0x10 give 32. The candidates of one signal share one time.
    const uint32_t at = static_cast<uint32_t>(talk_base::TimeDiff(talk_base::Time(), start));
    for (const Candidate& c : candidates) {
      arrivals.push_back({at, c.type(), c.protocol(), c.address().GetIP(), c.preference()});
    }
  }
  // The first arrival of a kind, or none.
  std::optional<Arrival> First(const std::string& type, const std::string& protocol,
                               uint32_t ip = 0) {
    std::lock_guard<std::mutex> lock(mu);
    for (const Arrival& a : arrivals) {
      // An ip of 0 matches every address. The result is a copy, so it stays usable after the lock
      // is gone and the vector has grown.
      if (a.type == type && a.protocol == protocol && (ip == 0 || a.ip == ip)) return a;
    }
    return std::nullopt;
  }
};

TEST(BasicPortAllocatorPhases, CandidatesArriveByPhaseAndANewAddressGetsANewSequence) {
  NetNamespace ns;
  ASSERT_TRUE(ns.ok()) << "network namespaces are needed for this test (run as root)";
  testing_support::PeerProcess relay;
  ASSERT_TRUE(relay.Start({"ip", "netns", "exec", ns.name(), "/usr/bin/python3",
                           testing_support::SourcePath("tests/support/test_relay.py"), "--host",
                           "10.202.0.1"}));
  std::string line;
  // The relay picks its ports itself and prints them, so nothing can be addressed to it before
  // this line has arrived.
  ASSERT_TRUE(relay.WaitForOutputLine(R"((udp=\d+ tcp=\d+ ssltcp=\d+ control=\d+))", &line))
      << relay.err();
  std::map<std::string, uint16_t> ports;
  {
    std::istringstream in(line);
    std::string item;
    while (in >> item) {
      // An item such as "udp=40001" becomes ports["udp"] = 40001.
      const size_t eq = item.find('=');
      ports[item.substr(0, eq)] = static_cast<uint16_t>(std::stoi(item.substr(eq + 1)));
    }
  }
  // kAddrB is the --host address given to the relay. Readdress replaces the other end's address,
  // so the relay stays reachable for the whole test.
  auto at = [&](const char* proto) { return talk_base::SocketAddress(kAddrB, ports[proto]); };

  talk_base::NetworkManager manager;
  BasicPortAllocator allocator(&manager, at("udp"), at("udp"));
  talk_base::Thread worker;  // made here, so it lives in the namespace
  worker.Start();
  Recorder recorder;
  std::unique_ptr<FullRelaySession> session;
  RunOn(&worker, [&] {
    session = std::make_unique<FullRelaySession>(
        &allocator, std::vector<ProtocolAddress>{{at("udp"), PROTO_UDP},
                                                 {at("tcp"), PROTO_TCP},
                                                 {at("ssltcp"), PROTO_SSLTCP}});
    // The recorder is connected and the start time taken before any port is asked for; otherwise
    // early candidates would be missed or timed against 0.
    session->SignalCandidatesReady.connect(&recorder, &Recorder::OnCandidates);
    recorder.start = talk_base::Time();
    session->GetInitialPorts();
    session->StartGetAllPorts();
  });

  // The ssltcp relay candidate belongs to the last phase, so once it is there the local candidates
  // of the earlier phases can be asserted without waiting.
  ASSERT_TRUE(testing_support::WaitUntil(
      [&] { return recorder.First("relay", "ssltcp").has_value(); }));
  for (uint32_t ip : {kAddrA, kAddrB}) {
    SCOPED_TRACE(ip);
    auto udp = recorder.First("local", "udp", ip);
    ASSERT_TRUE(udp);
    // In the first phase: before the sequence's first step.
    EXPECT_LT(udp->at, uint32_t(AllocationSequence::kStepDelayMs));
    EXPECT_FLOAT_EQ(udp->preference, 1.0f);
    // This candidate depends on the server's answer and not just on the phase timer, so it gets a
    // wait of its own.
    ASSERT_TRUE(testing_support::WaitUntil([&] { return recorder.First("stun", "udp", ip).has_value(); }));
    EXPECT_FLOAT_EQ(recorder.First("stun", "udp", ip)->preference, 0.9f);
    auto tcp = recorder.First("local", "tcp", ip);
    ASSERT_TRUE(tcp);
    EXPECT_GE(tcp->at, 2000u);
    EXPECT_FLOAT_EQ(tcp->preference, 0.8f);
  }
  auto relay_udp = recorder.First("relay", "udp");
  auto relay_tcp = recorder.First("relay", "tcp");
  auto relay_ssl = recorder.First("relay", "ssltcp");
  ASSERT_TRUE(relay_udp && relay_tcp && relay_ssl);
  // The lower bounds follow the phase numbers: 1 for relay/udp, 2 for tcp, 3 for ssltcp, at 1000
  // ms each. There is no upper bound, so a slow machine does not fail the test.
  EXPECT_GE(relay_udp->at, 1000u);
  EXPECT_GE(relay_tcp->at, 2000u);
  EXPECT_GE(relay_ssl->at, 3000u);
  EXPECT_FLOAT_EQ(relay_udp->preference, 0.5f);
  EXPECT_LE(relay_udp->at, relay_tcp->at);
  EXPECT_LE(relay_tcp->at, relay_ssl->at);

  // A changed address: a third sequence with ports of its own, the old
  // ones kept.
  size_t ports_before = 0;
  RunOn(&worker, [&] {
    // One sequence for each of the two addresses.
    EXPECT_EQ(session->sequence_count(), 2u);
    ports_before = session->ports().size();
  });
  ASSERT_TRUE(ns.Readdress());
  ASSERT_TRUE(testing_support::WaitUntil(
      [&] { return recorder.First("local", "udp", kAddrA2).has_value(); }));
  RunOn(&worker, [&] {
    EXPECT_EQ(session->sequence_count(), 3u);
    EXPECT_GT(session->ports().size(), ports_before);
    // The session is destroyed on the thread it was made and used on, so this must happen before
    // worker stops.
    session.reset();
  });
  worker.Stop();
}

}  // namespace
}  // namespace cricket
