// Base64 (RFC 4648, standard alphabet, '=' padding, no line breaks) for SASL
// and HTTP authentication.
#ifndef QUORVANE_NET_BASE_BASE64_H_
#define QUORVANE_NET_BASE_BASE64_H_

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace talk_base {

class Base64 {
 public:
  // Both tables are constants, so they are ready for any static initialiser
  // of another file that already encodes or decodes.
  static constexpr std::string_view Alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

  // Index of each byte value in Alphabet; std::string::npos for every byte
  // outside it, '=' included.
  static constexpr std::array<size_t, 256> DecodeTable = [] {
    std::array<size_t, 256> table{};
    for (size_t& entry : table) entry = std::string::npos;
    for (size_t i = 0; i < Alphabet.size(); ++i) {
      table[static_cast<unsigned char>(Alphabet[i])] = i;
    }
    return table;
  }();

  static std::string Encode(const std::string& data);

  // Lenient on purpose: bytes outside the alphabet are not rejected (their
  // all-ones table value sets the bits they feed) and whitespace is not
  // skipped, because the peers we talk to were written against exactly this
  // output. Decoding ends at the first '=' in the third or fourth place of a
  // group; a trailing group of two or three characters gives the whole bytes
  // it holds, and a lone trailing character gives none.
  static std::string Decode(const std::string& data);

  // For data that must be exactly right (a SASL server's salt and
  // signature): whole groups of four, padding only at the end, no bytes
  // outside the alphabet, unused bits zero. False, with |out| cleared, for
  // anything else.
  static bool DecodeStrict(std::string_view data, std::string* out);
};

}  // namespace talk_base

#endif  // QUORVANE_NET_BASE_BASE64_H_
