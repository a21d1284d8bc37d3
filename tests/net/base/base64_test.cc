// Base64 encoding, the lenient decoder and the strict one.
#include "net/base/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace talk_base {
namespace {

TEST(Base64Test, EncodesAndDecodesTheStandardVectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
      {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(Base64::Encode(plain), encoded);
    EXPECT_EQ(Base64::Decode(encoded), plain);
  }
}

TEST(Base64Test, RoundTripsEveryByteValue) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (size_t cut : {256u, 255u, 254u}) {
    std::string data = all.substr(0, cut);
    EXPECT_EQ(Base64::Decode(Base64::Encode(data)), data) << cut;
  }
  EXPECT_EQ(Base64::Encode("\xff\xfe"), "//4=");
}

TEST(Base64Test, TablesMatchTheAlphabet) {
  ASSERT_EQ(Base64::Alphabet.size(), 64u);
  for (size_t i = 0; i < Base64::Alphabet.size(); ++i) {
    EXPECT_EQ(Base64::DecodeTable[static_cast<unsigned char>(Base64::Alphabet[i])], i);
  }
  EXPECT_EQ(Base64::DecodeTable['='], std::string::npos);
  EXPECT_EQ(Base64::DecodeTable[0], std::string::npos);
  EXPECT_EQ(Base64::DecodeTable[0xFF], std::string::npos);
}

// The decoder's exact output on unusual input is relied on, so it is pinned.
TEST(Base64Test, DecodesUnusualInputAsFarAsItGoes) {
  const std::pair<std::string, std::string> cases[] = {
      // Padding ends decoding; a group after it is ignored.
      {"Zg==Zm9v", "f"},
      {"Zm8=Zm9v", "fo"},
      {"Zm9vZg==Zm9v", "foof"},
      // Missing padding: whole bytes of the last group still come out.
      {"Zm9vYg", "foob"},
      {"Zm9vYmE", "fooba"},
      // A lone last character holds no whole byte.
      {"Zm9vY", "foo"},
      {"Z", ""},
      // Characters outside the alphabet count as all ones.
      {"Z!==", "g"},
      {"!!!!", "\xff\xff\xff"},
      // Whitespace is not skipped: it is decoded like any other stranger.
      {"Zm9v\nYmFy", "foo\xfd\x89\x85"},
  };
  for (const auto& [encoded, plain] : cases) {
    EXPECT_EQ(Base64::Decode(encoded), plain) << encoded;
  }
}

TEST(Base64Test, StrictDecodingTakesOnlyTheOneEncoding) {
  const struct {
    const char* text;
    bool ok;
    const char* plain;
  } cases[] = {
      {"", true, ""},
      {"Zg==", true, "f"},
      {"Zm8=", true, "fo"},
      {"Zm9vYmFy", true, "foobar"},
      {"Zg", false, ""},
      {"Zg=", false, ""},
      {"Zm9vY", false, ""},
      {"Zg==Zm9v", false, ""},
      {"Zm=v", false, ""},
      {"Z===", false, ""},
      {"Zm9\n", false, ""},
      {"Zm9 ", false, ""},
      {"Zm9!", false, ""},
      // Bits after the last byte must be zero.
      {"Zh==", false, ""},
      {"Zm9=", false, ""},
  };
  for (const auto& c : cases) {
    std::string out = "left over";
    EXPECT_EQ(Base64::DecodeStrict(c.text, &out), c.ok) << c.text;
    EXPECT_EQ(out, c.plain) << c.text;
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  std::string out;
  ASSERT_TRUE(Base64::DecodeStrict(Base64::Encode(all), &out));
  EXPECT_EQ(out, all);
}

}  // namespace
}  // namespace talk_base
