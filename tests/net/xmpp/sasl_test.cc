// SASL: choosing a mechanism, the PLAIN credential and the registration
// request.
#include "net/xmpp/plain_sasl_handler.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "net/base/base64.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/xml_printer.h"

namespace buzz {
namespace {

talk_base::CryptString Password(const std::string& text) {
  return talk_base::CryptString(talk_base::InsecureCryptStringImpl(text));
}

std::string Print(const XmlElement& element) {
  std::ostringstream out;
  XmlPrinter::PrintXml(&out, &element, XMPP_STREAM_PREFIXES, XMPP_STREAM_PREFIX_COUNT);
  return out.str();
}

// The decoded text of PLAIN's auth element.
std::string PlainCredential(const std::string& jid, const std::string& password) {
  PlainSaslHandler handler(Jid(jid), Password(password), false);
  auto mechanism = handler.CreateSaslMechanism("PLAIN");
  auto auth = mechanism->StartSaslAuth();
  EXPECT_EQ(auth->Name(), QN_SASL_AUTH);
  EXPECT_EQ(auth->GetAttr(QN_MECHANISM), "PLAIN");
  return talk_base::Base64::Decode(auth->BodyText());
}

TEST(SaslTest, ChoosingAMechanism) {
  const struct {
    std::vector<std::string> offered;
    bool encrypted;
    bool allow_plain;
    const char* chosen;
  } cases[] = {
      {{"DIGEST-MD5", "SCRAM-SHA-1"}, true, true, ""},
      {{"SCRAM-SHA-1", "PLAIN"}, true, false, "PLAIN"},
      {{"PLAIN"}, false, false, ""},
      {{"PLAIN"}, false, true, "PLAIN"},
      {{"plain", "REGISTER"}, true, true, ""},
      {{}, true, true, ""},
  };
  for (const auto& c : cases) {
    PlainSaslHandler handler(Jid("juliet@example.com"), Password("x"), c.allow_plain);
    EXPECT_EQ(handler.ChooseBestSaslMechanism(c.offered, c.encrypted), c.chosen)
        << c.offered.size() << " offered, encrypted " << c.encrypted;
  }
}

TEST(SaslTest, MakingMechanisms) {
  PlainSaslHandler handler(Jid("juliet@example.com"), Password("x"), false);
  EXPECT_EQ(handler.CreateSaslMechanism("PLAIN")->GetMechanismName(), "PLAIN");
  EXPECT_EQ(handler.CreateSaslMechanism("REGISTER")->GetMechanismName(), "REGISTER");
  EXPECT_EQ(handler.CreateSaslMechanism("DIGEST-MD5"), nullptr);
  EXPECT_EQ(handler.CreateSaslMechanism("plain"), nullptr);
}

TEST(SaslTest, PlainIdentityIsTheWholeJidOnlyAtTheServiceMailDomain) {
  const std::string mail = GetServiceNames().mail_domain;
  EXPECT_EQ(PlainCredential("juliet@" + mail, "secret"),
            std::string("\0juliet@", 8) + mail + std::string("\0secret", 7));
  EXPECT_EQ(PlainCredential("juliet@example.com", "secret"), std::string("\0juliet\0secret", 14));
  EXPECT_EQ(PlainCredential("juliet@example.com", ""), std::string("\0juliet\0", 8));

  // Login rules are tested with test domains.
  ServiceNames names = DefaultServiceNames();
  names.mail_domain = "mail.test";
  SetServiceNamesForTesting(names);
  EXPECT_EQ(PlainCredential("juliet@mail.test", "pw"), std::string("\0juliet@mail.test\0pw", 20));
  EXPECT_EQ(PlainCredential("juliet@" + mail, "pw"), std::string("\0juliet\0pw", 10));
  SetServiceNamesForTesting(DefaultServiceNames());
}

TEST(SaslTest, PlainStanzas) {
  PlainSaslHandler handler(Jid("juliet@example.com"), Password("secret"), false);
  auto mechanism = handler.CreateSaslMechanism("PLAIN");
  EXPECT_EQ(Print(*mechanism->StartSaslAuth()),
            "<auth xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\" mechanism=\"PLAIN\">"
            "AGp1bGlldABzZWNyZXQ=</auth>");
  XmlElement challenge(QN_SASL_CHALLENGE, true);
  EXPECT_EQ(Print(*mechanism->HandleSaslChallenge(&challenge)),
            "<abort xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\"/>");
}

TEST(SaslTest, RegistrationRequestCarriesTheNode) {
  PlainSaslHandler handler(Jid("Juliet@example.com"), Password("a<&b"), false);
  auto mechanism = handler.CreateSaslMechanism("REGISTER");
  EXPECT_EQ(Print(*mechanism->StartSaslAuth()),
            "<iq type=\"set\" id=\"register\"><query xmlns=\"jabber:iq:register\">"
            "<username>juliet</username><password>a&lt;&amp;b</password></query></iq>");
  XmlElement challenge(QN_SASL_CHALLENGE, true);
  EXPECT_EQ(mechanism->HandleSaslChallenge(&challenge)->Name(), QN_SASL_ABORT);
}

}  // namespace
}  // namespace buzz
