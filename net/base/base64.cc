// Base64 encoding and the lenient decoder the authentication code relies on.
#include "net/base/base64.h"

namespace talk_base {
namespace {

// Turns bytes into Base64 text and back, mapping each three bytes to four six-bit digits. Encode
// pads the last group; Decode takes what it can and stops at padding or the end of the text, while
// DecodeStrict refuses anything but whole groups in their one valid form. Both decoders look
// characters up in DecodeTable, where std::string::npos marks one that is no digit.
constexpr char kPad = '=';

size_t ValueAt(const std::string& data, size_t pos) {
  return Base64::DecodeTable[static_cast<unsigned char>(data[pos])];
}

char LowByte(size_t value) { return static_cast<char>(value & 0xFF); }

// The mask drops the higher bits that Encode's left shifts leave in the index.
char Digit(unsigned index) { return Base64::Alphabet[index & 0x3F]; }

}  // namespace

std::string Base64::Encode(const std::string& data) {
  std::string result;
  result.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    unsigned b0 = static_cast<unsigned char>(data[i]);
    unsigned b1 = static_cast<unsigned char>(data[i + 1]);
    unsigned b2 = static_cast<unsigned char>(data[i + 2]);
    result += Digit(b0 >> 2);
    result += Digit((b0 << 4) | (b1 >> 4));
    result += Digit((b1 << 2) | (b2 >> 6));
    result += Digit(b2);
  }
  size_t rest = data.size() - i;
  if (rest == 0) return result;
  unsigned b0 = static_cast<unsigned char>(data[i]);
  unsigned b1 = rest == 2 ? static_cast<unsigned char>(data[i + 1]) : 0;
  // One leftover byte 0x4D gives digits 19 and 16 and then two pads; with two leftover bytes the
  // third place holds a digit too.
  result += Digit(b0 >> 2);
  result += Digit((b0 << 4) | (b1 >> 4));
  result += rest == 2 ? Digit(b1 << 2) : kPad;
  result += kPad;
  return result;
}

std::string Base64::Decode(const std::string& data) {
  std::string result;
  result.reserve(data.size() / 4 * 3 + 2);
  // A lone last character carries six bits, not a byte: i + 1 must exist.
  for (size_t i = 0; i + 1 < data.size(); i += 4) {
    size_t a = ValueAt(data, i);
    size_t b = ValueAt(data, i + 1);
    result += LowByte((a << 2) | ((b & 0x30) >> 4));
    if (i + 2 >= data.size() || data[i + 2] == kPad) break;
    size_t c = ValueAt(data, i + 2);
    result += LowByte((b << 4) | ((c & 0x3C) >> 2));
    if (i + 3 >= data.size() || data[i + 3] == kPad) break;
    result += LowByte(ValueAt(data, i + 3) | (c << 6));
  }
  return result;
}

bool Base64::DecodeStrict(std::string_view data, std::string* out) {
  // Cleared before data is read, so data must not be a view of *out. Empty input passes and leaves
  // it empty.
  out->clear();
  if (data.size() % 4 != 0) return false;
  out->reserve(data.size() / 4 * 3);
  for (size_t i = 0; i < data.size(); i += 4) {
    const bool last = i + 4 == data.size();
    size_t pad = 0;
    if (last && data[i + 3] == kPad) pad = data[i + 2] == kPad ? 2 : 1;
    size_t values[4] = {0, 0, 0, 0};
    // With two pads only values[0] and values[1] are looked up: 19 and 16 give the byte 0x4D,
    // while 19 and 17 are refused because 17 & 0x0F is 1.
    for (size_t k = 0; k < 4 - pad; ++k) {
      values[k] = DecodeTable[static_cast<unsigned char>(data[i + k])];
      if (values[k] == std::string::npos) {
        out->clear();
        return false;
      }
    }
    // Bits a padded group does not use must be zero, so that each byte
    // string has one encoding.
    if ((pad == 1 && (values[2] & 0x03) != 0) || (pad == 2 && (values[1] & 0x0F) != 0)) {
      out->clear();
      return false;
    }
    *out += LowByte((values[0] << 2) | (values[1] >> 4));
    if (pad < 2) *out += LowByte((values[1] << 4) | (values[2] >> 2));
    if (pad < 1) *out += LowByte((values[2] << 6) | values[3]);
  }
  return true;
}

}  // namespace talk_base
