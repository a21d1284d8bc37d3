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

// Sharing ends with every sign-out: a default never claims it, neither one
// stored now nor one an earlier version stored.
TEST(HubPreferencesTest, ADefaultStatusNeverClaimsFileSharing) {
  testing_support::TempConfigHome home;
  struct Case {
    const char* name;
    const char* stored_before;  // written to the registry before the start; null: none
    const char* chosen;         // set as the default after the start; null: none
    const char* text;
    int32_t show;
  };
  const Case cases[] = {
      {"stored by an earlier version", "File share on", nullptr, "Available", 5},
      {"chosen while sharing", nullptr, "File share on", "Available", 5},
      {"any other status kept", nullptr, "Out", "Out", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      CRegistrySettings registry;
      if (c.stored_before) registry.SetDefaultStatus(QString::fromUtf8(c.stored_before), 5);
      HubPreferences preferences(&registry);
      preferences.Read();
      if (c.chosen) preferences.SetDefaultStatus(QString::fromUtf8(c.chosen), c.show);
      QString text;
      int32_t show = 0;
      preferences.GetDefaultStatus(&text, &show);
      EXPECT_EQ(text.toStdString(), c.text) << "in force";
      EXPECT_EQ(show, c.show);
      registry.Flush();
    }
    CRegistrySettings registry;
    HubPreferences again(&registry);
    again.Read();
    QString text;
    int32_t show = 0;
    again.GetDefaultStatus(&text, &show);
    EXPECT_EQ(text.toStdString(), c.text) << "at the next start";
    EXPECT_EQ(show, c.show);
  }
}

}  // namespace
