// Ports without sockets for channel tests in virtual time: a VirtualLinks
// object carries their datagrams after a per-path delay (or drops them when
// the path is cut), and a fake allocator hands a channel such ports in the
// layout a test asks for.
#ifndef QUORVANE_TESTS_NET_P2P_FAKE_PORT_H_
#define QUORVANE_TESTS_NET_P2P_FAKE_PORT_H_

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "net/p2p/port.h"
#include "net/p2p/port_allocator.h"
#include "tests/net/p2p/virtual_thread.h"

namespace cricket {

class FakePort;

// Paths between addresses: one-way delay in ms, or cut. A path not set
// has kDefaultDelayMs.
class VirtualLinks : public talk_base::MessageHandler {
 public:
  static constexpr uint32_t kDefaultDelayMs = 10;

  explicit VirtualLinks(VirtualThread* thread) : thread_(thread) {}
  ~VirtualLinks() override { thread_->Clear(this, talk_base::MQID_ANY); }

  void Attach(FakePort* port, const talk_base::SocketAddress& address) { ports_[address] = port; }
  void Detach(const talk_base::SocketAddress& address) { ports_.erase(address); }

  // Both directions between the two hosts (IPs).
  void SetDelay(uint32_t ip_a, uint32_t ip_b, uint32_t ms) {
    delay_[{ip_a, ip_b}] = ms;
    delay_[{ip_b, ip_a}] = ms;
  }
  void Cut(uint32_t ip_a, uint32_t ip_b, bool cut) {
    cut_[{ip_a, ip_b}] = cut;
    cut_[{ip_b, ip_a}] = cut;
  }

  void Send(const talk_base::SocketAddress& from, const talk_base::SocketAddress& to,
            const void* data, size_t size) {
    const std::pair<uint32_t, uint32_t> path{from.GetIP(), to.GetIP()};
    if (cut_[path]) return;
    auto it = delay_.find(path);
    const uint32_t delay = it == delay_.end() ? kDefaultDelayMs : it->second;
    thread_->PostDelayed(static_cast<int>(delay), this, 0,
                         new Datagram(from, to, static_cast<const char*>(data), size));
  }

  void OnMessage(talk_base::Message* msg) override;

 private:
  struct Datagram : talk_base::MessageData {
    Datagram(const talk_base::SocketAddress& f, const talk_base::SocketAddress& t, const char* d,
             size_t n)
        : from(f), to(t), bytes(d, n) {}
    talk_base::SocketAddress from, to;
    std::string bytes;
  };

  VirtualThread* thread_;
  std::map<talk_base::SocketAddress, FakePort*> ports_;
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> delay_;
  std::map<std::pair<uint32_t, uint32_t>, bool> cut_;
};

// A UDP-like port at a fixed address on the virtual links.
class FakePort : public Port {
 public:
  FakePort(VirtualThread* thread, VirtualLinks* links, const std::string& type,
           const std::string& network_name, const talk_base::SocketAddress& address)
      : Port(thread, type, nullptr, network_name), links_(links), address_(address) {
    set_clock(thread->clock());
    links_->Attach(this, address_);
  }
  ~FakePort() override { links_->Detach(address_); }

  void PrepareAddress() override { AddAddress(address_, "udp", true); }
  Connection* CreateConnection(const Candidate& remote, CandidateOrigin) override {
    if (remote.protocol() != "udp") return nullptr;
    auto* conn = new ProxyConnection(this, 0, remote);
    if (never_connects_) conn->set_connected(false);
    AddConnection(conn);
    return conn;
  }
  void set_never_connects(bool never) { never_connects_ = never; }
  int SendTo(const void* data, size_t size, const talk_base::SocketAddress& addr,
             bool) override {
    links_->Send(address_, addr, data, size);
    return static_cast<int>(size);
  }
  int SetOption(talk_base::Socket::Option, int) override { return 0; }
  int GetError() override { return 0; }

  void Receive(const char* data, size_t size, const talk_base::SocketAddress& from) {
    if (Connection* conn = GetConnection(from)) {
      conn->OnReadPacket(data, size);
    } else {
      Port::OnReadPacket(data, size, from);
    }
  }

 private:
  VirtualLinks* links_;
  talk_base::SocketAddress address_;
  bool never_connects_ = false;
};

inline void VirtualLinks::OnMessage(talk_base::Message* msg) {
  std::unique_ptr<Datagram> datagram(static_cast<Datagram*>(msg->pdata));
  auto it = ports_.find(datagram->to);
  if (it == ports_.end()) return;
  it->second->Receive(datagram->bytes.data(), datagram->bytes.size(), datagram->from);
}

// One port a fake allocator session makes.
struct FakePortPlan {
  std::string network;
  uint32_t ip;
  float preference;
  std::string type = LOCAL_PORT_TYPE;
  // Its connections never connect (a stream whose connect goes unanswered):
  // they send no check at all.
  bool never_connects = false;
};

class FakeAllocatorSession : public PortAllocatorSession {
 public:
  FakeAllocatorSession(VirtualThread* thread, VirtualLinks* links, std::vector<FakePortPlan> plans,
                       const std::string& name, int* next_port, const bool* gathering)
      : thread_(thread),
        links_(links),
        plans_(std::move(plans)),
        name_(name),
        next_port_(next_port),
        gathering_(gathering) {}
  ~FakeAllocatorSession() override {
    for (Port* port : ports_) delete port;
  }

  // Every port at once, each on a fresh port number.
  void GetInitialPorts() override {
    for (const FakePortPlan& plan : plans_) {
      auto* port = new FakePort(thread_, links_, plan.type, plan.network,
                                talk_base::SocketAddress(plan.ip, (*next_port_)++));
      port->set_name(name_);
      port->set_preference(plan.preference);
      port->set_generation(generation());
      port->set_never_connects(plan.never_connects);
      port->SignalDestroyed.connect(this, &FakeAllocatorSession::OnPortDestroyed);
      ports_.push_back(port);
      port->PrepareAddress();
      SignalPortReady(this, port);
      SignalCandidatesReady(this, port->candidates());
    }
  }
  void StartGetAllPorts() override { running_ = true; }
  void StopGetAllPorts() override { running_ = false; }
  bool IsGettingAllPorts() override { return running_; }
  bool IsGathering() override { return *gathering_; }
  const std::vector<Port*>& ports() const { return ports_; }

 private:
  void OnPortDestroyed(Port* port) { std::erase(ports_, port); }

  VirtualThread* thread_;
  VirtualLinks* links_;
  std::vector<FakePortPlan> plans_;
  std::string name_;
  int* next_port_;
  const bool* gathering_;
  std::vector<Port*> ports_;
  bool running_ = false;
};

class FakeAllocator : public PortAllocator {
 public:
  FakeAllocator(VirtualThread* thread, VirtualLinks* links, std::vector<FakePortPlan> plans)
      : thread_(thread), links_(links), plans_(std::move(plans)) {}

  std::unique_ptr<PortAllocatorSession> CreateSession(const std::string& name,
                                                      const std::string&) override {
    ++sessions_made;
    return std::make_unique<FakeAllocatorSession>(thread_, links_, plans_, name, &next_port_,
                                                  &gathering);
  }
  int sessions_made = 0;
  // What every session says while asked whether ports are still to come
  // (a relay server not answered yet, say).
  bool gathering = false;

 private:
  VirtualThread* thread_;
  VirtualLinks* links_;
  std::vector<FakePortPlan> plans_;
  int next_port_ = 40000;
};

}  // namespace cricket

#endif  // QUORVANE_TESTS_NET_P2P_FAKE_PORT_H_
