// The TLS client adapter: OpenSSL over memory buffers, driven by the wrapped
// socket's events, with failures turned into the security provider's
// numbers that the account and HTTP layers test for.
#include "net/base/openssl_adapter.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "net/base/thread.h"
#include "platform/socket_error.h"

namespace talk_base {
namespace {

// The messages the adapter posts to itself.
constexpr uint32_t kNextEventMessage = 0;
constexpr uint32_t kResumeReadMessage = 1;
// Reads take the socket's data in blocks of this size until it would block.
constexpr size_t kReadBlock = 4096;
// The largest plaintext a TLS record carries.
constexpr size_t kRecordBlock = 16384;
// The socket interface counts in int.
constexpr size_t kMaxTransfer = INT_MAX;
// Decrypted data waiting for the owner past which the socket is not read:
// a few records, a turn's worth of the XMPP client's input.
constexpr size_t kMaxDecrypted = 64 * 1024;

SSL_CTX* MakeClientContext() {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (context == nullptr) return nullptr;
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  // Trusted roots come from the system (SSL_CERT_FILE and SSL_CERT_DIR
  // override it). Without any, every checked handshake fails as untrusted,
  // which is the right outcome.
  SSL_CTX_set_default_verify_paths(context);
  // A renegotiation would need writes that wait for reads; the system never
  // asked for one, and TLS 1.3 has none.
  SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION);
  return context;
}

// One client context for the whole process; its trusted roots are read
// once, when the first handshake begins.
SSL_CTX* ClientContext() {
  static SSL_CTX* const context = MakeClientContext();
  return context;
}

bool IsIpLiteral(const std::string& host) {
  unsigned char address[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), address) == 1 ||
         inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// SNI names the server unless it is an address, which SNI cannot carry;
// the certificate must then be issued for that name or address.
bool ConfigurePeerCheck(SSL* ssl, const std::string& host, bool ignore_bad_cert) {
  const bool address = IsIpLiteral(host);
  if (!host.empty() && !address && SSL_set_tlsext_host_name(ssl, host.c_str()) != 1) {
    return false;
  }
  if (ignore_bad_cert) {
    SSL_set_verify(ssl, SSL_VERIFY_NONE, nullptr);
    return true;
  }
  SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
  if (host.empty()) return true;
  if (address) return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
  SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  return SSL_set1_host(ssl, host.c_str()) == 1;
}

int CertificateError(long verify_result) {
  switch (verify_result) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return platform::SEC_E_CERT_EXPIRED;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return platform::SEC_E_WRONG_PRINCIPAL;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
      return platform::SEC_E_UNTRUSTED_ROOT;
    default:
      return platform::SEC_E_CERT_UNKNOWN;
  }
}

// A failed handshake step: the certificate check when that is what failed,
// else the protocol (a bad message or the server's alert).
int HandshakeError(SSL* ssl, int ssl_error) {
  // Nothing else on this thread should find our failure on OpenSSL's queue.
  ERR_clear_error();
  if (SSL_get_verify_mode(ssl) != SSL_VERIFY_NONE) {
    long verify_result = SSL_get_verify_result(ssl);
    if (verify_result != X509_V_OK) return CertificateError(verify_result);
  }
  return ssl_error == SSL_ERROR_SSL ? platform::SEC_E_ILLEGAL_MESSAGE
                                    : platform::SEC_E_INTERNAL_ERROR;
}

// A failure after the handshake: the server's alert, or a record that
// would not decrypt or parse.
int RecordError(int ssl_error) {
  if (ssl_error != SSL_ERROR_SSL) return platform::SEC_E_INTERNAL_ERROR;
  unsigned long error = ERR_peek_last_error();
  ERR_clear_error();
  if (ERR_GET_LIB(error) == ERR_LIB_SSL && ERR_GET_REASON(error) >= SSL_AD_REASON_OFFSET) {
    return platform::SEC_E_ILLEGAL_MESSAGE;
  }
  return platform::SEC_E_DECRYPT_FAILURE;
}

}  // namespace

// ---------------------------------------------------------------------------
// Session

struct OpenSSLAdapter::Session {
  // Bytes taken from the front, added at the back; the consumed front is
  // dropped only once it outweighs the rest, so draining costs no more than
  // filling.
  class ByteQueue {
   public:
    bool empty() const { return start_ == bytes_.size(); }
    size_t size() const { return bytes_.size() - start_; }
    const char* data() const { return bytes_.data() + start_; }
    void Append(const char* data, size_t size) { bytes_.insert(bytes_.end(), data, data + size); }
    void Consume(size_t count) {
      start_ += count;
      if (start_ == bytes_.size()) {
        bytes_.clear();
        start_ = 0;
      } else if (start_ > size()) {
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<ptrdiff_t>(start_));
        start_ = 0;
      }
    }

   private:
    std::vector<char> bytes_;
    size_t start_ = 0;
  };

  Session() = default;
  ~Session() { SSL_free(ssl); }  // frees both memory buffers too
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool Open(const std::string& hostname, bool ignore_bad_cert) {
    SSL_CTX* context = ClientContext();
    if (context == nullptr) return false;
    ssl = SSL_new(context);
    if (ssl == nullptr) return false;
    input = BIO_new(BIO_s_mem());
    output = BIO_new(BIO_s_mem());
    if (input == nullptr || output == nullptr) {
      BIO_free(input);
      BIO_free(output);
      input = output = nullptr;
      return false;
    }
    // An empty input means "more to come", never the end of the stream:
    // the end arrives as the socket's close event.
    BIO_set_mem_eof_return(input, -1);
    SSL_set_bio(ssl, input, output);
    SSL_set_connect_state(ssl);
    return ConfigurePeerCheck(ssl, hostname, ignore_bad_cert);
  }

  bool Feed(const char* data, size_t size) {
    return BIO_write(input, data, static_cast<int>(size)) == static_cast<int>(size);
  }

  // Moves what OpenSSL wrote onto the outgoing queue.
  void TakeCiphertext() {
    char block[kRecordBlock];
    int count;
    while ((count = BIO_read(output, block, sizeof(block))) > 0) {
      outgoing.Append(block, static_cast<size_t>(count));
    }
  }

  SSL* ssl = nullptr;
  BIO* input = nullptr;   // ciphertext from the socket, owned by |ssl|
  BIO* output = nullptr;  // ciphertext for the socket, owned by |ssl|
  ByteQueue outgoing;
  ByteQueue decrypted;
  // The server's close_notify, not a fatal alert (which OpenSSL also counts
  // as a received shutdown).
  bool close_notify_received = false;
};

// ---------------------------------------------------------------------------
// OpenSSLAdapter

OpenSSLAdapter::OpenSSLAdapter(std::unique_ptr<AsyncSocket> socket)
    : SSLAdapter(std::move(socket)), session_(std::make_unique<Session>()) {}

OpenSSLAdapter::~OpenSSLAdapter() = default;

int OpenSSLAdapter::StartSSL(const std::string& hostname, bool restartable) {
  if (state_ != STATE_NONE) return platform::ERROR_ALREADY_INITIALIZED;
  hostname_ = hostname;
  restartable_ = restartable;
  if (socket()->GetState() != CS_CONNECTED) {
    state_ = STATE_WAIT;
    return 0;
  }
  state_ = STATE_CONNECTING;
  int error = BeginSSL();
  if (error != 0) EnterError(error);
  return error;
}

int OpenSSLAdapter::Send(const void* data, size_t size) {
  switch (state_) {
    case STATE_NONE:
      return AsyncSocketAdapter::Send(data, size);
    case STATE_WAIT:
    case STATE_CONNECTING:
      SetError(platform::WSAEWOULDBLOCK);
      return -1;
    case STATE_ERROR:
      return -1;
    case STATE_CONNECTED:
      break;
  }
  // After the close_notify exchange nothing more can be sent, as on a
  // socket whose peer has shut the connection down. While the server's
  // last words are still unread the send waits instead: the owner learns
  // from those words why the connection ends, and the close follows them.
  if (SSL_get_shutdown(session_->ssl) & SSL_SENT_SHUTDOWN) {
    const bool unread = !session_->decrypted.empty() || deferred_close_;
    SetError(unread ? platform::WSAEWOULDBLOCK : platform::WSAESHUTDOWN);
    return -1;
  }
  size = std::min(size, kMaxTransfer);
  if (size > 0) {
    // Without partial writes OpenSSL takes everything at once, cut into
    // records, and a memory buffer never refuses it.
    ERR_clear_error();
    size_t written = 0;
    if (SSL_write_ex(session_->ssl, data, size, &written) != 1) {
      EnterError(RecordError(SSL_get_error(session_->ssl, 0)));
      return -1;
    }
    session_->TakeCiphertext();
  }
  int error = Flush();
  if (error != 0) {
    // Taken like the bytes a socket accepts just before a reset: the close
    // that follows the server's last words tells the owner what happened.
    if (ReadLastWords(error)) return static_cast<int>(size);
    EnterError(error);
    return -1;
  }
  return static_cast<int>(size);
}

int OpenSSLAdapter::Recv(void* buffer, size_t size) {
  switch (state_) {
    case STATE_NONE:
      return AsyncSocketAdapter::Recv(buffer, size);
    case STATE_WAIT:
    case STATE_CONNECTING:
      SetError(platform::WSAEWOULDBLOCK);
      return -1;
    case STATE_ERROR:
      return -1;
    case STATE_CONNECTED:
      break;
  }
  Session::ByteQueue& decrypted = session_->decrypted;
  if (decrypted.empty()) {
    SetError(platform::WSAEWOULDBLOCK);
    return -1;
  }
  size_t count = std::min({size, decrypted.size(), kMaxTransfer});
  memcpy(buffer, decrypted.data(), count);
  decrypted.Consume(count);
  if (read_held_ && decrypted.size() < kMaxDecrypted && !resume_pending_) {
    // In a later turn: the owner is in the middle of its read.
    resume_pending_ = true;
    if (Thread* thread = Thread::Current()) thread->Post(this, kResumeReadMessage);
  }
  ScheduleNextEvent();
  return static_cast<int>(count);
}

int OpenSSLAdapter::Close() {
  if (event_pending_ || resume_pending_) MessageQueueManager::Clear(this);
  read_held_ = false;
  resume_pending_ = false;
  session_ = std::make_unique<Session>();
  state_ = restartable_ ? STATE_WAIT : STATE_NONE;
  deferred_close_ = false;
  deferred_error_ = 0;
  close_told_ = false;
  event_pending_ = false;
  return AsyncSocketAdapter::Close();
}

int OpenSSLAdapter::GetError() const {
  // The socket underneath is still drained after a failure, which would
  // overwrite the reason with a would-block.
  if (state_ == STATE_ERROR) return failure_;
  return AsyncSocketAdapter::GetError();
}

Socket::ConnState OpenSSLAdapter::GetState() const {
  if (deferred_close_) return CS_CONNECTED;
  ConnState state = AsyncSocketAdapter::GetState();
  if (state == CS_CONNECTED && (state_ == STATE_WAIT || state_ == STATE_CONNECTING)) {
    return CS_CONNECTING;
  }
  return state;
}

size_t OpenSSLAdapter::queued_output() const { return session_->outgoing.size(); }

void OpenSSLAdapter::OnMessage(Message* msg) {
  if (msg->message_id == kResumeReadMessage) {
    resume_pending_ = false;
    if (!read_held_) return;
    read_held_ = false;
    OnReadEvent(socket());
    return;
  }
  if (msg->message_id != kNextEventMessage) return;
  event_pending_ = false;
  if (state_ == STATE_ERROR) return;
  if (!session_->decrypted.empty()) {
    SignalReadEvent(this);
    return;
  }
  if (deferred_close_) {
    deferred_close_ = false;
    close_told_ = true;
    SignalCloseEvent(this, deferred_error_);
  }
}

void OpenSSLAdapter::OnConnectEvent(AsyncSocket* socket) {
  if (state_ == STATE_ERROR) return;
  if (state_ != STATE_WAIT) {
    AsyncSocketAdapter::OnConnectEvent(socket);
    return;
  }
  state_ = STATE_CONNECTING;
  int error = BeginSSL();
  if (error != 0) Fail(error);
}

void OpenSSLAdapter::OnReadEvent(AsyncSocket* socket) {
  if (state_ == STATE_NONE) {
    AsyncSocketAdapter::OnReadEvent(socket);
    return;
  }
  if (state_ == STATE_CONNECTED && session_->decrypted.size() >= kMaxDecrypted) {
    // The socket's read event is spent: it comes again after the next read
    // of the socket, once the owner has read enough.
    read_held_ = true;
    return;
  }
  bool received = false;
  const int read_error =
      ReadFromSocket(&received, state_ == STATE_CONNECTED ? kMaxDecrypted : SIZE_MAX);
  if (received && state_ == STATE_CONNECTED) {
    // What arrived before a failed read (a server's last words before it
    // hung up: its stream error, its close_notify) is decrypted and handed
    // over first; the failure follows once it has been read.
    int error = DecryptData();
    // Reading can make OpenSSL answer: a key update, or the alert that
    // tells the server why we give up.
    int flushed = Flush();
    if (error == 0) error = flushed;
    if (error == 0) error = read_error;
    if (error != 0 && session_->decrypted.empty() && !PeerClosed()) {
      Fail(error);
      return;
    }
    if (error != 0) DeferClose(error);
    if (!session_->decrypted.empty()) SignalReadEvent(this);
    return;
  }
  if (read_error != 0) {
    Fail(read_error);
    return;
  }
  if (!received) return;
  int error = 0;
  if (state_ == STATE_CONNECTING) {
    error = ContinueSSL();
    if (error != 0) Fail(error);
  }
}

void OpenSSLAdapter::OnWriteEvent(AsyncSocket* socket) {
  if (state_ == STATE_NONE) {
    AsyncSocketAdapter::OnWriteEvent(socket);
    return;
  }
  int error = Flush();
  if (error != 0) {
    if (!ReadLastWords(error)) Fail(error);
    return;
  }
  if (session_->outgoing.empty() && state_ == STATE_CONNECTED) SignalWriteEvent(this);
}

void OpenSSLAdapter::OnCloseEvent(AsyncSocket* socket, int error) {
  // The owner has been told why the adapter failed; the socket's own close
  // that follows (the server hanging up after our alert) would only bury it.
  if (state_ == STATE_ERROR) return;
  if (state_ == STATE_CONNECTING) {
    // A peer that hangs up in the middle of the handshake: a reset keeps its
    // own number, a plain close gets one saying where it happened.
    Fail(error != 0 ? error : platform::SEC_I_CONTEXT_EXPIRED);
    return;
  }
  // A close already held back behind unread data is told once.
  if (deferred_close_ || close_told_) return;
  if (state_ != STATE_NONE && !session_->decrypted.empty()) {
    DeferClose(error);
    return;
  }
  if (state_ == STATE_CONNECTED && PeerClosed()) error = 0;
  AsyncSocketAdapter::OnCloseEvent(socket, error);
}

bool OpenSSLAdapter::ReadLastWords(int error) {
  if (state_ != STATE_CONNECTED) return false;
  if (deferred_close_) return true;
  bool received = false;
  const int read_error = ReadFromSocket(&received, SIZE_MAX);
  if (received && DecryptData() != 0) return false;
  if (session_->decrypted.empty() && !PeerClosed()) return false;
  session_->outgoing.Consume(session_->outgoing.size());
  DeferClose(read_error != 0 ? read_error : error);
  return true;
}

bool OpenSSLAdapter::PeerClosed() const { return session_->close_notify_received; }

void OpenSSLAdapter::DeferClose(int error) {
  if (deferred_close_) return;
  // After the server's close_notify the stream ended as it should; a reset
  // that follows (our answer reaching a socket it had closed) changes
  // nothing about that.
  if (PeerClosed()) error = 0;
  deferred_close_ = true;
  deferred_error_ = error;
  ScheduleNextEvent();
}

int OpenSSLAdapter::BeginSSL() {
  if (!session_->Open(hostname_, ignore_bad_cert())) return platform::SEC_E_INTERNAL_ERROR;
  return ContinueSSL();
}

// One handshake step over whatever ciphertext has arrived. Emits the
// connect event as its very last act, so the owner may do anything with
// the adapter from its handler.
int OpenSSLAdapter::ContinueSSL() {
  ERR_clear_error();
  int result = SSL_do_handshake(session_->ssl);
  session_->TakeCiphertext();
  if (result != 1) {
    int ssl_error = SSL_get_error(session_->ssl, result);
    if (ssl_error == SSL_ERROR_WANT_READ) return Flush();
    int error = HandshakeError(session_->ssl, ssl_error);
    // The alert, if OpenSSL wrote one, tells the server why.
    Flush();
    return error;
  }
  state_ = STATE_CONNECTED;
  int error = DecryptData();
  int flushed = Flush();
  if (error == 0) error = flushed;
  if (error != 0) return error;
  ScheduleNextEvent();
  SignalConnectEvent(this);
  return 0;
}

int OpenSSLAdapter::DecryptData() {
  char block[kRecordBlock];
  while (true) {
    ERR_clear_error();
    size_t count = 0;
    if (SSL_read_ex(session_->ssl, block, sizeof(block), &count) == 1) {
      session_->decrypted.Append(block, count);
      continue;
    }
    int ssl_error = SSL_get_error(session_->ssl, 0);
    if (ssl_error == SSL_ERROR_ZERO_RETURN) {
      session_->close_notify_received = true;
      AnswerCloseNotify();
    }
    session_->TakeCiphertext();
    // A partial record waits for the rest; after the server's close_notify
    // nothing more is read, and the socket's close follows.
    if (ssl_error == SSL_ERROR_WANT_READ || ssl_error == SSL_ERROR_ZERO_RETURN) return 0;
    return RecordError(ssl_error);
  }
}

// TLS wants the server's close_notify answered with ours, and some servers
// keep the connection open until it comes.
void OpenSSLAdapter::AnswerCloseNotify() {
  if (SSL_get_shutdown(session_->ssl) & SSL_SENT_SHUTDOWN) return;
  SSL_shutdown(session_->ssl);
  ERR_clear_error();
}

int OpenSSLAdapter::ReadFromSocket(bool* received, size_t limit) {
  *received = false;
  size_t taken = 0;
  // Bytes arriving after a failure, or before any session, are dropped;
  // they are still read so the socket can report its close.
  const bool keep = state_ == STATE_CONNECTING || state_ == STATE_CONNECTED;
  char block[kReadBlock];
  // A read that stops short leaves the socket's read event armed: the rest
  // comes with the next one.
  while (taken < limit) {
    int count = socket()->Recv(block, sizeof(block));
    if (count == 0) return 0;
    if (count < 0) {
      int error = socket()->GetError();
      return IsBlockingError(error) ? 0 : error;
    }
    if (!keep) continue;
    if (!session_->Feed(block, static_cast<size_t>(count))) return platform::SEC_E_INTERNAL_ERROR;
    *received = true;
    taken += static_cast<size_t>(count);
  }
  return 0;
}

int OpenSSLAdapter::Flush() {
  Session::ByteQueue& outgoing = session_->outgoing;
  while (!outgoing.empty()) {
    int sent = socket()->Send(outgoing.data(), std::min(outgoing.size(), kMaxTransfer));
    if (sent == 0) return 0;
    if (sent < 0) {
      int error = socket()->GetError();
      if (IsBlockingError(error)) return 0;
      // Our answer to the server's close_notify may find the server gone:
      // the stream had ended properly all the same.
      if (PeerClosed()) {
        outgoing.Consume(outgoing.size());
        return 0;
      }
      return error;
    }
    outgoing.Consume(static_cast<size_t>(sent));
  }
  return 0;
}

void OpenSSLAdapter::EnterError(int error) {
  state_ = STATE_ERROR;
  failure_ = error;
  SetError(error);
}

void OpenSSLAdapter::Fail(int error) {
  // An adapter that failed already has said so; it stays silent until Close.
  if (state_ == STATE_ERROR) return;
  EnterError(error);
  SignalCloseEvent(this, error);
}

void OpenSSLAdapter::ScheduleNextEvent() {
  if (session_->decrypted.empty() && !deferred_close_) return;
  if (event_pending_) return;
  Thread* thread = Thread::Current();
  if (thread == nullptr) return;
  thread->Post(this, kNextEventMessage);
  event_pending_ = true;
}

}  // namespace talk_base
