// Where a channel gets its local ports and candidates from: one allocator
// per account, one allocator session per channel and allocation round.
#ifndef QUORVANE_NET_P2P_PORT_ALLOCATOR_H_
#define QUORVANE_NET_P2P_PORT_ALLOCATOR_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/base/proxy_info.h"
#include "net/base/sigslot.h"
#include "net/p2p/candidate.h"

namespace cricket {

class Port;

class PortAllocatorSession : public sigslot::has_slots {
 public:
  ~PortAllocatorSession() override = default;

  // Starts learning the configuration; runs on the channel's thread.
  virtual void GetInitialPorts() = 0;
  virtual void StartGetAllPorts() = 0;
  virtual void StopGetAllPorts() = 0;
  virtual bool IsGettingAllPorts() = 0;
  // Whether ports of this session may still become ready: servers still
  // being asked, phases still to come. False once everything it set out to
  // make is ready or has failed.
  virtual bool IsGathering() { return false; }

  // Copied from the allocator when the session is made.
  int flags() const { return flags_; }
  void set_flags(int flags) { flags_ = flags; }
  // Set by the owning channel; every port (and candidate) carries it.
  uint32_t generation() const { return generation_; }
  void set_generation(uint32_t generation) { generation_ = generation; }

  sigslot::signal2<PortAllocatorSession*, Port*> SignalPortReady;
  sigslot::signal2<PortAllocatorSession*, const std::vector<Candidate>&> SignalCandidatesReady;

 private:
  int flags_ = 0;
  uint32_t generation_ = 0;
};

enum PortAllocatorFlags {
  PORTALLOCATOR_DISABLE_UDP = 1,
  PORTALLOCATOR_DISABLE_STUN = 2,
  PORTALLOCATOR_DISABLE_RELAY = 4,
  PORTALLOCATOR_DISABLE_TCP = 8,
  PORTALLOCATOR_ENABLE_SHAKER = 16,
};

class PortAllocator {
 public:
  virtual ~PortAllocator() = default;

  // A new session for the channel |name| of a session of |session_type|.
  virtual std::unique_ptr<PortAllocatorSession> CreateSession(const std::string& name,
                                                              const std::string& session_type) = 0;

  int flags() const { return flags_; }
  void set_flags(int flags) { flags_ = flags; }
  const std::string& user_agent() const { return user_agent_; }
  const talk_base::ProxyInfo& proxy() const { return proxy_; }
  void set_proxy(const std::string& user_agent, const talk_base::ProxyInfo& proxy) {
    user_agent_ = user_agent;
    proxy_ = proxy;
  }

 private:
  int flags_ = 0;
  std::string user_agent_;
  talk_base::ProxyInfo proxy_;
};

}  // namespace cricket

#endif  // QUORVANE_NET_P2P_PORT_ALLOCATOR_H_
