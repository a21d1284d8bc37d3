// The base runtime's lock: re-entrant for its owning thread, taken for a
// scope through ScopedCriticalSection (alias CritScope).
#ifndef QUORVANE_NET_BASE_CRITICAL_SECTION_H_
#define QUORVANE_NET_BASE_CRITICAL_SECTION_H_

#include <mutex>

namespace talk_base {

class CriticalSection {
 public:
  void Enter() { mutex_.lock(); }
  void Leave() { mutex_.unlock(); }
  bool TryEnter() { return mutex_.try_lock(); }

  // Lets std::lock_guard and std::unique_lock work on it too.
  void lock() { Enter(); }
  void unlock() { Leave(); }

 private:
  std::recursive_mutex mutex_;
};

class ScopedCriticalSection {
 public:
  explicit ScopedCriticalSection(CriticalSection* cs) : cs_(cs) { cs_->Enter(); }
  ~ScopedCriticalSection() { cs_->Leave(); }
  ScopedCriticalSection(const ScopedCriticalSection&) = delete;
  ScopedCriticalSection& operator=(const ScopedCriticalSection&) = delete;

 private:
  CriticalSection* cs_;
};

using CritScope = ScopedCriticalSection;

}  // namespace talk_base

#endif  // QUORVANE_NET_BASE_CRITICAL_SECTION_H_
