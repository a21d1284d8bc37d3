// Where a channel gets its local ports and candidates from: one allocator
// per account, one allocator session per channel and allocation round.
#ifndef QUORVANE_NET_P2P_PORT_ALLOCATOR_H_
#define QUORVANE_NET_P2P_PORT_ALLOCATOR_H_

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

  sigslot::signal2<PortAllocatorSession*, Port*> SignalPortReady;
  sigslot::signal2<PortAllocatorSession*, const std::vector<Candidate>&> SignalCandidatesReady;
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
