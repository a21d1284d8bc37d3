// Bounded copies and formatting into fixed-size buffers. Each routine takes
// the buffer's full size, never writes past it and always ends the text with
// a NUL (a zero size writes nothing).
#ifndef QUORVANE_NET_BASE_STRINGUTILS_H_
#define QUORVANE_NET_BASE_STRINGUTILS_H_

#include <cstddef>
#include <string>

namespace talk_base {

// Copies min(srclen, destsize - 1) bytes, then a NUL, and returns the bytes
// copied. A given |srclen| is copied even across NULs in the source; npos
// copies up to the source's NUL.
size_t CopyStringBounded(char* dest, size_t destsize, const char* source,
                         size_t srclen = std::string::npos);

// The same for UTF-16 text, counted in 16-bit units.
size_t CopyWideStringBounded(char16_t* dest, size_t destsize,
                             const char16_t* source,
                             size_t srclen = std::u16string::npos);

// snprintf into |buffer|. Returns the formatted length, or size - 1 when the
// text was cut (or formatting failed); the buffer ends with a NUL either way.
size_t SprintfBounded(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace talk_base

#endif  // QUORVANE_NET_BASE_STRINGUTILS_H_
