// Hexadecimal digits, escaping and URL encoding over bounded buffers.
#include "net/base/stringencode.h"

#include <array>
#include <cstring>
#include <string_view>
#include <vector>

namespace talk_base {
namespace {

// Turns bytes into escaped text and back within bounded buffers. EscapeChars and UrlEncode share
// the loop in Escape and differ in the escape character and the predicate that picks the bytes;
// UrlDecode has a loop of its own. TransformString runs a function of the UrlEncode shape on
// strings. Digits are written in lower case but read in either case.
constexpr char kHexDigits[] = "0123456789abcdef";

constexpr std::array<bool, 128> kUrlUnsafe = [] {
  std::array<bool, 128> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = true;
  table[0x7F] = true;
  for (unsigned char c : std::string_view(" \"#$%&+,/:;<=>?@[\\]^`{|}")) {
    table[c] = true;
  }
  return table;
}();

// The range test guards the 128-entry table; bytes from 128 up, which make up UTF-8 sequences, are
// therefore never escaped.
bool IsUrlUnsafe(unsigned char c) { return c < 128 && kUrlUnsafe[c]; }

// -1 for anything that is not a hexadecimal digit.
int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Copies |source| byte by byte, writing |escape| + two hexadecimal digits
// for bytes the predicate selects; stops before output that would leave no
// room for the NUL.
template <typename NeedsEscape>
size_t Escape(char* buffer, size_t buflen, const char* source, size_t srclen,
              char escape, NeedsEscape needs_escape) {
  if (buffer == nullptr || buflen == 0) return 0;
  size_t pos = 0;
  for (size_t i = 0; i < srclen; ++i) {
    // Unsigned, so that a byte above 127 does not become a negative index into kHexDigits.
    unsigned char c = static_cast<unsigned char>(source[i]);
    if (!needs_escape(c)) {
      if (pos + 1 >= buflen) break;
      buffer[pos++] = static_cast<char>(c);
      continue;
    }
    // Three characters and the NUL must fit, or none are written, so an escape is never cut in
    // half. With |buflen| 4 one fits at pos 0 (3 < 4) but not at pos 1.
    if (pos + 3 >= buflen) break;
    buffer[pos++] = escape;
    buffer[pos++] = kHexDigits[c >> 4];
    buffer[pos++] = kHexDigits[c & 0x0F];
  }
  buffer[pos] = '\0';
  return pos;
}

}  // namespace

char HexEncodeDigit(unsigned int value) {
  return value < 16 ? kHexDigits[value] : '!';
}

size_t EscapeChars(char* buffer, size_t buflen, const char* source,
                   size_t srclen, const char* illegal, char escape) {
  return Escape(buffer, buflen, source, srclen, escape,
                [illegal, escape](unsigned char c) {
                  // Escaping the escape character keeps a literal one distinguishable from the
                  // start of an escape.
                  return c == static_cast<unsigned char>(escape) || c == 0 ||
                         (illegal != nullptr &&
                          std::strchr(illegal, c) != nullptr);
                });
}

size_t UrlEncode(char* buffer, size_t buflen, const char* source,
                 size_t srclen) {
  if (buffer == nullptr) return srclen * 3 + 1;
  return Escape(buffer, buflen, source, srclen, '%', IsUrlUnsafe);
}

size_t UrlDecode(char* buffer, size_t buflen, const char* source,
                 size_t srclen) {
  if (buffer == nullptr) return srclen + 1;
  if (buflen == 0) return 0;
  size_t pos = 0;
  for (size_t i = 0; i < srclen && pos + 1 < buflen; ++i) {
    char c = source[i];
    if (c == '+') {
      buffer[pos++] = ' ';
      continue;
    }
    // Both digits must lie inside the source: in "a%4" the '%' is at 1, and 1 + 2 < 3 fails, so it
    // is copied as it stands.
    if (c == '%' && i + 2 < srclen) {
      int high = HexDigitValue(source[i + 1]);
      int low = HexDigitValue(source[i + 2]);
      if (high >= 0 && low >= 0) {
        // For "%2F" this is 2 << 4 | 15 = 47, the '/' byte.
        buffer[pos++] = static_cast<char>(high << 4 | low);
        i += 2;
        continue;
      }
    }
    buffer[pos++] = c;
  }
  buffer[pos] = '\0';
  return pos;
}

void TransformString(std::string& result, size_t maxlen,
                     const std::string& source, StringTransform transform) {
  // The extra byte is for the NUL. Because the output lands here first, |source| stays intact
  // until the transform is done, even if it is |result|.
  std::vector<char> buffer(maxlen + 1);
  size_t length = transform(buffer.data(), buffer.size(), source.data(),
                            source.size());
  // Assigning by length keeps NUL bytes, such as one decoded from "%00".
  result.assign(buffer.data(), length);
}

}  // namespace talk_base
