// Random identifiers and text from getrandom(2).
#include "net/base/random.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/random.h>

#include "net/base/base64.h"
#include "net/base/logging.h"

namespace talk_base {
namespace {

ssize_t SystemRandom(void* buffer, size_t length, unsigned flags) {
  return getrandom(buffer, length, flags);
}

// Without random bytes we cannot make a credential that is safe to hand out,
// and every caller expects one, so stop rather than go on with weak values.
void FillOrDie(void* buffer, size_t length) {
  if (internal::FillRandom(buffer, length, SystemRandom)) return;
  TraceFormat(TraceLevel::kError, "getrandom failed: errno %d", errno);
  std::abort();
}

}  // namespace

namespace internal {

bool FillRandom(void* buffer, size_t length, RandomSource source) {
  char* out = static_cast<char*>(buffer);
  while (length > 0) {
    // Flags 0: block until the kernel's pool is initialised, which happens
    // once, early in boot, and never again.
    ssize_t got = source(out, length, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0 || static_cast<size_t>(got) > length) {
      errno = EIO;
      return false;
    }
    out += got;
    length -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace internal

void InitRandom(const char*, size_t) {}

uint32_t CreateRandomId() {
  uint32_t id;
  FillOrDie(&id, sizeof(id));
  return id;
}

std::string CreateRandomString(size_t length) {
  std::string text(length, '\0');
  if (length == 0) return text;
  FillOrDie(text.data(), text.size());
  // 256 is a multiple of 64, so taking the low six bits keeps every
  // character equally likely.
  for (char& c : text) {
    c = Base64::Alphabet[static_cast<unsigned char>(c) & 0x3F];
  }
  return text;
}

bool IsBase64Char(char c) {
  return Base64::DecodeTable[static_cast<unsigned char>(c)] != std::string::npos;
}

bool IsBase64String(const std::string& text) {
  for (char c : text) {
    if (!IsBase64Char(c)) return false;
  }
  return true;
}

}  // namespace talk_base
