// Resolves one host name on a short-lived thread of its own, so that a slow
// name server never stalls the thread that asked, and posts the answer to a
// handler on that thread. Cancelling guarantees that nothing is posted later.
#ifndef QUORVANE_NET_P2P_HOST_RESOLVER_H_
#define QUORVANE_NET_P2P_HOST_RESOLVER_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "net/base/message_queue.h"

namespace cricket {

class HostResolver {
 public:
  // The payload of the answer: the IPv4 address in host order, 0 when the
  // name has none.
  struct Answer : public talk_base::MessageData {
    uint32_t token = 0;
    uint32_t ip = 0;
  };

  // Posts message |id| with an Answer carrying |token| to |handler| on
  // |queue| once the name is resolved.
  static std::shared_ptr<HostResolver> Start(const std::string& name, talk_base::MessageQueue* queue,
                                             talk_base::MessageHandler* handler, uint32_t id,
                                             uint32_t token);
  // After it returns no answer is posted any more.
  void Cancel();

 private:
  HostResolver() = default;
  void Run(const std::string& name);

  std::mutex mutex_;
  bool cancelled_ = false;
  talk_base::MessageQueue* queue_ = nullptr;
  talk_base::MessageHandler* handler_ = nullptr;
  uint32_t id_ = 0;
  uint32_t token_ = 0;
};

}  // namespace cricket

#endif  // QUORVANE_NET_P2P_HOST_RESOLVER_H_
