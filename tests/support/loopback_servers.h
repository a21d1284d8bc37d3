// The peer-to-peer servers tests name in place of the maker's and the
// service's: loopback addresses that nothing answers, so that no test looks
// a name up beyond this machine (the resolver guard fails any that does).
#ifndef QUORVANE_TESTS_SUPPORT_LOOPBACK_SERVERS_H_
#define QUORVANE_TESTS_SUPPORT_LOOPBACK_SERVERS_H_

#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "app/jingle_server_names.h"
#include "app/registry_settings.h"
#include "net/base/crypt_string.h"
#include "net/xmpp/xmpp_client_settings.h"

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

// One account per user of the tests' server on loopback at |port|, stored
// with the loopback peer-to-peer servers, as the accounts dialog stores
// them.
inline void StoreLoopbackAccounts(const std::vector<std::string>& users, int port,
                                  const char* password) {
  std::vector<std::unique_ptr<buzz::XmppClientSettings>> accounts;
  for (const std::string& user : users) {
    auto settings = std::make_unique<buzz::XmppClientSettings>();
    settings->set_user(user);
    settings->set_host("localhost");
    settings->set_pass(talk_base::CryptString(talk_base::InsecureCryptStringImpl(password)));
    settings->set_server(talk_base::SocketAddress("127.0.0.1", port, false));
    accounts.push_back(std::move(settings));
  }
  CRegistrySettings registry;
  registry.SaveAccounts(accounts);
  StoreLoopbackJingleServers();
  registry.Flush();
}

}  // namespace testing_support

#endif  // QUORVANE_TESTS_SUPPORT_LOOPBACK_SERVERS_H_
