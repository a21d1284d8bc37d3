// A port whose candidate is an address on a relay server: packets for peers
// go to the server wrapped in send requests (or bare once the server has
// locked the destination) and come back in data indications.
#ifndef QUORVANE_NET_P2P_RELAY_PORT_H_
#define QUORVANE_NET_P2P_RELAY_PORT_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/base/async_packet_socket.h"
#include "net/base/async_tcp_socket.h"
#include "net/p2p/port.h"
#include "net/p2p/stun_request.h"

namespace cricket {

// A relay server address and how to reach it.
struct ProtocolAddress {
  talk_base::SocketAddress address;
  ProtocolType proto = PROTO_UDP;
};

class RelayEntry;

class RelayPort : public Port {
 public:
  static constexpr int kWouldBlock = 10035;
  static constexpr int kNotConnected = 10057;

  // |username| and |password| are the relay credentials; they become the
  // port's fragment and password. An empty |magic_cookie| takes the
  // relay's usual one.
  RelayPort(talk_base::Thread* thread, talk_base::SocketFactory* factory,
            const std::string& network_name, const talk_base::SocketAddress& local_address,
            const std::string& username, const std::string& password,
            const std::string& magic_cookie);
  ~RelayPort() override;

  // SSL-TCP goes first when a proxy of type 1 or 3 is set process-wide,
  // every other address last.
  void AddServerAddress(const ProtocolAddress& addr);
  // The address at |index|, or none past the end.
  const ProtocolAddress* ServerAddress(size_t index) const;
  size_t server_count() const { return server_addr_.size(); }

  const std::string& magic_cookie() const { return magic_cookie_; }
  bool HasMagicCookie(const char* data, size_t size) const;
  bool ready() const { return ready_; }
  const std::vector<RelayEntry*>& entries() const { return entries_; }
  // A candidate for |addr| unless one of its address and protocol exists.
  void AddExternalAddress(const ProtocolAddress& addr);

  void PrepareAddress() override;
  Connection* CreateConnection(const Candidate& remote, CandidateOrigin origin) override;
  int SendTo(const void* data, size_t size, const talk_base::SocketAddress& addr,
             bool payload) override;
  int SetOption(talk_base::Socket::Option opt, int value) override;
  int GetError() override { return error_; }

 private:
  friend class RelayEntry;
  void SetReady();
  // A packet the server passed on from |from|.
  void RoutePacket(const char* data, size_t size, const talk_base::SocketAddress& from);
  // Whether |from| passed a connectivity check on this port.
  bool IsReadablePeer(const talk_base::SocketAddress& from) const;
  // Pings |peer| on its connection, if it has one.
  void CheckPeer(const talk_base::SocketAddress& peer);

  talk_base::SocketAddress local_addr_;
  std::deque<ProtocolAddress> server_addr_;
  bool ready_ = false;
  std::vector<RelayEntry*> entries_;
  std::vector<std::pair<talk_base::Socket::Option, int>> options_;
  std::string magic_cookie_;
  int error_ = 0;
};

// One socket to the relay server serving one peer address.
class RelayEntry : public sigslot::has_slots {
 public:
  RelayEntry(RelayPort* port, const talk_base::SocketAddress& ext_addr,
             const talk_base::SocketAddress& local_addr);
  RelayEntry(const RelayEntry&) = delete;
  RelayEntry& operator=(const RelayEntry&) = delete;
  virtual ~RelayEntry();

  RelayPort* port() const { return port_; }
  const talk_base::SocketAddress& address() const { return ext_addr_; }
  void set_address(const talk_base::SocketAddress& addr) { ext_addr_ = addr; }
  size_t server_index() const { return server_index_; }
  void set_server_index(size_t index) { server_index_ = index; }
  bool connected() const { return connected_; }
  bool locked() const { return locked_; }
  talk_base::AsyncPacketSocket* socket() const { return socket_.get(); }
  StunRequestManager& requests() { return requests_; }

  void Connect();
  int SendTo(const void* data, size_t size, const talk_base::SocketAddress& addr);
  // To the server at the current index, as they are.
  int SendPacket(const void* data, size_t size);
  void HandleConnectFailure();
  void OnConnect(const talk_base::SocketAddress& mapped);
  // The next allocate request, ten minutes on.
  void ScheduleKeepAlive();
  int SetOption(talk_base::Socket::Option opt, int value);

 private:
  void SendAllocate();
  void OnSocketConnect(talk_base::AsyncTCPSocket* socket);
  void OnSocketClose(talk_base::AsyncTCPSocket* socket, int error);
  void OnReadPacket(const char* data, size_t size, const talk_base::SocketAddress& from,
                    talk_base::AsyncPacketSocket* socket);
  void OnSendPacket(const void* data, size_t size, StunRequest* request);

  RelayPort* port_;
  talk_base::SocketAddress ext_addr_;
  talk_base::SocketAddress local_addr_;
  size_t server_index_ = 0;
  std::unique_ptr<talk_base::AsyncPacketSocket> socket_;
  bool connected_ = false;
  bool locked_ = false;
  StunRequestManager requests_;
};

// An allocation on the relay server, asked for until answered or timed out.
class AllocateRequest : public StunRequest {
 public:
  static constexpr int kKeepAliveDelayMs = 10 * 60 * 1000;
  static constexpr int kRetryWindowMs = 50000;

  explicit AllocateRequest(RelayEntry* entry);

 protected:
  void Prepare(StunMessage* request) override;
  void OnResponse(StunMessage* response) override;
  void OnErrorResponse(StunMessage* response) override;
  void OnTimeout() override;
  // 200, 200, 400, 800, 1600 ms; given up 3200 ms after the fifth send.
  int GetNextDelay() override;

 private:
  RelayEntry* entry_;
  uint32_t start_time_;
};

}  // namespace cricket

#endif  // QUORVANE_NET_P2P_RELAY_PORT_H_
