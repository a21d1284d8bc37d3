// Per-thread caches of freed tree nodes (elements, attributes, texts): every
// received stanza builds a tree and drops it moments later, and the general
// allocator costs more than the parser around it. Sanitizer builds use the
// general allocator, so that they still see every use after free.
#ifndef QUORVANE_NET_XMPP_XML_NODE_CACHE_H_
#define QUORVANE_NET_XMPP_XML_NODE_CACHE_H_

#include <cstddef>
#include <new>

#include "platform/sanitizer_build.h"

namespace buzz {

#if defined(QUORVANE_ADDRESS_SANITIZER) || defined(QUORVANE_THREAD_SANITIZER)
#define QUORVANE_XML_NODE_CACHE 0
#else
#define QUORVANE_XML_NODE_CACHE 1
#endif

// Blocks of |Size| bytes. A thread keeps at most kMaxCached of them; a block
// freed on another thread than the one that made it joins that thread's
// cache, which is fine for plain memory.
template <size_t Size>
class XmlNodeCache {
 public:
  static void* Allocate() {
#if QUORVANE_XML_NODE_CACHE
    List& list = local_list;
    if (list.head != nullptr) {
      Block* block = list.head;
      list.head = block->next;
      --list.count;
      return block;
    }
#endif
    return ::operator new(Size);
  }

  static void Free(void* memory) {
#if QUORVANE_XML_NODE_CACHE
    List& list = local_list;
    if (!list.closed && list.count < kMaxCached) {
      if (list.count == 0 && list.head == nullptr) drainer.Arm();
      Block* block = static_cast<Block*>(memory);
      block->next = list.head;
      list.head = block;
      ++list.count;
      return;
    }
#endif
    ::operator delete(memory);
  }

 private:
  static constexpr size_t kMaxCached = 4096;
  static_assert(Size >= sizeof(void*), "a free block holds the link");

  struct Block {
    Block* next;
  };
  // Trivially destructible, so that it can be used during and after the
  // thread's exit (a tree freed by a later destructor).
  struct List {
    Block* head;
    size_t count;
    bool closed;
  };
  // Returns the cached blocks when the thread ends; from then on frees go
  // straight to the general allocator.
  struct Drainer {
    void Arm() {}
    ~Drainer() {
      List& list = local_list;
      list.closed = true;
      while (list.head != nullptr) {
        Block* block = list.head;
        list.head = block->next;
        ::operator delete(block);
      }
      list.count = 0;
    }
  };

  static thread_local List local_list;
  static thread_local Drainer drainer;
};

template <size_t Size>
thread_local typename XmlNodeCache<Size>::List XmlNodeCache<Size>::local_list{nullptr, 0, false};
template <size_t Size>
thread_local typename XmlNodeCache<Size>::Drainer XmlNodeCache<Size>::drainer;

// Gives a node class the cache for objects of exactly its own size; a
// derived class of another size uses the general allocator.
#define QUORVANE_XML_NODE_CACHED(Class)                                        \
  static void* operator new(size_t size) {                                     \
    return size == sizeof(Class) ? XmlNodeCache<sizeof(Class)>::Allocate()     \
                                 : ::operator new(size);                       \
  }                                                                            \
  static void operator delete(void* memory, size_t size) {                     \
    if (size == sizeof(Class)) {                                               \
      XmlNodeCache<sizeof(Class)>::Free(memory);                               \
    } else {                                                                   \
      ::operator delete(memory);                                               \
    }                                                                          \
  }

}  // namespace buzz

#endif  // QUORVANE_NET_XMPP_XML_NODE_CACHE_H_
