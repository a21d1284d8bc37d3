// Random identifiers and random text. They end up as credentials (candidate
// user names and passwords, relay and share tokens), so they come from the
// operating system's cryptographic generator.
#ifndef QUORVANE_NET_BASE_RANDOM_H_
#define QUORVANE_NET_BASE_RANDOM_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace talk_base {

// Kept for the account code, which seeds when a stream opens. The system
// generator needs no seed, and mixing in a guessable value such as a JID
// would add nothing, so this does nothing.
void InitRandom(const char* seed = nullptr, size_t length = 0);

uint32_t CreateRandomId();

// |length| characters drawn uniformly from the 64 characters of the Base64
// alphabet (A-Z, a-z, 0-9, '+', '/').
std::string CreateRandomString(size_t length);

// True for A-Z, a-z, 0-9, '+' and '/' ('=' is not one of them).
bool IsBase64Char(char c);
// True when every character passes IsBase64Char; true for "".
bool IsBase64String(const std::string& text);

namespace internal {

// getrandom(2)'s shape, so that tests can hand in short reads and EINTR.
using RandomSource = ssize_t (*)(void* buffer, size_t length, unsigned flags);

// Fills |buffer| completely from |source|, retrying interrupted calls and
// continuing after short reads. False when the source fails otherwise.
bool FillRandom(void* buffer, size_t length, RandomSource source);

}  // namespace internal
}  // namespace talk_base

#endif  // QUORVANE_NET_BASE_RANDOM_H_
