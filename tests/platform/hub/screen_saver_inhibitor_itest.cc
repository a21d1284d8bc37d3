// The keep-awake inhibit against a real session bus (dbus-daemon) with the
// test's screen-saver service on it: one inhibit while held, released with
// its cookie, and nothing (no wait either) where no bus or no service is.
#include "platform/hub/screen_saver_inhibitor.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "tests/support/qt_wait.h"
#include "tests/support/session_bus.h"

namespace {

using platform::ScreenSaverInhibitor;
using testing_support::SessionBus;
using testing_support::WaitUntilProcessing;

class ScreenSaverInhibitorTest : public ::testing::Test {
 protected:
  void SetUp() override { testing_support::EnsureQtApplication(); }
};

TEST_F(ScreenSaverInhibitorTest, OneInhibitWhileHeldReleasedWithItsCookie) {
  SessionBus bus;
  ASSERT_TRUE(bus.Start(true, {"body"})) << bus.error();
  ScreenSaverInhibitor inhibitor(QStringLiteral("Quorvane"));
  ASSERT_TRUE(inhibitor.Inhibit(QStringLiteral("Voice call")));
  EXPECT_TRUE(inhibitor.held());
  EXPECT_TRUE(inhibitor.Inhibit(QStringLiteral("Voice call")));
  ASSERT_EQ(bus.Records().size(), 1u);
  EXPECT_EQ(bus.Records()[0],
            "{\"call\": \"Inhibit\", \"application\": \"Quorvane\", \"reason\": \"Voice call\", \"cookie\": 42}");
  inhibitor.Release();
  EXPECT_FALSE(inhibitor.held());
  ASSERT_TRUE(WaitUntilProcessing([&] { return bus.Records().size() == 2; }));
  EXPECT_EQ(bus.Records()[1], "{\"call\": \"UnInhibit\", \"cookie\": 42}");
  // Held again, and let go by the destructor.
  {
    ScreenSaverInhibitor again(QStringLiteral("Quorvane"));
    ASSERT_TRUE(again.Inhibit(QStringLiteral("Voice call")));
  }
  ASSERT_TRUE(WaitUntilProcessing([&] { return bus.Records().size() == 4; }));
  EXPECT_EQ(bus.Records()[3], "{\"call\": \"UnInhibit\", \"cookie\": 43}");
}

TEST_F(ScreenSaverInhibitorTest, NoServiceOrNoBusInhibitsNothing) {
  {
    SessionBus bus;
    ASSERT_TRUE(bus.Start(false, {})) << bus.error();
    ScreenSaverInhibitor inhibitor(QStringLiteral("Quorvane"));
    EXPECT_FALSE(inhibitor.Inhibit(QStringLiteral("Voice call")));
    EXPECT_FALSE(inhibitor.held());
  }
  const char* saved = getenv("DBUS_SESSION_BUS_ADDRESS");
  std::string keep = saved ? saved : "";
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ScreenSaverInhibitor inhibitor(QStringLiteral("Quorvane"));
  EXPECT_FALSE(inhibitor.Inhibit(QStringLiteral("Voice call")));
  if (saved) setenv("DBUS_SESSION_BUS_ADDRESS", keep.c_str(), 1);
}

}  // namespace
