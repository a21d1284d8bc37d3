// Reads the input as a delayed-delivery stamp. Whatever the bytes, the time
// read is 0 or within the years a stamp can name, and the same text always
// reads the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/xmpp/message_stanzas.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const std::string text(reinterpret_cast<const char*>(bytes), size);
  const int64_t seconds = buzz::ParseDelayStamp(text);
  // 9999-12-31T23:59:60 read with the largest western offset.
  constexpr int64_t kLatest = 253402300800 + 24 * 3600;
  if (seconds < 0 || seconds > kLatest) __builtin_trap();
  if (buzz::ParseDelayStamp(text) != seconds) __builtin_trap();
  if (seconds == 0) return 0;
  // Anything read has one of the two fixed shapes.
  if (text.size() != 17 && text.size() < 20) __builtin_trap();
  return 0;
}
