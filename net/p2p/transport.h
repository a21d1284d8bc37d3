// One way of connecting the two peers of a session. Its operations run on
// the signalling thread; its channels live on the worker thread, and every
// crossing between the two is a posted or sent message.
#ifndef QUORVANE_NET_P2P_TRANSPORT_H_
#define QUORVANE_NET_P2P_TRANSPORT_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/base/critical_section.h"
#include "net/base/message_queue.h"
#include "net/base/sigslot.h"
#include "net/xmpp/qname.h"
#include "net/xmpp/xml_element.h"
#include "net/p2p/transport_channel.h"

namespace cricket {

class SessionManager;
class TransportChannelProxy;

// Transport elements on their way to the session; the receiver moves out
// those it keeps, the emitter deletes the rest.
using TransportElements = std::vector<std::unique_ptr<buzz::XmlElement>>;

class Transport : public talk_base::MessageHandler, public sigslot::has_slots {
 public:
  Transport(SessionManager* session_manager, const std::string& type);
  ~Transport() override;
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Signalling thread.
  // Makes the channel on the worker thread and waits for it.
  TransportChannelImpl* CreateChannel(const std::string& name, const std::string& session_type);
  void DestroyChannel(const std::string& name);
  // Binds |proxy| to |impl| on the worker thread, where |impl| emits.
  void BindChannelProxy(TransportChannelProxy* proxy, TransportChannelImpl* impl);
  void ConnectChannels();
  void ResetChannels();
  void OnSignalingReady();
  // Takes |candidate| to the channel |name| on the worker thread.
  void ForwardChannelMessage(const std::string& name, std::unique_ptr<buzz::XmlElement> candidate);

  // Any thread.
  TransportChannelImpl* GetChannel(const std::string& name);
  bool HasChannels();

  const std::string& type() const { return type_; }
  bool readable() const { return readable_; }
  bool writable() const { return writable_; }
  SessionManager* session_manager() const { return session_manager_; }

  virtual std::unique_ptr<buzz::XmlElement> CreateTransportOffer() = 0;
  virtual std::unique_ptr<buzz::XmlElement> CreateTransportAnswer() = 0;
  virtual bool OnTransportOffer(const buzz::XmlElement* transport) = 0;
  virtual bool OnTransportAnswer(const buzz::XmlElement* transport) = 0;
  // Takes the candidates of a received transport element; |stanza| is the
  // message that carried it, for error answers.
  virtual bool OnTransportMessage(const buzz::XmlElement* transport,
                                  const buzz::XmlElement* stanza) = 0;
  // One child of an error answer to a transport message this side sent;
  // true when handled.
  virtual bool OnTransportError(const buzz::XmlElement* session,
                                const buzz::XmlElement* error) = 0;

  sigslot::signal1<Transport*> SignalReadableState;
  sigslot::signal1<Transport*> SignalWritableState;
  sigslot::signal1<Transport*> SignalConnecting;
  sigslot::signal1<Transport*> SignalRequestSignaling;
  // A channel found no path to the peer and none is writable.
  sigslot::signal1<Transport*> SignalConnectFailed;
  sigslot::signal2<Transport*, TransportElements*> SignalTransportMessage;
  // An error answer to |stanza|: condition, type, text, extra element.
  sigslot::signal6<Transport*, const buzz::XmlElement*, const buzz::QName&, const std::string&,
                   const std::string&, const buzz::XmlElement*>
      SignalTransportError;
  sigslot::signal2<Transport*, const std::string&> SignalChannelGone;

  void OnMessage(talk_base::Message* msg) override;

 protected:
  // Worker thread.
  virtual TransportChannelImpl* CreateTransportChannel(const std::string& name,
                                                       const std::string& session_type) = 0;
  virtual void DestroyTransportChannel(TransportChannelImpl* channel) = 0;
  // Signalling thread: the channels' candidate elements become transport
  // elements to send; the base wraps each in a transport element of its own.
  virtual void OnTransportChannelMessages(TransportElements candidates);
  // Destroys every channel on the worker thread; subclass destructors call
  // it while their part still stands.
  void DestroyAllChannels();

 private:
  // Worker thread: a copy of the channels, to call without the lock.
  std::vector<TransportChannelImpl*> ChannelList();
  void OnChannelReadableState(TransportChannel* channel);
  void OnChannelWritableState(TransportChannel* channel);
  void OnChannelRequestSignaling();
  void OnChannelConnectFailed(TransportChannelImpl* channel);
  void OnChannelMessage(TransportChannelImpl* channel, buzz::XmlElement* candidate);

  SessionManager* session_manager_;
  std::string type_;
  // Signalling thread only.
  bool readable_ = false;
  bool writable_ = false;
  // Worker thread only.
  bool connect_requested_ = false;
  talk_base::CriticalSection crit_;
  std::map<std::string, TransportChannelImpl*> channels_;
  TransportElements pending_messages_;
};

}  // namespace cricket

#endif  // QUORVANE_NET_P2P_TRANSPORT_H_
