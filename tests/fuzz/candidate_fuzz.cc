// Candidate elements from a stranger: whatever the transport accepts writes
// back and reads again to the same candidate, and nothing it refuses or
// accepts crashes it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "net/p2p/candidate.h"
#include "net/p2p/p2p_transport.h"
#include "net/p2p/session_manager.h"
#include "tests/fuzz/fuzz_xml.h"
#include "tests/support/jingle_stand_ins.h"

namespace {

// Built on the first call and reused for every later input. Each static takes the address of the
// one before it, and destruction at exit runs in reverse order, so the transport goes before the
// manager and allocator.
cricket::P2PTransport* Transport() {
  static testing_support::NoPortAllocator allocator;
  static cricket::SessionManager manager(&allocator);
  static cricket::P2PTransport transport(&manager);
  return &transport;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<buzz::XmlElement> element = fuzzing::ParseXml(data, size);
  if (!element) return 0;
  cricket::P2PTransport* transport = Transport();
  cricket::Candidate candidate;
  // Refusing the input is a valid outcome; only an accepted candidate has to survive the round
  // trip.
  if (!transport->ParseCandidate(nullptr, element.get(), &candidate)) return 0;
  std::unique_ptr<buzz::XmlElement> written = cricket::P2PTransport::WriteCandidate(candidate);
  cricket::Candidate again;
  if (!transport->ParseCandidate(nullptr, written.get(), &again)) __builtin_trap();
  // The two parsed candidates are compared, not the XML, so a different spelling of the same
  // values does not trap.
  if (again.name() != candidate.name() || again.address() != candidate.address() ||
      again.username() != candidate.username() || again.password() != candidate.password() ||
      again.protocol() != candidate.protocol() || again.generation() != candidate.generation()) {
    __builtin_trap();
  }
  return 0;
}
