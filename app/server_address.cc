// Where an account's server is, from its domain and the service's names.
#include "app/server_address.h"

#include <string>

#include "net/xmpp/constants.h"

namespace {

bool Contains(const std::string& text, const std::string& part) {
  return !part.empty() && text.find(part) != std::string::npos;
}

}  // namespace

void FixServerAddress(buzz::XmppClientSettings* settings) {
  const buzz::ServiceNames& service = buzz::GetServiceNames();
  const std::string& domain = settings->host();
  const talk_base::SocketAddress& server = settings->server();
  const int port = server.GetPort() == 0 ? 5222 : server.GetPort();
  if (!server.hostname().empty()) {
    if (Contains(domain, service.mail_domain)) {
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
    settings->set_server(talk_base::SocketAddress(service.xmpp_hosts[0], 5222, false));
  }
}

void FixDomain(buzz::XmppClientSettings* settings) {
  if (!settings->host().empty()) return;
  const buzz::ServiceNames& service = buzz::GetServiceNames();
  const std::string& host = settings->server().hostname();
  settings->set_host(Contains(host, service.xmpp_hosts[0]) ? service.mail_domain : host);
}
