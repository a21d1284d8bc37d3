// Parses the input as a JID. A valid JID's text form parses back to an equal
// JID, its parts rebuild it, and its bare form compares as it should.
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/xmpp/jid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const std::string text(reinterpret_cast<const char*>(bytes), size);
  buzz::Jid jid(text);
  if (jid.Compare(jid) != 0 || !(jid == jid)) __builtin_trap();
  if (!jid.IsValid()) {
    if (!jid.ToString().empty() || jid.Compare(buzz::Jid()) != 0) __builtin_trap();
    return 0;
  }
  buzz::Jid reparsed(jid.ToString());
  if (!(reparsed == jid) || reparsed.ToString() != jid.ToString()) __builtin_trap();
  buzz::Jid rebuilt(jid.node(), jid.domain(), jid.resource());
  if (!(rebuilt == jid)) __builtin_trap();
  buzz::Jid bare = jid.ToBare();
  if (!bare.BareEquals(jid) || !bare.resource().empty() || bare.IsFull()) __builtin_trap();
  if (jid.IsFull() && (bare == jid || bare.Compare(jid) >= 0)) __builtin_trap();
  if (jid.Compare(buzz::Jid()) <= 0) __builtin_trap();
  return 0;
}
