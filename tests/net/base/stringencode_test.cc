// Escaping and URL encoding into bounded buffers.
#include "net/base/stringencode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace talk_base {
namespace {

// Runs a buffer routine into a buffer of |buflen| bytes followed by guard
// bytes, checks the guard, the NUL and the returned length, and gives the
// text.
template <typename Fn>
std::string RunBounded(size_t buflen, Fn fn) {
  char buffer[128];
  std::memset(buffer, '#', sizeof(buffer));
  size_t written = fn(buffer, buflen);
  EXPECT_LT(written, buflen == 0 ? 1 : buflen);
  for (size_t i = buflen; i < sizeof(buffer); ++i) {
    EXPECT_EQ(buffer[i], '#') << "wrote past the buffer at " << i;
  }
  if (buflen == 0) return "";
  EXPECT_EQ(buffer[written], '\0');
  return std::string(buffer, written);
}

std::string Encode(const std::string& source, size_t buflen = 100) {
  return RunBounded(buflen, [&](char* b, size_t n) {
    return UrlEncode(b, n, source.data(), source.size());
  });
}

std::string Decode(const std::string& source, size_t buflen = 100) {
  return RunBounded(buflen, [&](char* b, size_t n) {
    return UrlDecode(b, n, source.data(), source.size());
  });
}

TEST(HexEncodeDigitTest, GivesLowerCaseDigitsAndBangBeyond15) {
  EXPECT_EQ(HexEncodeDigit(0), '0');
  EXPECT_EQ(HexEncodeDigit(9), '9');
  EXPECT_EQ(HexEncodeDigit(10), 'a');
  EXPECT_EQ(HexEncodeDigit(15), 'f');
  EXPECT_EQ(HexEncodeDigit(16), '!');
  EXPECT_EQ(HexEncodeDigit(255), '!');
}

TEST(UrlEncodeTest, EscapesUnsafeAsciiOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"a b", "a%20b"},
      {"/", "%2f"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},  // bytes of 0x80 and above pass
      {"\x01\x1f\x7f", "%01%1f%7f"},
      {"\"#$%&+,/:;<=>?@[\\]^`{|}", "%22%23%24%25%26%2b%2c%2f%3a%3b%3c%3d%3e"
                                    "%3f%40%5b%5c%5d%5e%60%7b%7c%7d"},
      {"AZaz09-_.!~*'()", "AZaz09-_.!~*'()"},
      {std::string("a\0b", 3), "a%00b"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(Encode(plain), encoded) << plain;
  }
}

TEST(UrlEncodeTest, StopsBeforeOutputThatDoesNotFit) {
  EXPECT_EQ(Encode("a b", 3), "a");      // "%20" needs three bytes + NUL
  EXPECT_EQ(Encode("a b", 4), "a");
  EXPECT_EQ(Encode("a b", 5), "a%20");
  EXPECT_EQ(Encode("abc", 1), "");
  EXPECT_EQ(Encode("abc", 0), "");
  EXPECT_EQ(UrlEncode(nullptr, 0, "abc", 3), 10u);
}

TEST(UrlDecodeTest, DecodesPlusAndPercentEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"a+b%41", "a bA"},
      {"%2f%2F%c3%A9", "/\x2f\xc3\xa9"},
      {"%00x", std::string("\0x", 2)},
      // Too short to be an escape: copied as it stands.
      {"ab%4", "ab%4"},
      {"%", "%"},
      // Not hexadecimal digits: copied as it stands rather than guessed.
      {"%zz", "%zz"},
      {"%4g", "%4g"},
      {"%%41", "%A"},
  };
  for (const auto& [encoded, plain] : cases) {
    EXPECT_EQ(Decode(encoded), plain) << encoded;
  }
}

TEST(UrlDecodeTest, StopsWhenTheBufferIsFull) {
  EXPECT_EQ(Decode("abc", 3), "ab");
  EXPECT_EQ(Decode("%41%42", 2), "A");
  EXPECT_EQ(Decode("abc", 0), "");
  EXPECT_EQ(UrlDecode(nullptr, 0, "abc", 3), 4u);
}

TEST(EscapeCharsTest, EscapesTheSetTheEscapeItselfAndNul) {
  auto escape = [](const std::string& source, size_t buflen = 100) {
    return RunBounded(buflen, [&](char* b, size_t n) {
      return EscapeChars(b, n, source.data(), source.size(),
                         IllegalFileNameChars, '%');
    });
  };
  EXPECT_EQ(escape("a/b:c"), "a%2fb%3ac");
  EXPECT_EQ(escape("100%"), "100%25");
  EXPECT_EQ(escape(std::string("x\0y", 3)), "x%00y");
  EXPECT_EQ(escape("\\*?\"<>|"), "%5c%2a%3f%22%3c%3e%7c");
  EXPECT_EQ(escape("caf\xc3\xa9 ok"), "caf\xc3\xa9 ok");
  EXPECT_EQ(escape("ab/", 5), "ab");
  EXPECT_EQ(escape("ab/", 6), "ab%2f");
  EXPECT_EQ(std::string(IllegalFileNameChars), "\\/:*?\"<>|");
}

TEST(TransformStringTest, WorksInPlaceWithTheUsualSizes) {
  std::string text = "a b/c\xc3\xa9";
  TransformString(text, text.size() * 3, text, UrlEncode);
  EXPECT_EQ(text, "a%20b%2fc\xc3\xa9");
  TransformString(text, text.size(), text, UrlDecode);
  EXPECT_EQ(text, "a b/c\xc3\xa9");
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  std::string encoded, decoded;
  TransformString(encoded, all.size() * 3, all, UrlEncode);
  TransformString(decoded, encoded.size(), encoded, UrlDecode);
  // '+' must be escaped on the way out, or it would come back as a space.
  EXPECT_EQ(decoded, all);
}

}  // namespace
}  // namespace talk_base
