// Name resolution off the caller's thread.
#include "net/p2p/host_resolver.h"

#include <sys/socket.h>

#include <thread>

#include "platform/name_lookup.h"

namespace cricket {

std::shared_ptr<HostResolver> HostResolver::Start(const std::string& name,
                                                  talk_base::MessageQueue* queue,
                                                  talk_base::MessageHandler* handler, uint32_t id,
                                                  uint32_t token) {
  std::shared_ptr<HostResolver> resolver(new HostResolver);
  resolver->queue_ = queue;
  resolver->handler_ = handler;
  resolver->id_ = id;
  resolver->token_ = token;
  try {
    // Detached: a name server that never answers must not hold up whoever
    // asked; the caller bounds the wait itself and cancels.
    std::thread([resolver, name] { resolver->Run(name); }).detach();
  } catch (const std::system_error&) {
    resolver->Run(std::string());  // no thread: answer "no address" at once
  }
  return resolver;
}

void HostResolver::Cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  cancelled_ = true;
}

void HostResolver::Run(const std::string& name) {
  const uint32_t ip = platform::LookUpIPv4(name, SOCK_DGRAM);
  std::lock_guard<std::mutex> lock(mutex_);
  if (cancelled_) return;
  auto* answer = new Answer;
  answer->token = token_;
  answer->ip = ip;
  queue_->Post(handler_, id_, answer);
}

}  // namespace cricket
