// Registry helpers of the audio engine over the platform registry.
#include "voice/audio/engine_settings.h"

#include <strings.h>

#include "platform/registry.h"

namespace audio {

namespace {

// Values longer than this are treated as unreadable and replaced.
constexpr size_t kMaxValueBytes = 1000;

bool OpenKey(std::string_view key, platform::RegKey* out) {
  return out->Create(platform::RegRoot::kCurrentUser, key) == platform::RegResult::kOk;
}

// The stored text, or the default after writing it; nullopt-like false when
// the key cannot be opened or the default cannot be written.
bool ReadTextValue(std::string_view key, std::string_view name, std::string_view default_value,
                   std::string* out) {
  platform::RegKey k;
  if (!OpenKey(key, &k)) return false;
  std::string text;
  if (k.QueryString(name, &text) == platform::RegResult::kOk && text.size() + 1 <= kMaxValueBytes) {
    *out = text;
    return true;
  }
  if (k.SetString(name, default_value) != platform::RegResult::kOk) return false;
  *out = std::string(default_value);
  return true;
}

}  // namespace

bool ReadRegistryBool(std::string_view key, std::string_view name, bool default_value) {
  std::string text;
  if (!ReadTextValue(key, name, default_value ? "true" : "false", &text)) return false;
  return strcasecmp(text.c_str(), "true") == 0;
}

std::string ReadRegistryText(std::string_view key, std::string_view name,
                             std::string_view default_value) {
  std::string text;
  if (!ReadTextValue(key, name, default_value, &text)) return std::string();
  return text;
}

uint32_t ReadRegistryDword(std::string_view key, std::string_view name, uint32_t default_value) {
  platform::RegKey k;
  if (!OpenKey(key, &k)) return 0;
  uint32_t value = 0;
  if (k.QueryDword(name, &value) == platform::RegResult::kOk) return value;
  if (k.SetDword(name, default_value) != platform::RegResult::kOk) return 0;
  return default_value;
}

int32_t WriteRegistryText(std::string_view key, std::string_view name, std::string_view text) {
  platform::RegKey k;
  if (!OpenKey(key, &k)) return -10;
  return k.SetString(name, text) == platform::RegResult::kOk ? 0 : -20;
}

int32_t WriteRegistryDword(std::string_view key, std::string_view name, uint32_t value) {
  platform::RegKey k;
  if (!OpenKey(key, &k)) return -10;
  return k.SetDword(name, value) == platform::RegResult::kOk ? static_cast<int32_t>(value) : -20;
}

int32_t WriteRegistryBool(std::string_view key, std::string_view name, bool value) {
  return WriteRegistryText(key, name, value ? "true" : "false");
}

}  // namespace audio
