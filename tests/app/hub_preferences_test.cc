// The hub's preferences against a throwaway registry: defaults until stored,
// every change stored at once and read back by the next start, unchanged
// switches reported as such, and the nickname's fallback kept in memory only.
#include "app/hub_preferences.h"

#include <gtest/gtest.h>

#include "app/registry_settings.h"
#include "tests/support/temp_config_home.h"

namespace {

TEST(HubPreferencesTest, ChangesAreStoredAtOnceAndTheNicknameFallbackOnlyInMemory) {
  testing_support::TempConfigHome home;
  {
    CRegistrySettings registry;
    HubPreferences preferences(&registry);
    preferences.Read();
    EXPECT_FALSE(preferences.show_online_only());
    EXPECT_FALSE(preferences.call_disabled());
    EXPECT_FALSE(preferences.service_address().isEmpty());
    EXPECT_EQ(preferences.GetNickname(QStringLiteral("alice")), "alice");
    EXPECT_TRUE(preferences.SetMultipleTabs(true));
    EXPECT_FALSE(preferences.SetMultipleTabs(true));
    EXPECT_TRUE(preferences.SetCallDisabled(true));
    EXPECT_FALSE(preferences.SetCallDisabled(true));
    preferences.SetFileTransferDisabled(true);
    preferences.SetShowOnlineOnly(true);
    preferences.SetDefaultStatus(QStringLiteral("Out"), 3);
    preferences.SetServiceAddress(QStringLiteral("rooms.example.org"));
    registry.Flush();
  }
  CRegistrySettings registry;
  HubPreferences again(&registry);
  again.Read();
  EXPECT_TRUE(again.multiple_tabs());
  EXPECT_TRUE(again.call_disabled());
  EXPECT_TRUE(again.file_transfer_disabled());
  EXPECT_TRUE(again.show_online_only());
  EXPECT_EQ(again.service_address(), "rooms.example.org");
  QString text;
  int32_t show = 0;
  again.GetDefaultStatus(&text, &show);
  EXPECT_EQ(text, "Out");
  EXPECT_EQ(show, 3);
  // The fallback of the first start was never stored.
  EXPECT_EQ(again.GetNickname(QStringLiteral("bob")), "bob");
}

}  // namespace
