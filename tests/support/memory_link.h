// Two session managers in one process, each with its own worker thread,
// with their session stanzas relayed to each other by the test thread and
// their channels joined in memory. Header-only, as it needs the
// peer-to-peer library that the shared support library does not link.
#ifndef QUORVANE_TESTS_SUPPORT_MEMORY_LINK_H_
#define QUORVANE_TESTS_SUPPORT_MEMORY_LINK_H_

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "net/base/thread.h"
#include "net/p2p/session.h"
#include "net/p2p/session_manager.h"
#include "net/p2p/transport_channel_factory.h"
#include "net/xmpp/constants.h"
#include "tests/support/jingle_stand_ins.h"

namespace testing_support {

class MemoryChannel;

// Pairs the two sides' channels of one name; carries datagrams between them.
struct ChannelExchange {
  std::mutex mutex;
  std::map<std::string, MemoryChannel*> sides[2];
  std::atomic<int> alive{0};
  std::atomic<bool> sent_off_worker{false};
  // Datagrams over this size are refused as too large (0: none).
  size_t max_datagram = 0;
  // This side's channel becomes writable only once it has refused a
  // datagram (-1: none), as when the peer's checks succeed before its own.
  int late_side = -1;
  // This side's sends fail with a hard error from now on (-1: none), as
  // when the path is lost under the channel.
  std::atomic<int> failing_side{-1};
  // The error those sends fail with.
  std::atomic<int> failing_error{cricket::kErrorConnectionReset};

  // What each side handed its channel, in order.
  struct Datagram {
    uint32_t seq;
    size_t length;
    bool refused;
    // Sent while the channel announced that it became writable.
    bool on_writable;
  };
  std::vector<Datagram> log[2];
};

class MemoryChannel : public cricket::TransportChannelImpl, public talk_base::MessageHandler {
 public:
  MemoryChannel(const std::string& name, const std::string& type, cricket::Transport* transport,
                ChannelExchange* exchange, int side)
      : TransportChannelImpl(name, type),
        transport_(transport),
        exchange_(exchange),
        side_(side),
        worker_(talk_base::Thread::Current()) {
    exchange_->alive.fetch_add(1);
  }
  ~MemoryChannel() override {
    std::lock_guard<std::mutex> lock(exchange_->mutex);
    auto& mine = exchange_->sides[side_];
    auto it = mine.find(name());
    if (it != mine.end() && it->second == this) mine.erase(it);
    exchange_->alive.fetch_sub(1);
  }

  int SendPacket(const char* data, size_t length) override {
    if (talk_base::Thread::Current() != worker_) exchange_->sent_off_worker = true;
    std::lock_guard<std::mutex> lock(exchange_->mutex);
    uint32_t seq = 0;
    for (size_t i = 4; i < 8 && i < length; ++i) seq = (seq << 8) | static_cast<uint8_t>(data[i]);
    const bool too_large = exchange_->max_datagram != 0 && length > exchange_->max_datagram;
    const bool blocked = !writable();
    const bool failing = exchange_->failing_side.load() == side_;
    exchange_->log[side_].push_back({seq, length, too_large || blocked || failing, announcing_});
    if (failing) {
      error_ = exchange_->failing_error.load();
      return -1;
    }
    if (blocked) {
      error_ = cricket::kErrorWouldBlock;
      if (!writable_posted_) {
        writable_posted_ = true;
        worker_->Post(this, kWritable);
      }
      return -1;
    }
    if (too_large) {
      error_ = cricket::kErrorMessageSize;
      return -1;
    }
    auto& theirs = exchange_->sides[1 - side_];
    auto it = theirs.find(name());
    if (it == theirs.end()) {
      error_ = cricket::kErrorWouldBlock;
      return -1;
    }
    it->second->worker_->Post(it->second, kPacket,
                              new talk_base::TypedMessageData<std::string>(std::string(data, length)));
    return static_cast<int>(length);
  }
  int SetOption(int, int) override { return 0; }
  int GetError() override { return error_; }
  cricket::Transport* GetTransport() override { return transport_; }
  void Connect() override { SignalRequestSignaling(); }
  void Reset() override {}
  void OnSignalingReady() override {
    std::lock_guard<std::mutex> lock(exchange_->mutex);
    exchange_->sides[side_][name()] = this;
    auto& theirs = exchange_->sides[1 - side_];
    auto it = theirs.find(name());
    if (it == theirs.end()) return;
    for (MemoryChannel* channel : {this, it->second}) {
      if (channel->side_ != exchange_->late_side) {
        channel->writable_posted_ = true;
        channel->worker_->Post(channel, kWritable);
      }
    }
  }
  void OnChannelMessage(const buzz::XmlElement*) override {}

  void OnMessage(talk_base::Message* msg) override {
    if (msg->message_id == kWritable) {
      // A route a datagram socket can reach: the stream moves to the larger
      // path MTU, as over a real connection.
      SignalRouteChange(this, talk_base::SocketAddress("127.0.0.1", 9));
      set_readable(true);
      {
        std::lock_guard<std::mutex> lock(exchange_->mutex);
        announcing_ = true;
      }
      set_writable(true);
      std::lock_guard<std::mutex> lock(exchange_->mutex);
      announcing_ = false;
      return;
    }
    std::unique_ptr<talk_base::TypedMessageData<std::string>> data(
        static_cast<talk_base::TypedMessageData<std::string>*>(msg->pdata));
    SignalReadPacket(this, data->data().data(), data->data().size());
  }

 private:
  enum { kPacket = 1, kWritable = 2 };
  cricket::Transport* transport_;
  ChannelExchange* exchange_;
  int side_;
  talk_base::Thread* worker_;
  int error_ = 0;
  bool writable_posted_ = false;
  bool announcing_ = false;
};

class MemoryChannelFactory : public cricket::TransportChannelFactory {
 public:
  MemoryChannelFactory(ChannelExchange* exchange, int side) : exchange_(exchange), side_(side) {}
  cricket::TransportChannelImpl* CreateChannel(const std::string& name, const std::string& type,
                                               cricket::P2PTransport* transport,
                                               cricket::PortAllocator*) override {
    return new MemoryChannel(name, type, transport, exchange_, side_);
  }

 private:
  ChannelExchange* exchange_;
  int side_;
};

// One account: a manager on the test thread with a worker of its own.
struct Side {
  Side(ChannelExchange* exchange, int index, const std::string& jid)
      : jid(jid), factory(exchange, index) {
    worker.Start();
    manager = std::make_unique<cricket::SessionManager>(&allocator, &worker);
    manager->set_channel_factory(&factory);
    manager->SignalRequestSignaling.connect(manager.get(),
                                            &cricket::SessionManager::OnSignalingReady);
    client = std::make_unique<testing_support::TestSessionClient>(manager.get());
  }
  ~Side() {
    while (!client->sessions.empty()) manager->DestroySession(client->sessions.front());
    client.reset();
    manager.reset();
    worker.Stop();
  }
  std::string jid;
  talk_base::Thread worker;
  testing_support::NoPortAllocator allocator;
  MemoryChannelFactory factory;
  std::unique_ptr<cricket::SessionManager> manager;
  std::unique_ptr<testing_support::TestSessionClient> client;
};

// Hands each side's session stanzas to the other, from the test thread, and
// the results they answer with back to the sender's manager.
class Relay : public sigslot::has_slots {
 public:
  Relay(Side* a, Side* b) : a_(a), b_(b) {
    a->manager->SignalOutgoingMessage.connect(this, &Relay::FromA);
    b->manager->SignalOutgoingMessage.connect(this, &Relay::FromB);
  }
  void FromA(const buzz::XmlElement* stanza, const cricket::OutgoingStanza&) {
    Queue(stanza, a_, b_);
  }
  void FromB(const buzz::XmlElement* stanza, const cricket::OutgoingStanza&) {
    Queue(stanza, b_, a_);
  }
  void Deliver() {
    // Held stanzas keep their place, and so does everything after them for
    // the same account: the server keeps the order.
    std::vector<Side*> held;
    for (size_t at = 0; at < queue_.size();) {
      Side* to = queue_[at].to;
      if (std::find(held.begin(), held.end(), to) != held.end() ||
          (hold && hold(*queue_[at].stanza, to))) {
        held.push_back(to);
        ++at;
        continue;
      }
      Queued queued = std::move(queue_[at]);
      queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(at));
      buzz::XmlElement* stanza = queued.stanza.get();
      if (drop && drop(*stanza, to)) continue;
      if (rewrite) rewrite(stanza, to);
      if (before_delivery) before_delivery(*stanza, to);
      if (queued.answers) {
        to->manager->OnAnsweredSend(queued.answers.get());
      } else if (to->manager->IsSessionMessage(stanza)) {
        // What the receiver answers while it takes the stanza answers it.
        delivering_ = stanza;
        delivering_to_ = to;
        to->manager->OnIncomingMessage(stanza);
        delivering_ = nullptr;
        delivering_to_ = nullptr;
      }
    }
  }
  size_t waiting() const { return queue_.size(); }
  // Delivers what waits and lets the follow-ups of both sides' threads run,
  // a few rounds: a stanza, its answers and the state changes they make.
  void Settle() {
    for (int round = 0; round < 5; ++round) {
      Deliver();
      struct Nop : talk_base::MessageHandler {
        void OnMessage(talk_base::Message*) override {}
      } nop;
      a_->worker.Send(&nop);
      b_->worker.Send(&nop);
      talk_base::Thread::Current()->ProcessMessages(10);
    }
  }
  // Runs in the same turn just before each stanza reaches |to|: what else
  // the receiving account handled while the stanza waited in its queue.
  std::function<void(const buzz::XmlElement&, Side* to)> before_delivery;
  // While it says so, a stanza (and what follows it to the same account)
  // waits, as while the sender's server connection is away.
  std::function<bool(const buzz::XmlElement&, Side* to)> hold;
  // A stanza it says so never arrives, as one its sender gave up.
  std::function<bool(const buzz::XmlElement&, Side* to)> drop;
  // Changes a stanza on its way, as another client would have worded it.
  std::function<void(buzz::XmlElement*, Side* to)> rewrite;

 private:
  struct Queued {
    std::unique_ptr<buzz::XmlElement> stanza;
    Side* to;
    // For a result: the request it answers, as its sender sent it.
    std::unique_ptr<buzz::XmlElement> answers;
  };
  void Queue(const buzz::XmlElement* stanza, Side* from, Side* to) {
    auto copy = std::make_unique<buzz::XmlElement>(*stanza);
    copy->SetAttr(buzz::QN_FROM, from->jid);
    std::unique_ptr<buzz::XmlElement> answers;
    if (from == delivering_to_ && stanza->GetAttr(buzz::QN_TYPE) == buzz::STR_RESULT) {
      answers = std::make_unique<buzz::XmlElement>(*delivering_);
    }
    queue_.push_back(Queued{std::move(copy), to, std::move(answers)});
  }
  Side* a_;
  Side* b_;
  std::deque<Queued> queue_;
  const buzz::XmlElement* delivering_ = nullptr;
  Side* delivering_to_ = nullptr;
};

}  // namespace testing_support

#endif  // QUORVANE_TESTS_SUPPORT_MEMORY_LINK_H_
