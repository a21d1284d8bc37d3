// The resolver guard of every test program and test tool, and of every
// program a test starts: the system's name lookups, taken in place of the C
// library's. Linked into our own programs (a definition in the program
// comes before the library's, for the program's own calls and those of
// every library it loads), and built as a library that the test programs
// preload into every process they start (python3 peers, getent, servers),
// which none of those calls gets past either.
//
// "localhost" is answered here with the loopback addresses, and a reverse
// lookup of a loopback address with "localhost" (RFC 6761), never passed
// on: a hosts file that lacks the name, or lacks it for the family asked,
// would send it to the name server. Literal addresses and numeric-only
// requests go on to the real resolver, which asks no one about them; a name
// under the reserved domain "invalid" is answered "not found" at once; any
// other name or address, while QUORVANE_RESOLVER_GUARD names a report
// file, is answered "not found" without a query and reported there with the
// program and the call (platform/name_lookup.h), which fails the test. The
// res_* calls ask a name server whatever they are given, so each of them is
// refused. The program's own lookups meet the same check one level up.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <resolv.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/name_lookup.h"

namespace {

template <class Function>
Function Real(const char* name) {
  // The next definition after this one: the preloaded guard's (in our own
  // programs), the sanitizer's wrapper when there is one, else the C
  // library's.
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// A far name: refused and reported. Names under "invalid" are not found
// either, without a word.
bool Refuses(const char* call, const char* name) {
  return platform::NamesNothing(name) || platform::GuardRefusesLookup(call, name);
}

constexpr char kLocalhost[] = "localhost";

bool IsLocalhost(const char* name) {
  return name != nullptr &&
         (strcasecmp(name, "localhost") == 0 || strcasecmp(name, "localhost.") == 0);
}

// One of this machine's loopback addresses, which a reverse lookup finds
// as "localhost".
bool IsLoopback(const void* address, size_t length, int family) {
  if (address == nullptr) return false;
  if (family == AF_INET && length >= sizeof(in_addr)) {
    return static_cast<const uint8_t*>(address)[0] == 127;
  }
  if (family == AF_INET6 && length >= sizeof(in6_addr)) {
    const auto* six = static_cast<const in6_addr*>(address);
    if (IN6_IS_ADDR_LOOPBACK(six)) return true;
    return IN6_IS_ADDR_V4MAPPED(six) && six->s6_addr[12] == 127;
  }
  return false;
}

// A reverse lookup of a far address: refused and reported, by the address.
bool RefusesAddress(const char* call, const void* address, size_t length, int family) {
  char text[INET6_ADDRSTRLEN] = "(no address)";
  if (address != nullptr && ((family == AF_INET && length >= sizeof(in_addr)) ||
                             (family == AF_INET6 && length >= sizeof(in6_addr)))) {
    inet_ntop(family, address, text, sizeof(text));
  }
  return platform::GuardRefusesQuery(call, text);
}

// res_* calls: every one asks a name server.
bool RefusesQuery(const char* call, const char* name, const char* domain) {
  if (platform::NamesNothing(domain != nullptr ? domain : name)) return true;
  if (domain == nullptr) return platform::GuardRefusesQuery(call, name);
  char both[1100];
  snprintf(both, sizeof(both), "%.512s.%.512s", name != nullptr ? name : "", domain);
  return platform::GuardRefusesQuery(call, both);
}

// The name asked about in a query message, for the report.
void QuestionName(const unsigned char* message, int length, char* name, size_t size) {
  snprintf(name, size, "(unreadable query)");
  if (message == nullptr || length <= 12) return;
  char text[1024];
  if (dn_expand(message, message + length, message + 12, text, sizeof(text)) >= 0) {
    snprintf(name, size, "%s", text);
  }
}

bool RefusesMessage(const char* call, const unsigned char* message, int length) {
  char name[1024];
  QuestionName(message, length, name, sizeof(name));
  if (platform::NamesNothing(name)) return true;
  return platform::GuardRefusesQuery(call, name);
}

// "localhost" at |address|, laid out in |buffer|: false when it is too small.
bool LocalhostEntry(const void* address, size_t length, int family, hostent* entry, char* buffer,
                    size_t size) {
  const size_t pad =
      (alignof(char*) - reinterpret_cast<uintptr_t>(buffer) % alignof(char*)) % alignof(char*);
  if (size < pad + 3 * sizeof(char*) + sizeof(in6_addr) + sizeof(kLocalhost) ||
      length > sizeof(in6_addr)) {
    return false;
  }
  char** pointers = reinterpret_cast<char**>(buffer + pad);
  char* copy = reinterpret_cast<char*>(pointers + 3);
  char* name = copy + sizeof(in6_addr);
  memcpy(copy, address, length);
  memcpy(name, kLocalhost, sizeof(kLocalhost));
  pointers[0] = nullptr;  // no aliases
  pointers[1] = copy;
  pointers[2] = nullptr;
  entry->h_name = name;
  entry->h_aliases = pointers;
  entry->h_addrtype = family;
  entry->h_length = static_cast<int>(length);
  entry->h_addr_list = pointers + 1;
  return true;
}

// The loopback address of |family| as text, null for a family without one.
const char* LoopbackText(int family) {
  if (family == AF_INET) return "127.0.0.1";
  if (family == AF_INET6) return "::1";
  return nullptr;
}

int NotFound() {
  h_errno = HOST_NOT_FOUND;
  return -1;
}

using GetAddrInfo = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
using GetHostByName = hostent* (*)(const char*);
using GetHostByName2 = hostent* (*)(const char*, int);
using GetHostByNameR = int (*)(const char*, hostent*, char*, size_t, hostent**, int*);
using GetHostByName2R = int (*)(const char*, int, hostent*, char*, size_t, hostent**, int*);
using GetHostByAddr = hostent* (*)(const void*, socklen_t, int);
using GetHostByAddrR = int (*)(const void*, socklen_t, int, hostent*, char*, size_t, hostent**,
                               int*);
using GetNameInfo = int (*)(const sockaddr*, socklen_t, char*, socklen_t, char*, socklen_t, int);
using GetAddrInfoA = int (*)(int, gaicb**, int, sigevent*);
using ResQuery = int (*)(const char*, int, int, unsigned char*, int);
using ResQueryDomain = int (*)(const char*, const char*, int, int, unsigned char*, int);
using ResNQuery = int (*)(res_state, const char*, int, int, unsigned char*, int);
using ResNQueryDomain = int (*)(res_state, const char*, const char*, int, int, unsigned char*, int);
using ResSend = int (*)(const unsigned char*, int, unsigned char*, int);
using ResNSend = int (*)(res_state, const unsigned char*, int, unsigned char*, int);

void* RunNotification(void* event) {
  const auto* notify = static_cast<const sigevent*>(event);
  notify->sigev_notify_function(notify->sigev_value);
  delete notify;
  return nullptr;
}

// getaddrinfo_a with nothing left to look up still tells the caller the
// way it asked to be told.
void NotifyDone(const sigevent* event) {
  if (event == nullptr) return;
  if (event->sigev_notify == SIGEV_SIGNAL) {
    sigqueue(getpid(), event->sigev_signo, event->sigev_value);
  } else if (event->sigev_notify == SIGEV_THREAD) {
    pthread_t thread;
    auto* copy = new sigevent(*event);
    if (pthread_create(&thread, nullptr, RunNotification, copy) == 0) {
      pthread_detach(thread);
    } else {
      delete copy;
    }
  }
}

}  // namespace

extern "C" {

int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** res) {
  static const GetAddrInfo real = Real<GetAddrInfo>("getaddrinfo");
  const bool numeric = hints != nullptr && (hints->ai_flags & AI_NUMERICHOST) != 0;
  if (!numeric && IsLocalhost(node)) {
    // The loopback addresses as literals, IPv4 first (the one the test
    // servers listen on); the machine's interfaces do not matter here.
    addrinfo literal{};
    if (hints != nullptr) literal = *hints;
    literal.ai_flags &= ~(AI_CANONNAME | AI_ADDRCONFIG);
    literal.ai_flags |= AI_NUMERICHOST;
    const int family = hints != nullptr ? hints->ai_family : AF_UNSPEC;
    addrinfo* four = nullptr;
    addrinfo* six = nullptr;
    int error = EAI_FAMILY;
    if (family == AF_UNSPEC || family == AF_INET) {
      literal.ai_family = AF_INET;
      error = real(LoopbackText(AF_INET), service, &literal, &four);
    }
    if (family == AF_UNSPEC || family == AF_INET6) {
      literal.ai_family = AF_INET6;
      const int six_error = real(LoopbackText(AF_INET6), service, &literal, &six);
      if (four == nullptr) error = six_error;
    }
    if (four == nullptr && six == nullptr) return error;
    addrinfo* first = four != nullptr ? four : six;
    if (four != nullptr) {
      addrinfo* last = four;
      while (last->ai_next != nullptr) last = last->ai_next;
      last->ai_next = six;
    }
    if (hints != nullptr && (hints->ai_flags & AI_CANONNAME) != 0) {
      free(first->ai_canonname);
      first->ai_canonname = strdup(kLocalhost);
    }
    *res = first;
    return 0;
  }
  if (!numeric && Refuses("getaddrinfo", node)) return EAI_NONAME;
  return real(node, service, hints, res);
}

hostent* gethostbyname(const char* name) {
  if (IsLocalhost(name)) return gethostbyname2(name, AF_INET);
  if (Refuses("gethostbyname", name)) {
    h_errno = HOST_NOT_FOUND;
    return nullptr;
  }
  static const GetHostByName real = Real<GetHostByName>("gethostbyname");
  return real(name);
}

hostent* gethostbyname2(const char* name, int family) {
  static const GetHostByName2 real = Real<GetHostByName2>("gethostbyname2");
  if (IsLocalhost(name)) {
    hostent* entry = LoopbackText(family) != nullptr ? real(LoopbackText(family), family) : nullptr;
    if (entry == nullptr) {
      h_errno = HOST_NOT_FOUND;
      return nullptr;
    }
    entry->h_name = const_cast<char*>(kLocalhost);
    return entry;
  }
  if (Refuses("gethostbyname2", name)) {
    h_errno = HOST_NOT_FOUND;
    return nullptr;
  }
  return real(name, family);
}

int gethostbyname_r(const char* name, hostent* entry, char* buffer, size_t size, hostent** result,
                    int* error) {
  if (IsLocalhost(name)) return gethostbyname2_r(name, AF_INET, entry, buffer, size, result, error);
  if (Refuses("gethostbyname_r", name)) {
    *result = nullptr;
    *error = HOST_NOT_FOUND;
    return ENOENT;
  }
  static const GetHostByNameR real = Real<GetHostByNameR>("gethostbyname_r");
  return real(name, entry, buffer, size, result, error);
}

int gethostbyname2_r(const char* name, int family, hostent* entry, char* buffer, size_t size,
                     hostent** result, int* error) {
  static const GetHostByName2R real = Real<GetHostByName2R>("gethostbyname2_r");
  if (IsLocalhost(name) && LoopbackText(family) != nullptr) {
    const int code = real(LoopbackText(family), family, entry, buffer, size, result, error);
    if (*result != nullptr) entry->h_name = const_cast<char*>(kLocalhost);
    return code;
  }
  if (IsLocalhost(name) || Refuses("gethostbyname2_r", name)) {
    *result = nullptr;
    *error = HOST_NOT_FOUND;
    return ENOENT;
  }
  return real(name, family, entry, buffer, size, result, error);
}

hostent* gethostbyaddr(const void* address, socklen_t length, int family) {
  if (IsLoopback(address, length, family)) {
    static thread_local hostent entry;
    alignas(char*) static thread_local char
        buffer[3 * sizeof(char*) + sizeof(in6_addr) + sizeof(kLocalhost)];
    LocalhostEntry(address, family == AF_INET ? sizeof(in_addr) : sizeof(in6_addr), family, &entry,
                   buffer, sizeof(buffer));
    return &entry;
  }
  if (RefusesAddress("gethostbyaddr", address, length, family)) {
    h_errno = HOST_NOT_FOUND;
    return nullptr;
  }
  static const GetHostByAddr real = Real<GetHostByAddr>("gethostbyaddr");
  return real(address, length, family);
}

int gethostbyaddr_r(const void* address, socklen_t length, int family, hostent* entry, char* buffer,
                    size_t size, hostent** result, int* error) {
  if (IsLoopback(address, length, family)) {
    *result = nullptr;
    if (!LocalhostEntry(address, family == AF_INET ? sizeof(in_addr) : sizeof(in6_addr), family,
                        entry, buffer, size)) {
      *error = NETDB_INTERNAL;
      return ERANGE;
    }
    *result = entry;
    *error = 0;
    return 0;
  }
  if (RefusesAddress("gethostbyaddr_r", address, length, family)) {
    *result = nullptr;
    *error = HOST_NOT_FOUND;
    return ENOENT;
  }
  static const GetHostByAddrR real = Real<GetHostByAddrR>("gethostbyaddr_r");
  return real(address, length, family, entry, buffer, size, result, error);
}

int getnameinfo(const sockaddr* address, socklen_t length, char* host, socklen_t host_size,
                char* service, socklen_t service_size, int flags) {
  static const GetNameInfo real = Real<GetNameInfo>("getnameinfo");
  // Only the host's name is looked up beyond the hosts file; services come
  // from /etc/services.
  const bool asks_name = host != nullptr && host_size > 0 && (flags & NI_NUMERICHOST) == 0;
  if (asks_name && address != nullptr) {
    const void* raw = nullptr;
    size_t raw_size = 0;
    if (address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
      raw = &reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
      raw_size = sizeof(in_addr);
    } else if (address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
      raw = &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
      raw_size = sizeof(in6_addr);
    }
    if (IsLoopback(raw, raw_size, address->sa_family)) {
      // The service as asked, the host "localhost".
      const int error = real(address, length, host, host_size, service, service_size,
                             (flags | NI_NUMERICHOST) & ~NI_NAMEREQD);
      if (error != 0) return error;
      if (host_size < sizeof(kLocalhost)) return EAI_OVERFLOW;
      memcpy(host, kLocalhost, sizeof(kLocalhost));
      return 0;
    }
    if (raw != nullptr && RefusesAddress("getnameinfo", raw, raw_size, address->sa_family)) {
      return EAI_NONAME;
    }
  }
  return real(address, length, host, host_size, service, service_size, flags);
}

int getaddrinfo_a(int mode, gaicb* list[], int count, sigevent* event) {
  // "localhost" is answered and refused requests end at once, "not
  // found"; the others go on as asked.
  // |kept| reuses the caller's entries, the list being the caller's own.
  constexpr int kMost = 64;
  gaicb* kept[kMost];
  int kept_count = 0;
  for (int i = 0; i < count; ++i) {
    gaicb* request = list[i];
    if (request == nullptr) continue;
    const bool numeric =
        request->ar_request != nullptr && (request->ar_request->ai_flags & AI_NUMERICHOST) != 0;
    if (!numeric && IsLocalhost(request->ar_name)) {
      request->__return = getaddrinfo(request->ar_name, request->ar_service, request->ar_request,
                                      &request->ar_result);
      continue;
    }
    if (!numeric && Refuses("getaddrinfo_a", request->ar_name)) {
      request->ar_result = nullptr;
      request->__return = EAI_NONAME;
      continue;
    }
    if (kept_count == kMost) return EAI_AGAIN;
    kept[kept_count++] = request;
  }
  if (kept_count == 0) {
    if (mode == GAI_NOWAIT) NotifyDone(event);
    return 0;
  }
  static const GetAddrInfoA real = Real<GetAddrInfoA>("getaddrinfo_a");
  return real(mode, kept, kept_count, event);
}

// Each res_* call under both of the names programs link to: the current
// one and the older one with two underscores (the same function).
#define QUORVANE_RES_QUERY(name, current)                                             \
  int name(const char* dname, int klass, int type, unsigned char* answer, int size) { \
    if (RefusesQuery(#name, dname, nullptr)) return NotFound();                       \
    static const ResQuery real = Real<ResQuery>(#current);                            \
    return real(dname, klass, type, answer, size);                                    \
  }
QUORVANE_RES_QUERY(res_query, res_query)
QUORVANE_RES_QUERY(__res_query, res_query)
QUORVANE_RES_QUERY(res_search, res_search)
QUORVANE_RES_QUERY(__res_search, res_search)
#undef QUORVANE_RES_QUERY

#define QUORVANE_RES_QUERYDOMAIN(name, current)                                               \
  int name(const char* dname, const char* domain, int klass, int type, unsigned char* answer, \
           int size) {                                                                        \
    if (RefusesQuery(#name, dname, domain)) return NotFound();                                \
    static const ResQueryDomain real = Real<ResQueryDomain>(#current);                        \
    return real(dname, domain, klass, type, answer, size);                                    \
  }
QUORVANE_RES_QUERYDOMAIN(res_querydomain, res_querydomain)
QUORVANE_RES_QUERYDOMAIN(__res_querydomain, res_querydomain)
#undef QUORVANE_RES_QUERYDOMAIN

#define QUORVANE_RES_NQUERY(name, current)                                                 \
  int name(res_state state, const char* dname, int klass, int type, unsigned char* answer, \
           int size) {                                                                     \
    if (RefusesQuery(#name, dname, nullptr)) return NotFound();                            \
    static const ResNQuery real = Real<ResNQuery>(#current);                               \
    return real(state, dname, klass, type, answer, size);                                  \
  }
QUORVANE_RES_NQUERY(res_nquery, res_nquery)
QUORVANE_RES_NQUERY(__res_nquery, res_nquery)
QUORVANE_RES_NQUERY(res_nsearch, res_nsearch)
QUORVANE_RES_NQUERY(__res_nsearch, res_nsearch)
#undef QUORVANE_RES_NQUERY

#define QUORVANE_RES_NQUERYDOMAIN(name, current)                                        \
  int name(res_state state, const char* dname, const char* domain, int klass, int type, \
           unsigned char* answer, int size) {                                           \
    if (RefusesQuery(#name, dname, domain)) return NotFound();                          \
    static const ResNQueryDomain real = Real<ResNQueryDomain>(#current);                \
    return real(state, dname, domain, klass, type, answer, size);                       \
  }
QUORVANE_RES_NQUERYDOMAIN(res_nquerydomain, res_nquerydomain)
QUORVANE_RES_NQUERYDOMAIN(__res_nquerydomain, res_nquerydomain)
#undef QUORVANE_RES_NQUERYDOMAIN

#define QUORVANE_RES_SEND(name, current)                                                \
  int name(const unsigned char* message, int length, unsigned char* answer, int size) { \
    if (RefusesMessage(#name, message, length)) return NotFound();                      \
    static const ResSend real = Real<ResSend>(#current);                                \
    return real(message, length, answer, size);                                         \
  }
QUORVANE_RES_SEND(res_send, res_send)
QUORVANE_RES_SEND(__res_send, res_send)
#undef QUORVANE_RES_SEND

#define QUORVANE_RES_NSEND(name, current)                                                    \
  int name(res_state state, const unsigned char* message, int length, unsigned char* answer, \
           int size) {                                                                       \
    if (RefusesMessage(#name, message, length)) return NotFound();                           \
    static const ResNSend real = Real<ResNSend>(#current);                                   \
    return real(state, message, length, answer, size);                                       \
  }
QUORVANE_RES_NSEND(res_nsend, res_nsend)
QUORVANE_RES_NSEND(__res_nsend, res_nsend)
#undef QUORVANE_RES_NSEND

}  // extern "C"
