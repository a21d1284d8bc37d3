// Account settings start with their documented defaults, and copies own
// their passwords.
#include "net/xmpp/xmpp_client_settings.h"

#include <gtest/gtest.h>

#include <memory>

namespace buzz {
namespace {

TEST(XmppClientSettingsTest, DefaultsOfANewAccount) {
  XmppClientSettings settings;
  EXPECT_EQ(settings.user(), "");
  // Compared with the configured name instead of a literal, so the check holds for whatever
  // service names are set.
  EXPECT_EQ(settings.host(), GetServiceNames().mail_domain);
  EXPECT_EQ(settings.pass().GetLength(), 0u);
  EXPECT_EQ(settings.resource(), "velmora");
  EXPECT_TRUE(settings.use_tls());
  EXPECT_TRUE(settings.server() == talk_base::SocketAddress());
  EXPECT_EQ(settings.protocol(), XmppClientSettings::PROTO_TCP);
  EXPECT_EQ(settings.proxy(), talk_base::ProxyType::None);
  EXPECT_EQ(settings.proxy_port(), 80);
  EXPECT_FALSE(settings.use_proxy_auth());
  EXPECT_FALSE(settings.allow_plain());
  EXPECT_FALSE(settings.ignore_bad_cert());
}

TEST(XmppClientSettingsTest, CopiesKeepTheirPasswordsWhenTheOriginalDies) {
  // The original lives on the heap so that reset() can destroy it before the copy's passwords are
  // read. Passwords merely shared with the original would be gone by then.
  auto original = std::make_unique<XmppClientSettings>();
  original->set_pass(talk_base::CryptString(talk_base::InsecureCryptStringImpl("pw")));
  // The two passwords differ, so a copy that confused them would fail.
  original->set_proxy_pass(talk_base::CryptString(talk_base::InsecureCryptStringImpl("ppw")));
  XmppClientSettings copy(*original);
  original.reset();
  EXPECT_EQ(copy.pass().CopyToString(), "pw");
  EXPECT_EQ(copy.proxy_pass().CopyToString(), "ppw");
}

}  // namespace
}  // namespace buzz
