// Bulk test data made and checked in loops that run over megabytes: random
// file bodies, the transfer tests' stream pattern, the search for a known
// signal in audio. Their code is compiled optimised (see tests/CMakeLists.txt):
// unoptimised under the sanitizers they cost more processor time than the
// transfers and calls they feed.
#ifndef QUORVANE_TESTS_SUPPORT_BULK_DATA_H_
#define QUORVANE_TESTS_SUPPORT_BULK_DATA_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// |size| bytes that look random, the same for the same |seed|.
std::string RandomBytes(size_t size, uint64_t seed);

// Writes RandomBytes(size, size) to |path|, making its folders; false when
// the file could not be written whole.
bool WriteRandomFile(const std::string& path, size_t size);

// The byte at stream offset i: cheap to make and to check, never periodic
// within a transfer.
inline uint8_t StreamByte(uint64_t i) {
  uint64_t x = (i >> 3) * 0x9E3779B97F4A7C15ull;
  x ^= x >> 29;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 32;
  return static_cast<uint8_t>(x >> ((i & 7) * 8));
}

// The stream's bytes from |offset| on, |length| of them, into |out|.
void FillStream(uint64_t offset, char* out, size_t length);

// How many of |length| bytes at |data| differ from the stream's bytes from
// |offset| on.
size_t CountStreamMismatches(uint64_t offset, const char* data, size_t length);

// Where |pattern| (samples from |from| on, |length| of them) starts in |y|,
// looked for at lags from |search_from| up to |search_to|: the lag of the
// largest normalised cross-correlation, or -1.
int FindPattern(const std::vector<int16_t>& y, const std::vector<int16_t>& x, int from, int length,
                int search_from = 0, int search_to = 1 << 30);

}  // namespace testing_support

#endif  // QUORVANE_TESTS_SUPPORT_BULK_DATA_H_
