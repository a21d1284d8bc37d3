// Session stanzas from a stranger: a session manager with a registered client
// takes a run of stanzas (separated by NUL bytes) as if they came from the
// server, answering each as it does on an account, then ends every session
// it made. Nothing may crash, leak or loop.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "net/base/thread.h"
#include "net/p2p/session.h"
#include "net/p2p/session_manager.h"
#include "tests/fuzz/fuzz_xml.h"
#include "tests/support/jingle_stand_ins.h"

namespace {

class Outbox : public sigslot::has_slots {
 public:
  void OnMessage(const buzz::XmlElement*, const cricket::OutgoingStanza&) { ++sent; }
  int sent = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static testing_support::NoPortAllocator allocator;
  talk_base::Thread* thread = talk_base::Thread::Current();
  Outbox outbox;
  auto manager = std::make_unique<cricket::SessionManager>(&allocator);
  manager->SignalOutgoingMessage.connect(&outbox, &Outbox::OnMessage);
  manager->SignalRequestSignaling.connect(manager.get(),
                                          &cricket::SessionManager::OnSignalingReady);
  auto client = std::make_unique<testing_support::TestSessionClient>(manager.get());
  const std::string input(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  for (int stanzas = 0; stanzas < 16 && start <= input.size(); ++stanzas) {
    size_t end = input.find('\0', start);
    if (end == std::string::npos) end = input.size();
    std::unique_ptr<buzz::XmlElement> stanza = fuzzing::ParseXml(input.substr(start, end - start));
    if (stanza && manager->IsSessionMessage(stanza.get())) manager->OnIncomingMessage(stanza.get());
    // The follow-ups the sessions posted to themselves run before the next.
    if (thread) thread->ProcessMessages(0);
    start = end + 1;
  }
  while (!client->sessions.empty()) manager->DestroySession(client->sessions.front());
  if (thread) thread->ProcessMessages(0);
  client.reset();
  manager.reset();
  return 0;
}
