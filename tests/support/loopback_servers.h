// The peer-to-peer servers tests name in place of the maker's and the
// service's: loopback addresses that nothing answers, so that no test looks
// a name up beyond this machine (the resolver guard fails any that does).
#ifndef QUORVANE_TESTS_SUPPORT_LOOPBACK_SERVERS_H_
#define QUORVANE_TESTS_SUPPORT_LOOPBACK_SERVERS_H_

#include <QString>

#include "app/jingle_server_names.h"
#include "app/registry_settings.h"

namespace testing_support {

inline constexpr char kNoServerThere[] = "127.0.0.1";

inline JingleServerNames LoopbackJingleServers() {
  JingleServerNames names;
  names.maker_stun_host = kNoServerThere;
  names.maker_relay_host = kNoServerThere;
  names.service_stun_host = kNoServerThere;
  names.service_relay_host = kNoServerThere;
  return names;
}

// The same as the settings a hub reads them from, in the configuration
// folder of the test (which the programs it starts share).
inline void StoreLoopbackJingleServers() {
  CRegistrySettings registry;
  const QString preferences = CRegistrySettings::KeyBelowRoot(QStringLiteral("preferences"));
  for (const char* name :
       {"stunserver", "relayserver", "servicestunserver", "servicerelayserver"}) {
    registry.SetString(preferences, QString::fromLatin1(name), QString::fromLatin1(kNoServerThere));
  }
}

}  // namespace testing_support

#endif  // QUORVANE_TESTS_SUPPORT_LOOPBACK_SERVERS_H_
