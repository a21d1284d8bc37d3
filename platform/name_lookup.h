// Host names looked up through the system's resolver, in one place for the
// whole program: the first IPv4 address of a name.
//
// Names in the reserved domain "invalid" are never looked up: they exist
// nowhere. Tests confine lookups to this machine by naming a report file
// in QUORVANE_RESOLVER_GUARD: then only "localhost" and literal addresses
// are looked up, and any other name is answered "not found" without a
// query and written to that file, one line per lookup naming the program,
// the call and the name, which fails the test that caused it. Child
// processes inherit the variable, so a program a test starts is held to the
// same rule.
#ifndef QUORVANE_PLATFORM_NAME_LOOKUP_H_
#define QUORVANE_PLATFORM_NAME_LOOKUP_H_

#include <cstdint>
#include <string>

namespace platform {

inline constexpr char kResolverGuardVariable[] = "QUORVANE_RESOLVER_GUARD";

// The name's first IPv4 address in host order, 0 when it has none (or the
// guard refused it). |socket_type| is SOCK_STREAM or SOCK_DGRAM, the kind
// of socket the address is for. Blocks while the resolver works.
uint32_t LookUpIPv4(const std::string& name, int socket_type);

// "localhost" (any case, with or without the final dot) or a literal IPv4
// or IPv6 address: answered without asking any name server. A null name
// (a local service only) counts as well.
bool IsLocalName(const char* name);

// A name in the domain reserved for names that exist nowhere ("invalid",
// RFC 6761): answered "not found" at once, without asking anyone.
bool NamesNothing(const char* name);

// With the guard on and |name| not local: reports the lookup through |call|
// (standard error and the guard's file) and returns true, the lookup is not
// to be made. False otherwise.
bool GuardRefusesLookup(const char* call, const char* name);

// With the guard on: reports that |call| was to ask a name server about
// |what| (a name or an address, which may be local: the call would ask all
// the same) and returns true. False while the guard is off.
bool GuardRefusesQuery(const char* call, const char* what);

}  // namespace platform

#endif  // QUORVANE_PLATFORM_NAME_LOOKUP_H_
