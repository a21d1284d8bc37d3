// The process-wide JIDs of the four legacy-network gateways. They start at
// the maker's gateways and follow the user's legacy-account settings, so
// that contacts on a gateway the user chose are recognised as such.
#ifndef QUORVANE_APP_GATEWAY_JIDS_H_
#define QUORVANE_APP_GATEWAY_JIDS_H_

#include <cstdint>
#include <string>

#include "net/xmpp/jid.h"

// Network numbers as the legacy accounts and gateway checks use them.
enum LegacyNetwork : int32_t {
  kNetworkMsn = 0,
  kNetworkAim = 1,
  kNetworkIcq = 2,
  kNetworkYahoo = 3,
  kNetworkCount = 4,  // also "all four networks" where an operation takes one
  kNetworkNone = 5,   // a JID that no gateway serves
};

// The maker's gateway JID text of |network| ("msn@<gateway host>" ...); any
// value outside 0-3 gives MSN's.
std::string DefaultGatewayJidText(int32_t network);

// The current gateway JID of |network|; any value outside 0-3 gives MSN's.
// Safe from any thread.
buzz::Jid GetGatewayJid(int32_t network);
// Replaces the gateway JID of |network| (0-3; other values do nothing).
void SetGatewayJid(int32_t network, const buzz::Jid& jid);
// Puts every gateway JID back to the maker's default.
void ResetGatewayJids();

// The network whose gateway JID has the bare form of |jid|, else
// kNetworkNone. One look under the lock, without copying the JIDs.
int32_t GatewayNetworkOf(const buzz::Jid& jid);
// Changes whenever a gateway JID is set or reset: what was derived from the
// gateway JIDs under an older value is stale. Never 0.
uint32_t GatewayJidsGeneration();
// Whether |jid| is one of the gateways themselves (bare JIDs compared).
bool IsGatewayJid(const buzz::Jid& jid);
// Whether |jid| lies in the domain of one of the gateways: a gateway or one
// of its contacts.
bool IsInGatewayDomain(const buzz::Jid& jid);
// The network whose gateway's domain |jid| lies in, kNetworkNone for any
// other. Gateways that share a domain answer in the order MSN, Yahoo!, AIM,
// ICQ.
int32_t GetGatewayNetwork(const buzz::Jid& jid);

#endif  // QUORVANE_APP_GATEWAY_JIDS_H_
