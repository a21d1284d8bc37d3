// The far end of a loopback TCP connection that speaks TLS as a server
// through OpenSSL over memory buffers, driven one step at a time from the
// test's own thread, so that a test decides exactly which bytes leave and
// when: it can hold its output back, hand it out to be split or damaged,
// and count the records the client sends. Until TLS starts the connection
// is plain. Its socket never blocks the test.
#ifndef QUORVANE_TESTS_SUPPORT_TLS_PEER_H_
#define QUORVANE_TESTS_SUPPORT_TLS_PEER_H_

#include <cstddef>
#include <string>

#include "tests/support/test_ca.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace testing_support {

class TlsPeer {
 public:
  struct Options {
    CertFiles cert;
    // The highest protocol version (TLS1_2_VERSION ...); 0 for OpenSSL's.
    int max_version = 0;
    // Fail clients that present no certificate (ours never do).
    bool require_client_cert = false;
    // False: plain until StartTls.
    bool tls_at_once = true;
    // Written the moment the handshake completes, so that it leaves
    // together with the handshake's last message.
    std::string greeting;
    // Above 0: the accepted connection's receive buffer, so that a client
    // sending much meets would-block.
    int receive_buffer = 0;
  };

  explicit TlsPeer(Options options);
  ~TlsPeer();
  TlsPeer(const TlsPeer&) = delete;
  TlsPeer& operator=(const TlsPeer&) = delete;

  bool listening() const { return port_ != 0; }
  int port() const { return port_; }

  // One step: accepts the connection, reads what has arrived, advances
  // the handshake or decrypts, and sends what is due.
  void Service();

  bool accepted() const { return fd_ >= 0; }
  bool handshake_done() const { return handshake_done_; }
  bool failed() const { return failed_; }
  // The client closed or reset the connection.
  bool peer_closed() const { return peer_closed_; }
  // What the client sent: as it came before TLS, decrypted after.
  const std::string& received() const { return received_; }
  // The server name the client asked for; empty when it sent none.
  const std::string& sni() const { return sni_; }
  // Application-data records that arrived after the handshake.
  size_t records_received() const { return records_; }

  void StartTls();
  // Sends |text|, encrypted once TLS runs.
  void Write(const std::string& text);
  // While held, ciphertext stays out of the socket until TakeOutput.
  void HoldOutput(bool hold) { hold_ = hold; }
  std::string TakeOutput();
  // Sends bytes as they are, held or not.
  void SendRaw(const std::string& bytes);
  // Queues a close_notify; the connection stays open.
  void ShutdownTls();
  // The client's close_notify has arrived.
  bool client_shut_tls_down() const;
  // Sends what it can of what is due, then closes the connection in order;
  // no further connection is taken.
  void Close();

 private:
  void Accept();
  void ReadSocket();
  void CountRecords(const char* data, size_t size);
  void Advance();
  void DrainOutput();
  void SendUnsent();

  Options options_;
  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
  int listen_fd_ = -1;
  int fd_ = -1;
  int port_ = 0;
  bool tls_ = false;
  bool handshake_done_ = false;
  bool failed_ = false;
  bool peer_closed_ = false;
  bool closed_ = false;
  bool hold_ = false;
  std::string received_;
  std::string sni_;
  std::string unsent_;
  // Record framing of what the client sent since TLS began.
  std::string record_bytes_;
  size_t records_ = 0;
};

}  // namespace testing_support

#endif  // QUORVANE_TESTS_SUPPORT_TLS_PEER_H_
