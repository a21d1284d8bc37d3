// The STUN reader takes datagrams from anyone on the network: whatever the
// bytes, it must neither read past them nor build a message it cannot write
// back the same way.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/base/byte_buffer.h"
#include "net/p2p/stun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  talk_base::ByteBuffer buf(reinterpret_cast<const char*>(data), size);
  cricket::StunMessage msg;
  if (!msg.Read(&buf)) return 0;
  // A message read whole writes back to a message that reads the same.
  talk_base::ByteBuffer out;
  msg.Write(&out);
  const std::string first(out.Data(), out.Length());
  talk_base::ByteBuffer again(first.data(), first.size());
  cricket::StunMessage copy;
  if (!copy.Read(&again) || again.Length() != 0) abort();
  talk_base::ByteBuffer out2;
  copy.Write(&out2);
  if (std::string(out2.Data(), out2.Length()) != first) abort();
  return 0;
}
