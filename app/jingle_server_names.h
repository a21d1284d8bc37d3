// The host names behind the peer-to-peer servers an account uses: the maker's
// STUN and relay servers, and the service whose accounts learn their relays
// over HTTP. Built-in defaults that the registry may replace.
#ifndef QUORVANE_APP_JINGLE_SERVER_NAMES_H_
#define QUORVANE_APP_JINGLE_SERVER_NAMES_H_

#include <string>

#include "app/maker_defaults.h"
#include "net/p2p/http_port_allocator.h"
#include "net/xmpp/constants.h"

struct JingleServerNames {
  // Accounts whose server host contains this name get the HTTP-configured
  // allocator.
  std::string service_xmpp_host = buzz::GetServiceNames().xmpp_hosts[0];
  std::string service_stun_host = cricket::kDefaultServiceStunHost;
  std::string service_relay_host = cricket::kDefaultServiceRelayHost;
  // Every other account uses these, at the ports below.
  std::string maker_stun_host = kDefaultStunHost;
  std::string maker_relay_host = kDefaultRelayHost;

  static constexpr int kMakerStunPort = 19302;
  static constexpr int kMakerRelayPort = 19295;
};

#endif  // QUORVANE_APP_JINGLE_SERVER_NAMES_H_
