// MD5 digests against the published vectors and across block boundaries.
#include "net/base/md5.h"

#include <gtest/gtest.h>

#include <string>

namespace talk_base {
namespace {

// Checks the one-shot digest against known values, then uses it as the reference for the init,
// update and final calls. The inputs are strings that can be built at run time, which allows one
// of a million bytes, and Pattern makes the data for the tests that depend on length.
struct DigestCase {
  std::string input;
  const char* hex;
};

TEST(MD5Test, MatchesPublishedVectors) {
  const DigestCase cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890123456789012345678901234567890"
       "1234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
  };
  for (const DigestCase& c : cases) {
    // Reports the length and not the input, which would flood the output for the longest case.
    EXPECT_EQ(MD5HexDigest(c.input), c.hex) << "input length " << c.input.size();
  }
}

std::string Pattern(size_t length) {
  std::string data;
  // Steps by 7 modulo 256: index 36 gives 252 and index 37 wraps to 3.
  for (size_t i = 0; i < length; ++i) data += static_cast<char>((i * 7) & 0xFF);
  return data;
}

// Lengths around 56 and 64 bytes decide whether the padding needs a block of
// its own; the bytes cover high values too.
TEST(MD5Test, PadsCorrectlyAroundBlockBoundaries) {
  // Padding adds at least one byte and an 8-byte length: 55 + 9 fills one block of 64, while 56
  // spills into a second; likewise 119 fills two and 120 needs a third.
  const std::pair<size_t, const char*> cases[] = {
      {55, "8d24280288a696559fd8d5aa1b6d8c6e"},
      {56, "ef2c72b7254c92459e498eddd4ace573"},
      {63, "c4c8c6d513f4e1604eb18508a1769364"},
      {64, "a2fcb39a253b9b785b1f97518fa37683"},
      {65, "e49fe82d0bb12967a196c85de313e446"},
      {119, "1640deea49ebb258ec6ede18d4b2d2d7"},
      {120, "05f879f7b542a7ebf0605adff67d4423"},
  };
  for (const auto& [length, hex] : cases) {
    EXPECT_EQ(MD5HexDigest(Pattern(length)), hex) << "length " << length;
  }
}

TEST(MD5Test, PiecewiseUpdatesGiveTheOneShotDigest) {
  const std::string data = Pattern(1000);
  const std::string expected = MD5HexDigest(data);
  for (size_t piece : {1u, 3u, 63u, 64u, 65u, 200u}) {
    MD5Context context;
    MD5Init(&context);
    // An empty update with a null pointer must leave the digest unchanged.
    MD5Update(&context, nullptr, 0);
    for (size_t pos = 0; pos < data.size(); pos += piece) {
      // The last piece is cut to what remains: pieces of 63 cover 945 bytes in 15 rounds and leave
      // 55.
      MD5Update(&context, data.data() + pos, std::min(piece, data.size() - pos));
    }
    uint8_t digest[kMD5DigestLength];
    MD5Final(&context, digest);
    std::string hex;
    for (uint8_t byte : digest) {
      static const char kDigits[] = "0123456789abcdef";
      // The high half of the byte comes first, so 0xd4 becomes "d4".
      hex += kDigits[byte >> 4];
      hex += kDigits[byte & 0x0F];
    }
    EXPECT_EQ(hex, expected) << "piece size " << piece;
  }
}

}  // namespace
}  // namespace talk_base
