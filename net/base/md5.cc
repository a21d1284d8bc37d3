// MD5 as published in RFC 1321: 64-byte blocks, four rounds of sixteen steps,
// little-endian words throughout.
#include "net/base/md5.h"

#include <cstring>

#include "net/base/stringencode.h"

namespace talk_base {
namespace {

// Per-step left-rotation amounts, by round and by step within the round.
constexpr int kShift[4][4] = {
    {7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// floor(2^32 * |sin(i + 1)|), the additive constants of RFC 1321 section 3.4.
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a,
    0xa8304613, 0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be,
    0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340,
    0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8,
    0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c,
    0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92,
    0xffeff47d, 0x85845dd1, 0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1,
    0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// n must lie between 1 and 31, since a shift by 32 is undefined for a 32-bit value; the amounts in
// kShift run from 4 to 23.
uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

uint32_t LoadLittleEndian(const uint8_t* p) {
  // Bytes 01 02 03 04 give 0x04030201 whatever the host's byte order or the alignment of p.
  // Widening to uint32_t first keeps the shift by 24 out of signed arithmetic.
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
         uint32_t{p[3]} << 24;
}

void StoreLittleEndian(uint32_t value, uint8_t* p) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Mixes one block into the chaining state. The caller must supply all 64 bytes; MD5Update collects
// partial blocks until they are full.
void Transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLittleEndian(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int step = 0; step < 64; ++step) {
    int round = step / 16;
    uint32_t f;
    int word;
    switch (round) {
      case 0:
        // Bitwise choice: where a bit of b is set the result takes the bit of c, elsewhere that of
        // d. The next round chooses in the same way with d as the selector.
        f = (b & c) | (~b & d);
        word = step;
        break;
      case 1:
        f = (b & d) | (c & ~d);
        // The odd multipliers make each round visit all 16 words once in a different order: step
        // 16 reads word 1 and step 17 word 6, while the third round starts with words 5 and 8.
        word = (5 * step + 1) % 16;
        break;
      case 2:
        f = b ^ c ^ d;
        word = (3 * step + 5) % 16;
        break;
      default:
        f = c ^ (b | ~d);
        word = (7 * step) % 16;
        break;
    }
    // Taken before the variables change roles, because the old a is overwritten next. Unsigned
    // overflow supplies the required addition modulo 2^32.
    uint32_t sum = a + f + kSine[step] + x[word];
    a = d;
    d = c;
    c = b;
    b = b + RotateLeft(sum, kShift[round][step % 4]);
  }
  // The block's result is added to the earlier state rather than replacing it, which chains each
  // block to those before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void MD5Init(MD5Context* context) {
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
  context->bit_count = 0;
  std::memset(context->buffer, 0, sizeof(context->buffer));
}

void MD5Update(MD5Context* context, const void* data, size_t length) {
  if (length == 0) return;  // |data| may then be null
  const uint8_t* input = static_cast<const uint8_t*>(data);
  // Bytes waiting in the buffer, derived from the bit count before it grows: after 70 bytes it is
  // 560, so 70 % 64 = 6 are waiting.
  size_t used = (context->bit_count >> 3) % 64;
  context->bit_count += static_cast<uint64_t>(length) << 3;
  if (used != 0) {
    size_t room = 64 - used;
    if (length < room) {
      std::memcpy(context->buffer + used, input, length);
      return;
    }
    std::memcpy(context->buffer + used, input, room);
    Transform(context->state, context->buffer);
    input += room;
    length -= room;
  }
  // The buffer holds nothing pending at this point, so whole blocks are hashed straight from the
  // caller's memory without a copy.
  for (; length >= 64; input += 64, length -= 64) {
    Transform(context->state, input);
  }
  if (length != 0) std::memcpy(context->buffer, input, length);
}

void MD5Final(MD5Context* context, uint8_t digest[kMD5DigestLength]) {
  uint8_t length_bytes[8];
  // The length is saved before padding, because the MD5Update calls below also advance bit_count
  // and the digest must cover the message length alone.
  for (int i = 0; i < 8; ++i) {
    length_bytes[i] = static_cast<uint8_t>(context->bit_count >> (8 * i));
  }
  // One 0x80 byte, then zeros up to 56 bytes into a block, then the length.
  static constexpr uint8_t kPadding[64] = {0x80};
  size_t used = (context->bit_count >> 3) % 64;
  // With 3 bytes used the padding is 53, and the 8 length bytes complete that block. With 60 used
  // there is no room for the length, so 60 bytes of padding run into a second block. The result
  // stays within 1 to 64, the size of kPadding.
  size_t pad = used < 56 ? 56 - used : 120 - used;
  MD5Update(context, kPadding, pad);
  MD5Update(context, length_bytes, sizeof(length_bytes));
  for (int i = 0; i < 4; ++i) StoreLittleEndian(context->state[i], digest + 4 * i);
  // An all-zero context is not a starting state: MD5Init must run before it is used again.
  std::memset(context, 0, sizeof(*context));
}

std::string MD5HexDigest(const std::string& data) {
  MD5Context context;
  MD5Init(&context);
  MD5Update(&context, data.data(), data.size());
  uint8_t digest[kMD5DigestLength];
  MD5Final(&context, digest);
  std::string hex;
  hex.reserve(2 * kMD5DigestLength);
  for (uint8_t byte : digest) {
    hex += HexEncodeDigit(byte >> 4);
    hex += HexEncodeDigit(byte & 0x0F);
  }
  return hex;
}

}  // namespace talk_base
