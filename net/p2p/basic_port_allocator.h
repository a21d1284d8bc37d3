// The allocator of accounts with fixed STUN and relay servers: per channel
// a session that looks at the device's interfaces every 250 ms and, for
// each, runs a sequence of timed phases (UDP and STUN, relay, TCP, SSL-TCP)
// whose candidates reach the channel as each phase opens their protocol.
#ifndef QUORVANE_NET_P2P_BASIC_PORT_ALLOCATOR_H_
#define QUORVANE_NET_P2P_BASIC_PORT_ALLOCATOR_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/base/message_queue.h"
#include "net/base/network.h"
#include "net/base/socket_address.h"
#include "net/base/thread.h"
#include "net/p2p/host_resolver.h"
#include "net/p2p/port.h"
#include "net/p2p/port_allocator.h"
#include "net/p2p/relay_port.h"

namespace cricket {

enum AllocationPhase { PHASE_UDP = 0, PHASE_RELAY = 1, PHASE_TCP = 2, PHASE_SSLTCP = 3 };
inline constexpr int kNumPhases = 4;

class BasicPortAllocator : public PortAllocator {
 public:
  explicit BasicPortAllocator(talk_base::NetworkManager* network_manager);
  BasicPortAllocator(talk_base::NetworkManager* network_manager,
                     const talk_base::SocketAddress& stun_address,
                     const talk_base::SocketAddress& relay_address);

  std::unique_ptr<PortAllocatorSession> CreateSession(const std::string& name,
                                                      const std::string& session_type) override;

  talk_base::NetworkManager* network_manager() const { return network_manager_; }
  const std::optional<talk_base::SocketAddress>& stun_address() const { return stun_; }
  const std::optional<talk_base::SocketAddress>& relay_address() const { return relay_; }

  // The lowest phase whose candidate once gave a writable connection; with
  // none, relay behind an HTTP proxy, else -1.
  int best_writable_phase() const;
  void AddWritablePhase(int phase);

 private:
  talk_base::NetworkManager* network_manager_;
  std::optional<talk_base::SocketAddress> stun_;
  std::optional<talk_base::SocketAddress> relay_;
  int best_writable_phase_ = -1;
};

// What a session learned of its servers.
struct PortConfiguration : public talk_base::MessageData {
  struct RelayServer {
    std::vector<ProtocolAddress> addresses;
    float pref_modifier = 0.0f;
  };

  PortConfiguration(const talk_base::SocketAddress& stun_address, const std::string& username,
                    const std::string& password, const std::string& magic_cookie);
  void AddRelay(const std::vector<ProtocolAddress>& addresses, float pref_modifier);

  talk_base::SocketAddress stun_address;
  std::string username;
  std::string password;
  std::string magic_cookie;
  std::vector<RelayServer> relays;
};

class AllocationSequence;

class BasicPortAllocatorSession : public PortAllocatorSession, public talk_base::MessageHandler {
 public:
  static constexpr uint32_t kMsgConfigStart = 1;
  static constexpr uint32_t kMsgConfigReady = 2;
  static constexpr uint32_t kMsgAllocate = 3;
  static constexpr uint32_t kMsgShake = 5;
  static constexpr uint32_t kMsgNameResolved = 6;
  static constexpr int kAllocateDelayMs = 250;
  // With the shaker on, connections are torn down after a random delay in
  // [kShakeMinDelayMs, kShakeMinDelayMs + kShakeSpreadMs].
  static constexpr int kShakeMinDelayMs = 45000;
  static constexpr int kShakeSpreadMs = 45000;

  BasicPortAllocatorSession(BasicPortAllocator* allocator, const std::string& name,
                            const std::string& session_type);
  ~BasicPortAllocatorSession() override;

  BasicPortAllocator* allocator() const { return allocator_; }
  const std::string& name() const { return name_; }
  const std::string& session_type() const { return session_type_; }
  talk_base::Thread* network_thread() const { return network_thread_; }
  size_t sequence_count() const { return sequences_.size(); }
  // The latest configuration, or none yet.
  const PortConfiguration* config() const {
    return configs_.empty() ? nullptr : configs_.back().get();
  }
  std::vector<Port*> ports() const;

  void GetInitialPorts() override;
  void StartGetAllPorts() override;
  void StopGetAllPorts() override;
  bool IsGettingAllPorts() override { return running_; }
  bool IsGathering() override;

  void OnMessage(talk_base::Message* msg) override;

 protected:
  // Learns the servers and hands them to ConfigReady.
  virtual void GetPortConfigurations();
  // Takes |config|, which may be none.
  void ConfigReady(PortConfiguration* config);
  // ConfigReady once the servers named in |config| (the STUN server, the
  // relay servers) have addresses. Names are looked up on threads of their
  // own: this thread carries every port and must not wait for a name
  // server. A relay address whose name has none is dropped.
  void ConfigReadyAfterLookup(std::unique_ptr<PortConfiguration> config);

 private:
  friend class AllocationSequence;
  struct PortData {
    Port* port;
    AllocationSequence* sequence;
    bool ready;
    // Its address could not be learned (no answer, no relay server left).
    bool failed = false;
  };

  void OnConfigReady(PortConfiguration* config);
  void OnAllocate();
  void AddAllocatedPort(Port* port, AllocationSequence* seq, float pref, bool prepare);
  void OnAddressReady(Port* port);
  void OnAddressError(Port* port);
  void OnProtocolEnabled(AllocationSequence* seq, ProtocolType proto);
  void OnConnectionCreated(Port* port, Connection* conn);
  void OnConnectionStateChange(Connection* conn);
  void OnPortDestroyed(Port* port);
  void PostShake();
  void OnShake();
  void OnNameResolved(uint32_t token, uint32_t ip);

  BasicPortAllocator* allocator_;
  std::string name_;
  std::string session_type_;
  talk_base::Thread* network_thread_ = nullptr;
  bool allocation_started_ = false;
  bool running_ = false;
  std::vector<std::unique_ptr<PortConfiguration>> configs_;
  std::vector<std::unique_ptr<AllocationSequence>> sequences_;
  std::vector<PortData> ports_;
  // A configuration waiting for the addresses of these names.
  std::unique_ptr<PortConfiguration> pending_config_;
  std::vector<std::string> pending_names_;
  std::vector<std::shared_ptr<HostResolver>> resolvers_;
};

// The phases of one network.
class AllocationSequence : public talk_base::MessageHandler {
 public:
  static constexpr uint32_t kMsgAllocationPhase = 4;
  static constexpr int kStepDelayMs = 1000;

  AllocationSequence(BasicPortAllocatorSession* session, talk_base::Network* network,
                     PortConfiguration* config);
  ~AllocationSequence() override;

  talk_base::Network* network() const { return network_; }
  uint32_t ip() const { return ip_; }
  bool running() const { return running_; }
  // Every phase has made its ports.
  bool finished() const;
  bool ProtocolEnabled(ProtocolType proto) const;

  void Start();
  void Stop();
  void OnMessage(talk_base::Message* msg) override;

 private:
  void Step();
  void CreateUDPPorts();
  void CreateRelayPorts();
  void CreateTCPPorts();
  void EnableProtocol(ProtocolType proto);

  BasicPortAllocatorSession* session_;
  talk_base::Network* network_;
  uint32_t ip_;
  PortConfiguration* config_;
  bool running_ = false;
  int step_ = 0;
  int step_of_phase_[kNumPhases];
  std::vector<ProtocolType> protocols_;
};

// The phase a local candidate belongs to.
int CandidatePhase(const Candidate& candidate);

}  // namespace cricket

#endif  // QUORVANE_NET_P2P_BASIC_PORT_ALLOCATOR_H_
