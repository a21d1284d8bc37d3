// Desktop notifications against a real session bus (dbus-daemon) with the
// test's notification server on it: the body stays plain text (escaped for
// a server that reads markup, as it is for one that does not), each
// notification replaces the program's last one, and without a bus nothing
// is sent.
#include "platform/hub/desktop_notifier.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "tests/support/qt_wait.h"
#include "tests/support/session_bus.h"

namespace {

using platform::DesktopNotifier;
using testing_support::SessionBus;
using testing_support::WaitUntilProcessing;

class DesktopNotifierTest : public ::testing::Test {
 protected:
  void SetUp() override { testing_support::EnsureQtApplication(); }
};

TEST_F(DesktopNotifierTest, TheBodyIsPlainTextAndEachNotificationReplacesTheLast) {
  SessionBus bus;
  ASSERT_TRUE(bus.Start(true, {"body", "body-markup"})) << bus.error();
  DesktopNotifier notifier;
  ASSERT_TRUE(notifier.Available());
  ASSERT_TRUE(notifier.Show(QStringLiteral("bob <b>"), QStringLiteral("<b>hi</b> & 'you' \"too\""),
                            5000, true));
  ASSERT_TRUE(WaitUntilProcessing([&] { return notifier.LastId() != 0; }));
  ASSERT_EQ(bus.Records().size(), 1u);
  EXPECT_EQ(bus.Records()[0],
            "{\"call\": \"Notify\", \"app_name\": \"Quorvane\", \"replaces_id\": 0, "
            "\"summary\": \"bob <b>\", "
            "\"body\": \"&lt;b&gt;hi&lt;/b&gt; &amp; &apos;you&apos; &quot;too&quot;\", "
            "\"id\": 1, \"hints\": [\"category\", \"desktop-entry\", \"suppress-sound\"], "
            "\"timeout\": 5000}");

  ASSERT_TRUE(notifier.Show(QStringLiteral("carol"), QStringLiteral("second"), 5000, false));
  ASSERT_TRUE(WaitUntilProcessing([&] { return bus.Records().size() == 2; }));
  EXPECT_NE(bus.Records()[1].find("\"replaces_id\": 1,"), std::string::npos) << bus.Records()[1];
  EXPECT_NE(bus.Records()[1].find("\"hints\": [\"category\", \"desktop-entry\"]"), std::string::npos);

  notifier.Close();
  ASSERT_TRUE(WaitUntilProcessing([&] { return bus.Records().size() == 3; }));
  EXPECT_EQ(bus.Records()[2], "{\"call\": \"CloseNotification\", \"id\": 1}");
}

TEST_F(DesktopNotifierTest, AServerWithoutMarkupGetsTheTextAsItIs) {
  SessionBus bus;
  ASSERT_TRUE(bus.Start(true, {"body"})) << bus.error();
  DesktopNotifier notifier;
  // Sent at once: it waits for the server's answer on what it takes.
  ASSERT_TRUE(notifier.Show(QStringLiteral("bob"), QStringLiteral("a < b & c"), 5000, false));
  ASSERT_TRUE(WaitUntilProcessing([&] { return bus.Records().size() == 1; }));
  EXPECT_NE(bus.Records()[0].find("\"body\": \"a < b & c\""), std::string::npos) << bus.Records()[0];
  EXPECT_FALSE(notifier.ServerReadsMarkup());
}

TEST_F(DesktopNotifierTest, NotificationsInQuickSuccessionReplaceTheFirstWithTheLatest) {
  SessionBus bus;
  ASSERT_TRUE(bus.Start(true, {"body"})) << bus.error();
  DesktopNotifier notifier;
  ASSERT_TRUE(notifier.Show(QStringLiteral("bob"), QStringLiteral("first"), 5000, false));
  ASSERT_TRUE(WaitUntilProcessing([&] { return notifier.LastId() == 1; }));
  // The second goes at once; the third has to wait for the second one's
  // answer and the fourth takes its place: one notification stays, showing
  // the latest text.
  for (const char* text : {"second", "third", "fourth"}) {
    ASSERT_TRUE(notifier.Show(QStringLiteral("bob"), QString::fromLatin1(text), 5000, false));
  }
  ASSERT_TRUE(WaitUntilProcessing([&] { return bus.Records().size() == 3; }));
  EXPECT_NE(bus.Records()[0].find("\"replaces_id\": 0, \"summary\": \"bob\", \"body\": \"first\""),
            std::string::npos)
      << bus.Records()[0];
  EXPECT_NE(bus.Records()[1].find("\"replaces_id\": 1, \"summary\": \"bob\", \"body\": \"second\""),
            std::string::npos)
      << bus.Records()[1];
  EXPECT_NE(bus.Records()[2].find("\"replaces_id\": 1, \"summary\": \"bob\", \"body\": \"fourth\""),
            std::string::npos)
      << bus.Records()[2];
  WaitUntilProcessing([] { return false; }, 300);
  EXPECT_EQ(bus.Records().size(), 3u);
}

TEST_F(DesktopNotifierTest, WithoutASessionBusNothingIsSent) {
  const char* saved = getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string kept = saved ? saved : "";
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  {
    DesktopNotifier notifier;
    EXPECT_FALSE(notifier.Available());
    EXPECT_FALSE(notifier.Show(QStringLiteral("bob"), QStringLiteral("hi"), 5000, false));
    notifier.Close();
  }
  // A bus that is named but not there is no bus either.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quorvane-test-bus", 1);
  {
    DesktopNotifier notifier;
    EXPECT_FALSE(notifier.Available());
  }
  if (saved) {
    setenv("DBUS_SESSION_BUS_ADDRESS", kept.c_str(), 1);
  } else {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
}

}  // namespace
