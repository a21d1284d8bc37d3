// The buddy-list page's notification rows: a buddy's last line, cut to 30
// characters, never through a character outside the BMP.
#include "ui/buddy_list_dialog.h"

#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/notification_info.h"
#include "platform/ui/text_measurer.h"
#include "tests/ui/window_test_fixture.h"
#include "ui/main_dialog.h"

namespace {

class BuddyListPageTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    window_ = std::make_unique<CMainDialog>(hub_.get());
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
      {QStringLiteral("a line that runs well past the cut"),
       QStringLiteral("bo: a line that runs well past")},
      // The pair would straddle the cut: it goes whole.
      {QStringLiteral("1234567890123456789012345") + emoji + QStringLiteral("tail"),
       QStringLiteral("bo: 1234567890123456789012345")},
      {QStringLiteral("123456789012345678901234") + emoji + QStringLiteral("tail"),
       QStringLiteral("bo: 123456789012345678901234") + emoji},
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

}  // namespace
