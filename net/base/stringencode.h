// Byte-level text encodings shared by the HTTP, disk-cache and file-sharing
// code: hexadecimal digits, character escaping and URL encoding. Everything
// works on bytes; UTF-8 sequences pass through untouched.
#ifndef QUORVANE_NET_BASE_STRINGENCODE_H_
#define QUORVANE_NET_BASE_STRINGENCODE_H_

#include <cstddef>
#include <string>

namespace talk_base {

// Characters that cannot appear in a file name on the file systems we meet.
inline constexpr char IllegalFileNameChars[] = "\\/:*?\"<>|";

// 0-15 give "0123456789abcdef"; anything larger gives '!'.
char HexEncodeDigit(unsigned int value);

// The buffer routines below share one contract: they never write more than
// |buflen| bytes, always end the output with a NUL when |buflen| > 0, stop
// at the first piece of output that would not fit, and return the number of
// bytes written before the NUL.

// Copies |source|, writing |escape| and two hexadecimal digits in place of
// every byte that is |escape| itself, NUL, or found in |illegal|.
size_t EscapeChars(char* buffer, size_t buflen, const char* source,
                   size_t srclen, const char* illegal, char escape);

// Replaces control characters, space, DEL and " # $ % & + , / : ; < = > ? @
// [ \ ] ^ ` { | } with '%' and two hexadecimal digits. With a null buffer it
// returns the buffer size that always suffices, srclen * 3 + 1.
size_t UrlEncode(char* buffer, size_t buflen, const char* source,
                 size_t srclen);

// Turns '+' into a space and '%' with two hexadecimal digits into that byte;
// any other '%' is copied as it is. With a null buffer it returns the buffer
// size that always suffices, srclen + 1.
size_t UrlDecode(char* buffer, size_t buflen, const char* source,
                 size_t srclen);

using StringTransform = size_t (*)(char* buffer, size_t buflen,
                                   const char* source, size_t srclen);

// Runs |transform| into a buffer of maxlen + 1 bytes and stores its output in
// |result|, which may be |source| itself. Pass source.size() * 3 for
// UrlEncode and source.size() for UrlDecode.
void TransformString(std::string& result, size_t maxlen,
                     const std::string& source, StringTransform transform);

}  // namespace talk_base

#endif  // QUORVANE_NET_BASE_STRINGENCODE_H_
