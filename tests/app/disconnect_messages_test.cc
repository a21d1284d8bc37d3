// What each closing error tells the user and which settings it opens.
#include "app/disconnect_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/xmpp/xmpp_client_settings.h"
#include "net/xmpp/xmpp_engine.h"
#include "tests/support/fake_hub_services.h"
#include "tests/support/fake_hub_windows.h"

namespace {

using Error = buzz::XmppEngine::Error;

class EditCounter : public testing_support::FakeMainWindow {
 public:
  EditCounter() : FakeMainWindow(nullptr, nullptr, false) {}
  void OnEditAccount() override { ++edits; }
  int edits = 0;
};

TEST(DisconnectMessagesTest, EachErrorIsToldAndOpensTheSettingsItNeeds) {
  struct Case {
    int32_t error;
    std::string starts;  // empty: nothing is told
    int edits;
  };
  const Case cases[] = {
      {Error::ERROR_AUTH_REFUSED, "User is not authorized", 1},
      {Error::ERROR_TLS, "TLS could not be negotiated. ", 1},
      // Retried, but said (once per outage, see below), never silent.
      {Error::ERROR_AUTH_NOT_POSSIBLE, "Authentication could not be negotiated", 1},
      {Error::ERROR_REGISTRATION, "This username is already in use", 0},
      {Error::ERROR_STREAM, "Unable to connect or disconnected", 0},
      {Error::ERROR_UNEXPECTED_START, "The version of Jabber", 0},
      {Error::ERROR_NONE, "", 0},
      {Error::ERROR_SOCKET, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EditCounter window;
    testing_support::FakeWindowFactory windows;
    // No account is ever found: an error that would open the connection
    // settings finds its account gone.
    testing_support::FakeHubServices hub(nullptr, &windows);
    hub.services.main_window = &window;
    hub.accounts.settings.push_back(std::make_unique<buzz::XmppClientSettings>());
    DisconnectMessages messages(&hub.services);
    messages.last_subcode()->store(0x1234);
    messages.Show(7, c.error);
    if (c.starts.empty()) {
      EXPECT_TRUE(windows.messages.empty());
    } else {
      ASSERT_EQ(windows.messages.size(), 1u);
      EXPECT_EQ(windows.messages[0].rfind(c.starts, 0), 0u) << windows.messages[0];
    }
    EXPECT_EQ(window.edits, c.edits);
    // The account went while the box ran: no connection settings.
    EXPECT_EQ(windows.dialogs, 0);
  }
}

// The reason and the advice are two sentences, and the advice names the
// menu path the main window really has.
TEST(DisconnectMessagesTest, TheTlsMessageEndsItsReasonAndNamesTheRealMenuPath) {
  for (int32_t subcode : {0x7abc, 0}) {
    SCOPED_TRACE(subcode);
    testing_support::FakeWindowFactory windows;
    testing_support::FakeHubServices hub(nullptr, &windows);
    DisconnectMessages messages(&hub.services);
    messages.last_subcode()->store(subcode);
    messages.Show(1, Error::ERROR_TLS);
    ASSERT_EQ(windows.messages.size(), 1u);
    const std::string& text = windows.messages[0];
    const size_t advice = text.find(". If you know");
    EXPECT_NE(advice, std::string::npos) << text;
    EXPECT_EQ(text.find(".."), std::string::npos) << text;
    EXPECT_NE(text.find("Menu > Options > Accounts > GoogleTalk/Jabber > Advanced"),
              std::string::npos)
        << text;
  }
}

TEST(DisconnectMessagesTest, AnUnknownTlsCodeIsShownInHex) {
  testing_support::FakeWindowFactory windows;
  testing_support::FakeHubServices hub(nullptr, &windows);
  DisconnectMessages messages(&hub.services);
  messages.last_subcode()->store(0x7abc);
  messages.Show(1, Error::ERROR_TLS);
  ASSERT_EQ(windows.messages.size(), 1u);
  EXPECT_NE(windows.messages[0].find("(0x7abc)"), std::string::npos) << windows.messages[0];
}

}  // namespace
