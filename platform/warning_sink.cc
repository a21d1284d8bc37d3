// The platform layer's warnings, handed to whoever installed a sink.
#include "platform/warning_sink.h"

#include <atomic>
#include <cstdio>

namespace platform {
namespace {

std::atomic<WarningSink> g_sink{nullptr};

}  // namespace

void SetWarningSink(WarningSink sink) { g_sink.store(sink); }

void Warn(std::string_view text) {
  if (WarningSink sink = g_sink.load()) {
    sink(text);
    return;
  }
  std::fprintf(stderr, "W %.*s\n", static_cast<int>(text.size()), text.data());
}

}  // namespace platform
