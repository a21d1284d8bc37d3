// Bounded string copies and formatting.
#include "net/base/stringutils.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string_view>

namespace talk_base {
namespace {

// One template serves both 8-bit and 16-bit copies, and SprintfBounded does the same job for
// formatted text. Each returns 0 for a null buffer or zero size before computing size - 1, which
// would wrap around. Returned counts leave out the NUL.
template <typename Char>
size_t CopyBounded(Char* dest, size_t destsize, const Char* source,
                   size_t srclen) {
  if (dest == nullptr || destsize == 0) return 0;
  size_t limit = destsize - 1;
  size_t count = 0;
  if (srclen == std::basic_string_view<Char>::npos) {
    while (count < limit && source[count] != Char{}) ++count;
  } else {
    count = std::min(srclen, limit);
  }
  std::copy_n(source, count, dest);
  dest[count] = Char{};
  return count;
}

}  // namespace

size_t CopyStringBounded(char* dest, size_t destsize, const char* source,
                         size_t srclen) {
  return CopyBounded(dest, destsize, source, srclen);
}

size_t CopyWideStringBounded(char16_t* dest, size_t destsize,
                             const char16_t* source, size_t srclen) {
  return CopyBounded(dest, destsize, source, srclen);
}

size_t SprintfBounded(char* buffer, size_t size, const char* format, ...) {
  if (buffer == nullptr || size == 0) return 0;
  va_list args;
  va_start(args, format);
  int length = std::vsnprintf(buffer, size, format, args);
  va_end(args);
  // vsnprintf returns the length the whole text needs: 8 characters in a buffer of 8 give 8 >= 8,
  // so 7 were kept and 7 is returned. The sign is tested before the cast, which would make a
  // negative value huge.
  if (length < 0 || static_cast<size_t>(length) >= size) {
    buffer[size - 1] = '\0';
    return size - 1;
  }
  return static_cast<size_t>(length);
}

}  // namespace talk_base
