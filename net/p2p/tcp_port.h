// A port that listens on one interface's TCP address, accepts peers'
// connections and dials out to their TCP and SSL-TCP candidates; each peer
// is served by a TCPConnection over its own framed stream.
#ifndef QUORVANE_NET_P2P_TCP_PORT_H_
#define QUORVANE_NET_P2P_TCP_PORT_H_

#include <list>
#include <memory>
#include <string>

#include "net/base/async_socket.h"
#include "net/base/async_tcp_socket.h"
#include "net/p2p/port.h"

namespace cricket {

class TCPPort : public Port {
 public:
  static constexpr uint32_t kMsgIncomingTimeout = 3;
  // Accepted streams that no connection has claimed: at most this many are
  // kept (the oldest goes first) and each for at most this long, so that a
  // peer cannot pile up sockets by connecting and never checking.
  static constexpr size_t kMaxIncoming = 16;
  static constexpr int kIncomingTimeoutMs = 30000;

  TCPPort(talk_base::Thread* thread, talk_base::SocketFactory* factory,
          const std::string& network_name, const talk_base::SocketAddress& address);
  ~TCPPort() override;

  bool incoming_only() const { return incoming_only_; }
  size_t incoming_count() const { return incoming_.size(); }
  // Streams accepted over the port's life.
  size_t accepted_count() const { return accepted_count_; }
  talk_base::SocketAddress GetLocalAddress() const;

  void PrepareAddress() override;
  Connection* CreateConnection(const Candidate& remote, CandidateOrigin origin) override;
  int SendTo(const void* data, size_t size, const talk_base::SocketAddress& addr,
             bool payload) override;
  int SetOption(talk_base::Socket::Option opt, int value) override;
  int GetError() override { return error_; }
  void OnMessage(talk_base::Message* msg) override;

 private:
  friend class TCPConnection;
  struct Incoming {
    talk_base::SocketAddress addr;
    std::unique_ptr<talk_base::AsyncTCPSocket> socket;
    uint32_t accepted;
  };

  void OnAcceptEvent(talk_base::AsyncSocket* socket);
  void OnIncomingPacket(const char* data, size_t size, const talk_base::SocketAddress& from,
                        talk_base::AsyncPacketSocket* socket);
  void OnIncomingClose(talk_base::AsyncTCPSocket* socket, int error);
  void DropExpiredIncoming();

  talk_base::SocketAddress address_;
  bool incoming_only_;
  std::unique_ptr<talk_base::AsyncSocket> socket_;
  int error_ = 0;
  std::list<Incoming> incoming_;
  bool incoming_timer_ = false;
  size_t accepted_count_ = 0;
};

class TCPConnection : public Connection {
 public:
  // Without a socket the connection dials the candidate itself.
  TCPConnection(TCPPort* port, const Candidate& candidate,
                std::unique_ptr<talk_base::AsyncTCPSocket> socket);
  ~TCPConnection() override;

  talk_base::AsyncTCPSocket* socket() const { return socket_.get(); }

  int Send(const void* data, size_t size) override;
  int GetError() override { return error_; }

 private:
  void OnConnect(talk_base::AsyncTCPSocket* socket);
  void OnClose(talk_base::AsyncTCPSocket* socket, int error);
  void OnPacket(const char* data, size_t size, const talk_base::SocketAddress& from,
                talk_base::AsyncPacketSocket* socket);

  std::unique_ptr<talk_base::AsyncTCPSocket> socket_;
  int error_ = 0;
};

}  // namespace cricket

#endif  // QUORVANE_NET_P2P_TCP_PORT_H_
