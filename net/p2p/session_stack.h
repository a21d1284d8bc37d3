// One account's peer-to-peer session set-up, built in one order: the worker
// thread, the port allocator over the account's networks, the session manager
// and the outbox that carries its stanzas over the XMPP client, which may
// close and be replaced while the sessions go on. Clients (calls,
// file sharing, test clients) join between Build and Start; Start starts the
// worker last, so nothing in their set-up waits on it. The product, the test
// tool and the session and call tests all build it this way.
#ifndef QUORVANE_NET_P2P_SESSION_STACK_H_
#define QUORVANE_NET_P2P_SESSION_STACK_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "net/base/network.h"
#include "net/base/thread.h"
#include "net/p2p/port_allocator.h"
#include "net/p2p/session_manager.h"

namespace buzz {
class XmppClient;
}

namespace cricket {

class SessionOutbox;

class SessionStack {
 public:
  SessionStack();
  // Stop().
  ~SessionStack();
  SessionStack(const SessionStack&) = delete;
  SessionStack& operator=(const SessionStack&) = delete;

  // On the signalling thread (the calling one): keeps |allocator|, makes the
  // worker (not started yet) and the session manager, and attaches the
  // manager to |xmpp| (null: no signalling, for tests that deliver stanzas
  // themselves).
  void Build(buzz::XmppClient* xmpp, std::unique_ptr<PortAllocator> allocator);
  // The same with an allocator that outlives the stack.
  void Build(buzz::XmppClient* xmpp, PortAllocator* allocator);
  void Start();
  // A new connection's stream is open (the stack was built with one): the
  // session stanzas take it from now on, those that waited first.
  void Attach(buzz::XmppClient* xmpp);
  // Users before what they use: the session manager, then the allocator,
  // then the worker. The clients that joined have gone already.
  void Stop();

  // The networks the allocators enumerate: the stack's own unless the
  // account keeps one across reconnections (set before Build).
  talk_base::NetworkManager* networks() { return networks_; }
  void set_networks(talk_base::NetworkManager* networks) { networks_ = networks; }

  // The clock by which the outbox counts how long stanzas wait (null: the
  // tick count); tests that must see a long wait run it faster. Before
  // Build.
  void set_outbox_clock(std::function<uint32_t()> clock) { outbox_clock_ = std::move(clock); }

  bool built() const { return manager_ != nullptr; }
  talk_base::Thread* worker() const { return worker_.get(); }
  PortAllocator* allocator() const { return allocator_; }
  SessionManager* manager() const { return manager_.get(); }
  // Null without signalling.
  SessionOutbox* outbox() const { return outbox_.get(); }

 private:
  talk_base::NetworkManager own_networks_;
  talk_base::NetworkManager* networks_ = &own_networks_;
  std::unique_ptr<talk_base::Thread> worker_;
  std::unique_ptr<PortAllocator> owned_allocator_;
  PortAllocator* allocator_ = nullptr;
  std::unique_ptr<SessionManager> manager_;
  std::unique_ptr<SessionOutbox> outbox_;
  std::function<uint32_t()> outbox_clock_;
};

}  // namespace cricket

#endif  // QUORVANE_NET_P2P_SESSION_STACK_H_
