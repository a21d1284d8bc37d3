// The one call of the system's resolver, and the guard tests put on it.
#include "platform/name_lookup.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace platform {

bool IsLocalName(const char* name) {
  if (name == nullptr) return true;
  if (strcasecmp(name, "localhost") == 0 || strcasecmp(name, "localhost.") == 0) return true;
  unsigned char address[sizeof(in6_addr)];
  return inet_pton(AF_INET, name, address) == 1 || inet_pton(AF_INET6, name, address) == 1;
}

bool NamesNothing(const char* name) {
  if (name == nullptr) return false;
  std::string_view text(name);
  if (!text.empty() && text.back() == '.') text.remove_suffix(1);
  constexpr std::string_view kReserved = "invalid";
  if (text.size() < kReserved.size()) return false;
  const std::string_view last = text.substr(text.size() - kReserved.size());
  const bool whole =
      text.size() == kReserved.size() || text[text.size() - kReserved.size() - 1] == '.';
  return whole && strncasecmp(last.data(), kReserved.data(), kReserved.size()) == 0;
}

bool GuardRefusesQuery(const char* call, const char* what) {
  const char* report = std::getenv(kResolverGuardVariable);
  if (report == nullptr || *report == '\0') return false;
  // One write each, so that lines from several threads and processes do not
  // interleave; nothing here may allocate or take a lock, as it runs in
  // whatever thread asked, in whatever program (a child without a guard of
  // its own has this one preloaded).
  char line[1200];
  const int length =
      std::snprintf(line, sizeof(line), "%.64s: %.32s(\"%.1024s\")\n",
                    program_invocation_short_name, call, what != nullptr ? what : "");
  const size_t size = length < 0 ? 0 : std::min(static_cast<size_t>(length), sizeof(line) - 1);
  int fd;
  do {
    fd = open(report, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) {
    ssize_t written;
    do {
      written = write(fd, line, size);
    } while (written < 0 && errno == EINTR);
    close(fd);
  }
  std::fprintf(stderr,
               "resolver guard: refused %.32s(\"%.1024s\") in %.64s: tests use only "
               "\"localhost\" and literal addresses\n",
               call, what != nullptr ? what : "", program_invocation_short_name);
  return true;
}

bool GuardRefusesLookup(const char* call, const char* name) {
  return !IsLocalName(name) && GuardRefusesQuery(call, name);
}

uint32_t LookUpIPv4(const std::string& name, int socket_type) {
  if (name.empty() || NamesNothing(name.c_str()) || GuardRefusesLookup("LookUpIPv4", name.c_str()))
    return 0;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = socket_type;
  addrinfo* result = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &result) != 0) return 0;
  uint32_t ip = 0;
  for (addrinfo* ai = result; ai != nullptr && ip == 0; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET) continue;
    sockaddr_in sin;
    std::memcpy(&sin, ai->ai_addr, sizeof(sin));
    ip = ntohl(sin.sin_addr.s_addr);
  }
  freeaddrinfo(result);
  return ip;
}

}  // namespace platform
