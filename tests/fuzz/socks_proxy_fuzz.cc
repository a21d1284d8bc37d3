// Feeds arbitrary bytes to the SOCKS5 adapter as the proxy's answers: the
// method choice, the user/password verdict, the connect reply with each
// address type, and bytes of the tunnel itself.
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
  const bool with_user = (flags & 1) != 0;
  talk_base::InsecureCryptStringImpl password("s3cret");
  talk_base::AsyncSocksProxySocket proxy(std::move(inner),
                                         talk_base::SocketAddress(0x7f000001u, 1080),
                                         with_user ? "alice" : "",
                                         talk_base::CryptString(password));
  fuzzing::TunnelOwner owner(&proxy);
  // By name or by IPv4 address: the two connect requests.
  if ((flags & 2) != 0) {
    proxy.Connect(talk_base::SocketAddress(0x0a000001u, 5222));
  } else {
    proxy.Connect(talk_base::SocketAddress("talk.example.org", 5222, false));
  }
  fuzzing::DriveWire(wire, &owner);
  return 0;
}
