// Plain-text copies of secrets (passwords taken out of their holder for one
// request) that are wiped before their memory goes back to the allocator.
#ifndef QUORVANE_PLATFORM_SECRET_TEXT_H_
#define QUORVANE_PLATFORM_SECRET_TEXT_H_

#include <string.h>  // explicit_bzero

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Overwrites the bytes of |text| with zeros; the compiler may not drop it.
inline void WipeString(std::string* text) {
  if (!text->empty()) explicit_bzero(text->data(), text->size());
  text->clear();
}

// The same for bytes.
inline void WipeBytes(std::vector<uint8_t>* bytes) {
  if (!bytes->empty()) explicit_bzero(bytes->data(), bytes->size());
  bytes->clear();
}

// A fixed-size buffer for a secret: sized once, so that no reallocation
// leaves an unwiped copy behind, and zeroed when it goes.
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(size_t size) : bytes_(size) {}
  ~SecretText() { Wipe(); }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;

  char* data() { return bytes_.data(); }
  const char* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  std::string_view view() const { return std::string_view(bytes_.data(), bytes_.size()); }

  void Wipe() {
    if (!bytes_.empty()) explicit_bzero(bytes_.data(), bytes_.size());
  }

 private:
  std::vector<char> bytes_;
};

}  // namespace platform

#endif  // QUORVANE_PLATFORM_SECRET_TEXT_H_
