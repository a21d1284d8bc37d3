// Decodes arbitrary text as Base64 and checks what must hold for any input:
// the output is never longer than three bytes per four characters, and
// decoding what was encoded gives the bytes back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/base/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string decoded = talk_base::Base64::Decode(text);
  if (decoded.size() > (size + 3) / 4 * 3) std::abort();

  const std::string encoded = talk_base::Base64::Encode(text);
  if (encoded.size() != (size + 2) / 3 * 4) std::abort();
  if (talk_base::Base64::Decode(encoded) != text) std::abort();
  return 0;
}
