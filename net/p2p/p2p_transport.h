// The peer-to-peer transport: candidates travel in "transport" elements of
// the p2p namespace, and its channels come from the session manager's
// channel factory.
#ifndef QUORVANE_NET_P2P_P2P_TRANSPORT_H_
#define QUORVANE_NET_P2P_P2P_TRANSPORT_H_

#include <map>
#include <memory>
#include <string>

#include "net/p2p/candidate.h"
#include "net/p2p/host_resolver.h"
#include "net/p2p/transport.h"

namespace cricket {

class P2PTransport : public Transport {
 public:
  // Remote candidates one session takes at most.
  static constexpr int kMaxRemoteCandidates = 64;
  // How long a candidate's host name may take to resolve.
  static constexpr int kResolveTimeoutMs = 5000;

  explicit P2PTransport(SessionManager* session_manager);
  ~P2PTransport() override;

  std::unique_ptr<buzz::XmlElement> CreateTransportOffer() override;
  std::unique_ptr<buzz::XmlElement> CreateTransportAnswer() override;
  bool OnTransportOffer(const buzz::XmlElement* transport) override;
  bool OnTransportAnswer(const buzz::XmlElement* transport) override;
  bool OnTransportMessage(const buzz::XmlElement* transport,
                          const buzz::XmlElement* stanza) override;
  bool OnTransportError(const buzz::XmlElement* session, const buzz::XmlElement* error) override;

  // Reads a candidate element. With a stanza, a refusal asks for its error
  // answer; without one (a channel reading what the transport forwarded) it
  // only fails. An address given as a host name is kept unresolved here.
  bool ParseCandidate(const buzz::XmlElement* stanza, const buzz::XmlElement* element,
                      Candidate* candidate);
  static std::unique_ptr<buzz::XmlElement> WriteCandidate(const Candidate& candidate);

  // The refusal text for a candidate's resolved address, or null.
  static const char* CheckAddress(const talk_base::SocketAddress& address);

  void OnMessage(talk_base::Message* msg) override;

 protected:
  TransportChannelImpl* CreateTransportChannel(const std::string& name,
                                               const std::string& session_type) override;
  void DestroyTransportChannel(TransportChannelImpl* channel) override;
  void OnTransportChannelMessages(TransportElements candidates) override;

 private:
  struct PendingName {
    std::string channel;
    std::unique_ptr<buzz::XmlElement> candidate;
    std::shared_ptr<HostResolver> resolver;
  };

  bool Refuse(const buzz::XmlElement* stanza, const std::string& text,
              const buzz::XmlElement* extra = nullptr);
  // Worker thread: a candidate whose address is a host name.
  void ResolveAndDeliver(const std::string& channel, std::unique_ptr<buzz::XmlElement> candidate);
  void FinishResolve(uint32_t token, uint32_t ip);

  // Signalling thread.
  int remote_candidates_ = 0;
  // Worker thread.
  uint32_t next_token_ = 1;
  std::map<uint32_t, PendingName> pending_names_;
};

}  // namespace cricket

#endif  // QUORVANE_NET_P2P_P2P_TRANSPORT_H_
