// One SASL mechanism during login: builds the stanzas of its exchange. The
// base answers with an empty auth to start and an abort to any challenge,
// and takes the server's word for success.
#ifndef QUORVANE_NET_XMPP_SASL_MECHANISM_H_
#define QUORVANE_NET_XMPP_SASL_MECHANISM_H_

#include <memory>
#include <string>

#include "net/xmpp/jid.h"
#include "net/xmpp/xml_element.h"

namespace buzz {

class SaslMechanism {
 public:
  virtual ~SaslMechanism() = default;

  virtual std::string GetMechanismName() = 0;
  // The first stanza of the exchange.
  virtual std::unique_ptr<XmlElement> StartSaslAuth();
  // The answer to a server challenge; null ends the login.
  virtual std::unique_ptr<XmlElement> HandleSaslChallenge(const XmlElement* challenge);
  // False when the mechanism cannot accept the success (a server that did
  // not prove it knows the password): the login fails.
  virtual bool HandleSaslSuccess(const XmlElement* /*success*/) { return true; }
  virtual void HandleSaslFailure(const XmlElement* /*failure*/) {}
  // After a failed challenge or success: whether the server itself said no
  // (the login was refused) rather than the exchange breaking down.
  bool refused() const { return refused_; }
  // After a failed challenge: the exchange stopped for a reason on our side
  // (a server parameter we will not work with), not because the server
  // misbehaved; another mechanism may be tried.
  bool declined_by_us() const { return declined_by_us_; }

 protected:
  // Standard Base64 with padding.
  static std::string Base64Encode(const std::string& plain);
  // The authentication identity: the whole JID for users of the service's
  // mail domain, the node alone for everyone else.
  static std::string AuthenticationIdentity(const Jid& user_jid);

  void set_refused() { refused_ = true; }
  void set_declined_by_us() { declined_by_us_ = true; }

 private:
  bool refused_ = false;
  bool declined_by_us_ = false;
};

}  // namespace buzz

#endif  // QUORVANE_NET_XMPP_SASL_MECHANISM_H_
