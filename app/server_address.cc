// Where an account's server is, from its domain and the service's names.
#include "app/server_address.h"

#include <QByteArray>
#include <QtGlobal>

#include <string>

#include "net/xmpp/constants.h"
#include "net/xmpp/jid.h"

namespace {

// An empty |part| counts as no match, though find() would report one at position 0, so an empty
// service name claims no domain.
bool Contains(const std::string& text, const std::string& part) {
  return !part.empty() && text.find(part) != std::string::npos;
}

}  // namespace

void FixServerAddress(buzz::XmppClientSettings* settings) {
  const buzz::ServiceNames& service = buzz::GetServiceNames();
  const std::string& domain = settings->host();
  const talk_base::SocketAddress& server = settings->server();
  // Port 0 stands for unset and becomes 5222, the standard XMPP client port.
  const int port = server.GetPort() == 0 ? 5222 : server.GetPort();
  if (!server.hostname().empty()) {
    if (Contains(domain, service.mail_domain)) {
      // Only the host is replaced; a port the user gave, say 5223, is kept.
      settings->set_server(talk_base::SocketAddress(service.xmpp_hosts[0], port, false));
    }
    return;
  }
  const bool service_domain = Contains(domain, service.mail_domain) ||
                              Contains(domain, service.company_domain) ||
                              Contains(domain, service.alt_mail_domain);
  if (!service_domain && !domain.empty()) {
    settings->set_server(talk_base::SocketAddress(domain, port, false));
  } else {
    // An empty domain ends here too, and |port| is not used: it is 5222 whatever was set.
    settings->set_server(talk_base::SocketAddress(service.xmpp_hosts[0], 5222, false));
  }
}

std::string CompleteBuddyJid(const std::string& typed, const std::string& domain) {
  const std::string address = typed.find('@') == std::string::npos ? typed + "@" + domain : typed;
  const buzz::Jid jid(address);
  // A resource is dropped: the roster holds buddies, not their devices.
  if (!jid.IsValid() || jid.node().empty()) return std::string();
  return jid.ToBare().ToString();
}

void FixDomain(buzz::XmppClientSettings* settings) {
  if (!settings->host().empty()) return;
  const buzz::ServiceNames& service = buzz::GetServiceNames();
  const std::string& host = settings->server().hostname();
  // A server other than the service's own doubles as the domain; with no server named, the domain
  // stays empty.
  settings->set_host(Contains(host, service.xmpp_hosts[0]) ? service.mail_domain : host);
}

std::string LocalServerDomain() {
  // This variable is only a switch: unset and empty both mean off, and its value is not returned.
  if (qgetenv("QUORVANE_DEFAULT_SERVER").isEmpty()) return std::string();
  return qgetenv("QUORVANE_DEFAULT_DOMAIN").toStdString();
}
