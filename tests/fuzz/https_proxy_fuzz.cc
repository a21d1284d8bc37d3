// Feeds arbitrary bytes to the HTTP CONNECT adapter as the proxy's answers:
// status lines, challenges for every scheme, bodies to skip, closes to
// reconnect after, and bytes of the tunnel itself.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "net/base/crypt_string.h"
#include "net/base/socket_adapters.h"
#include "tests/fuzz/scripted_socket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  auto inner = std::make_unique<fuzzing::ScriptedSocket>(data + 1, size - 1, flags);
  fuzzing::ScriptedSocket* wire = inner.get();
  // With a user name the adapter answers challenges; without, it gives up.
  const bool with_user = (flags & 1) != 0;
  talk_base::InsecureCryptStringImpl password("s3cret");
  talk_base::AsyncHttpsProxySocket proxy(
      std::move(inner), "quorvane-fuzz", talk_base::SocketAddress(0x7f000001u, 3128),
      with_user ? "alice" : "", talk_base::CryptString(password));
  fuzzing::TunnelOwner owner(&proxy);
  // Port 80 skips the handshake; every other port is tunnelled.
  const int port = (flags & 2) != 0 ? 80 : 5222;
  proxy.Connect(talk_base::SocketAddress("talk.example.org", port, false));
  fuzzing::DriveWire(wire, &owner);
  return 0;
}
