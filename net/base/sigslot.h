// Single-threaded typed signals: a signal calls member functions of receivers
// derived from sigslot::has_slots, synchronously and in connection order.
// Either side may die first; connections are dissolved from both ends.
#ifndef QUORVANE_NET_BASE_SIGSLOT_H_
#define QUORVANE_NET_BASE_SIGSLOT_H_

#include <cstddef>
#include <functional>
#include <list>
#include <set>
#include <type_traits>
#include <utility>

namespace sigslot {

// Every signal and receiver of the program belongs to one thread at a time,
// so the lock operations exist only as hooks and do nothing.
class single_threaded {
 public:
  virtual ~single_threaded() = default;
  virtual void lock() {}
  virtual void unlock() {}
};

class has_slots;

class _signal_base : public single_threaded {
 public:
  // Drops every connection to |receiver| without touching its set of
  // signals; used by a dying receiver.
  virtual void forget_receiver(has_slots* receiver) = 0;
  // Duplicates every connection to |old_receiver| for |new_receiver|.
  virtual void copy_connections(const has_slots* old_receiver,
                                has_slots* new_receiver) = 0;
};

class has_slots : public single_threaded {
 public:
  has_slots() = default;
  // A copied receiver is connected wherever the original is.
  has_slots(const has_slots& other) : single_threaded(other) {
    for (_signal_base* signal : other.senders_) {
      signal->copy_connections(&other, this);
      senders_.insert(signal);
    }
  }
  has_slots& operator=(const has_slots&) { return *this; }
  ~has_slots() override { disconnect_all(); }

  void signal_connect(_signal_base* signal) { senders_.insert(signal); }
  void signal_disconnect(_signal_base* signal) { senders_.erase(signal); }

  void disconnect_all() {
    std::set<_signal_base*> senders;
    senders.swap(senders_);
    for (_signal_base* signal : senders) signal->forget_receiver(this);
  }

 private:
  std::set<_signal_base*> senders_;
};

// One variadic signal; signal0 ... signal8 below name its arities.
template <typename... Args>
class signal : public _signal_base {
 public:
  signal() = default;
  signal(const signal& other) : _signal_base(other) {
    for (const connection& c : other.connections_) {
      if (!c.alive) continue;
      connections_.push_back(c);
      c.receiver->signal_connect(this);
    }
  }
  signal& operator=(const signal&) = delete;
  ~signal() override { disconnect_all(); }

  template <typename Dest, typename Base>
  void connect(Dest* receiver, void (Base::*method)(Args...)) {
    static_assert(std::is_base_of_v<Base, Dest>);
    static_assert(std::is_base_of_v<has_slots, Dest>);
    has_slots* slots = receiver;
    connections_.push_back(connection{
        slots, [method](has_slots* r, Args... args) {
          (static_cast<Dest*>(r)->*method)(args...);
        }});
    slots->signal_connect(this);
  }

  void disconnect(has_slots* receiver) {
    if (remove_connections(receiver)) receiver->signal_disconnect(this);
  }

  void disconnect_all() {
    for (connection& c : connections_) {
      if (c.alive) c.receiver->signal_disconnect(this);
      c.alive = false;
    }
    prune();
  }

  bool is_empty() const {
    for (const connection& c : connections_)
      if (c.alive) return false;
    return true;
  }

  // Slots run in connection order. A slot may disconnect or destroy any
  // receiver, or connect new ones: removed connections are skipped, new ones
  // (appended at the end) run in this same emission.
  void emit(Args... args) {
    ++emitting_;
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
      if (it->alive) it->call(it->receiver, args...);
    }
    if (--emitting_ == 0) prune();
  }
  void operator()(Args... args) { emit(args...); }

  void forget_receiver(has_slots* receiver) override {
    remove_connections(receiver);
  }

  void copy_connections(const has_slots* old_receiver,
                        has_slots* new_receiver) override {
    // Copies are appended; iterate only over what existed before.
    std::size_t count = connections_.size();
    auto it = connections_.begin();
    for (std::size_t i = 0; i < count; ++i, ++it) {
      if (it->alive && it->receiver == old_receiver)
        connections_.push_back(connection{new_receiver, it->call});
    }
  }

 private:
  struct connection {
    has_slots* receiver;
    std::function<void(has_slots*, Args...)> call;
    bool alive = true;
  };

  // Marks the connections dead; they are erased once no emission walks the
  // list, so that an emission's iterator never dangles.
  bool remove_connections(has_slots* receiver) {
    bool found = false;
    for (connection& c : connections_) {
      if (c.alive && c.receiver == receiver) {
        c.alive = false;
        found = true;
      }
    }
    if (found) prune();
    return found;
  }

  void prune() {
    if (emitting_ == 0) connections_.remove_if([](const connection& c) { return !c.alive; });
  }

  std::list<connection> connections_;
  int emitting_ = 0;
};

using signal0 = signal<>;
template <typename A1> using signal1 = signal<A1>;
template <typename A1, typename A2> using signal2 = signal<A1, A2>;
template <typename A1, typename A2, typename A3> using signal3 = signal<A1, A2, A3>;
template <typename A1, typename A2, typename A3, typename A4>
using signal4 = signal<A1, A2, A3, A4>;
template <typename A1, typename A2, typename A3, typename A4, typename A5>
using signal5 = signal<A1, A2, A3, A4, A5>;
template <typename A1, typename A2, typename A3, typename A4, typename A5, typename A6>
using signal6 = signal<A1, A2, A3, A4, A5, A6>;
template <typename A1, typename A2, typename A3, typename A4, typename A5, typename A6,
          typename A7>
using signal7 = signal<A1, A2, A3, A4, A5, A6, A7>;
template <typename A1, typename A2, typename A3, typename A4, typename A5, typename A6,
          typename A7, typename A8>
using signal8 = signal<A1, A2, A3, A4, A5, A6, A7, A8>;

}  // namespace sigslot

#endif  // QUORVANE_NET_BASE_SIGSLOT_H_
