// Per-thread pool of the strings freed with tree nodes (attribute values and
// texts): a received stanza's values are copied into strings that die with
// its tree moments later, and handing their buffers on saves the general
// allocator a request and a release for each. Sanitizer builds use the
// general allocator, like the node caches.
#ifndef QUORVANE_NET_XMPP_XML_STRING_POOL_H_
#define QUORVANE_NET_XMPP_XML_STRING_POOL_H_

#include <cstddef>
#include <new>
#include <string>
#include <utility>

#include "net/xmpp/xml_node_cache.h"

namespace buzz {

class XmlStringPool {
 public:
  // A string holding |length| bytes at |data|, on a pooled buffer when there
  // is one.
  static std::string Take(const char* data, size_t length) {
#if QUORVANE_XML_NODE_CACHE
    Pool& pool = local_pool;
    // Short values fit inside the string itself.
    if (length >= kMinPooledBytes && pool.count != 0) {
      std::string text(std::move(pool.strings[--pool.count]));
      text.assign(data, length);
      return text;
    }
#endif
    return std::string(data, length);
  }

  // Keeps the buffer of |text| (left empty) for a later Take, when it is of
  // a size worth keeping and the pool has room.
  static void Give(std::string& text) {
#if QUORVANE_XML_NODE_CACHE
    const size_t capacity = text.capacity();
    // Short strings live inside the object; long ones are rare and would
    // hold on to memory.
    if (capacity < kMinPooledBytes || capacity > kMaxPooledBytes) return;
    Pool& pool = local_pool;
    if (pool.closed || pool.count == kMaxPooled) return;
    if (pool.strings == nullptr) {
      drainer.Arm();
      pool.strings = static_cast<std::string*>(::operator new(sizeof(std::string) * kMaxPooled));
      pool.made = 0;
    }
    if (pool.count == pool.made) {
      new (&pool.strings[pool.made]) std::string();
      ++pool.made;
    }
    pool.strings[pool.count++] = std::move(text);
    text.clear();
#else
    (void)text;
#endif
  }

 private:
  static constexpr size_t kMaxPooled = 1024;
  static constexpr size_t kMinPooledBytes = 16;
  static constexpr size_t kMaxPooledBytes = 256;

  // Trivially destructible, so that it can be used during and after the
  // thread's exit (a tree freed by a later destructor). The first |made|
  // strings are constructed; the first |count| of them hold buffers.
  struct Pool {
    std::string* strings;
    size_t count;
    size_t made;
    bool closed;
  };
  // Frees the pool when the thread ends; from then on nothing is kept.
  struct Drainer {
    void Arm() {}
    ~Drainer() {
      Pool& pool = local_pool;
      pool.closed = true;
      if (pool.strings == nullptr) return;
      for (size_t i = 0; i < pool.made; ++i) pool.strings[i].~basic_string();
      ::operator delete(pool.strings);
      pool.strings = nullptr;
      pool.count = pool.made = 0;
    }
  };

  static thread_local Pool local_pool;
  static thread_local Drainer drainer;
};

inline thread_local XmlStringPool::Pool XmlStringPool::local_pool{nullptr, 0, 0, false};
inline thread_local XmlStringPool::Drainer XmlStringPool::drainer;

}  // namespace buzz

#endif  // QUORVANE_NET_XMPP_XML_STRING_POOL_H_
