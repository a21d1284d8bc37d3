// errno to socket error numbers, and the words for those numbers.
#include "platform/socket_error.h"

#include <cerrno>
#include <iterator>

namespace platform {
namespace {

// Translates errno values into Winsock-style numbers and turns those numbers into English text.
// Two constant tables hold the knowledge, and both are searched from the top, so the first
// matching row decides. A failed call's errno goes through SocketErrorFromErrno, and the number
// that results can later be given to ErrorText. The two steps share no state, so numbers that
// never were an errno, such as resolver and TLS codes, can enter at the second step directly.
struct ErrnoEntry {
  int err;
  int code;
};

// Every errno a socket call, poll or the resolver can leave behind. EAGAIN
// and EINPROGRESS both mean "try again on the next event": a non-blocking
// connect that is under way is no failure.
constexpr ErrnoEntry kErrnoTable[] = {
    {EINTR, WSAEINTR},
    {EBADF, WSAEBADF},
    {EACCES, WSAEACCES},
    {EPERM, WSAEACCES},
    {EFAULT, WSAEFAULT},
    {EINVAL, WSAEINVAL},
    {EMFILE, WSAEMFILE},
    {ENFILE, WSAEMFILE},
    {EAGAIN, WSAEWOULDBLOCK},
#if EWOULDBLOCK != EAGAIN
    {EWOULDBLOCK, WSAEWOULDBLOCK},
#endif
    {EINPROGRESS, WSAEWOULDBLOCK},
    {EALREADY, WSAEALREADY},
    {ENOTSOCK, WSAENOTSOCK},
    {EDESTADDRREQ, WSAEDESTADDRREQ},
    {EMSGSIZE, WSAEMSGSIZE},
    {EPROTOTYPE, WSAEPROTOTYPE},
    {ENOPROTOOPT, WSAENOPROTOOPT},
    {EPROTONOSUPPORT, WSAEPROTONOSUPPORT},
    {ESOCKTNOSUPPORT, WSAESOCKTNOSUPPORT},
    {EOPNOTSUPP, WSAEOPNOTSUPP},
    {EPFNOSUPPORT, WSAEPFNOSUPPORT},
    {EAFNOSUPPORT, WSAEAFNOSUPPORT},
    {EADDRINUSE, WSAEADDRINUSE},
    {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
    {ENETDOWN, WSAENETDOWN},
    {ENETUNREACH, WSAENETUNREACH},
    {ENETRESET, WSAENETRESET},
    {ECONNABORTED, WSAECONNABORTED},
    {ECONNRESET, WSAECONNRESET},
    {ENOBUFS, WSAENOBUFS},
    {ENOMEM, WSAENOBUFS},
    {EISCONN, WSAEISCONN},
    {ENOTCONN, WSAENOTCONN},
    // Linux reports a send on a connection that is shut down (by us, or by
    // the peer's reset that was already reported) as EPIPE.
    {EPIPE, WSAESHUTDOWN},
    {ESHUTDOWN, WSAESHUTDOWN},
    {ETOOMANYREFS, WSAETOOMANYREFS},
    {ETIMEDOUT, WSAETIMEDOUT},
    {ECONNREFUSED, WSAECONNREFUSED},
    {ELOOP, WSAELOOP},
    {ENAMETOOLONG, WSAENAMETOOLONG},
    {EHOSTDOWN, WSAEHOSTDOWN},
    {EHOSTUNREACH, WSAEHOSTUNREACH},
};

// One number and its words. The text points to a string literal, so it stays valid for the whole
// run and nobody frees it.
struct TextEntry {
  int code;
  const char* text;
};

// Security-provider numbers (0x8009xxxx, negative as int) join this table
// with the TLS layer; keep one line per number.
constexpr TextEntry kTextTable[] = {
    {0, "No error"},
    {11, "The operation would block"},
    {22, "Invalid argument"},
    {WSAEINTR, "The call was interrupted"},
    {WSAEBADF, "The socket handle is not valid"},
    {WSAEACCES, "Permission denied"},
    {WSAEFAULT, "Bad address"},
    {WSAEINVAL, "Invalid argument"},
    {WSAEMFILE, "Too many open sockets"},
    {WSAEWOULDBLOCK, "The operation would block"},
    {WSAEINPROGRESS, "An operation is already in progress"},
    {WSAEALREADY, "The operation is already under way"},
    {WSAENOTSOCK, "Not a socket"},
    {WSAEDESTADDRREQ, "A destination address is required"},
    {WSAEMSGSIZE, "The message is too long"},
    {WSAEPROTOTYPE, "Wrong protocol type for the socket"},
    {WSAENOPROTOOPT, "Bad protocol option"},
    {WSAEPROTONOSUPPORT, "Protocol not supported"},
    {WSAESOCKTNOSUPPORT, "Socket type not supported"},
    {WSAEOPNOTSUPP, "Operation not supported"},
    {WSAEPFNOSUPPORT, "Protocol family not supported"},
    {WSAEAFNOSUPPORT, "Address family not supported"},
    {WSAEADDRINUSE, "The address is already in use"},
    {WSAEADDRNOTAVAIL, "The address is not available"},
    {WSAENETDOWN, "The network is down"},
    {WSAENETUNREACH, "The network is unreachable"},
    {WSAENETRESET, "The network dropped the connection"},
    {WSAECONNABORTED, "The connection was aborted"},
    {WSAECONNRESET, "The connection was reset by the peer"},
    {WSAENOBUFS, "No buffer space available"},
    {WSAEISCONN, "The socket is already connected"},
    {WSAENOTCONN, "The socket is not connected"},
    {WSAESHUTDOWN, "The connection has been shut down"},
    {WSAETOOMANYREFS, "Too many references"},
    {WSAETIMEDOUT, "The connection timed out"},
    {WSAECONNREFUSED, "The connection was refused"},
    {WSAELOOP, "Too many levels of symbolic links"},
    {WSAENAMETOOLONG, "The name is too long"},
    {WSAEHOSTDOWN, "The host is down"},
    {WSAEHOSTUNREACH, "No route to the host"},
    {WSASYSCALLFAILURE, "A system call failed"},
    {WSAHOST_NOT_FOUND, "The host was not found"},
    {WSATRY_AGAIN, "The name server did not answer; try again"},
    {WSANO_RECOVERY, "The name server failed"},
    {WSANO_DATA, "The name has no address"},
    {ERROR_ALREADY_INITIALIZED, "It has already been started"},
    {SEC_E_INTERNAL_ERROR, "The secure connection failed inside the TLS layer"},
    {SEC_E_WRONG_PRINCIPAL, "The server's certificate was issued for another name"},
    {SEC_E_UNTRUSTED_ROOT, "The server's certificate is not signed by a trusted authority"},
    {SEC_E_ILLEGAL_MESSAGE, "The TLS handshake failed or the server sent an alert"},
    {SEC_E_CERT_UNKNOWN, "The server's certificate could not be verified"},
    {SEC_E_CERT_EXPIRED, "The server's certificate has expired or is not yet valid"},
    {SEC_E_DECRYPT_FAILURE, "Data received over the secure connection could not be decrypted"},
    {SEC_I_CONTEXT_EXPIRED, "The server closed the connection during the TLS handshake"},
};

// Null means that the table has no row. Zero does have one ("No error"), so callers must test the
// pointer and not the code.
const char* FindText(int code) {
  for (const TextEntry& entry : kTextTable) {
    if (entry.code == code) return entry.text;
  }
  return nullptr;
}

}  // namespace

// Several errno values may share a result: EACCES and EPERM both give 10013. EINPROGRESS gives
// 10035, not 10036, so a connect that is under way looks like any other would-block.
int SocketErrorFromErrno(int err) {
  // Success has no row in the table; without this line it would come out as the general failure
  // 10107.
  if (err == 0) return 0;
  for (const ErrnoEntry& entry : kErrnoTable) {
    if (entry.err == err) return entry.code;
  }
  // EPROTO, for example, has no row and ends here as 10107.
  return WSASYSCALLFAILURE;
}

// Call this directly after the failed call, since any library call in between may overwrite errno.
int LastSocketError() { return SocketErrorFromErrno(errno); }

// Expects a number already translated, not a raw errno. On Linux ECONNREFUSED is 111: passed raw
// it reads "Unknown error 111", while its translation 10061 reads "The connection was refused".
// Only 11 and 22 are also listed in their bare form.
std::string ErrorText(int code) {
  if (const char* text = FindText(code)) return text;
  // The number is printed as a signed int, so an unlisted 0x80090301 appears as -2146893055.
  return "Unknown error " + std::to_string(code);
}

// Uses the same lookup as ErrorText, so the two agree on which numbers are known; 0 counts as
// known.
bool HasErrorText(int code) { return FindText(code) != nullptr; }

}  // namespace platform
