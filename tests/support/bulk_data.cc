#include "tests/support/bulk_data.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace testing_support {

namespace {

// splitmix64: eight bytes a step. |length| is a multiple of eight but at the
// very end.
void FillRandom(uint64_t& state, char* out, size_t length) {
  for (size_t at = 0; at < length; at += sizeof(uint64_t)) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    std::memcpy(out + at, &z, std::min(sizeof(z), length - at));
  }
}

}  // namespace

std::string RandomBytes(size_t size, uint64_t seed) {
  std::string bytes(size, '\0');
  FillRandom(seed, bytes.data(), size);
  return bytes;
}

bool WriteRandomFile(const std::string& path, size_t size) {
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  uint64_t state = size;
  std::vector<char> block(1 << 20);
  for (size_t written = 0; written < size && out;) {
    const size_t n = std::min(size - written, block.size());
    FillRandom(state, block.data(), n);
    out.write(block.data(), static_cast<std::streamsize>(n));
    written += n;
  }
  return static_cast<bool>(out.flush());
}

void FillStream(uint64_t offset, char* out, size_t length) {
  for (size_t k = 0; k < length; ++k) out[k] = static_cast<char>(StreamByte(offset + k));
}

size_t CountStreamMismatches(uint64_t offset, const char* data, size_t length) {
  size_t mismatches = 0;
  for (size_t k = 0; k < length; ++k) {
    mismatches += static_cast<uint8_t>(data[k]) != StreamByte(offset + k);
  }
  return mismatches;
}

int FindPattern(const std::vector<int16_t>& y, const std::vector<int16_t>& x, int from, int length,
                int search_from, int search_to) {
  const int16_t* pattern = x.data() + from;
  double best = 0.3;
  int at = -1;
  double px = 0;
  for (int i = 0; i < length; ++i) px += double(pattern[i]) * pattern[i];
  for (int lag = std::max(search_from, 0); lag + length <= int(y.size()) && lag <= search_to;
       ++lag) {
    const int16_t* window = y.data() + lag;
    double c = 0, py = 0;
    // Every sample: taken every other one, what lies above a quarter of
    // the rate folds back below it, and a chirp rising past 2 kHz matches
    // a falling one as well as itself.
    for (int i = 0; i < length; ++i) {
      c += double(pattern[i]) * window[i];
      py += double(window[i]) * window[i];
    }
    if (py <= 0) continue;
    const double score = c / std::sqrt(px * py);
    if (score > best) {
      best = score;
      at = lag;
    }
  }
  return at;
}

}  // namespace testing_support
