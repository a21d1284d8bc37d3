// One SASL mechanism during login: builds the stanzas of its exchange. The
// base answers with an empty auth to start and an abort to any challenge.
#ifndef QUORVANE_NET_XMPP_SASL_MECHANISM_H_
#define QUORVANE_NET_XMPP_SASL_MECHANISM_H_

#include <memory>
#include <string>

#include "net/xmpp/xml_element.h"

namespace buzz {

class SaslMechanism {
 public:
  virtual ~SaslMechanism() = default;

  virtual std::string GetMechanismName() = 0;
  // The first stanza of the exchange.
  virtual std::unique_ptr<XmlElement> StartSaslAuth();
  // The answer to a server challenge.
  virtual std::unique_ptr<XmlElement> HandleSaslChallenge(const XmlElement* challenge);
  virtual void HandleSaslSuccess(const XmlElement* /*success*/) {}
  virtual void HandleSaslFailure(const XmlElement* /*failure*/) {}

 protected:
  // Standard Base64 with padding.
  static std::string Base64Encode(const std::string& plain);
};

}  // namespace buzz

#endif  // QUORVANE_NET_XMPP_SASL_MECHANISM_H_
