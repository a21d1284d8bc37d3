// Name resolution off the caller's thread.
#include "net/p2p/host_resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <thread>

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
  uint32_t ip = 0;
  if (!name.empty()) {
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &result) == 0 && result != nullptr) {
      ip = ntohl(reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr.s_addr);
    }
    if (result != nullptr) freeaddrinfo(result);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (cancelled_) return;
  auto* answer = new Answer;
  answer->token = token_;
  answer->ip = ip;
  queue_->Post(handler_, id_, answer);
}

}  // namespace cricket
