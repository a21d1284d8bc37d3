// The in-process TLS server peer: plain POSIX calls for the socket, OpenSSL
// over memory buffers for TLS, nothing of ours.
#include "tests/support/tls_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace testing_support {
namespace {

// Plays one TLS server connection on loopback, with non-blocking sockets, moving forward when
// Service is called. OpenSSL never touches the socket: received bytes go into its read BIO and
// come out decrypted in received_, while its ciphertext gathers in the write BIO, moves to unsent_
// and is sent from there. Until StartTls has created ssl_, the same buffers carry plain text.
constexpr unsigned char kApplicationData = 23;

// Client certificates are demanded, never judged.
int AcceptAnyClient(int, X509_STORE_CTX*) { return 1; }

}  // namespace

TlsPeer::TlsPeer(Options options) : options_(std::move(options)), tls_(options_.tls_at_once) {
  context_ = SSL_CTX_new(TLS_server_method());
  if (context_ == nullptr ||
      SSL_CTX_use_certificate_chain_file(context_, options_.cert.cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context_, options_.cert.key.c_str(), SSL_FILETYPE_PEM) != 1) {
    return;
  }
  if (options_.max_version != 0) SSL_CTX_set_max_proto_version(context_, options_.max_version);
  if (options_.require_client_cert) {
    SSL_CTX_set_verify(context_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                       AcceptAnyClient);
  }

  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (options_.receive_buffer > 0) {
    // Inherited by the accepted connection, and fixed: no auto-tuning.
    setsockopt(listen_fd_, SOL_SOCKET, SO_RCVBUF, &options_.receive_buffer,
               sizeof(options_.receive_buffer));
  }
  // The port stays 0, so the kernel picks a free one and getsockname reads it back. port_ is
  // assigned only once every step has worked.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(addr);
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      listen(listen_fd_, 4) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    return;
  }
  port_ = ntohs(addr.sin_port);
}

TlsPeer::~TlsPeer() {
  SSL_free(ssl_);
  SSL_CTX_free(context_);
  if (fd_ >= 0) close(fd_);
  if (listen_fd_ >= 0) close(listen_fd_);
}

// Reading comes before Advance so OpenSSL sees the new bytes, and draining after it so replies
// leave in the same step. While hold_ is set, new ciphertext stays in the write BIO, where
// TakeOutput can fetch it.
void TlsPeer::Service() {
  if (fd_ < 0) Accept();
  if (fd_ < 0) return;
  ReadSocket();
  Advance();
  if (!hold_) DrainOutput();
  SendUnsent();
}

void TlsPeer::Accept() {
  if (closed_) return;
  do {
    fd_ = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ >= 0 && tls_) StartTls();
}

// With no connection yet this only sets tls_, and Accept calls it again later. A repeated call
// keeps the existing session.
void TlsPeer::StartTls() {
  tls_ = true;
  if (ssl_ != nullptr || fd_ < 0) return;
  ssl_ = SSL_new(context_);
  // The session owns both BIOs from here on, so SSL_free releases them.
  SSL_set_bio(ssl_, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
  SSL_set_accept_state(ssl_);
}

void TlsPeer::ReadSocket() {
  char buffer[65536];
  while (!peer_closed_) {
    ssize_t count = recv(fd_, buffer, sizeof(buffer), 0);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // An orderly end (0) and a hard error both stop reading for good; sending may still go on.
    if (count <= 0) {
      peer_closed_ = true;
      return;
    }
    if (ssl_ == nullptr) {
      received_.append(buffer, static_cast<size_t>(count));
      continue;
    }
    CountRecords(buffer, static_cast<size_t>(count));
    BIO_write(SSL_get_rbio(ssl_), buffer, static_cast<int>(count));
  }
}

// Records may be split or joined across reads, so an incomplete tail waits in record_bytes_.
// Header bytes 3 and 4 hold the length: 0x01 and 0x02 give 258, so that record is consumed once
// 263 bytes are there.
void TlsPeer::CountRecords(const char* data, size_t size) {
  record_bytes_.append(data, size);
  size_t offset = 0;
  while (record_bytes_.size() - offset >= 5) {
    const auto* header = reinterpret_cast<const unsigned char*>(record_bytes_.data() + offset);
    size_t length = (static_cast<size_t>(header[3]) << 8) | header[4];
    if (record_bytes_.size() - offset < 5 + length) break;
    // TLS 1.3 also wraps encrypted handshake messages in this outer type, hence the wait for
    // handshake_done_.
    if (header[0] == kApplicationData && handshake_done_) ++records_;
    offset += 5 + length;
  }
  record_bytes_.erase(0, offset);
}

void TlsPeer::Advance() {
  if (ssl_ == nullptr || failed_) return;
  if (!handshake_done_) {
    int result = SSL_do_handshake(ssl_);
    // Read on every attempt, so the name is kept even if the handshake then fails.
    if (const char* name = SSL_get_servername(ssl_, TLSEXT_NAMETYPE_host_name)) sni_ = name;
    if (result != 1) {
      // WANT_READ only means the read BIO has run dry; the next step resumes.
      if (SSL_get_error(ssl_, result) != SSL_ERROR_WANT_READ) failed_ = true;
      return;
    }
    handshake_done_ = true;
    if (!options_.greeting.empty()) Write(options_.greeting);
  }
  char buffer[16384];
  size_t count = 0;
  while (SSL_read_ex(ssl_, buffer, sizeof(buffer), &count) == 1) received_.append(buffer, count);
  int error = SSL_get_error(ssl_, 0);
  // ZERO_RETURN is the client's close_notify, an orderly end.
  if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_ZERO_RETURN) failed_ = true;
}

void TlsPeer::Write(const std::string& text) {
  if (ssl_ == nullptr) {
    unsent_ += text;
    return;
  }
  size_t written = 0;
  SSL_write_ex(ssl_, text.data(), text.size(), &written);
}

std::string TlsPeer::TakeOutput() {
  std::string output;
  if (ssl_ == nullptr) return output;
  char buffer[16384];
  int count;
  while ((count = BIO_read(SSL_get_wbio(ssl_), buffer, sizeof(buffer))) > 0) {
    output.append(buffer, static_cast<size_t>(count));
  }
  return output;
}

void TlsPeer::DrainOutput() { unsent_ += TakeOutput(); }

void TlsPeer::SendRaw(const std::string& bytes) {
  unsent_ += bytes;
  SendUnsent();
}

void TlsPeer::SendUnsent() {
  while (fd_ >= 0 && !unsent_.empty()) {
    // Without MSG_NOSIGNAL, writing to a connection the client has closed would raise SIGPIPE.
    ssize_t sent = send(fd_, unsent_.data(), unsent_.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;  // full for now, or gone; the next step tries again
    unsent_.erase(0, static_cast<size_t>(sent));
  }
}

void TlsPeer::ShutdownTls() {
  // This only queues close_notify in the write BIO; a later drain sends it, and the socket stays
  // open.
  if (ssl_ != nullptr) SSL_shutdown(ssl_);
}

bool TlsPeer::client_shut_tls_down() const {
  return ssl_ != nullptr && (SSL_get_shutdown(ssl_) & SSL_RECEIVED_SHUTDOWN) != 0;
}

void TlsPeer::Close() {
  if (!hold_) DrainOutput();
  SendUnsent();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  // Keeps Accept from taking another client now that fd_ is -1.
  closed_ = true;
}

}  // namespace testing_support
