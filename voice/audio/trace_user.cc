// Trace levels of the engine's classes.
#include "voice/audio/trace_user.h"

#include <cstdio>

#include "voice/audio/engine_settings.h"

namespace audio {

namespace {
constexpr size_t kMaxNameLength = 63;
}

TraceUser::TraceUser(const char* component, const char* instance_class) : component_(component) {
  char name[kMaxNameLength + 1];
  std::snprintf(name, sizeof(name), "%s:%x", instance_class,
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
  instance_ = name;
  if (component_.size() > kMaxNameLength) component_.resize(kMaxNameLength);
  (void)enabled_;
}

int TraceUser::ReadTraceLevel() {
  uint32_t level = ReadRegistryDword(kTracingKey, "AllComponents", 0);
  if (level == 0) level = ReadRegistryDword(kTracingKey, component_, kDefaultTraceLevel);
  level_ = level;
  return 0;
}

}  // namespace audio
