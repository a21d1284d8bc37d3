// Ports over one UDP socket: UDPPort offers the interface's own address,
// StunPort the address a STUN server sees it under, kept fresh by asking
// again every ten seconds.
#ifndef QUORVANE_NET_P2P_UDP_PORT_H_
#define QUORVANE_NET_P2P_UDP_PORT_H_

#include <memory>
#include <string>

#include "net/base/async_packet_socket.h"
#include "net/p2p/port.h"
#include "net/p2p/stun_request.h"

namespace cricket {

// Sends and receives for a port through one datagram socket, which the base class owns and keeps
// private. Incoming data enters at the virtual OnReadPacket, which StunPort overrides; RoutePacket
// is protected and not virtual, so an override can still pass a datagram on to it. StunPort adds a
// server address and its own request manager, and it replaces PrepareAddress too.
class UDPPort : public Port {
 public:
  UDPPort(talk_base::Thread* thread, talk_base::SocketFactory* factory,
          const std::string& network_name, const talk_base::SocketAddress& address);
  ~UDPPort() override;

  // The address the socket is bound to.
  talk_base::SocketAddress GetLocalAddress() const;

  void PrepareAddress() override;
  Connection* CreateConnection(const Candidate& remote, CandidateOrigin origin) override;
  int SendTo(const void* data, size_t size, const talk_base::SocketAddress& addr,
             bool payload) override;
  int SendBurstTo(const char* data, const size_t* sizes, size_t count,
                  const talk_base::SocketAddress& addr) override;
  int SetOption(talk_base::Socket::Option opt, int value) override;
  // Reads the stored code rather than asking the socket; it is 0 until something sets it.
  int GetError() override { return error_; }

 protected:
  // Takes the type string that the public constructor leaves out, so a subclass can give its own
  // port type.
  UDPPort(talk_base::Thread* thread, const std::string& type, talk_base::SocketFactory* factory,
          const std::string& network_name, const talk_base::SocketAddress& address);
  // Every datagram: to the sender's connection, else to the port.
  virtual void OnReadPacket(const char* data, size_t size, const talk_base::SocketAddress& from,
                            talk_base::AsyncPacketSocket* socket);
  void RoutePacket(const char* data, size_t size, const talk_base::SocketAddress& from);

 private:
  std::unique_ptr<talk_base::AsyncPacketSocket> socket_;
  int error_ = 0;
};

class StunPort : public UDPPort {
 public:
  static constexpr int kKeepAliveDelayMs = 10000;
  static constexpr int kRetryDelayMs = 50;
  // Fifty seconds: five keep-alive intervals of 10000 ms fit in one window.
  static constexpr int kRetryWindowMs = 50000;

  StunPort(talk_base::Thread* thread, talk_base::SocketFactory* factory,
           const std::string& network_name, const talk_base::SocketAddress& address,
           const talk_base::SocketAddress& server);
  ~StunPort() override;

  // The reference points into the port and is valid only as long as the port lives.
  const talk_base::SocketAddress& server_address() const { return server_; }

  void PrepareAddress() override;

 protected:
  void OnReadPacket(const char* data, size_t size, const talk_base::SocketAddress& from,
                    talk_base::AsyncPacketSocket* socket) override;

 private:
  // Opens requests_, server_ and OnSendPacket to the request class, but not the private socket_ of
  // UDPPort.
  friend class StunPortBindingRequest;
  void OnSendPacket(const void* data, size_t size, StunRequest* request);

  talk_base::SocketAddress server_;
  // Destroyed before socket_, because members of a derived class go before those of its base.
  StunRequestManager requests_;
};

}  // namespace cricket

#endif  // QUORVANE_NET_P2P_UDP_PORT_H_
