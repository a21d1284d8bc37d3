// Trace levels of the engine's classes.
#include "voice/audio/trace_user.h"

#include <cstdarg>
#include <cstdio>

#include "net/base/logging.h"
#include "voice/audio/engine_settings.h"

namespace audio {

namespace {
// Gives each engine object a bounded trace name and a level, and drops lines the level does not
// ask for before any time goes into formatting them.
constexpr size_t kMaxNameLength = 63;
}

TraceUser::TraceUser(const char* component, const char* instance_class) : component_(component) {
  char name[kMaxNameLength + 1];
  // The cast keeps only the address bits that fit an unsigned, so on 64-bit systems the name helps
  // to tell instances apart but need not be unique.
  std::snprintf(name, sizeof(name), "%s:%x", instance_class,
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
  instance_ = name;
  if (component_.size() > kMaxNameLength) component_.resize(kMaxNameLength);
  (void)enabled_;
}

void TraceUser::Trace(uint32_t mask, const char* format, ...) const {
  if ((mask & level_.load(std::memory_order_relaxed)) == 0) return;
  // A mask with several bits goes out at the most severe level: kTraceError together with
  // kTraceInfo is written as an error.
  talk_base::TraceLevel level = mask & kTraceError  ? talk_base::TraceLevel::kError
                                : mask & kTraceInfo ? talk_base::TraceLevel::kInfo
                                                    : talk_base::TraceLevel::kVerbose;
  if (!talk_base::TraceEnabled(level)) return;
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  talk_base::TraceFormat(level, "%s %s", instance_.c_str(), text);
}

int TraceUser::ReadTraceLevel() {
  uint32_t level = ReadRegistryDword(kTracingKey, "AllComponents", 0);
  // Zero in AllComponents means no override, so it cannot silence a component that has a level of
  // its own.
  if (level == 0) level = ReadRegistryDword(kTracingKey, component_, kDefaultTraceLevel);
  level_.store(level, std::memory_order_relaxed);
  return 0;
}

}  // namespace audio
