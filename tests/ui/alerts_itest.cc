// Alerts with the program's windows: a buddy's message raises a row in the
// buddy list's notification list, counts on the status item (a stub
// library), plays the message sound (into a WAV file) and sends a desktop
// notification whose body stays plain text (recorded by the test's
// notification server on a session bus of its own); activating the row
// opens the chat; the "Meeting" profile keeps it quiet; the ring loops
// until stopped; an account's row asks what to do.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include <atomic>
#include <string>
#include <vector>

#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/hub_messages.h"
#include "app/jabber.h"
#include "app/notification_info.h"
#include "app/registry_settings.h"
#include "platform/connection_manager.h"
#include "platform/registry.h"
#include "platform/shared_library.h"
#include "platform/wave_file_backend.h"
#include "tests/support/build_paths.h"
#include "tests/support/counting_wave_backend.h"
#include "tests/support/qt_events.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/session_bus.h"
#include "tests/support/wait_until.h"
#include "tests/support/wav_file.h"
#include "tests/ui/window_test_fixture.h"
#include "ui/buddy_list_dialog.h"
#include "ui/buddy_list_tab_ctrl.h"
#include "ui/chat_dialog.h"
#include "ui/main_dialog.h"

namespace {

using testing_support::ScratchFolder;
using testing_support::SessionBus;

using testing_support::ProcessEventsUntil;

std::vector<int16_t> Ramp(int count, int step) {
  std::vector<int16_t> samples;
  for (int i = 0; i < count; ++i) samples.push_back(static_cast<int16_t>(i * step - 8000));
  return samples;
}

std::string StubCalls() {
  auto library = platform::SharedLibrary::Load(testing_support::TodayStubPath());
  if (!library) return "<not loaded>";
  auto calls = reinterpret_cast<const char* (*)()>(library->Find("TodayStubCalls"));
  return calls ? calls() : "<no record>";
}

void StubReset() {
  auto library = platform::SharedLibrary::Load(testing_support::TodayStubPath());
  if (!library) return;
  if (auto reset = reinterpret_cast<void (*)()>(library->Find("TodayStubReset"))) reset();
}

void SetProfile(const char* profile) {
  platform::RegKey key;
  ASSERT_EQ(key.Create(platform::RegRoot::kCurrentUser, "System\\State"), platform::RegResult::kOk);
  ASSERT_EQ(key.SetString("Profile", profile), platform::RegResult::kOk);
}

class AlertsTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    ASSERT_TRUE(bus_.Start(true, {"body", "body-markup"})) << bus_.error();
    ASSERT_TRUE(testing_support::WriteWav(folder_ / "quorvane_message.wav", message_sound_));
    ASSERT_TRUE(testing_support::WriteWav(folder_ / "quorvane_phone.wav", ring_));
    StubReset();

    std::vector<std::unique_ptr<buzz::XmppClientSettings>> accounts;
    auto settings = std::make_unique<buzz::XmppClientSettings>();
    settings->set_user("alice");
    settings->set_host("localhost");
    settings->set_pass(talk_base::CryptString(talk_base::InsecureCryptStringImpl("secret")));
    settings->set_server(talk_base::SocketAddress("127.0.0.1", 1, false));
    accounts.push_back(std::move(settings));
    CRegistrySettings().SaveAccounts(accounts);

    auto manager = std::make_unique<platform::ScriptedConnectionManager>();
    // No data connection comes: nothing logs in while the test runs.
    manager->Script(platform::ScriptedConnectionManager::Outcome::kPending);
    CMainApp::Options options;
    options.windows = &factory_;
    options.connection_manager = std::move(manager);
    options.executable_path = folder_ / "quorvane";
    options.today_library_path = testing_support::TodayStubPath();
    options.sound_backend = [this]() -> std::unique_ptr<platform::WaveBackend> {
      int result = 0;
      platform::WaveFileBackend::Options file;
      file.path = folder_ / ("speaker" + std::to_string(sounds_++) + ".wav");
      auto backend = platform::WaveFileBackend::Create(platform::WaveDirection::kPlayout, file, &result);
      if (!backend) return nullptr;
      played_ = 0;
      return std::make_unique<testing_support::CountingWaveBackend>(std::move(backend), &played_);
    };
    hub_.reset();
    hub_ = std::make_unique<CMainApp>(std::move(options));
  }

  void Post(HubEvent event) { hub_->WindowProc(std::move(event)); }

  CBuddy* AddBuddy(const std::string& jid, const std::string& name) {
    CJabber* account = hub_->GetFirstAccount();
    RosterItemEvent item;
    item.account_id = account->GetAccountId();
    item.jid = buzz::Jid(jid);
    item.name = name;
    Post(MakeHubEvent(kMsgRosterItem, std::move(item)));
    return hub_->GetBuddyCollection()->FindByJid(buzz::Jid(jid));
  }

  void Say(const std::string& from, const QString& text) {
    ChatMessageEvent message;
    message.account_id = hub_->GetFirstAccount()->GetAccountId();
    message.sender = buzz::Jid(from);
    message.text = text;
    Post(MakeHubEvent(kMsgChatMessage, std::move(message)));
  }

  static QStringList Rows(CBuddyListDialog* page) {
    QStringList rows;
    for (int row = 0; row < page->notification_list()->GetItemCount(); ++row) {
      rows << page->notification_list()->GetItemText(row, 0);
    }
    return rows;
  }

  // Nothing more comes while events are processed for a while.
  static void Settle() { testing_support::ProcessEventsFor(300); }

  SessionBus bus_;
  ScratchFolder folder_;
  const std::vector<int16_t> message_sound_ = Ramp(300, 40);
  const std::vector<int16_t> ring_ = Ramp(400, 30);
  std::atomic<int> sounds_{0};
  // Bytes the last sound started has played so far.
  std::atomic<size_t> played_{0};
};

TEST_F(AlertsTest, AMessageRaisesARowACountASoundAndAPlainTextDesktopNotification) {
  bool ran = false;
  platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
    auto* window = dynamic_cast<CMainDialog*>(shown);
    ASSERT_NE(window, nullptr);
    auto* page = dynamic_cast<CBuddyListDialog*>(window->GetBuddyListView());
    ASSERT_NE(page, nullptr);
    ran = true;
    // The window's initialisation bound the library and showed the item.
    EXPECT_EQ(StubCalls(), "Show;");
    // The hub's first connection attempt (its timer fires once the window
    // runs) lists its own "Connecting" entry, which stays while no data
    // connection comes. Waiting for it puts it in place before any chat page
    // exists, so it never lands among the chat page's rows counted below.
    ASSERT_TRUE(ProcessEventsUntil(
        [&] { return hub_->services()->notifications->Find(hub_.get()) != nullptr; }));
    CBuddy* bob = AddBuddy("bob@localhost", "bob");
    CBuddy* carol = AddBuddy("carol@localhost", "carol");
    ASSERT_NE(bob, nullptr);
    ASSERT_NE(carol, nullptr);
    // Only the buddies' rows are counted.
    auto rows_of = [&](const char* name) {
      return Rows(page).filter(QRegularExpression(QStringLiteral("^") + QLatin1String(name) + QStringLiteral(": "))).size();
    };

    Say("bob@localhost/home", QStringLiteral("<b>hi</b> & bye"));
    EXPECT_EQ(rows_of("bob"), 1);
    EXPECT_TRUE(Rows(page).contains(QStringLiteral("bob: <b>hi</b> & bye")));
    EXPECT_EQ(StubCalls(), "Show;SetMessage(1);");
    ASSERT_TRUE(ProcessEventsUntil([&] { return bus_.Records().size() == 1; }));
    // Our own sound plays, so the desktop's is asked to keep quiet.
    EXPECT_EQ(bus_.Records()[0],
              "{\"call\": \"Notify\", \"app_name\": \"Quorvane\", \"replaces_id\": 0, "
              "\"summary\": \"bob\", \"body\": \"&lt;b&gt;hi&lt;/b&gt; &amp; bye\", \"id\": 1, "
              "\"hints\": [\"category\", \"desktop-entry\", \"suppress-sound\"], \"timeout\": 5000}");
    ASSERT_TRUE(ProcessEventsUntil(
        [&] { return testing_support::ReadWav(folder_ / "speaker0.wav") == message_sound_; }));

    // A second line refreshes the row: no second row, no second count; the
    // desktop notification replaces the first.
    Say("bob@localhost/home", QStringLiteral("again"));
    EXPECT_EQ(rows_of("bob"), 1);
    EXPECT_TRUE(Rows(page).contains(QStringLiteral("bob: again")));
    EXPECT_EQ(StubCalls(), "Show;SetMessage(1);");
    ASSERT_TRUE(ProcessEventsUntil([&] { return bus_.Records().size() == 2; }));
    EXPECT_NE(bus_.Records()[1].find("\"replaces_id\": 1,"), std::string::npos) << bus_.Records()[1];

    // Opening the row removes it, uncounts it and shows bob's chat.
    const int bob_row = static_cast<int>(Rows(page).indexOf(QStringLiteral("bob: again")));
    page->ActivateNotification(bob_row);
    EXPECT_FALSE(Rows(page).contains(QStringLiteral("bob: again")));
    EXPECT_EQ(StubCalls(), "Show;SetMessage(1);SetMessage(0);");
    EXPECT_EQ(window->GetChatPageBuddy(), bob);
    EXPECT_TRUE(window->IsChatPageVisible());

    // A line from the buddy whose chat is in view is listed nowhere.
    Say("bob@localhost/home", QStringLiteral("in view"));
    EXPECT_FALSE(Rows(page).contains(QStringLiteral("bob: in view")));
    EXPECT_EQ(StubCalls(), "Show;SetMessage(1);SetMessage(0);");

    // Another buddy's line is listed on the chat page too.
    Say("carol@localhost/desk", QStringLiteral("while you chat"));
    EXPECT_TRUE(Rows(page).contains(QStringLiteral("carol: while you chat")));
    CChatDialog* chat = window->tab_strip()->chat_page();
    ASSERT_NE(chat, nullptr);
    ASSERT_EQ(chat->notification_list()->GetItemCount(), 1);
    EXPECT_EQ(chat->notification_list()->GetItemText(0, 0), QStringLiteral("carol: while you chat"));
    EXPECT_EQ(StubCalls(), "Show;SetMessage(1);SetMessage(0);SetMessage(1);");

    // In a meeting: the row, but no sound and no notification. Carol's
    // line is the last notification sent before (whether the line in view
    // raised one depends on the window being active): it has arrived first.
    window->ShowTab(0, nullptr);
    ASSERT_TRUE(ProcessEventsUntil([&] {
      const std::vector<std::string> records = bus_.Records();
      return !records.empty() && records.back().find("while you chat") != std::string::npos;
    }));
    Settle();
    const size_t notices = bus_.Records().size();
    const int sounds = sounds_.load();
    SetProfile("mEeTiNg");
    Say("carol@localhost/desk", QStringLiteral("quietly"));
    EXPECT_TRUE(Rows(page).contains(QStringLiteral("carol: quietly")));
    EXPECT_EQ(chat->notification_list()->GetItemText(0, 0), QStringLiteral("carol: quietly"));
    EXPECT_EQ(StubCalls(), "Show;SetMessage(1);SetMessage(0);SetMessage(1);");
    Settle();
    EXPECT_EQ(bus_.Records().size(), notices);
    EXPECT_EQ(sounds_.load(), sounds);

    // The ring keeps quiet in a meeting too; otherwise it loops until stopped.
    hub_->services()->alerts->PlayRing(true);
    EXPECT_FALSE(hub_->services()->alerts->IsRinging());
    SetProfile("");
    hub_->services()->alerts->PlayRing(true);
    EXPECT_TRUE(hub_->services()->alerts->IsRinging());
    const std::string ring_file = folder_ / ("speaker" + std::to_string(sounds_.load() - 1) + ".wav");
    // Twice through, and it is still ringing.
    ASSERT_TRUE(
        ProcessEventsUntil([&] { return played_.load() > 2 * ring_.size() * sizeof(int16_t); }));
    EXPECT_TRUE(hub_->services()->alerts->IsRinging());
    hub_->services()->alerts->PlayRing(false);
    EXPECT_FALSE(hub_->services()->alerts->IsRinging());
    const std::vector<int16_t> rung = testing_support::ReadWav(ring_file);
    ASSERT_GT(rung.size(), ring_.size());
    for (size_t i = 0; i < rung.size(); ++i) ASSERT_EQ(rung[i], ring_[i % ring_.size()]) << i;

    // An account's notice: its row asks, and Cancel leaves it as it was.
    CJabber* account = hub_->GetFirstAccount();
    Post(MakeHubEvent(kMsgStateChange, AccountEvent{account->GetAccountId()}));
    NotificationInfoStruct* notice = hub_->services()->notifications->Find(account);
    ASSERT_NE(notice, nullptr);
    const int notice_row = page->notification_list()->FindItemByData(reinterpret_cast<intptr_t>(notice));
    ASSERT_GE(notice_row, 0);
    answer_ = platform_ui::IDCANCEL;
    messages_.clear();
    page->ActivateNotification(notice_row);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0], QStringLiteral("Do you want to connect?"));
    EXPECT_EQ(hub_->services()->notifications->Find(account), notice);
    // An account's row is not counted on the status item.
    EXPECT_EQ(StubCalls(), "Show;SetMessage(1);SetMessage(0);SetMessage(1);");

    // A disconnection tells the status item.
    Post(MakeHubEvent(kMsgLoggedOut, LoggedOutEvent{account->GetAccountId(), 0, 0}));
    EXPECT_EQ(StubCalls(), "Show;SetMessage(1);SetMessage(0);SetMessage(1);SetStatus(0);");
  });
  hub_->Run();
  EXPECT_TRUE(ran);
}

}  // namespace
