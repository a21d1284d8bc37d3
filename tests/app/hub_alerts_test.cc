// The hub's alerts and preferences without a network: when the automatic
// start and logout fall, the status item library bound by absolute path
// (a stub the build makes), which notification entries are listed where,
// and the preferences with their defaults kept through the registry.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/hub_alerts.h"
#include "app/hub_messages.h"
#include "app/jabber.h"
#include "app/main_app.h"
#include "app/notification_info.h"
#include "app/registry_settings.h"
#include "platform/registry.h"
#include "platform/shared_library.h"
#include "platform/wave_file_backend.h"
#include "tests/support/build_paths.h"
#include "tests/support/counting_wave_backend.h"
#include "tests/support/fake_buddy_hub.h"
#include "tests/support/fake_hub_windows.h"
#include "tests/support/qt_wait.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/temp_config_home.h"
#include "tests/support/wait_until.h"
#include "tests/support/wav_file.h"

namespace {

using testing_support::FakeWindowFactory;
using testing_support::TempConfigHome;

// Runs with the zone |zone| as local time.
class LocalZone {
 public:
  // Switches the zone for the whole process, so a test creates this before it makes any local time
  // and keeps it alive until the last one is compared.
  explicit LocalZone(const char* zone) {
    const char* saved = getenv("TZ");
    had_ = saved != nullptr;
    // The value is copied because the setenv below may overwrite or free the storage getenv
    // returned.
    if (saved) saved_ = saved;
    setenv("TZ", zone, 1);
    // Makes the C library read TZ again, so the local time calls that follow use the new zone.
    tzset();
  }
  // Puts the zone back even when an ASSERT leaves the test early, so later tests in the process
  // see the zone they started with.
  ~LocalZone() {
    if (had_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      // A TZ that was not set is removed rather than set to an empty string, because the C library
      // takes an empty TZ as UTC and not as the system's zone.
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool had_ = false;
  std::string saved_;
};

// Turns calendar values as people write them into a time in the zone now in force: year 2026
// becomes 126 and month 12 becomes 11, as std::tm counts them. The same arguments give another
// time_t under another LocalZone.
time_t Local(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // Lets mktime work out from the zone's rules whether summer time applies; 0 would read a summer
  // time as standard time and land an hour off.
  t.tm_isdst = -1;
  return mktime(&t);
}

// Formats the fields as they stand. The weekday comes from tm_wday and not from the date, so the
// tested code must have normalised its result for names such as "Mon" to match.
std::string Text(const std::tm& t) {
  char text[32];
  strftime(text, sizeof(text), "%a %Y-%m-%d %H:%M:%S", &t);
  return text;
}

// Builds a record whose start and end share one time, so it serves both NextStart and LogoutDelay.
// Only startdays is filled in, which means the logout cases that differ by day rest on that field
// too. In the tables 0 stands for every day, 1 for Monday to Friday and 2 for Saturday and Sunday.
AutoStartRecord Rule(int32_t days, int32_t hour, int32_t minute, int32_t second) {
  AutoStartRecord record;
  record.autostart = true;
  record.autoend = true;
  record.startdays = days;
  record.starthour = record.endhour = hour;
  record.startminute = record.endminute = minute;
  record.startsecond = record.endsecond = second;
  return record;
}

TEST(AutoStartTest, TheNextStartFollowsTheDayRule) {
  // Must come before the table, whose Local calls run while the vector is being built.
  LocalZone zone("UTC");
  struct Case {
    AutoStartRecord record;
    time_t now;
    const char* want;
  };
  // A passed time moves the start to tomorrow first, and the day rule is applied to that day.
  // Saturday 19 December at 09:00 is past 08:00, so it gives Sunday, which the week end rule
  // keeps. The last row shows that a rule of 7 moves no day: 23:59:59 is still to come, so the
  // start stays on Friday.
  const std::vector<Case> cases = {
      // Week days: from a Friday past the time, Saturday plus two days.
      {Rule(1, 8, 0, 0), Local(2026, 12, 18, 9, 0, 0), "Mon 2026-12-21 08:00:00"},
      {Rule(1, 8, 0, 0), Local(2026, 12, 19, 7, 0, 0), "Mon 2026-12-21 08:00:00"},
      {Rule(1, 8, 0, 0), Local(2026, 12, 20, 7, 0, 0), "Mon 2026-12-21 08:00:00"},
      // Week ends: a Monday moves on to Saturday; a Sunday stays.
      {Rule(2, 8, 0, 0), Local(2026, 12, 21, 7, 0, 0), "Sat 2026-12-26 08:00:00"},
      {Rule(2, 8, 0, 0), Local(2026, 12, 19, 9, 0, 0), "Sun 2026-12-20 08:00:00"},
      // The current second is still today; one later is tomorrow.
      {Rule(0, 8, 0, 0), Local(2026, 12, 18, 8, 0, 0), "Fri 2026-12-18 08:00:00"},
      {Rule(0, 8, 0, 0), Local(2026, 12, 18, 8, 0, 1), "Sat 2026-12-19 08:00:00"},
      {Rule(7, 23, 59, 59), Local(2026, 12, 18, 8, 0, 1), "Fri 2026-12-18 23:59:59"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Text(AutoStartScheduler::NextStart(c.record, c.now)), c.want)
        << Text(*localtime(&c.now));
  }
}

TEST(AutoStartTest, ADayLaterIsTheSameWallClockTimeAcrossADaylightSavingChange) {
  LocalZone zone("Europe/Berlin");
  // Summer time begins in the night to Sunday 29 March 2026.
  EXPECT_EQ(Text(AutoStartScheduler::NextStart(Rule(0, 8, 0, 0), Local(2026, 3, 28, 9, 0, 0))),
            "Sun 2026-03-29 08:00:00");
  // From Saturday 09:00 to Sunday 08:00 is 23 hours on the clock, but the hour from 02:00 to 03:00
  // is skipped that night, so the timer has to wait 22 real hours. Adding a flat 24 hours to
  // Saturday's 08:00 would log out at 09:00.
  EXPECT_EQ(AutoStartScheduler::LogoutDelay(Rule(0, 8, 0, 0), Local(2026, 3, 28, 9, 0, 0)),
            22 * 3600);
}

TEST(AutoStartTest, TheLogoutTimerRunsOnlyOnDaysOfTheRule) {
  LocalZone zone("UTC");
  AutoStartRecord off = Rule(0, 17, 0, 0);
  off.autoend = false;
  struct Case {
    AutoStartRecord record;
    time_t now;
    // Seconds until the logout, or -1 when no timer is to be started.
    int64_t want;
  };
  // The rule is checked against the day of now, not the day the logout falls on. On Friday at
  // 18:00 the 17:00 logout has passed, so it moves to Saturday 17:00, 23 hours on, though Saturday
  // is no week day. A rule of 3 fits no day here and gives -1, unlike the 7 that NextStart
  // accepts.
  const std::vector<Case> cases = {
      {Rule(0, 17, 0, 0), Local(2026, 12, 18, 16, 0, 0), 3600},
      // Friday was checked; the time moved to Saturday is not.
      {Rule(1, 17, 0, 0), Local(2026, 12, 18, 18, 0, 0), 23 * 3600},
      {Rule(1, 17, 0, 0), Local(2026, 12, 20, 9, 0, 0), -1},
      {Rule(2, 17, 0, 0), Local(2026, 12, 19, 10, 0, 0), 7 * 3600},
      {Rule(2, 17, 0, 0), Local(2026, 12, 21, 10, 0, 0), -1},
      {Rule(3, 17, 0, 0), Local(2026, 12, 21, 10, 0, 0), -1},
      {off, Local(2026, 12, 18, 16, 0, 0), -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AutoStartScheduler::LogoutDelay(c.record, c.now), c.want) << Text(*localtime(&c.now));
  }
}

class HubAlertsTest : public ::testing::Test {
 protected:
  void SetUp() override { testing_support::EnsureQtApplication(); }

  // Makes new options on each call, because a hub takes them by move. They point at the fixture's
  // windows and timer list, so a hub made from them must be gone before the fixture is; the tests
  // keep theirs as locals.
  CMainApp::Options Options() {
    CMainApp::Options options;
    options.windows = &windows_;
    options.timer_observer = [this](uint32_t id, uint32_t period) {
      timers_.push_back({id, period});
    };
    return options;
  }

  // Declared first and so destroyed last, after the windows and the timer list. The default
  // preferences are checked on the understanding that a test starts with nothing stored.
  TempConfigHome home_;
  FakeWindowFactory windows_;
  // The id and the period in milliseconds of each timer reported, in order, so back() is the
  // latest one.
  std::vector<std::pair<uint32_t, uint32_t>> timers_;
};

TEST_F(HubAlertsTest, TheLogoutTimerIsStartedForTheStoredTime) {
  LocalZone zone("UTC");
  // Stored before the hub exists, because the hub is expected to take the rule from the registry
  // by itself.
  CRegistrySettings().SetAutoStart(Rule(0, 17, 0, 0));
  CMainApp::Options options = Options();
  // A fixed clock makes the period exact: from 16:30 to 17:00 is 1,800 seconds, or 1,800,000
  // milliseconds.
  options.clock = [] { return Local(2026, 12, 18, 16, 30, 0); };
  CMainApp hub(std::move(options));
  hub.services()->auto_start->ScheduleLogout();
  // Exactly one entry also shows that building the hub started no timer of its own.
  ASSERT_EQ(timers_.size(), 1u);
  EXPECT_EQ(timers_[0], (std::pair<uint32_t, uint32_t>{CMainApp::kTimerAutoLogout, 1800000}));
}

// The stub library's record of calls.
std::string StubCalls(const char* path) {
  // Opens the library a second time by the path the hub uses. The tests depend on both handles
  // sharing one copy of the stub, or the hub's calls would not show up here.
  auto library = platform::SharedLibrary::Load(path);
  if (!library) return "<not loaded>";
  auto calls = reinterpret_cast<const char* (*)()>(library->Find("TodayStubCalls"));
  // The text is copied into the returned string before the library handle goes out of scope, so
  // the stub's own buffer is not needed afterwards.
  return calls ? calls() : "<no record>";
}

// Clears what an earlier block or test left in the stub's record. A library that can't be loaded
// is passed over here and shows up later as "<not loaded>" from StubCalls.
void StubReset(const char* path) {
  auto library = platform::SharedLibrary::Load(path);
  if (!library) return;
  if (auto reset = reinterpret_cast<void (*)()>(library->Find("TodayStubReset"))) reset();
}

TEST_F(HubAlertsTest, TheStatusItemLibraryIsBoundByPathAndShownOnce) {
  StubReset(testing_support::TodayStubPath());
  {
    CMainApp::Options options = Options();
    options.today_library_path = testing_support::TodayStubPath();
    CMainApp hub(std::move(options));
    hub.services()->status_item->Load();
    // The second Load must add nothing, which the single "Show;" below confirms.
    hub.services()->status_item->Load();
    ASSERT_NE(hub.services()->status_item->set_status(), nullptr);
    ASSERT_NE(hub.services()->status_item->set_message(), nullptr);
    ASSERT_NE(hub.services()->status_item->show_always(), nullptr);
    EXPECT_EQ(StubCalls(testing_support::TodayStubPath()), "Show;");
    // No account: offline.
    hub.UpdateTodayStatus();
    EXPECT_EQ(StubCalls(testing_support::TodayStubPath()), "Show;SetStatus(0);");
  }

  // Without ShowAlways the item is not shown, but what is there is used.
  StubReset(testing_support::TodayStubPartialPath());
  {
    CMainApp::Options options = Options();
    options.today_library_path = testing_support::TodayStubPartialPath();
    CMainApp hub(std::move(options));
    hub.services()->status_item->Load();
    // A function the library lacks stays null while the others are still bound, so each pointer
    // has to be checked on its own before it is called.
    EXPECT_EQ(hub.services()->status_item->show_always(), nullptr);
    hub.UpdateTodayStatus();
    EXPECT_EQ(StubCalls(testing_support::TodayStubPartialPath()), "SetStatus(0);");
  }

  // A missing library, or a relative name, is no item and no error.
  for (const char* path : {"/nonexistent/libglintpane.so", "libquorvane_today_stub.so"}) {
    // The second name is that of a bare file, which a system loader would look for in its search
    // path; the item takes absolute paths only.
    CMainApp::Options options = Options();
    options.today_library_path = path;
    CMainApp hub(std::move(options));
    hub.services()->status_item->Load();
    EXPECT_EQ(hub.services()->status_item->set_status(), nullptr) << path;
    // With nothing bound, the update has to pass over the null functions instead of calling them.
    hub.UpdateTodayStatus();
  }
}

class PlainInformer : public NotificationInformer {
 public:
  QString GetNotificationText() override { return QStringLiteral("notice"); }
};

TEST_F(HubAlertsTest, EntryIdsRepeatAfter200AndADisplayTimerRemovesEveryEntryOfItsId) {
  CMainApp hub(Options());
  // Entries are found by the informer's address, so the vector gets its full size at once and
  // never moves its elements. Informers 0 to 199 use up ids 0 to 199, number 200 gets id 0 again
  // and number 201 gets id 1.
  std::vector<PlainInformer> informers(202);
  // A refresh keeps the entry; only a new one is returned.
  ASSERT_NE(hub.services()->notifications->Add(&informers[0], NotificationInfoStruct::kPersistent),
            nullptr);
  // Null here means the informer was already listed, not that adding failed.
  EXPECT_EQ(hub.services()->notifications->Add(&informers[0], NotificationInfoStruct::kPersistent),
            nullptr);
  EXPECT_EQ(hub.services()->notifications->list().size(), 1u);
  for (size_t i = 1; i < 200; ++i)
    hub.services()->notifications->Add(&informers[i], NotificationInfoStruct::kPersistent);
  NotificationInfoStruct* again =
      hub.services()->notifications->Add(&informers[200], NotificationInfoStruct::kTransient);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->id, 0);
  EXPECT_EQ(hub.services()->notifications->Find(&informers[0])->id, 0);
  EXPECT_EQ(
      hub.services()->notifications->Add(&informers[201], NotificationInfoStruct::kPersistent)->id,
      1);
  ASSERT_FALSE(timers_.empty());
  // The transient entry with id 0 started timer 2024 for three seconds. It is still the last one
  // although a persistent entry was added after it, so persistent entries start no display timer.
  EXPECT_EQ(timers_.back(), (std::pair<uint32_t, uint32_t>{2024, 3000}));
  // The timer knows only the id, so the persistent entry of informer 0 goes together with the
  // transient one of informer 200. Of 202 entries 200 are left, among them informer 1.
  hub.OnTimer(2024);
  EXPECT_EQ(hub.services()->notifications->Find(&informers[0]), nullptr);
  EXPECT_EQ(hub.services()->notifications->Find(&informers[200]), nullptr);
  EXPECT_NE(hub.services()->notifications->Find(&informers[1]), nullptr);
  EXPECT_EQ(hub.services()->notifications->list().size(), 200u);
}

TEST_F(HubAlertsTest, ABuddysTimeStampTimerWorksForIdsPast5000) {
  CMainApp hub(Options());
  // Buddy ids are drawn process-wide; draw until one is past 5,000.
  std::unique_ptr<CBuddy> buddy;
  // Each round drops the buddy before it, so only the one with the high id reaches the collection.
  do {
    buddy = std::make_unique<CBuddy>(&hub, buzz::Jid("late@example.org"), "late", nullptr);
  } while (buddy->GetId() <= 5000);
  CBuddy* held = hub.GetBuddyCollection()->AddBuddy(std::move(buddy));
  // The timer's id is the base plus the buddy's id, and OnTimer has to find the way back from that
  // sum to the buddy, however large the id is.
  const uint32_t timer = CBuddy::kTimeStampTimerBase + static_cast<uint32_t>(held->GetId());
  const buzz::Jid sender("late@example.org/home");
  held->AddChatMessage(QStringLiteral("hello"), &sender, true, false, false);
  ASSERT_FALSE(timers_.empty());
  EXPECT_EQ(timers_.back(), (std::pair<uint32_t, uint32_t>{timer, 120000}));
  // Counted after the message is in, so the one line more below can only come from the timer.
  const size_t lines = held->GetHistory().size();
  hub.OnTimer(timer);
  EXPECT_EQ(held->GetHistory().size(), lines + 1);
}

TEST_F(HubAlertsTest, TheRingLoopsWhileACallAsksAndStopsWhateverTheAnswer) {
  testing_support::ScratchFolder folder;
  std::vector<int16_t> ring;
  // A ramp from -6000 to 5970 in which no value repeats, so a lost, doubled or shifted sample
  // shows up in the comparison at the end.
  for (int i = 0; i < 400; ++i) ring.push_back(static_cast<int16_t>(i * 30 - 6000));
  // The ring's file name is the executable's path with "_phone.wav" added, so it has to match the
  // executable_path set below.
  ASSERT_TRUE(testing_support::WriteWav(folder / "quorvane_phone.wav", ring));
  std::vector<std::unique_ptr<buzz::XmppClientSettings>> accounts;
  auto settings = std::make_unique<buzz::XmppClientSettings>();
  settings->set_user("alice");
  settings->set_host("localhost");
  settings->set_server(talk_base::SocketAddress("127.0.0.1", 1, false));
  accounts.push_back(std::move(settings));
  CRegistrySettings().SaveAccounts(accounts);

  // Atomic because the count may grow on a playing thread while the question handler reads it. It
  // counts bytes, not samples.
  std::atomic<size_t> played{0};
  CMainApp::Options options = Options();
  options.executable_path = folder / "quorvane";
  // Captures the folder and the counter by reference; both are declared before the hub and so
  // outlive it.
  options.sound_backend = [&]() -> std::unique_ptr<platform::WaveBackend> {
    int result = 0;
    platform::WaveFileBackend::Options file;
    file.path = folder / "speaker.wav";
    auto backend = platform::WaveFileBackend::Create(platform::WaveDirection::kPlayout, file, &result);
    if (!backend) return nullptr;
    return std::make_unique<testing_support::CountingWaveBackend>(std::move(backend), &played);
  };
  bool rang = false;
  // Starts at the value that fails, so a scenario that never gets to the check can't pass.
  bool rings_after = true;
  windows_.start_login = false;
  windows_.on_question = [&](testing_support::FakeQuestion*) {
    // Twice round while the question is up.
    rang = testing_support::WaitUntil([&] { return played.load() > 2 * ring.size() * sizeof(int16_t); });
  };
  CMainApp hub(std::move(options));
  windows_.scenario = [&](CMainApp* app) {
    CJabber* account = app->GetFirstAccount();
    // The call comes in as a posted event, so it takes the hub's own route from the event queue to
    // the question.
    app->GetEventSink()->PostHubEvent(MakeHubEvent(
        kMsgIncomingCall, CallStateEvent{account->GetAccountId(), buzz::Jid("bob@localhost/x")}));
    EXPECT_TRUE(testing_support::WaitUntilProcessing([&] { return windows_.questions.size() == 1; }));
    rings_after = app->services()->alerts->IsRinging();
  };
  hub.Run();
  EXPECT_TRUE(rang);
  EXPECT_FALSE(rings_after);
  const std::vector<int16_t> rung = testing_support::ReadWav(folder / "speaker.wav");
  ASSERT_GT(rung.size(), 2 * ring.size());
  // Wrapping the index checks the joins as well: sample 400 must be -6000 again, with no silence
  // between passes. The last pass may be cut short, since the ring stops wherever it is.
  for (size_t i = 0; i < rung.size(); ++i) ASSERT_EQ(rung[i], ring[i % ring.size()]) << i;
}

TEST(HubAlertsRulesTest, TheSwitchesTheViewAndTheProfileDecideWhetherALineAlerts) {
  TempConfigHome home;
  testing_support::FakeBuddyHub hub;
  const CBuddy viewed(&hub, buzz::Jid("bob@localhost"), "", nullptr);
  const CBuddy* in_view = &viewed;
  // The callback stands in for the open conversation: only the buddy called viewed counts as in
  // view, so the rows with a null buddy are never in view.
  HubAlerts alerts(nullptr, "/nonexistent/quorvane", [&](const CBuddy* buddy) { return buddy == in_view; });
  struct Case {
    bool always, active;
    const CBuddy* buddy;
    const char* profile;
    bool want;
  };
  const Case cases[] = {
      {true, false, nullptr, "", true},
      {false, true, nullptr, "", false},
      // In view: alerts only when "also when active" is on.
      {true, false, in_view, "", false},
      {true, true, in_view, "", true},
      // The quiet profiles silence everything.
      {true, true, nullptr, "Silent", false},
      {true, true, nullptr, "meeting", false},
      {true, true, nullptr, "Outdoor", true},
  };
  for (const Case& c : cases) {
    platform::RegKey key;
    ASSERT_EQ(key.Create(platform::RegRoot::kCurrentUser, "System\\State"), platform::RegResult::kOk);
    // Written anew for each row, because ShouldAlert is expected to follow the profile as it is at
    // the time of the call, without a new HubAlerts. The lower-case "meeting" is a quiet profile
    // as well.
    key.SetString("Profile", c.profile);
    alerts.record().always = c.always;
    alerts.record().active = c.active;
    EXPECT_EQ(alerts.ShouldAlert(c.buddy), c.want) << c.always << c.active << c.profile;
  }
  // With the sound alert off the ring never starts.
  alerts.record().sound = false;
  alerts.PlayRing(true);
  EXPECT_FALSE(alerts.IsRinging());
  EXPECT_EQ(alerts.GetRingSoundPath(), "/nonexistent/quorvane_phone.wav");
}

TEST(TodayStatusTest, TheAccountsImageGivesTheItemsStatus) {
  // Available, offline, busy, away, chatty (image 6) and anything else.
  const int32_t want[][2] = {{0, 1}, {1, 0}, {2, 2}, {3, 3}, {6, 0}, {-1, 0}};
  // The first number of a pair is the account's image, the second the status handed to the item.
  // Images without a status of their own, such as 6 and -1, fall back to 0, the same as offline.
  for (const auto& pair : want) EXPECT_EQ(StatusItem::StatusFor(pair[0]), pair[1]) << pair[0];
}

TEST_F(HubAlertsTest, PreferencesKeepTheirDefaultsUntilStoredAndComeBackAtTheNextStart) {
  {
    // The inner block destroys this hub before the next one is built, so the values checked at the
    // end can only have come through the registry.
    CMainApp hub(Options());
    const AlertRecord& alerts = hub.services()->alerts->record();
    EXPECT_TRUE(alerts.always);
    EXPECT_FALSE(alerts.active);
    EXPECT_TRUE(alerts.bandwidth);
    EXPECT_FALSE(alerts.today);
    EXPECT_TRUE(alerts.sound);
    EXPECT_FALSE(alerts.vibrate);
    EXPECT_FALSE(hub.GetShowTimeStamp());
    EXPECT_FALSE(hub.GetShowSender());
    EXPECT_FALSE(hub.GetMultipleTabs());
    EXPECT_FALSE(hub.services()->preferences->compact_buddy_list());
    EXPECT_FALSE(hub.services()->preferences->show_online_only());
    EXPECT_FALSE(hub.IsCallDisabled());
    EXPECT_FALSE(hub.IsFileTransferDisabled());
    EXPECT_TRUE(hub.services()->preferences->received_files_path().isEmpty());
    EXPECT_TRUE(hub.GetGlobalFileSharePath().isEmpty());
    QString text;
    // A value that is neither the default 5 nor the stored 2, so the check fails if
    // GetDefaultStatus leaves it untouched.
    int32_t show = -1;
    hub.GetDefaultStatus(&text, &show);
    EXPECT_EQ(show, 5);
    EXPECT_TRUE(text.isEmpty());
    EXPECT_TRUE(hub.GetNickname().isEmpty());
    EXPECT_FALSE(hub.services()->auto_start->record().autostart);

    // Each switch is the opposite of its default, so one that was not saved, or was saved under
    // another's name, comes back wrong.
    AlertRecord changed;
    changed.always = false;
    changed.active = true;
    changed.bandwidth = false;
    changed.today = true;
    changed.sound = false;
    changed.vibrate = true;
    hub.SetAlertPreferences(changed);
    hub.services()->preferences->SetShowTimeStamp(true);
    hub.services()->preferences->SetShowSender(true);
    hub.SetMultipleTabs(true);
    hub.SetCompactBuddyList(true);
    hub.services()->preferences->SetShowOnlineOnly(true);
    hub.SetCallDisabled(true);
    hub.SetGlobalFileSharePath(true, QStringLiteral("/srv/share"));
    hub.services()->preferences->SetReceivedFilesPath(QStringLiteral("/home/u/received"));
    hub.services()->preferences->SetDefaultStatus(QStringLiteral("at work"), 2);
    hub.SetNickname(QStringLiteral("ally"));
  }
  CMainApp hub(Options());
  const AlertRecord& alerts = hub.services()->alerts->record();
  EXPECT_FALSE(alerts.always);
  EXPECT_TRUE(alerts.active);
  EXPECT_FALSE(alerts.bandwidth);
  EXPECT_TRUE(alerts.today);
  EXPECT_FALSE(alerts.sound);
  EXPECT_TRUE(alerts.vibrate);
  EXPECT_TRUE(hub.GetShowTimeStamp());
  EXPECT_TRUE(hub.GetShowSender());
  EXPECT_TRUE(hub.GetMultipleTabs());
  EXPECT_TRUE(hub.services()->preferences->compact_buddy_list());
  EXPECT_TRUE(hub.services()->preferences->show_online_only());
  EXPECT_TRUE(hub.IsCallDisabled());
  EXPECT_TRUE(hub.IsFileTransferDisabled());
  EXPECT_EQ(hub.GetGlobalFileSharePath(), QStringLiteral("/srv/share"));
  EXPECT_EQ(hub.services()->preferences->received_files_path(), QStringLiteral("/home/u/received"));
  QString text;
  int32_t show = -1;
  hub.GetDefaultStatus(&text, &show);
  EXPECT_EQ(text, QStringLiteral("at work"));
  EXPECT_EQ(show, 2);
  EXPECT_EQ(hub.GetNickname(), QStringLiteral("ally"));
}

TEST_F(HubAlertsTest, AnEmptyNicknameBecomesTheFirstAccountsUserNameAndStays) {
  std::vector<std::unique_ptr<buzz::XmppClientSettings>> accounts;
  auto settings = std::make_unique<buzz::XmppClientSettings>();
  settings->set_user("alice");
  settings->set_host("localhost");
  settings->set_pass(talk_base::CryptString(talk_base::InsecureCryptStringImpl("secret")));
  accounts.push_back(std::move(settings));
  // Saved before the hub is built, so that its first account is alice's when the scenario asks for
  // the nickname.
  CRegistrySettings().SaveAccounts(accounts);
  windows_.start_login = false;
  QString first, second;
  windows_.scenario = [&](CMainApp* hub) {
    first = hub->GetNickname();
    // Asked twice because the first call may be the one that fills the name in; the second must
    // give the same name.
    second = hub->GetNickname();
  };
  CMainApp hub(Options());
  hub.Run();
  EXPECT_EQ(first, QStringLiteral("alice"));
  EXPECT_EQ(second, QStringLiteral("alice"));
  // Only in memory: the stored nickname stays empty.
  QString stored;
  // Read through a settings object of its own, past the hub's copy in memory, to see what is
  // really stored.
  CRegistrySettings().GetNickname(&stored);
  EXPECT_TRUE(stored.isEmpty());
}

}  // namespace
