// The TLS client adapter over OpenSSL. OpenSSL reads and writes two memory
// buffers and never touches the socket, so the handshake and the records are
// driven by the wrapped socket's events on its own thread and nothing ever
// blocks: partial records wait in OpenSSL's input until they are complete,
// and ciphertext the socket will not take yet waits in a queue here.
#ifndef QUORVANE_NET_BASE_OPENSSL_ADAPTER_H_
#define QUORVANE_NET_BASE_OPENSSL_ADAPTER_H_

#include <memory>
#include <string>

#include "net/base/message_queue.h"
#include "net/base/ssl_adapter.h"

namespace talk_base {

class OpenSSLAdapter : public SSLAdapter, public MessageHandler {
 public:
  explicit OpenSSLAdapter(std::unique_ptr<AsyncSocket> socket);
  ~OpenSSLAdapter() override;

  int StartSSL(const std::string& hostname, bool restartable) override;
  int Send(const void* data, size_t size) override;
  // Reads of the socket stop while more than a bound of decrypted data
  // waits for the owner, and go on once the owner has read it: a server
  // that sends faster than the owner reads fills the connection, not this
  // process.
  int Recv(void* buffer, size_t size) override;
  // Drops the TLS session without a close message and closes the socket.
  int Close() override;
  ConnState GetState() const override;
  size_t queued_output() const override;
  // After a failure, the failure's number until Close.
  int GetError() const override;

  void OnMessage(Message* msg) override;

 protected:
  void OnConnectEvent(AsyncSocket* socket) override;
  void OnReadEvent(AsyncSocket* socket) override;
  void OnWriteEvent(AsyncSocket* socket) override;
  void OnCloseEvent(AsyncSocket* socket, int error) override;

 private:
  enum State {
    STATE_NONE = 0,        // pass-through
    STATE_WAIT = 1,        // TLS begins when the socket connects
    STATE_CONNECTING = 2,  // handshake
    STATE_CONNECTED = 3,
    STATE_ERROR = 4,       // until Close
  };
  // The OpenSSL session and its byte queues, kept out of this header.
  struct Session;

  int BeginSSL();
  int ContinueSSL();
  int DecryptData();
  void AnswerCloseNotify();
  // Reads at most |limit| bytes.
  int ReadFromSocket(bool* received, size_t limit);
  int Flush();
  // The close the owner hears of once the decrypted data is read.
  void DeferClose(int error);
  // A send failed with |error| because the server hung up: what it sent
  // before (its stream error, its close_notify) may still wait in the
  // socket. That is decrypted and handed over first, and the failure
  // follows it. False when nothing of the kind was there.
  bool ReadLastWords(int error);
  // Whether the server's close_notify has arrived: the stream ended as TLS
  // wants it to, whatever the socket does next.
  bool PeerClosed() const;
  // The state becomes STATE_ERROR with |error| as the adapter's error.
  void EnterError(int error);
  // EnterError, and the owner hears of it through one close event and of
  // nothing else until Close.
  void Fail(int error);
  // Tells the owner again, through a message to itself, about decrypted
  // data not read yet or a close held back behind it.
  void ScheduleNextEvent();

  State state_ = STATE_NONE;
  std::string hostname_;
  bool restartable_ = false;
  // The socket closed (or failed) while decrypted data was still unread;
  // the owner hears of it, with |deferred_error_|, once it has read it all.
  bool deferred_close_ = false;
  int deferred_error_ = 0;
  // The owner has been told of the close; the socket's own close event
  // that may follow says nothing new.
  bool close_told_ = false;
  bool event_pending_ = false;
  // The socket's data is left unread until the owner reads what waits.
  bool read_held_ = false;
  bool resume_pending_ = false;
  // Why the adapter is in STATE_ERROR.
  int failure_ = 0;
  std::unique_ptr<Session> session_;
};

}  // namespace talk_base

#endif  // QUORVANE_NET_BASE_OPENSSL_ADAPTER_H_
