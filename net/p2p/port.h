// A local transport endpoint of one network interface and the connections
// it holds to remote candidates: candidates published, connectivity checks
// answered and sent, readability and writability tracked, data passed.
#ifndef QUORVANE_NET_P2P_PORT_H_
#define QUORVANE_NET_P2P_PORT_H_

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/base/async_packet_socket.h"
#include "net/base/message_queue.h"
#include "net/base/sigslot.h"
#include "net/base/socket.h"
#include "net/base/socket_address.h"
#include "net/base/socket_factory.h"
#include "net/base/thread.h"
#include "net/p2p/candidate.h"
#include "net/p2p/stun.h"
#include "net/p2p/stun_request.h"

namespace cricket {

enum ProtocolType { PROTO_UDP = 0, PROTO_TCP = 1, PROTO_SSLTCP = 2 };
const char* ProtoToString(ProtocolType proto);
bool StringToProto(const std::string& text, ProtocolType* proto);

// Where a remote candidate was learned.
enum CandidateOrigin {
  ORIGIN_THIS_PORT = 0,     // from a request that arrived on this port
  ORIGIN_OTHER_PORT = 1,    // from a request on another port of the channel
  ORIGIN_MESSAGE = 2,       // from the peer's candidate message
};

extern const char LOCAL_PORT_TYPE[];
extern const char STUN_PORT_TYPE[];
extern const char RELAY_PORT_TYPE[];

class Connection;

class Port : public talk_base::MessageHandler, public sigslot::has_slots {
 public:
  static constexpr uint32_t kMsgTimeout = 1;
  static constexpr uint32_t kMsgDestroy = 2;
  static constexpr int kLifetimeMs = 30000;

  Port(talk_base::Thread* thread, const std::string& type, talk_base::SocketFactory* factory,
       const std::string& network_name);
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;
  ~Port() override;

  talk_base::Thread* thread() const { return thread_; }
  talk_base::SocketFactory* socket_factory() const { return factory_; }
  const std::string& type() const { return type_; }
  const std::string& network_name() const { return network_name_; }
  uint32_t generation() const { return generation_; }
  void set_generation(uint32_t generation) { generation_ = generation; }
  const std::string& name() const { return name_; }
  void set_name(const std::string& name) { name_ = name; }
  const std::string& username_fragment() const { return username_frag_; }
  void set_username_fragment(const std::string& frag) { username_frag_ = frag; }
  const std::string& password() const { return password_; }
  void set_password(const std::string& password) { password_ = password; }
  float preference() const { return preference_; }
  void set_preference(float preference) { preference_ = preference; }
  const std::vector<Candidate>& candidates() const { return candidates_; }
  const std::map<talk_base::SocketAddress, Connection*>& connections() const {
    return connections_;
  }
  int lifetime_state() const { return lifetime_; }

  // The tick source of the port, its connections and their pings.
  void set_clock(StunClock clock) { clock_ = std::move(clock); }
  const StunClock& clock() const { return clock_; }
  uint32_t Now() const;

  // Begins the minimum life; after it the port goes with its last
  // connection.
  void Start();
  void OnMessage(talk_base::Message* msg) override;
  // Emits SignalDestroyed, then deletes the port.
  void Destroy();

  virtual void PrepareAddress() = 0;
  virtual Connection* CreateConnection(const Candidate& remote, CandidateOrigin origin) = 0;
  virtual int SendTo(const void* data, size_t size, const talk_base::SocketAddress& addr,
                     bool payload) = 0;
  // |count| payload datagrams back to back in |data|, in order: how many
  // went (GetError tells why the next did not). One by one here; a port
  // whose socket can carry a burst as one send overrides it.
  virtual int SendBurstTo(const char* data, const size_t* sizes, size_t count,
                          const talk_base::SocketAddress& addr);
  virtual int SetOption(talk_base::Socket::Option opt, int value) = 0;
  virtual int GetError() = 0;

  Connection* GetConnection(const talk_base::SocketAddress& remote) const;

  // False when the bytes are not one whole STUN message. Otherwise true:
  // |out| is set to a binding request for us or an answer to one of our
  // pings, with |remote_username| the peer's part of its USERNAME; any
  // other STUN message has been dealt with here (a request without our
  // fragment is refused with 400).
  bool GetStunMessage(const char* data, size_t size, const talk_base::SocketAddress& from,
                      std::unique_ptr<StunMessage>* out, std::string* remote_username);
  void SendBindingResponse(const StunMessage* request, const talk_base::SocketAddress& to);
  void SendBindingErrorResponse(const StunMessage* request, const talk_base::SocketAddress& to,
                                int code, const std::string& reason);

  // A packet from an address that has no connection.
  void OnReadPacket(const char* data, size_t size, const talk_base::SocketAddress& from);

  sigslot::signal1<Port*> SignalAddressReady;
  sigslot::signal1<Port*> SignalAddressError;
  sigslot::signal2<Port*, Connection*> SignalConnectionCreated;
  // A well-formed binding request from an address without a connection.
  // The message lives for the emission only: a slot that wants to answer
  // it later copies what it needs.
  sigslot::signal4<Port*, const talk_base::SocketAddress&, StunMessage*, const std::string&>
      SignalUnknownAddress;
  sigslot::signal1<Port*> SignalDestroyed;

 protected:
  void AddAddress(const talk_base::SocketAddress& address, const std::string& protocol,
                  bool final);
  void AddConnection(Connection* conn);
  // 0: UDP; 1: TCP framing over a stream, through the process-wide proxy
  // when one is set; 2: the same with the SSL-TCP opening; else none.
  std::unique_ptr<talk_base::AsyncPacketSocket> CreatePacketSocket(int proto);

 private:
  void OnConnectionDestroyed(Connection* conn);

  talk_base::Thread* thread_;
  talk_base::SocketFactory* factory_;
  std::string type_;
  std::string network_name_;
  uint32_t generation_ = 0;
  std::string name_;
  std::string username_frag_;
  std::string password_;
  float preference_ = -1.0f;
  std::vector<Candidate> candidates_;
  std::map<talk_base::SocketAddress, Connection*> connections_;
  // Connections whose address a newer connection took over.
  std::vector<Connection*> replaced_;
  int lifetime_ = 0;
  StunClock clock_;
};

class Connection : public talk_base::MessageHandler, public sigslot::has_slots {
 public:
  static constexpr uint32_t kMsgDelete = 1;

  enum ReadState { STATE_READABLE = 0, STATE_READ_TIMEOUT = 1 };
  enum WriteState { STATE_WRITABLE = 0, STATE_WRITE_CONNECT = 1, STATE_WRITE_TIMEOUT = 2 };

  Connection(Port* port, size_t index, const Candidate& candidate);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() override;

  Port* port() const { return port_; }
  const Candidate& remote_candidate() const { return remote_candidate_; }
  virtual const Candidate& local_candidate() const;
  ReadState read_state() const { return read_state_; }
  WriteState write_state() const { return write_state_; }
  bool connected() const { return connected_; }
  void set_connected(bool connected) { connected_ = connected; }
  bool pruned() const { return pruned_; }
  uint32_t rtt() const { return rtt_; }
  uint32_t rtt_samples() const { return rtt_samples_; }
  uint32_t last_ping_sent() const { return last_ping_sent_; }
  uint32_t last_ping_received() const { return last_ping_received_; }
  const std::list<uint32_t>& pings_since_last_response() const { return pings_; }
  uint32_t sent_total_bytes() const { return sent_total_bytes_; }
  uint32_t recv_total_bytes() const { return recv_total_bytes_; }

  virtual int Send(const void* data, size_t size) = 0;
  // |count| datagrams back to back in |data|, in order: how many went
  // (GetError tells why the next did not).
  virtual int SendBurst(const char* data, const size_t* sizes, size_t count);
  virtual int GetError() = 0;

  void Ping(uint32_t now);
  // A check from the peer arrived on this connection. The first one after
  // a silence also sends a check of ours at once when the connection is
  // not writable, so that the pair the peer just showed working is ours
  // one round trip later.
  void ReceivedPing();
  void UpdateState(uint32_t now);
  void Prune();
  void Destroy();

  void OnReadPacket(const char* data, size_t size);
  void OnMessage(talk_base::Message* msg) override;
  // "local address -> remote address", for traces.
  std::string Describe() const;

  sigslot::signal1<Connection*> SignalStateChange;
  sigslot::signal1<Connection*> SignalDestroyed;
  sigslot::signal3<Connection*, const char*, size_t> SignalReadPacket;

 protected:
  void set_read_state(ReadState state);
  void set_write_state(WriteState state);
  void add_sent_bytes(uint32_t count) { sent_total_bytes_ += count; }

 private:
  friend class ConnectionRequest;
  void OnSendStunPacket(const void* data, size_t size, StunRequest* request);
  void OnConnectionRequestResponse(StunMessage* response, uint32_t rtt);
  void OnConnectionRequestErrorResponse(StunMessage* response, uint32_t rtt);

  Port* port_;
  talk_base::Thread* thread_;
  size_t local_candidate_index_;
  Candidate remote_candidate_;
  ReadState read_state_ = STATE_READ_TIMEOUT;
  WriteState write_state_ = STATE_WRITE_CONNECT;
  bool connected_ = true;
  bool pruned_ = false;
  StunRequestManager requests_;
  uint32_t rtt_ = 0;
  uint32_t rtt_samples_ = 0;
  uint32_t last_ping_sent_ = 0;
  uint32_t last_ping_received_ = 0;
  uint32_t created_ = 0;
  std::list<uint32_t> pings_;
  uint32_t recv_total_bytes_ = 0;
  uint32_t sent_total_bytes_ = 0;
};

// The connection of UDP, STUN and relay ports: it sends through its port.
class ProxyConnection : public Connection {
 public:
  ProxyConnection(Port* port, size_t index, const Candidate& candidate);
  int Send(const void* data, size_t size) override;
  int SendBurst(const char* data, const size_t* sizes, size_t count) override;
  int GetError() override { return error_; }

 private:
  int error_ = 0;
};

// A connectivity check: one binding request carrying the peer's fragment
// followed by ours, sent once and given up silently after 5000 ms.
class ConnectionRequest : public StunRequest {
 public:
  explicit ConnectionRequest(Connection* connection);

 protected:
  void Prepare(StunMessage* request) override;
  void OnResponse(StunMessage* response) override;
  void OnErrorResponse(StunMessage* response) override;
  int GetNextDelay() override;

 private:
  Connection* connection_;
};

}  // namespace cricket

#endif  // QUORVANE_NET_P2P_PORT_H_
