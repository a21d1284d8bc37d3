// The socket error numbers of the system (the Winsock values its callers test
// for), the one mapping from errno into them, and the words for each number.
#ifndef QUORVANE_PLATFORM_SOCKET_ERROR_H_
#define QUORVANE_PLATFORM_SOCKET_ERROR_H_

#include <string>

namespace platform {

// Callers compare socket errors with these numbers, so they stay the
// system's own whatever errno Linux reports.
inline constexpr int WSAEINTR = 10004;
inline constexpr int WSAEBADF = 10009;
inline constexpr int WSAEACCES = 10013;
inline constexpr int WSAEFAULT = 10014;
inline constexpr int WSAEINVAL = 10022;
inline constexpr int WSAEMFILE = 10024;
inline constexpr int WSAEWOULDBLOCK = 10035;
inline constexpr int WSAEINPROGRESS = 10036;
inline constexpr int WSAEALREADY = 10037;
inline constexpr int WSAENOTSOCK = 10038;
inline constexpr int WSAEDESTADDRREQ = 10039;
inline constexpr int WSAEMSGSIZE = 10040;
inline constexpr int WSAEPROTOTYPE = 10041;
inline constexpr int WSAENOPROTOOPT = 10042;
inline constexpr int WSAEPROTONOSUPPORT = 10043;
inline constexpr int WSAESOCKTNOSUPPORT = 10044;
inline constexpr int WSAEOPNOTSUPP = 10045;
inline constexpr int WSAEPFNOSUPPORT = 10046;
inline constexpr int WSAEAFNOSUPPORT = 10047;
inline constexpr int WSAEADDRINUSE = 10048;
inline constexpr int WSAEADDRNOTAVAIL = 10049;
inline constexpr int WSAENETDOWN = 10050;
inline constexpr int WSAENETUNREACH = 10051;
inline constexpr int WSAENETRESET = 10052;
inline constexpr int WSAECONNABORTED = 10053;
inline constexpr int WSAECONNRESET = 10054;
inline constexpr int WSAENOBUFS = 10055;
inline constexpr int WSAEISCONN = 10056;
inline constexpr int WSAENOTCONN = 10057;
inline constexpr int WSAESHUTDOWN = 10058;
inline constexpr int WSAETOOMANYREFS = 10059;
inline constexpr int WSAETIMEDOUT = 10060;
inline constexpr int WSAECONNREFUSED = 10061;
inline constexpr int WSAELOOP = 10062;
inline constexpr int WSAENAMETOOLONG = 10063;
inline constexpr int WSAEHOSTDOWN = 10064;
inline constexpr int WSAEHOSTUNREACH = 10065;
// What an errno without an entry of its own becomes: never the raw errno,
// whose small value could pass for one of the system's other numbers.
inline constexpr int WSASYSCALLFAILURE = 10107;
inline constexpr int WSAHOST_NOT_FOUND = 11001;
inline constexpr int WSATRY_AGAIN = 11002;
inline constexpr int WSANO_RECOVERY = 11003;
inline constexpr int WSANO_DATA = 11004;

// Starting what has already been started.
inline constexpr int ERROR_ALREADY_INITIALIZED = 1247;

// The security provider's failure numbers, which the TLS layer reports and
// the account and HTTP layers compare as unsigned 32-bit values; they travel
// in int errors, so only their bit pattern counts.
inline constexpr int SEC_E_INTERNAL_ERROR = static_cast<int>(0x80090304u);
inline constexpr int SEC_E_WRONG_PRINCIPAL = static_cast<int>(0x80090322u);
inline constexpr int SEC_E_UNTRUSTED_ROOT = static_cast<int>(0x80090325u);
inline constexpr int SEC_E_ILLEGAL_MESSAGE = static_cast<int>(0x80090326u);
inline constexpr int SEC_E_CERT_UNKNOWN = static_cast<int>(0x80090327u);
inline constexpr int SEC_E_CERT_EXPIRED = static_cast<int>(0x80090328u);
inline constexpr int SEC_E_DECRYPT_FAILURE = static_cast<int>(0x80090330u);
// Not a failure number of the provider: the server closed the connection
// before the TLS handshake ended, which a later attempt may get past.
inline constexpr int SEC_I_CONTEXT_EXPIRED = 0x00090317;

// The socket error number for |err|, an errno value (0 stays 0).
int SocketErrorFromErrno(int err);

// SocketErrorFromErrno(errno).
int LastSocketError();

// Would-block in any of its three spellings: 10035, 10036 and the bare 11
// some callers still produce. None of them is a failure.
inline bool IsBlockingError(int code) {
  return code == WSAEWOULDBLOCK || code == WSAEINPROGRESS || code == 11;
}

// The words for an error number of the system; "Unknown error <n>" when the
// table has none.
std::string ErrorText(int code);

// Whether ErrorText has words of its own for |code|.
bool HasErrorText(int code);

}  // namespace platform

#endif  // QUORVANE_PLATFORM_SOCKET_ERROR_H_
