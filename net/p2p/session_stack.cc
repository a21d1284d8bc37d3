// The order in which a session set-up is built and taken down.
#include "net/p2p/session_stack.h"

#include <utility>

#include "net/xmpp/session_manager_task.h"
#include "net/xmpp/xmpp_client.h"

namespace cricket {

SessionStack::SessionStack() = default;

SessionStack::~SessionStack() { Stop(); }

void SessionStack::Build(buzz::XmppClient* xmpp, std::unique_ptr<PortAllocator> allocator) {
  owned_allocator_ = std::move(allocator);
  Build(xmpp, owned_allocator_.get());
}

void SessionStack::Build(buzz::XmppClient* xmpp, PortAllocator* allocator) {
  allocator_ = allocator;
  worker_ = std::make_unique<talk_base::Thread>();
  // Signalling runs on this thread, transports and ports on the worker.
  manager_ = std::make_unique<SessionManager>(allocator_, worker_.get());
  if (!xmpp) return;
  // The task answers every later request for signalling itself; while it
  // runs the stream is open.
  manager_->OnSignalingReady();
  task_ = new SessionManagerTask(xmpp, manager_.get());
  task_->AttachToSessionManager();
  task_->Start();
}

void SessionStack::Start() {
  if (worker_) worker_->Start();
}

void SessionStack::Stop() {
  task_ = nullptr;
  manager_.reset();
  allocator_ = nullptr;
  owned_allocator_.reset();
  if (worker_) worker_->Stop();
  worker_.reset();
}

}  // namespace cricket
