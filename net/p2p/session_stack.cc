// The order in which a session set-up is built and taken down.
#include "net/p2p/session_stack.h"

#include <utility>

#include "net/xmpp/session_outbox.h"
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
  // A voice call's capture thread sends each frame itself while the worker
  // waits for the network, instead of waking it (see VoiceChannel).
  worker_->AllowRunWhileIdle();
  // Signalling runs on this thread, transports and ports on the worker.
  manager_ = std::make_unique<SessionManager>(allocator_, worker_.get());
  if (!xmpp) return;
  // The outbox answers every later request for signalling itself.
  manager_->OnSignalingReady();
  outbox_ = std::make_unique<SessionOutbox>(manager_.get(), outbox_clock_);
  outbox_->Attach(xmpp);
}

void SessionStack::Attach(buzz::XmppClient* xmpp) {
  if (outbox_) outbox_->Attach(xmpp);
}

void SessionStack::Start() {
  if (worker_) worker_->Start();
}

void SessionStack::Stop() {
  // The sessions' last stanzas go out while the manager is deleted, if a
  // stream is open.
  manager_.reset();
  outbox_.reset();
  allocator_ = nullptr;
  owned_allocator_.reset();
  if (worker_) worker_->Stop();
  worker_.reset();
}

}  // namespace cricket
