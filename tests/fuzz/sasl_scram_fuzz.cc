// A SCRAM exchange reads whatever the server sends back: the server's first
// message (nonce, salt, iteration count) and its final one (the signature or
// an error). Whatever the bytes, the mechanism must neither crash nor let the
// login through without the server's proof.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/base/base64.h"
#include "net/base/crypt_string.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/jid.h"
#include "net/xmpp/sasl_scram_mechanism.h"
#include "net/xmpp/xml_element.h"

namespace {

constexpr char kClientNonce[] = "fyko+d2lbbFgONRv9qkxdawL";

std::unique_ptr<buzz::XmlElement> SaslElement(const buzz::QName& name, std::string_view message,
                                              bool encode) {
  auto element = std::make_unique<buzz::XmlElement>(name, true);
  const std::string text(message);
  if (!text.empty()) element->AddText(encode ? talk_base::Base64::Encode(text) : text);
  return element;
}

// Key derivation is meant to be slow; counts above the smallest a server
// may ask for only cost the fuzzer time.
bool AsksForManyIterations(std::string_view server_first) {
  const size_t at = server_first.find(",i=");
  if (at == std::string_view::npos) return false;
  size_t digits = 0;
  uint64_t count = 0;
  for (size_t i = at + 3;
       i < server_first.size() && server_first[i] >= '0' && server_first[i] <= '9' && digits < 12;
       ++i, ++digits) {
    count = count * 10 + static_cast<uint64_t>(server_first[i] - '0');
  }
  return count > 8192;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // First byte: the hash, whether the server's nonce starts with ours (so
  // that the bytes reach the salt and count), whether the texts are sent
  // as they are (not Base64), and where the final message comes.
  const uint8_t mode = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t split = rest.find('\n');
  std::string server_first(rest.substr(0, split));
  const std::string_view server_final =
      split == std::string_view::npos ? std::string_view() : rest.substr(split + 1);
  if (mode & 2) server_first = std::string("r=") + kClientNonce + server_first;
  if (AsksForManyIterations(server_first)) return 0;
  const bool encode = (mode & 4) == 0;

  const talk_base::CryptString password(talk_base::InsecureCryptStringImpl("pencil"));
  buzz::SaslScramMechanism mechanism(
      mode & 1 ? buzz::SaslScramMechanism::Hash::kSha256 : buzz::SaslScramMechanism::Hash::kSha1,
      buzz::Jid("user@example.com"), password, kClientNonce);
  if (!mechanism.StartSaslAuth()) abort();
  auto answer = mechanism.HandleSaslChallenge(
      SaslElement(buzz::QN_SASL_CHALLENGE, server_first, encode).get());
  if (!answer) return 0;
  bool accepted;
  if (mode & 8) {
    auto empty = mechanism.HandleSaslChallenge(
        SaslElement(buzz::QN_SASL_CHALLENGE, server_final, encode).get());
    if (!empty) return 0;
    accepted = mechanism.HandleSaslSuccess(SaslElement(buzz::QN_SASL_SUCCESS, "", encode).get());
  } else {
    accepted =
        mechanism.HandleSaslSuccess(SaslElement(buzz::QN_SASL_SUCCESS, server_final, encode).get());
  }
  // Without the password nobody can sign for the exchange: a success is
  // accepted only with a final message that starts with the signature.
  if (accepted && server_final.substr(0, 2) != "v=" && server_final.substr(0, 2) != "dj") abort();
  return 0;
}
