// The gateway JIDs behind a lock: the UI thread replaces them when the user
// saves the legacy accounts while account threads may be classifying JIDs.
#include "app/gateway_jids.h"

#include <array>
#include <atomic>
#include <mutex>

#include "app/maker_defaults.h"

namespace {

// Indexed by LegacyNetwork, so the order must follow the enum: 0 is msn, 3 is yahoo.
const char* const kGatewayNodes[kNetworkCount] = {"msn", "aim", "icq", "yahoo"};

// Keeps table indexes in range: kNetworkNone (5) becomes 0, while 2 stays 2.
int32_t ValidNetworkOrMsn(int32_t network) {
  return network >= 0 && network < kNetworkCount ? network : kNetworkMsn;
}

// The mutex guards the JIDs; the generation is atomic so that it can be read without the lock.
struct GatewayTable {
  std::mutex mutex;
  std::array<buzz::Jid, kNetworkCount> jids;
  std::atomic<uint32_t> generation{1};

  GatewayTable() { Reset(); }
  // Takes no lock itself: ResetGatewayJids already holds it, and locking this mutex twice on one
  // thread is not allowed.
  void Reset() {
    for (int32_t n = 0; n < kNetworkCount; ++n) jids[n] = buzz::Jid(DefaultGatewayJidText(n));
  }
};

// Built on first use, so that no start-up order matters.
GatewayTable& Table() {
  // The language makes this initialisation run once, even when several threads arrive together.
  static GatewayTable table;
  return table;
}

}  // namespace

std::string DefaultGatewayJidText(int32_t network) {
  return std::string(kGatewayNodes[ValidNetworkOrMsn(network)]) + "@" + kDefaultGatewayHost;
}

buzz::Jid GetGatewayJid(int32_t network) {
  GatewayTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  // The copy is made before the lock is released, so a concurrent SetGatewayJid cannot change it
  // halfway.
  return table.jids[ValidNetworkOrMsn(network)];
}

void SetGatewayJid(int32_t network, const buzz::Jid& jid) {
  if (network < 0 || network >= kNetworkCount) return;
  GatewayTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  table.jids[network] = jid;
  // Raised even when the new JID equals the old one. Callers that cache should read the generation
  // before the JIDs: a change in between then only causes one needless refresh.
  table.generation.fetch_add(1);
}

void ResetGatewayJids() {
  GatewayTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  // One lock spans the whole reset, so readers never see a mix of old and default JIDs.
  table.Reset();
  table.generation.fetch_add(1);
}

int32_t GatewayNetworkOf(const buzz::Jid& jid) {
  GatewayTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  for (int32_t n = 0; n < kNetworkCount; ++n) {
    if (jid.BareEquals(table.jids[n])) return n;
  }
  return kNetworkNone;
}

uint32_t GatewayJidsGeneration() {
  uint32_t generation = Table().generation.load();
  // A wrapped counter skips 0, which callers keep for "never derived".
  return generation != 0 ? generation : 1;
}

bool IsGatewayJid(const buzz::Jid& jid) {
  GatewayTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  for (const buzz::Jid& gateway : table.jids) {
    if (jid.BareEquals(gateway)) return true;
  }
  return false;
}

// Invalid JIDs are left out on both sides, so they cannot match through their domains.
bool IsInGatewayDomain(const buzz::Jid& jid) {
  if (!jid.IsValid()) return false;
  GatewayTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  for (const buzz::Jid& gateway : table.jids) {
    if (gateway.IsValid() && gateway.domain() == jid.domain()) return true;
  }
  return false;
}

int32_t GetGatewayNetwork(const buzz::Jid& jid) {
  GatewayTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  // The default JIDs share one host, so with those in place even the ICQ gateway's JID yields
  // kNetworkMsn. GatewayNetworkOf compares the node too and tells them apart.
  for (int32_t network : {kNetworkMsn, kNetworkYahoo, kNetworkAim, kNetworkIcq}) {
    if (jid.domain() == table.jids[network].domain()) return network;
  }
  return kNetworkNone;
}
