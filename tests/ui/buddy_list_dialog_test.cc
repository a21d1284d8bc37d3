// The buddy-list page's notification rows: a buddy's last line, cut to 30
// characters, never through a character outside the BMP; three rows on a
// portrait screen and two on a landscape one; a double tap or Return on a
// row raises the entry's own signal. The buddy rows' order through many
// changes, each moving one row.
#include "ui/buddy_list_dialog.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/gateway_jids.h"
#include "app/notification_info.h"
#include "platform/ui/text_measurer.h"
#include "tests/support/build_paths.h"
#include "tests/support/screenshots.h"
#include "tests/ui/window_test_fixture.h"
#include "ui/buddy_list_tab_ctrl.h"
#include "ui/main_dialog.h"

namespace {

class BuddyListPageTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    window_ = std::make_unique<CMainDialog>(hub_->services());
    window_->SetTextMeasurer(std::make_unique<platform_ui::FixedWidthTextMeasurer>(6, 13));
    window_->resize(240, 320);
    window_->EnsureInitialized();
    page_ = dynamic_cast<CBuddyListDialog*>(window_->GetBuddyListView());
  }

  void TearDown() override {
    window_.reset();
    WindowTest::TearDown();
  }

  std::unique_ptr<CMainDialog> window_;
  CBuddyListDialog* page_ = nullptr;
};

// The search box is named by a label beside it, which stays while a name
// is typed; there is no placeholder in the box.
TEST_F(BuddyListPageTest, TheSearchBoxCarriesTheLabelFind) {
  for (QSize size : {QSize(240, 320), QSize(320, 240)}) {
    window_->resize(size);
    window_->show();
    QApplication::processEvents();
    QLineEdit* search = page_->search_box();
    QLabel* label = nullptr;
    for (QLabel* candidate : page_->findChildren<QLabel*>()) {
      if (candidate->text() == QStringLiteral("Find:")) label = candidate;
    }
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->isVisible());
    EXPECT_TRUE(search->placeholderText().isEmpty());
    EXPECT_LE(label->geometry().right(), search->geometry().left());
    EXPECT_GT(label->geometry().bottom(), search->geometry().top());
    EXPECT_LT(label->geometry().top(), search->geometry().bottom());
    EXPECT_EQ(label->buddy(), search);
  }
}

TEST_F(BuddyListPageTest, ANotificationRowShowsTheLineNotTheTimeStampAfterIt) {
  ASSERT_NE(page_, nullptr);
  CBuddy* buddy = hub_->GetBuddyCollection()->AddBuddy(
      std::make_unique<CBuddy>(hub_.get(), buzz::Jid("bo@example.org"), "bo", nullptr));
  const buzz::Jid sender("bo@example.org/home");
  buddy->AddChatMessage(QStringLiteral("see you at noon"), &sender, true, false, false);
  // What the hub does when the silence after the line has lasted.
  buddy->AddTimeStamp();
  NotificationInfoStruct entry(NotificationInfoStruct::kPersistent, buddy);
  page_->UpdateNotificationRow(&entry, false);
  ASSERT_EQ(page_->notification_list()->GetItemCount(), 1);
  EXPECT_EQ(page_->notification_list()->GetItemText(0, 0), QStringLiteral("bo: see you at noon"));
  page_->UpdateNotificationRow(&entry, true);
}

TEST_F(BuddyListPageTest, NotificationRowsAreCutToThirtyCharactersKeepingSurrogatePairsWhole) {
  ASSERT_NE(page_, nullptr);
  const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // U+1F600, two UTF-16 units
  struct Case {
    QString line;  // what the buddy wrote; the row reads "bo: " + line
    QString want;
  };
  const Case cases[] = {
      {QStringLiteral("short"), QStringLiteral("bo: short")},
      {QStringLiteral("exactly twenty-six chars!!"), QStringLiteral("bo: exactly twenty-six chars!!")},
      // A cut text ends with an ellipsis, within the 30 characters.
      {QStringLiteral("a line that runs well past the cut"),
       QStringLiteral("bo: a line that runs well pas\u2026")},
      {QStringLiteral("1234567890123456789012345") + emoji + QStringLiteral("tail"),
       QStringLiteral("bo: 1234567890123456789012345\u2026")},
      // The pair would straddle the cut: it goes whole.
      {QStringLiteral("123456789012345678901234") + emoji + QStringLiteral("tail"),
       QStringLiteral("bo: 123456789012345678901234\u2026")},
  };
  for (const Case& c : cases) {
    CBuddy* buddy = hub_->GetBuddyCollection()->AddBuddy(
        std::make_unique<CBuddy>(hub_.get(), buzz::Jid("bo@example.org"), "bo", nullptr));
    buddy->ClearHistory();
    const buzz::Jid sender("bo@example.org/home");
    buddy->AddChatMessage(c.line, &sender, true, false, false);
    NotificationInfoStruct entry(NotificationInfoStruct::kPersistent, buddy);
    page_->UpdateNotificationRow(&entry, false);
    ASSERT_EQ(page_->notification_list()->GetItemCount(), 1);
    EXPECT_EQ(page_->notification_list()->GetItemText(0, 0), c.want) << c.line.toStdString();
    page_->UpdateNotificationRow(&entry, true);
    EXPECT_EQ(page_->notification_list()->GetItemCount(), 0);
  }
}

using testing_support::SaveShot;

class ActivationRecorder : public sigslot::has_slots {
 public:
  void OnActivated(NotificationInfoStruct* entry) { activated.push_back(entry); }
  std::vector<NotificationInfoStruct*> activated;
};

TEST_F(BuddyListPageTest, FourEntriesShowThreeRowsUprightAndTwoOnTheSide) {
  ASSERT_NE(page_, nullptr);
  window_->show();
  std::vector<std::unique_ptr<CBuddy>> buddies;
  std::vector<std::unique_ptr<NotificationInfoStruct>> entries;
  for (int i = 0; i < 4; ++i) {
    buddies.push_back(std::make_unique<CBuddy>(hub_.get(), buzz::Jid("b" + std::to_string(i) + "@x"),
                                               "b", nullptr));
    const buzz::Jid sender("b" + std::to_string(i) + "@x/home");
    buddies.back()->AddChatMessage(QStringLiteral("line number %1 from a buddy").arg(i), &sender, true,
                                   false, false);
    entries.push_back(std::make_unique<NotificationInfoStruct>(NotificationInfoStruct::kPersistent,
                                                               buddies.back().get()));
    page_->UpdateNotificationRow(entries.back().get(), false);
  }
  platform_ui::ListCtrl* list = page_->notification_list();
  ASSERT_EQ(list->GetItemCount(), 4);
  // Rows shown whole: the list's inside over the height of a row.
  auto rows_shown = [&] {
    const int row = list->visualItemRect(list->topLevelItem(0)).height();
    return row > 0 ? list->viewport()->height() / row : 0;
  };
  auto rows_cut = [&] {
    const int row = list->visualItemRect(list->topLevelItem(0)).height();
    return row > 0 ? list->viewport()->height() % row : -1;
  };
  QCoreApplication::processEvents();
  SaveShot(window_.get(), "notifications-portrait.png");
  EXPECT_EQ(rows_shown(), 3);
  EXPECT_EQ(rows_cut(), 0);
  window_->resize(320, 240);
  QCoreApplication::processEvents();
  SaveShot(window_.get(), "notifications-landscape.png");
  EXPECT_EQ(rows_shown(), 2);
  EXPECT_EQ(rows_cut(), 0);
  EXPECT_TRUE(list->isVisible());
  // The last one gone, the list hides and the buddy list takes its room.
  for (auto& entry : entries) page_->UpdateNotificationRow(entry.get(), true);
  EXPECT_FALSE(list->isVisible());
}

TEST_F(BuddyListPageTest, ADoubleTapOrReturnOnARowRaisesItsEntrysSignal) {
  ASSERT_NE(page_, nullptr);
  window_->show();
  CBuddy buddy(hub_.get(), buzz::Jid("bob@x"), "bob", nullptr);
  NotificationInfoStruct first(NotificationInfoStruct::kPersistent, &buddy);
  NotificationInfoStruct second(NotificationInfoStruct::kPersistent, hub_.get());
  ActivationRecorder recorder;
  first.SignalActivated.connect(&recorder, &ActivationRecorder::OnActivated);
  second.SignalActivated.connect(&recorder, &ActivationRecorder::OnActivated);
  page_->UpdateNotificationRow(&first, false);
  page_->UpdateNotificationRow(&second, false);
  platform_ui::ListCtrl* list = page_->notification_list();
  ASSERT_EQ(list->GetItemCount(), 2);
  // New rows go on top: the hub's line is row 0.
  const QRect row1 = list->visualItemRect(list->topLevelItem(1));
  // A double tap is a press and release, then the second press.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, row1.center());
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, row1.center());
  ASSERT_EQ(recorder.activated.size(), 1u);
  EXPECT_EQ(recorder.activated[0], &first);
  list->setFocus();
  list->SetSelectionMark(0);
  QTest::keyClick(list, Qt::Key_Return);
  ASSERT_EQ(recorder.activated.size(), 2u);
  EXPECT_EQ(recorder.activated[1], &second);
  page_->UpdateNotificationRow(&first, true);
  page_->UpdateNotificationRow(&second, true);
}

TEST_F(BuddyListPageTest, ArrowKeysGoRoundTheListsTheSearchBoxAndTheTabs) {
  ASSERT_NE(page_, nullptr);
  window_->show();
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  std::vector<CBuddy*> buddies;
  for (const char* name : {"ann", "bob", "cid"}) {
    buddies.push_back(hub_->GetBuddyCollection()->AddBuddy(std::make_unique<CBuddy>(
        hub_.get(), buzz::Jid(std::string(name) + "@x"), name, nullptr)));
    page_->UpdateBuddyRow(buddies.back(), true);
  }
  platform_ui::ListCtrl* list = page_->buddy_list();
  platform_ui::ListCtrl* notes = page_->notification_list();
  QLineEdit* search = page_->search_box();
  QWidget* strip = window_->tab_strip()->strip();
  ASSERT_EQ(list->GetItemCount(), 3);
  auto press = [](QWidget* at, Qt::Key key) {
    at->setFocus();
    QTest::keyClick(at, key);
  };

  // Without notices: the list's top row leads up to the tabs, its last row
  // down to the search box, and the search box back to the list's bottom
  // and on down to the tabs.
  list->setFocus();
  list->SetSelectionMark(0);
  press(list, Qt::Key_Up);
  EXPECT_TRUE(strip->hasFocus());
  list->SetSelectionMark(1);
  press(list, Qt::Key_Up);
  EXPECT_TRUE(list->hasFocus());
  EXPECT_EQ(list->GetSelectionMark(), 0);
  list->SetSelectionMark(2);
  press(list, Qt::Key_Down);
  EXPECT_TRUE(search->hasFocus());
  list->SetSelectionMark(0);
  press(search, Qt::Key_Up);
  EXPECT_TRUE(list->hasFocus());
  EXPECT_EQ(list->GetSelectionMark(), 2) << "the last visible row";
  press(list, Qt::Key_Right);
  EXPECT_TRUE(strip->hasFocus()) << "nothing to scroll and no notices";
  press(list, Qt::Key_Left);
  EXPECT_TRUE(strip->hasFocus());
  press(search, Qt::Key_Down);
  EXPECT_TRUE(strip->hasFocus());
  // Left and Right in the search box move the caret.
  search->setText(QStringLiteral("ab"));
  press(search, Qt::Key_Left);
  EXPECT_TRUE(search->hasFocus());
  search->clear();
  // Typing refilled the list from the signed-in accounts: these buddies
  // have none, so their rows are put back by hand.
  for (CBuddy* buddy : buddies) page_->UpdateBuddyRow(buddy, true);

  // With notices the notification list sits between the list and the box.
  const buzz::Jid sender("bob@x/home");
  buddies[1]->AddChatMessage(QStringLiteral("hello"), &sender, true, false, false);
  NotificationInfoStruct entry(NotificationInfoStruct::kPersistent, buddies[1]);
  page_->UpdateNotificationRow(&entry, false);
  QCoreApplication::processEvents();
  ASSERT_TRUE(notes->isVisible());
  list->SetSelectionMark(2);
  press(list, Qt::Key_Down);
  EXPECT_TRUE(notes->hasFocus());
  EXPECT_EQ(notes->GetSelectionMark(), 0);
  list->SetSelectionMark(0);
  press(notes, Qt::Key_Up);
  EXPECT_TRUE(list->hasFocus());
  EXPECT_EQ(list->GetSelectionMark(), 2) << "up from the top notice lands on the last visible buddy";
  press(list, Qt::Key_Right);
  EXPECT_TRUE(notes->hasFocus());
  press(notes, Qt::Key_Right);
  EXPECT_TRUE(search->hasFocus());
  press(search, Qt::Key_Up);
  EXPECT_TRUE(notes->hasFocus());
  press(notes, Qt::Key_Left);
  EXPECT_TRUE(list->hasFocus());
  page_->UpdateNotificationRow(&entry, true);
}

// The order the list must show, stated on its own: gateways first, then
// online buddies before offline ones, and within each a call on hold, then
// other calls, then none; then by name ignoring case, older buddies first.
bool ShownBefore(CBuddy* a, CBuddy* b) {
  auto rank = [](CBuddy* buddy) {
    if (buddy->IsGatewayContact()) return 0;
    const CallState call = buddy->GetCallState();
    return (buddy->GetFirstStatus().available ? 1 : 4) +
           (call == kCallActive ? 0 : call != kCallNone ? 1 : 2);
  };
  if (rank(a) != rank(b)) return rank(a) < rank(b);
  const int names = a->GetDisplayName().compare(b->GetDisplayName(), Qt::CaseInsensitive);
  if (names != 0) return names < 0;
  return a->GetId() < b->GetId();
}

// Random changes of presence, call state and name, with rows removed and
// added and "online only" switched, each told to the page as the hub tells
// it, some of them many at once: after every one the rows are in order,
// each buddy once, and a marked buddy stays marked wherever its row went.
TEST_F(BuddyListPageTest, RowsStayInOrderThroughChangesAndTheMarkFollowsItsBuddy) {
  ASSERT_NE(page_, nullptr);
  CBuddyCollection* collection = hub_->GetBuddyCollection();
  std::mt19937 random(20261215);
  const char* const kNames[] = {"ann", "Bob", "bob", "cid", "Dora", "eve", "\xc3\x89mile", "zed"};
  std::vector<CBuddy*> buddies;
  buddies.push_back(collection->AddBuddy(std::make_unique<CBuddy>(
      hub_.get(), GetGatewayJid(kNetworkMsn), "", nullptr)));
  for (int i = 0; i < 40; ++i) {
    const std::string node = "u" + std::to_string(i);
    buddies.push_back(collection->AddBuddy(std::make_unique<CBuddy>(
        hub_.get(), buzz::Jid(node + "@x"), kNames[i % 8], nullptr)));
  }
  for (CBuddy* buddy : buddies) page_->UpdateBuddyRow(buddy, true);
  platform_ui::ListCtrl* list = page_->buddy_list();
  std::vector<CBuddy*> removed;

  auto check = [&](int step) {
    std::vector<CBuddy*> shown;
    for (int row = 0; row < list->GetItemCount(); ++row) shown.push_back(page_->BuddyOfRow(row));
    std::vector<CBuddy*> want;
    for (CBuddy* buddy : buddies) {
      if (std::find(removed.begin(), removed.end(), buddy) != removed.end()) continue;
      if (hub_->services()->preferences->show_online_only() && !buddy->GetFirstStatus().available)
        continue;
      want.push_back(buddy);
    }
    std::stable_sort(want.begin(), want.end(), ShownBefore);
    ASSERT_EQ(shown, want) << "step " << step;
    for (int row = 0; row < list->GetItemCount(); ++row) {
      ASSERT_EQ(list->GetItemText(row, 0), shown[row]->GetDisplayName()) << "step " << step;
    }
  };
  check(-1);

  for (int step = 0; step < 600; ++step) {
    CBuddy* buddy = buddies[random() % buddies.size()];
    const bool marked = list->GetItemCount() > 0 && random() % 3 == 0;
    CBuddy* mark = nullptr;
    if (marked) {
      list->SetSelectionMark(static_cast<int>(random() % list->GetItemCount()));
      mark = page_->BuddyOfRow(list->GetSelectionMark());
    }
    switch (random() % 9) {
      case 0:
      case 1:
      case 2: {
        buzz::Status status;
        status.jid = buzz::Jid(buddy->GetJid().node() + "@" + buddy->GetJid().domain() + "/r");
        status.available = random() % 2 == 0;
        status.show = static_cast<int32_t>(random() % 6);
        buddy->UpdatePresence(status);
        break;
      }
      case 3:
        buddy->SetCallState(static_cast<CallState>(random() % 5));
        break;
      case 4:
        buddy->SetName(QString::fromUtf8(kNames[random() % 8]));
        break;
      case 5:
        if (std::find(removed.begin(), removed.end(), buddy) == removed.end()) {
          page_->RemoveBuddyRow(buddy);
          removed.push_back(buddy);
          check(step);
          continue;
        }
        removed.erase(std::find(removed.begin(), removed.end(), buddy));
        break;
      case 6:
        if (random() % 4 == 0) {
          hub_->services()->preferences->SetShowOnlineOnly(
              !hub_->services()->preferences->show_online_only());
          for (CBuddy* each : buddies) {
            if (std::find(removed.begin(), removed.end(), each) == removed.end()) {
              page_->UpdateBuddyRow(each, true);
            }
          }
          check(step);
          continue;
        }
        break;
      case 7: {
        // A roster arriving, or a burst of presences: the buddies without a
        // row come back together with listed ones, up to fifteen of them
        // changed (from eight on they leave the list together), one of them
        // twice, in one call.
        std::vector<CBuddy*> together(removed.begin(), removed.end());
        removed.clear();
        const int changed = static_cast<int>(random() % 16);
        for (int i = 0; i < changed; ++i) {
          CBuddy* each = buddies[random() % buddies.size()];
          buzz::Status status;
          status.jid = buzz::Jid(each->GetJid().node() + "@" + each->GetJid().domain() + "/r");
          status.available = random() % 2 == 0;
          status.show = static_cast<int32_t>(random() % 6);
          each->UpdatePresence(status);
          together.push_back(each);
        }
        together.push_back(buddy);
        together.push_back(buddies[random() % buddies.size()]);
        together.push_back(buddy);
        std::shuffle(together.begin(), together.end(), random);
        page_->UpdateBuddyRows(together);
        check(step);
        if (mark && list->FindItemByData(mark->GetId()) >= 0) {
          ASSERT_EQ(page_->BuddyOfRow(list->GetSelectionMark()), mark) << "step " << step;
        }
        continue;
      }
      default:
        break;  // told without a change
    }
    // The hub tells nothing more of a buddy whose row it removed.
    if (std::find(removed.begin(), removed.end(), buddy) != removed.end()) continue;
    page_->UpdateBuddyRow(buddy, true);
    check(step);
    if (mark && list->FindItemByData(mark->GetId()) >= 0) {
      ASSERT_EQ(page_->BuddyOfRow(list->GetSelectionMark()), mark) << "step " << step;
    }
  }
  hub_->services()->preferences->SetShowOnlineOnly(false);
}

}  // namespace
