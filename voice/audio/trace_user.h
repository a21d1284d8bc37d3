// The trace object every engine class carries: a component name, an instance
// name and a level read from the engine's tracing key.
#ifndef QUORVANE_VOICE_AUDIO_TRACE_USER_H_
#define QUORVANE_VOICE_AUDIO_TRACE_USER_H_

#include <atomic>
#include <cstdint>
#include <string>

namespace audio {

// Level masks callers pass with each trace line.
inline constexpr uint32_t kTraceError = 0x10000;
inline constexpr uint32_t kTraceInfo = 0x80000;
inline constexpr uint32_t kTraceEntryExit = 0x100000;
inline constexpr uint32_t kTraceDetail = 0x200000;
inline constexpr uint32_t kTraceLock = 0x400000;

class TraceUser {
 public:
  // |component| names the tracing value; |instance_class| is formatted with
  // ":%x" and the object's address into the instance name.
  TraceUser(const char* component, const char* instance_class);
  // Only for stage bases: the concrete stage names the trace object.
  TraceUser() : TraceUser("Unknown", "Unknown") {}
  virtual ~TraceUser() = default;

  // level = AllComponents when non-zero, else the component's own value.
  virtual int ReadTraceLevel();

  uint32_t trace_level() const { return level_.load(std::memory_order_relaxed); }
  const std::string& component_name() const { return component_; }
  const std::string& instance_name() const { return instance_; }

  // Writes one line through the program's trace facility when this object's
  // level (from the tracing key) has the |mask| bit set: by default only
  // entry and exit traces are on, so a peer's malformed packets never fill
  // the trace. Errors go out at the facility's error level, 0x80000 as
  // info, the rest as verbose lines.
  void Trace(uint32_t mask, const char* format, ...) const __attribute__((format(printf, 3, 4)));

 protected:
  void set_trace_level(uint32_t level) { level_.store(level, std::memory_order_relaxed); }

 private:
  bool enabled_ = false;
  // Read on every stage's thread while an engine being set up on another
  // account's thread reads the tracing key again into shared objects (the
  // sample pool): a plain value would race.
  std::atomic<uint32_t> level_{0};
  std::string component_;
  std::string instance_;
};

}  // namespace audio

#endif  // QUORVANE_VOICE_AUDIO_TRACE_USER_H_
