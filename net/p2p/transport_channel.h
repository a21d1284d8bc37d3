// A named datagram path between the two peers of a session, as its users see
// it (TransportChannel) and as a transport drives it (TransportChannelImpl).
#ifndef QUORVANE_NET_P2P_TRANSPORT_CHANNEL_H_
#define QUORVANE_NET_P2P_TRANSPORT_CHANNEL_H_

#include <atomic>
#include <cstddef>
#include <string>

#include "net/base/sigslot.h"
#include "net/base/socket_address.h"
#include "net/xmpp/xml_element.h"

namespace cricket {

class Transport;

// Channel and stream errors are the classic socket error numbers.
inline constexpr int kErrorWouldBlock = 10035;
inline constexpr int kErrorMessageSize = 10040;
inline constexpr int kErrorConnectionAborted = 10053;
inline constexpr int kErrorConnectionReset = 10054;
inline constexpr int kErrorNotConnected = 10057;

class TransportChannel : public sigslot::has_slots {
 public:
  TransportChannel(const std::string& name, const std::string& session_type)
      : name_(name), session_type_(session_type) {}
  ~TransportChannel() override = default;
  TransportChannel(const TransportChannel&) = delete;
  TransportChannel& operator=(const TransportChannel&) = delete;

  // Bytes sent, or a negative value with the reason kept for GetError.
  virtual int SendPacket(const char* data, size_t length) = 0;
  // |count| datagrams that lie back to back in |data|, of |sizes| bytes
  // each, in order: how many went; when fewer than |count|, GetError tells
  // why the next did not. A path that can carries them as one burst.
  virtual int SendPackets(const char* data, const size_t* sizes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      if (SendPacket(data, sizes[i]) < 1) return static_cast<int>(i);
      data += sizes[i];
    }
    return static_cast<int>(count);
  }
  // A socket option for every socket of the channel.
  virtual int SetOption(int option, int value) = 0;
  virtual int GetError() = 0;

  const std::string& name() const { return name_; }
  const std::string& session_type() const { return session_type_; }
  bool readable() const { return readable_.load(std::memory_order_acquire); }
  bool writable() const { return writable_.load(std::memory_order_acquire); }

  sigslot::signal1<TransportChannel*> SignalReadableState;
  sigslot::signal1<TransportChannel*> SignalWritableState;
  // The data is valid only during the emission.
  sigslot::signal3<TransportChannel*, const char*, size_t> SignalReadPacket;
  sigslot::signal2<TransportChannel*, const talk_base::SocketAddress&> SignalRouteChange;
  sigslot::signal1<TransportChannel*> SignalDestroyed;

 protected:
  // A new value is signalled; the same value is not.
  void set_readable(bool readable);
  void set_writable(bool writable);

 private:
  std::string name_;
  std::string session_type_;
  // Read from any thread; written on the worker thread.
  std::atomic<bool> readable_{false};
  std::atomic<bool> writable_{false};
};

class TransportChannelImpl : public TransportChannel {
 public:
  TransportChannelImpl(const std::string& name, const std::string& session_type)
      : TransportChannel(name, session_type) {}

  virtual Transport* GetTransport() = 0;
  virtual void Connect() = 0;
  virtual void Reset() = 0;
  virtual void OnSignalingReady() = 0;
  // A remote candidate element for this channel; the caller keeps it.
  virtual void OnChannelMessage(const buzz::XmlElement* candidate) = 0;

  sigslot::signal0 SignalRequestSignaling;
  // A local candidate to send; the element belongs to the receiver.
  sigslot::signal2<TransportChannelImpl*, buzz::XmlElement*> SignalChannelMessage;
  // Every pair of candidates was checked and none ever carried data, with
  // no local port left to come: no path to the peer was found. Emitted
  // once on the worker thread; a channel that was writable never emits it.
  sigslot::signal1<TransportChannelImpl*> SignalConnectFailed;
};

}  // namespace cricket

#endif  // QUORVANE_NET_P2P_TRANSPORT_CHANNEL_H_
