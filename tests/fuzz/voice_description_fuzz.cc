// The voice description reader and writer on arbitrary documents: whatever
// a peer sends reads into some codec list, which writes back and reads
// again to the same list.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "net/p2p/session_manager.h"
#include "tests/fuzz/fuzz_xml.h"
#include "tests/support/jingle_stand_ins.h"
#include "voice/phone_session_client.h"

namespace {

cricket::PhoneSessionClient* Client() {
  static testing_support::NoPortAllocator allocator;
  static cricket::SessionManager manager(&allocator);
  static cricket::PhoneSessionClient client(buzz::Jid("alice@localhost/fuzz"), &manager);
  return &client;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<buzz::XmlElement> element = fuzzing::ParseXml(data, size);
  if (!element) return 0;
  cricket::PhoneSessionClient* client = Client();
  std::unique_ptr<cricket::SessionDescription> read(client->CreateSessionDescription(element.get()));
  if (!read) __builtin_trap();
  const auto& codecs = static_cast<cricket::PhoneSessionDescription*>(read.get())->codecs();
  std::unique_ptr<cricket::PhoneSessionDescription> answer(
      client->CreateAcceptSessionDescription(read.get()));
  std::unique_ptr<buzz::XmlElement> written(client->WriteSessionDescription(read.get()));
  std::unique_ptr<cricket::SessionDescription> again(client->CreateSessionDescription(written.get()));
  const auto& reread = static_cast<cricket::PhoneSessionDescription*>(again.get())->codecs();
  // Fields the writer leaves out come back as their defaults; ids, names
  // and the number of codecs survive.
  if (!codecs.empty() && reread.size() != codecs.size()) __builtin_trap();
  for (size_t i = 0; i < codecs.size() && i < reread.size(); ++i) {
    if (reread[i].id != codecs[i].id || reread[i].name != codecs[i].name) __builtin_trap();
  }
  return 0;
}
