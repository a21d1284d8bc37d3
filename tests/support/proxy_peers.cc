// squid, microsocks and socat started for one test suite.
#include "tests/support/proxy_peers.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/loopback_port.h"

namespace testing_support {
namespace {

// squid refuses to keep root's rights: as root it runs as this user, who
// must then read the configuration and write the logs.
constexpr char kSquidUser[] = "proxy";

// The folder itself is changed separately because the iterator visits only what lies below it.
void GiveTreeTo(const std::string& folder, uid_t uid, gid_t gid) {
  std::error_code ignored;
  chown(folder.c_str(), uid, gid);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ignored)) {
    chown(entry.path().c_str(), uid, gid);
  }
}

}  // namespace

// One squid serves four ports that differ in the authentication they offer: each http_port gets a
// name, and the myportname rules in the configuration tie that name to a scheme. Any early return
// leaves ready_ false.
SquidProxy::SquidProxy() {
  if (!folder_.ok()) return;
  const std::string root = folder_.path();
  std::string hash;
  if (RunPeer({"openssl", "passwd", "-apr1", kProxyPassword}, &hash) != 0) return;
  // The hash still carries the newline that openssl printed, which ends this line; the digest file
  // has to add its own.
  std::ofstream(root + "basic_passwd") << kProxyUser << ":" << hash;
  std::ofstream(root + "digest_passwd") << kProxyUser << ":" << kProxyPassword << "\n";

  // These names must match the myportname rules below. basic_ka appears in two of them: it offers
  // Basic like the first port and also adds the Proxy-Connection header to replies.
  static const char* const kNames[kPortCount] = {"basic", "basic_ka", "digest", "ntlm"};
  std::ofstream conf(root + "squid.conf");
  for (int i = 0; i < kPortCount; ++i) {
    ports_[i] = PickFreePort();
    conf << "http_port 127.0.0.1:" << ports_[i] << " name=" << kNames[i] << "\n";
  }
  const bool root_user = geteuid() == 0;
  if (root_user) conf << "cache_effective_user " << kSquidUser << "\n";
  conf << "pid_filename " << root << "squid.pid\n"
       << "cache deny all\n"
       << "cache_mem 8 MB\n"
       << "pinger_enable off\n"
       // Squid looks its own host name up unless given one, and resolves
       // with a client of its own: both stay on this machine.
       << "visible_hostname localhost\n"
       << "dns_nameservers 127.0.0.1\n"
       << "netdb_filename none\n"
       << "cache_log " << root << "cache.log\n"
       << "logformat t %>p %rm %ru %>Hs %un\n"
       << "access_log stdio:" << root << "access.log t\n"
       << "coredump_dir " << root << "\n"
       << "shutdown_lifetime 0 seconds\n"
       << "auth_param ntlm program /usr/lib/squid/ntlm_fake_auth\n"
       << "auth_param ntlm children 1\n"
       << "auth_param digest program /usr/lib/squid/digest_file_auth " << root << "digest_passwd\n"
       << "auth_param digest realm test\n"
       << "auth_param digest children 1\n"
       << "auth_param basic program /usr/lib/squid/basic_ncsa_auth " << root << "basic_passwd\n"
       << "auth_param basic realm test\n"
       << "auth_param basic children 1\n"
       << "acl on_basic myportname basic basic_ka\n"
       << "acl on_digest myportname digest\n"
       << "acl on_ntlm myportname ntlm\n"
       << "acl on_keepalive myportname basic_ka\n"
       << "auth_schemes basic on_basic\n"
       << "auth_schemes digest on_digest\n"
       << "auth_schemes ntlm on_ntlm\n"
       << "reply_header_add Proxy-Connection Keep-Alive on_keepalive\n"
       << "acl authed proxy_auth REQUIRED\n"
       << "http_access allow authed\n"
       << "http_access deny all\n";
  // The file has to be complete before its owner changes and squid reads it.
  conf.close();
  if (root_user) {
    passwd* pw = getpwnam(kSquidUser);
    if (pw == nullptr) return;
    // Comes after the last file is written, so that the password files and the configuration
    // change owner too, and before squid starts and needs to create its logs here.
    GiveTreeTo(root, pw->pw_uid, pw->pw_gid);
  }
  // With -N squid stays in the foreground as a single process, so process_ holds the server itself
  // and the destructor can stop it.
  if (!process_.Start({"squid", "-N", "-f", root + "squid.conf"})) return;
  ready_ = true;
  // After the first port that does not open, the remaining ones are not waited for.
  for (int port : ports_) ready_ = ready_ && WaitForListener(port);
}

SquidProxy::~SquidProxy() { process_.Stop(); }

std::vector<SquidProxy::Entry> SquidProxy::Log() const {
  std::vector<Entry> entries;
  std::ifstream log(folder_.path() + "access.log");
  std::string line;
  while (std::getline(log, line)) {
    std::istringstream fields(line);
    Entry entry;
    // Same order as the logformat line in the constructor: client port, method, URL, status, user.
    fields >> entry.client_port >> entry.method >> entry.url >> entry.status >> entry.user;
    // Connections that closed before sending a request (the readiness probe)
    // are logged too, late and without a method; they are no requests.
    if (entry.method == "-") continue;
    entries.push_back(entry);
  }
  return entries;
}

SocksProxy::SocksProxy(const std::string& user, const std::string& password) {
  port_ = PickFreePort();
  std::vector<std::string> argv = {"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port_)};
  // An empty user starts the proxy without authentication, and the password is then ignored.
  if (!user.empty()) {
    argv.insert(argv.end(), {"-u", user, "-P", password});
  }
  if (!process_.Start(argv)) return;
  ready_ = WaitForListener(port_);
}

SocksProxy::~SocksProxy() { process_.Stop(); }

// Starts an echo server on a port the kernel picks (port 0) and returns that port, or 0 on
// failure. The two -d options make socat report the address it listens on, which is where the
// number is read from. With fork each connection gets its own child, so the listener outlives the
// first client. The caller owns the process and must keep it while the port is in use.
int StartSocatEcho(PeerProcess* socat) {
  if (!socat->Start({"socat", "-d", "-d", "TCP-LISTEN:0,bind=127.0.0.1,reuseaddr,fork", "PIPE"})) {
    return 0;
  }
  std::string port;
  if (!socat->WaitForErrorLine(R"(listening on .*:(\d+))", &port)) return 0;
  return std::stoi(port);
}

}  // namespace testing_support
