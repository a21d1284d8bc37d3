// The resolver guard of every test program and test tool: the system's
// name lookups, taken in place of the C library's (a definition in the
// program comes before the library's, for the program's own calls and
// those of every library it loads). "localhost", literal addresses and
// numeric-only requests go on to the real resolver; a name under the
// reserved domain "invalid" is answered "not found" at once; any other, while
// QUORVANE_RESOLVER_GUARD names a report file, is answered "not found"
// without a query and reported there (platform/name_lookup.h), which fails
// the test. The program's own lookups meet the same check one level up,
// also in the programs a test starts that carry no guard of their own.
#include <dlfcn.h>
#include <errno.h>
#include <netdb.h>

#include "platform/name_lookup.h"

namespace {

template <class Function>
Function Real(const char* name) {
  // The next definition after this program's: the sanitizer's wrapper when
  // there is one, else the C library's.
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

using GetAddrInfo = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
using GetHostByName = hostent* (*)(const char*);
using GetHostByName2 = hostent* (*)(const char*, int);
using GetHostByNameR = int (*)(const char*, hostent*, char*, size_t, hostent**, int*);
using GetHostByName2R = int (*)(const char*, int, hostent*, char*, size_t, hostent**, int*);

}  // namespace

extern "C" {

int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** res) {
  const bool numeric = hints != nullptr && (hints->ai_flags & AI_NUMERICHOST) != 0;
  if (!numeric && (platform::NamesNothing(node) || platform::GuardRefusesLookup(node)))
    return EAI_NONAME;
  static const GetAddrInfo real = Real<GetAddrInfo>("getaddrinfo");
  return real(node, service, hints, res);
}

hostent* gethostbyname(const char* name) {
  if (platform::NamesNothing(name) || platform::GuardRefusesLookup(name)) {
    h_errno = HOST_NOT_FOUND;
    return nullptr;
  }
  static const GetHostByName real = Real<GetHostByName>("gethostbyname");
  return real(name);
}

hostent* gethostbyname2(const char* name, int family) {
  if (platform::NamesNothing(name) || platform::GuardRefusesLookup(name)) {
    h_errno = HOST_NOT_FOUND;
    return nullptr;
  }
  static const GetHostByName2 real = Real<GetHostByName2>("gethostbyname2");
  return real(name, family);
}

int gethostbyname_r(const char* name, hostent* entry, char* buffer, size_t size, hostent** result,
                    int* error) {
  if (platform::NamesNothing(name) || platform::GuardRefusesLookup(name)) {
    *result = nullptr;
    *error = HOST_NOT_FOUND;
    return ENOENT;
  }
  static const GetHostByNameR real = Real<GetHostByNameR>("gethostbyname_r");
  return real(name, entry, buffer, size, result, error);
}

int gethostbyname2_r(const char* name, int family, hostent* entry, char* buffer, size_t size,
                     hostent** result, int* error) {
  if (platform::NamesNothing(name) || platform::GuardRefusesLookup(name)) {
    *result = nullptr;
    *error = HOST_NOT_FOUND;
    return ENOENT;
  }
  static const GetHostByName2R real = Real<GetHostByName2R>("gethostbyname2_r");
  return real(name, family, entry, buffer, size, result, error);
}

}  // extern "C"
