// The peer-to-peer channel of one channel name of a session: it gathers local
// ports through allocator sessions, pairs them with the peer's candidates,
// pings the pairs, keeps them sorted and sends through the best one.
#ifndef QUORVANE_NET_P2P_P2P_TRANSPORT_CHANNEL_H_
#define QUORVANE_NET_P2P_P2P_TRANSPORT_CHANNEL_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/base/message_queue.h"
#include "net/base/thread.h"
#include "net/p2p/candidate.h"
#include "net/p2p/port.h"
#include "net/p2p/port_allocator.h"
#include "net/p2p/stun_request.h"
#include "net/p2p/transport_channel.h"

namespace cricket {

class P2PTransport;

class P2PTransportChannel : public TransportChannelImpl, public talk_base::MessageHandler {
 public:
  enum {
    MSG_SORT = 1,
    MSG_PING = 2,
    MSG_REQUEST_SIGNALING = 3,
    // A datagram handed in on another thread, sent on the worker.
    MSG_SEND = 4,
  };
  // Pacing of the checks: one connection per tick.
  static constexpr int kPingDelayWritableMs = 480;
  static constexpr int kPingDelayConnectingMs = 96;
  static constexpr uint32_t kBestRepingMs = 900;
  // A new round of candidates when none of this round became writable.
  static constexpr int kNewGenerationDelayMs = 20000;
  // A connection at most this much slower than the best still takes over.
  static constexpr uint32_t kSwitchRttMarginMs = 10;

  // A remote candidate and, when it was learned from a check, the port
  // the check arrived on (none: it came by signalling).
  struct RemoteCandidate {
    Candidate candidate;
    Port* origin_port;
  };

  // |worker| is the thread the channel lives on, the creating thread when
  // none is given. |transport| reads the peer's candidate elements; a
  // channel without one (tests) takes remote candidates only through
  // OnRemoteCandidate.
  P2PTransportChannel(const std::string& name, const std::string& session_type,
                      P2PTransport* transport, PortAllocator* allocator,
                      talk_base::Thread* worker = nullptr);
  ~P2PTransportChannel() override;

  // TransportChannel. SendPacket may be called on any thread: off the
  // worker the datagram is copied and sent from the worker, and its size is
  // returned as sent (a datagram may be lost on the way all the same).
  int SendPacket(const char* data, size_t length) override;
  // On the worker, through the best connection as one burst; elsewhere
  // datagram by datagram, as SendPacket.
  int SendPackets(const char* data, const size_t* sizes, size_t count) override;
  int SetOption(int option, int value) override;
  int GetError() override { return error_.load(std::memory_order_relaxed); }

  // TransportChannelImpl (worker thread).
  Transport* GetTransport() override;
  void Connect() override;
  void Reset() override;
  void OnSignalingReady() override;
  void OnChannelMessage(const buzz::XmlElement* candidate) override;

  // A candidate the peer signalled, already checked.
  void OnRemoteCandidate(const Candidate& candidate);

  void OnMessage(talk_base::Message* msg) override;

  // The tick source of the sort and the pings; tests hand in a virtual one.
  void set_clock(StunClock clock) { clock_ = std::move(clock); }
  talk_base::Thread* worker_thread() const { return worker_; }

  // Worker thread.
  Connection* best_connection() const { return best_connection_; }
  const std::vector<Connection*>& connections() const { return connections_; }
  const std::vector<Port*>& ports() const { return ports_; }
  const std::vector<RemoteCandidate>& remote_candidates() const { return remote_candidates_; }
  size_t allocator_session_count() const { return allocator_sessions_.size(); }
  bool waiting_for_signaling() const { return waiting_for_signaling_; }
  // Whether the peer's end of |conn| was learned from its check rather
  // than from its candidate message (a peer-reflexive address).
  bool IsPeerReflexive(const Connection* conn) const;

  // The product of the two candidates' preferences that ranks a connection.
  static double PreferenceProduct(const Connection* conn);
  // The order of the sort: true when |a| ranks before |b|.
  static bool Ranks(const Connection* a, const Connection* b);
  // Whether the best connection |a| gives way to the top connection |b|.
  static bool ShouldSwitch(const Connection* a, const Connection* b);

 private:
  uint32_t Now() const;
  void AddAllocatorSession(std::unique_ptr<PortAllocatorSession> session);
  void OnPortReady(PortAllocatorSession* session, Port* port);
  void OnCandidatesReady(PortAllocatorSession* session, const std::vector<Candidate>& candidates);
  bool CreateConnection(Port* port, const Candidate& remote, Port* origin, bool readable);
  bool CreateConnections(const Candidate& remote, Port* origin, bool readable);
  void RememberRemoteCandidate(const Candidate& remote, Port* origin);
  void OnUnknownAddress(Port* port, const talk_base::SocketAddress& address,
                        StunMessage* request, const std::string& remote_username);
  void OnPortDestroyed(Port* port);
  void OnConnectionStateChange(Connection* conn);
  void OnConnectionDestroyed(Connection* conn);
  void OnConnectionReadPacket(Connection* conn, const char* data, size_t length);

  void RequestSort();
  void SortConnections();
  void SwitchBestConnectionTo(Connection* conn);
  void HandleWritable();
  void HandleNotWritable();
  void HandleAllTimedOut();
  // Emits SignalConnectFailed once every check has failed and no port is
  // still on its way.
  void CheckForFailure();
  void RequestSignaling();
  void OnPing();
  Connection* FindNextPingableConnection(uint32_t now);
  bool IsPingable(const Connection* conn) const;
  int SendOnWorker(const char* data, size_t length);

  P2PTransport* transport_;
  PortAllocator* allocator_;
  talk_base::Thread* worker_;
  StunClock clock_;
  bool waiting_for_signaling_ = false;
  // Written on the worker, read by senders on other threads.
  std::atomic<int> error_{0};
  std::vector<std::unique_ptr<PortAllocatorSession>> allocator_sessions_;
  std::vector<Port*> ports_;
  std::vector<Connection*> connections_;
  Connection* best_connection_ = nullptr;
  std::vector<RemoteCandidate> remote_candidates_;
  bool remote_candidates_known_ = false;
  bool sort_pending_ = false;
  bool was_writable_ = false;
  bool all_timed_out_ = true;
  // Since Connect or Reset: a pair was made, a pair became writable, the
  // failure was told.
  bool paired_ = false;
  bool ever_writable_ = false;
  bool connect_failed_ = false;
  std::map<int, int> options_;
};

}  // namespace cricket

#endif  // QUORVANE_NET_P2P_P2P_TRANSPORT_CHANNEL_H_
