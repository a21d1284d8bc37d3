// The MD5 message digest (RFC 1321), for HTTP Digest authentication and the
// file-sharing code. Not for anything that needs collision resistance.
#ifndef QUORVANE_NET_BASE_MD5_H_
#define QUORVANE_NET_BASE_MD5_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace talk_base {

struct MD5Context {
  uint32_t state[4];        // chaining values A, B, C, D
  uint64_t bit_count;       // message length so far, in bits, modulo 2^64
  uint8_t buffer[64];       // the block being filled
};

constexpr size_t kMD5DigestLength = 16;

void MD5Init(MD5Context* context);
// May be called with pieces of any size, including 0.
void MD5Update(MD5Context* context, const void* data, size_t length);
// Pads, writes the 16-byte digest and leaves the context cleared.
void MD5Final(MD5Context* context, uint8_t digest[kMD5DigestLength]);

// The digest of |data| as 32 lower-case hexadecimal digits.
std::string MD5HexDigest(const std::string& data);

}  // namespace talk_base

#endif  // QUORVANE_NET_BASE_MD5_H_
