// One account's connection settings: filled from the registry by the
// application core and handed to the XMPP pump.
#ifndef QUORVANE_NET_XMPP_XMPP_CLIENT_SETTINGS_H_
#define QUORVANE_NET_XMPP_XMPP_CLIENT_SETTINGS_H_

#include <cstdint>
#include <string>

#include "net/base/crypt_string.h"
#include "net/base/proxy_info.h"
#include "net/base/socket_address.h"
#include "net/xmpp/constants.h"

namespace buzz {

// A plain copyable record; each copy owns its own password holders.
class XmppClientSettings {
 public:
  // Transport protocol of the connection.
  enum Protocol : int32_t { PROTO_TCP = 1 };

  // The host starts as the mail domain from GetServiceNames(), so a record on which set_host is
  // never called still names one. The other fields start from the initialisers at their
  // declarations.
  XmppClientSettings() : host_(GetServiceNames().mail_domain) {}

  const std::string& user() const { return user_; }
  const std::string& host() const { return host_; }
  // Returns a reference into this record: it lives as long as the record does and shows a later
  // set_pass.
  const talk_base::CryptString& pass() const { return pass_; }
  const std::string& auth_cookie() const { return auth_cookie_; }
  const std::string& resource() const { return resource_; }
  bool use_tls() const { return use_tls_; }
  const talk_base::SocketAddress& server() const { return server_; }
  int32_t protocol() const { return protocol_; }
  talk_base::ProxyType proxy() const { return proxy_; }
  const std::string& proxy_host() const { return proxy_host_; }
  int32_t proxy_port() const { return proxy_port_; }
  bool use_proxy_auth() const { return use_proxy_auth_; }
  const std::string& proxy_user() const { return proxy_user_; }
  const talk_base::CryptString& proxy_pass() const { return proxy_pass_; }
  bool allow_plain() const { return allow_plain_; }
  bool ignore_bad_cert() const { return ignore_bad_cert_; }

  // The setters only store. None of them checks its value or adjusts another field, so they may be
  // called in any order and the caller answers for a consistent set.
  void set_user(const std::string& user) { user_ = user; }
  void set_host(const std::string& host) { host_ = host; }
  void set_pass(const talk_base::CryptString& pass) { pass_ = pass; }
  void set_auth_cookie(const std::string& cookie) { auth_cookie_ = cookie; }
  void set_resource(const std::string& resource) { resource_ = resource; }
  void set_use_tls(bool use_tls) { use_tls_ = use_tls; }
  void set_server(const talk_base::SocketAddress& server) { server_ = server; }
  // Takes a plain int32_t, so a number outside Protocol is stored and returned unchanged.
  void set_protocol(int32_t protocol) { protocol_ = protocol; }
  void set_proxy(talk_base::ProxyType proxy) { proxy_ = proxy; }
  void set_proxy_host(const std::string& host) { proxy_host_ = host; }
  // The range is not checked here: a caller with a port from outside must make sure that it lies
  // within 0 to 65535.
  void set_proxy_port(int32_t port) { proxy_port_ = port; }
  void set_use_proxy_auth(bool use) { use_proxy_auth_ = use; }
  void set_proxy_user(const std::string& user) { proxy_user_ = user; }
  void set_proxy_pass(const talk_base::CryptString& pass) { proxy_pass_ = pass; }
  void set_allow_plain(bool allow) { allow_plain_ = allow; }
  void set_ignore_bad_cert(bool ignore) { ignore_bad_cert_ = ignore; }

 private:
  std::string user_;
  std::string host_;
  talk_base::CryptString pass_;
  std::string auth_cookie_;
  std::string resource_ = "velmora";
  // TLS is asked for unless set_use_tls(false) is called, while the two settings that loosen the
  // login, allow_plain_ and ignore_bad_cert_, start off and need an explicit call.
  bool use_tls_ = true;
  talk_base::SocketAddress server_;
  int32_t protocol_ = PROTO_TCP;
  // This field says whether there is a proxy; a port of 80 with the type None does not mean that
  // one is set.
  talk_base::ProxyType proxy_ = talk_base::ProxyType::None;
  std::string proxy_host_;
  int32_t proxy_port_ = 80;
  bool use_proxy_auth_ = false;
  std::string proxy_user_;
  talk_base::CryptString proxy_pass_;
  bool allow_plain_ = false;
  bool ignore_bad_cert_ = false;
};

}  // namespace buzz

#endif  // QUORVANE_NET_XMPP_XMPP_CLIENT_SETTINGS_H_
