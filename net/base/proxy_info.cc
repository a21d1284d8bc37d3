// The process-wide peer-to-peer proxy, guarded by one lock.
#include "net/base/proxy_info.h"

#include <mutex>

namespace talk_base {
namespace {

struct PortProxy {
  std::mutex lock;
  std::string agent;
  ProxyInfo info;
};

// Function-local so that start-up code of other files may read it.
PortProxy& GetPortProxy() {
  static PortProxy* proxy = new PortProxy;  // lives until exit, never torn down
  return *proxy;
}

}  // namespace

void SetPortProxy(const std::string& agent, const ProxyInfo& info) {
  PortProxy& proxy = GetPortProxy();
  std::lock_guard<std::mutex> hold(proxy.lock);
  proxy.agent = agent;
  proxy.info = info;
}

std::string PortProxyAgent() {
  PortProxy& proxy = GetPortProxy();
  std::lock_guard<std::mutex> hold(proxy.lock);
  return proxy.agent;
}

ProxyInfo PortProxyInfo() {
  PortProxy& proxy = GetPortProxy();
  std::lock_guard<std::mutex> hold(proxy.lock);
  return proxy.info;
}

}  // namespace talk_base
