// The add-buddy dialogs: the single one refuses an empty id and sits at the
// bottom of the screen; the multiple one lists the accounts and the online
// gateways and refuses an add without a row or an id.
#include <QDir>
#include <QTest>

#include <memory>

#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/gateway_jids.h"
#include "app/jabber.h"
#include "net/base/crypt_string.h"
#include "net/xmpp/status.h"
#include "platform/ui/soft_key_bar.h"
#include "tests/support/build_paths.h"
#include "tests/support/screenshots.h"
#include "tests/ui/window_test_fixture.h"
#include "ui/add_buddy_dialog.h"
#include "ui/add_multiple_buddy_dialog.h"
#include "ui/menu_resources.h"

namespace {

using platform_ui::DialogBase;

using testing_support::SaveShot;

class AddBuddyDialogsTest : public WindowTest {
 protected:
  void AddAccount(const std::string& user) {
    auto settings = std::make_unique<buzz::XmppClientSettings>();
    settings->set_user(user);
    settings->set_host("example.org");
    settings->set_pass(talk_base::CryptString(talk_base::InsecureCryptStringImpl("pw")));
    hub_->AppendAccount(std::move(settings));
  }

  // The gateway of |network| as a contact of the first account, online or not.
  void AddGateway(int32_t network, bool online) {
    const buzz::Jid jid = GetGatewayJid(network);
    CJabber* account = hub_->GetFirstAccount();
    hub_->GetBuddyCollection()->AddBuddy(std::make_unique<CBuddy>(hub_.get(), jid, "", account));
    buzz::Status status;
    status.jid = buzz::Jid(jid.ToString() + "/registered");
    status.available = online;
    status.show = online ? buzz::Status::SHOW_ONLINE : buzz::Status::SHOW_OFFLINE;
    hub_->GetBuddyCollection()->UpdatePresence(status, account);
  }
};

TEST_F(AddBuddyDialogsTest, SingleDialogRefusesAnEmptyIdAndSitsAtTheBottom) {
  AddAccount("alice");
  int ended_with_blank = -1;
  QRect placed;
  platform_ui::SetModalHook([&](DialogBase* shown) {
    auto* dialog = static_cast<CAddBuddyDialog*>(shown);
    EXPECT_EQ(dialog->menu_bar()->menu_id(), 138);
    // Placed by its window's corner, sized by its client area.
    placed = QRect(dialog->pos(), dialog->size());
    dialog->id_field()->setText(QStringLiteral("   "));
    SaveShot(dialog, "add-buddy.png");
    dialog->OnCommand(platform_ui::IDOK);
    ended_with_blank = dialog->ended();
    EXPECT_EQ(dialog->focusWidget(), dialog->id_field());
    dialog->id_field()->setText(QStringLiteral("bob@example.org"));
    dialog->OnCommand(platform_ui::IDOK);
  });
  CAddBuddyDialog dialog(hub_->services());
  EXPECT_EQ(dialog.DoModal(), platform_ui::IDOK);
  platform_ui::SetModalHook(nullptr);
  EXPECT_EQ(ended_with_blank, 0);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], QStringLiteral("Please enter a valid buddyId."));
  // Centred at the bottom of the 240 x 320 screen, one field high with the
  // menu bar under it.
  const QSize screen = platform_ui::DeviceScreen::Get().Size();
  EXPECT_EQ(placed.bottom(), screen.height() - 1);
  EXPECT_EQ(placed.left(), (screen.width() - placed.width()) / 2);
  EXPECT_LT(placed.height(), screen.height() / 3);
  EXPECT_GT(placed.height(), platform_ui::SoftKeyBar::BarHeight());
}

// A bare name is the account's domain's; what makes no buddy's address is
// refused with a word, and the dialog stays for a correction.
TEST_F(AddBuddyDialogsTest, SingleDialogCompletesABareNameAndRefusesANonAddress) {
  AddAccount("alice");
  int ended_with_bad = -1;
  platform_ui::SetModalHook([&](DialogBase* shown) {
    auto* dialog = static_cast<CAddBuddyDialog*>(shown);
    dialog->id_field()->setText(QStringLiteral("bob@@example.org"));
    dialog->OnCommand(platform_ui::IDOK);
    ended_with_bad = dialog->ended();
    dialog->id_field()->setText(QStringLiteral("bob"));
    dialog->OnCommand(platform_ui::IDOK);
  });
  CAddBuddyDialog dialog(hub_->services());
  EXPECT_EQ(dialog.DoModal(), platform_ui::IDOK);
  platform_ui::SetModalHook(nullptr);
  EXPECT_EQ(ended_with_bad, 0);
  EXPECT_EQ(messages_,
            (std::vector<QString>{QStringLiteral(
                "\"bob@@example.org\" is not a buddy's address. Type a name, or name@server.")}));
  EXPECT_EQ(dialog.buddy_id(), QStringLiteral("bob@example.org"));
}

TEST_F(AddBuddyDialogsTest, MultipleDialogListsAccountsAndOnlineGateways) {
  AddAccount("alice");
  AddAccount("second");
  hub_->services()->gateway_accounts->Get(kNetworkMsn)->user = QStringLiteral("msn-id");
  hub_->services()->gateway_accounts->Get(kNetworkAim)->user = QStringLiteral("aim-id");
  hub_->services()->gateway_accounts->Get(kNetworkYahoo)->user = QStringLiteral("yahoo <b>id</b>");
  AddGateway(kNetworkMsn, true);
  AddGateway(kNetworkAim, false);
  AddGateway(kNetworkYahoo, true);

  std::vector<std::pair<QString, intptr_t>> rows;
  int selected = -2;
  platform_ui::SetModalHook([&](DialogBase* shown) {
    auto* dialog = static_cast<CAddMultipleBuddyDialog*>(shown);
    EXPECT_EQ(dialog->menu_bar()->menu_id(), 136);
    platform_ui::ListCtrl* list = dialog->network_list();
    for (int i = 0; i < list->GetItemCount(); ++i) rows.emplace_back(list->GetItemText(i, 0), list->GetItemData(i));
    selected = list->GetSelectionMark();
    EXPECT_EQ(dialog->focusWidget(), list);
    // Left or Right in the list goes to the id field, Up there back to it.
    dialog->activateWindow();
    QTest::keyClick(list, Qt::Key_Right);
    EXPECT_EQ(dialog->focusWidget(), dialog->id_field());
    QTest::keyClick(dialog->id_field(), Qt::Key_Up);
    EXPECT_EQ(dialog->focusWidget(), list);
    EXPECT_EQ(list->GetSelectionMark(), 0);
    SaveShot(dialog, "add-multiple-buddy.png");
    dialog->OnCommand(platform_ui::IDOK);
  });
  CAddMultipleBuddyDialog dialog(hub_->services());
  EXPECT_EQ(dialog.DoModal(), platform_ui::IDOK);
  platform_ui::SetModalHook(nullptr);
  // Every row goes in on top: the last gateway first, the first account last.
  using Row = std::pair<QString, intptr_t>;
  EXPECT_EQ(rows, (std::vector<Row>{{QStringLiteral("yahoo <b>id</b>"), kNetworkYahoo},
                                    {QStringLiteral("msn-id"), kNetworkMsn},
                                    {QStringLiteral("second"), CAddMultipleBuddyDialog::kXmppTag},
                                    {QStringLiteral("alice"), CAddMultipleBuddyDialog::kXmppTag}}));
  EXPECT_EQ(selected, 0);
  // "Done" adds nothing and says nothing.
  EXPECT_TRUE(messages_.empty());
}

TEST_F(AddBuddyDialogsTest, MultipleDialogRefusesAnAddWithoutRowOrId) {
  AddAccount("alice");
  struct Case {
    bool row;
    QString id;
    QString message;
  } cases[] = {
      {false, QStringLiteral("bob@example.org"), QString::fromLatin1(CAddMultipleBuddyDialog::kNoAccountMessage)},
      {false, QString(), QString::fromLatin1(CAddMultipleBuddyDialog::kNoAccountMessage)},
      {true, QString(), QString::fromLatin1(CAddMultipleBuddyDialog::kEmptyIdMessage)},
  };
  for (const Case& c : cases) {
    messages_.clear();
    bool ended = true;
    platform_ui::SetModalHook([&](DialogBase* shown) {
      auto* dialog = static_cast<CAddMultipleBuddyDialog*>(shown);
      dialog->network_list()->SetSelectionMark(c.row ? 0 : -1);
      dialog->id_field()->setText(c.id);
      dialog->OnCommand(menu_ids::kAddToRoster);
      ended = dialog->ended();
    });
    CAddMultipleBuddyDialog dialog(hub_->services());
    dialog.DoModal();
    platform_ui::SetModalHook(nullptr);
    EXPECT_FALSE(ended) << c.message.toStdString();
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0], c.message);
  }
}

}  // namespace
