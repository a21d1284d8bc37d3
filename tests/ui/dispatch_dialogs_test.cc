// The small dialogs the hub and the main window open around chats, without a
// network: the question the hub can end from outside, the pre-defined
// message editor and its one-line editor, the rename dialog's refusal of an
// empty name, and chat tabs that outlive no buddy.
#include <QApplication>
#include <QDir>
#include <QTest>
#include <QToolButton>

#include <memory>
#include <string>
#include <vector>

#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/registry_settings.h"
#include "platform/ui/text_measurer.h"
#include "tests/support/build_paths.h"
#include "tests/support/qt_events.h"
#include "tests/support/screenshots.h"
#include "tests/support/wait_until.h"
#include "tests/ui/modal_player.h"
#include "tests/ui/window_test_fixture.h"
#include "ui/buddy_list_dialog.h"
#include "ui/buddy_list_tab_ctrl.h"
#include "ui/chat_dialog.h"
#include "ui/main_dialog.h"
#include "ui/my_text_dialog.h"
#include "ui/pdm_list_dialog.h"
#include "ui/rename_buddy_dialog.h"

namespace {

using testing_support::SaveShot;

using DispatchDialogsTest = WindowTest;

// Three ways out of the same question, each matched to the value RunModal returns: the OK command
// gives 1, the Cancel command gives 2, and End with kEndedFromOutside gives 3.
TEST_F(DispatchDialogsTest, AQuestionEndsWithOkCancelOrTheCodeGivenFromOutside) {
  // The tags are part of the data: the label must show "<b>bob</b>" letter for letter, not a bold
  // bob.
  const QString text = QStringLiteral("<b>bob</b>@localhost/peer is calling. Do you want to accept the call?");
  struct Case {
    int command;  // 0: ended from outside
    int want;
  };
  for (const Case c : {Case{platform_ui::IDOK, 1}, Case{platform_ui::IDCANCEL, 2}, Case{0, 3}}) {
    CMyTextDialog question(hub_->services(), text, 1);
    QString shown;
    // Starts as the wrong value, so the PlainText check below can't pass unless the hook really
    // read the label.
    Qt::TextFormat format = Qt::RichText;
    platform_ui::SetModalHook([&](platform_ui::DialogBase* dialog) {
      auto* asked = dynamic_cast<CMyTextDialog*>(dialog);
      ASSERT_NE(asked, nullptr);
      shown = asked->text_label()->text();
      format = asked->text_label()->textFormat();
      // Command 0 stands for no key at all: the question is ended directly, the way the hub does
      // it, without going through OnCommand.
      if (c.command == 0) {
        SaveShot(asked, "question-dialog.png");
        asked->End(CMyTextDialog::kEndedFromOutside);
      } else {
        asked->OnCommand(c.command);
      }
    });
    EXPECT_EQ(question.RunModal(), c.want);
    EXPECT_EQ(shown, text);
    EXPECT_EQ(format, Qt::PlainText);
  }
}

// From the keyboard: the list takes the keyboard on its first line, drawn
// selected, Menu > Delete deletes it,
// and the dialog is left by its right soft key, Done, or by Escape; either
// way the change (already in the main window's list) is saved.
TEST_F(DispatchDialogsTest, PredefinedMessagesAreLeftByTheDoneKeyOrEscapeWithTheChangeSaved) {
  for (bool by_escape : {false, true}) {
    SCOPED_TRACE(by_escape ? "Escape" : "Done key");
    // Each round gets its own hub over a new configuration home, so the list saved by the first
    // round can't pass for the second round's. The old hub goes before the home it was made over
    // is replaced.
    hub_.reset();
    home_ = std::make_unique<testing_support::TempConfigHome>();
    NewHub();
    QStringList list{QStringLiteral("one"), QStringLiteral("two")};
    QString right_key;
    platform_ui::SetModalHook([&](platform_ui::DialogBase* dialog) {
      auto* pdms = static_cast<CPdmListDialog*>(dialog);
      pdms->activateWindow();
      pdms->list_box()->setFocus(Qt::TabFocusReason);
      QCoreApplication::processEvents();
      // The keyboard arriving in the list selects the line under its cursor.
      ASSERT_EQ(pdms->list_box()->selectedItems().size(), 1);
      ASSERT_EQ(pdms->list_box()->selectedItems().front()->text(), QStringLiteral("one"));
      QToolButton* menu = pdms->menu_bar()->left_key();
      QToolButton* done = pdms->menu_bar()->right_key();
      right_key = done->text();
      {
        ModalPlayer player;
        // The choice is handed over before Return is pressed on the menu key, because the menu
        // that opens from that key has to find it waiting.
        player.PickCommand(CPdmListDialog::kDelete);
        menu->setFocus(Qt::TabFocusReason);
        QTest::keyClick(menu, Qt::Key_Return);
        // Also stops waiting when a modal widget is up, so the test goes on instead of sitting out
        // the whole wait for the player to become idle.
        ASSERT_TRUE(testing_support::ProcessEventsUntil(
            [] { return ModalPlayer::Idle() || QApplication::activeModalWidget() != nullptr; }));
      }
      if (by_escape) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
      } else {
        // Tab is pressed at most six times. If Done is never focused the loop still ends, and the
        // assertion after it reports the failure.
        for (int i = 0; i < 6 && QApplication::focusWidget() != done; ++i)
          QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), done);
        QTest::keyClick(done, Qt::Key_Return);
      }
    });
    {
      CPdmListDialog dialog(hub_->services(), &list);
      // IDOK is expected for both ways out, Escape included: leaving this list is no cancel, as
      // the deletion has already been made.
      EXPECT_EQ(dialog.DoModal(), platform_ui::IDOK);
    }
    // The hook holds references to this round's locals, right_key among them, so it is taken down
    // before they go out of scope.
    platform_ui::SetModalHook(nullptr);
    EXPECT_EQ(right_key, QStringLiteral("Done"));
    EXPECT_EQ(list, QStringList{QStringLiteral("two")});
    QStringList stored;
    // Read back through the settings, since the caller's list alone would look right even if
    // nothing had been saved.
    hub_->GetRegistrySettings()->GetPredefinedMessages(&stored);
    EXPECT_EQ(stored, QStringList{QStringLiteral("two")});
  }
}

// Three runs of the dialog over one list and one settings store, so each run starts from what the
// previous one left: nothing stored, then both lines stored unchanged, then the edited pair.
TEST_F(DispatchDialogsTest, PredefinedMessagesAreEditedInPlaceAndSavedOnlyAfterAChange) {
  QStringList list{QStringLiteral("one"), QStringLiteral("two")};
  CRegistrySettings* settings = hub_->GetRegistrySettings();
  // Reads the settings anew at each call, so every check sees what the latest run wrote.
  auto stored = [&] {
    QStringList texts;
    settings->GetPredefinedMessages(&texts);
    return texts;
  };

  // "Done" without a change writes nothing.
  platform_ui::SetModalHook([](platform_ui::DialogBase* dialog) { dialog->OnCommand(CPdmListDialog::kDone); });
  {
    CPdmListDialog dialog(hub_->services(), &list);
    EXPECT_EQ(dialog.DoModal(), platform_ui::IDOK);
  }
  // The list itself holds two lines, so an empty result here shows that Done alone did not write
  // it.
  EXPECT_TRUE(stored().isEmpty());

  // "Delete" with no line selected changes nothing but still counts as a change.
  platform_ui::SetModalHook([](platform_ui::DialogBase* dialog) {
    dialog->OnCommand(CPdmListDialog::kDelete);
    dialog->OnCommand(CPdmListDialog::kDone);
  });
  {
    CPdmListDialog dialog(hub_->services(), &list);
    dialog.DoModal();
  }
  EXPECT_EQ(stored(), (QStringList{QStringLiteral("one"), QStringLiteral("two")}));

  // Edit the last line (it stays last), add one after refusing an empty
  // one, delete the first.
  std::vector<QString> box_texts;
  // Serves two kinds of dialog. Edit and New open the one-line editor while the list dialog's own
  // call of this hook is still running, so the hook is entered again and the cast tells which
  // dialog it was given.
  platform_ui::SetModalHook([&](platform_ui::DialogBase* dialog) {
    if (auto* editor = dynamic_cast<CEditPdmDialog*>(dialog)) {
      // An editor that opens with "two" was opened by Edit; the other one comes from New and must
      // start empty.
      if (editor->text_field()->text() == QStringLiteral("two")) {
        editor->text_field()->setText(QStringLiteral("TWO"));
        editor->OnCommand(platform_ui::IDOK);
        return;
      }
      EXPECT_TRUE(editor->text_field()->text().isEmpty());
      editor->OnCommand(platform_ui::IDOK);
      EXPECT_FALSE(editor->ended());
      editor->text_field()->setText(QStringLiteral("three"));
      editor->OnCommand(platform_ui::IDOK);
      return;
    }
    auto* pdms = dynamic_cast<CPdmListDialog*>(dialog);
    ASSERT_NE(pdms, nullptr);
    // The lines go from one, two to one, TWO after Edit, then one, TWO, three after New, and TWO,
    // three once row 0 is deleted.
    pdms->list_box()->setCurrentRow(1);
    pdms->OnCommand(CPdmListDialog::kEdit);
    pdms->OnCommand(CPdmListDialog::kNew);
    pdms->list_box()->setCurrentRow(0);
    pdms->OnCommand(CPdmListDialog::kDelete);
    // Copied before Done, so that what the box showed is checked apart from what was handed back
    // and stored.
    for (int row = 0; row < pdms->list_box()->count(); ++row) box_texts.push_back(pdms->list_box()->item(row)->text());
    SaveShot(pdms, "pdm-list.png");
    pdms->OnCommand(CPdmListDialog::kDone);
  });
  {
    CPdmListDialog dialog(hub_->services(), &list);
    dialog.DoModal();
  }
  const QStringList want{QStringLiteral("TWO"), QStringLiteral("three")};
  EXPECT_EQ(list, want);
  EXPECT_EQ(stored(), want);
  EXPECT_EQ(box_texts, (std::vector<QString>{QStringLiteral("TWO"), QStringLiteral("three")}));
  EXPECT_EQ(messages_, (std::vector<QString>{QStringLiteral("PDM can't be empty.")}));
}

TEST_F(DispatchDialogsTest, RenameRefusesAnEmptyName) {
  CBuddy* ann = hub_->GetBuddyCollection()->AddBuddy(
      std::make_unique<CBuddy>(hub_.get(), buzz::Jid("ann@example.org/x"), "ann", nullptr));
  bool refused_kept_open = false;
  platform_ui::SetModalHook([&](platform_ui::DialogBase* dialog) {
    auto* rename = dynamic_cast<CRenameBuddyDialog*>(dialog);
    ASSERT_NE(rename, nullptr);
    EXPECT_EQ(rename->old_name_field()->text(), QStringLiteral("ann"));
    EXPECT_TRUE(rename->old_name_field()->isReadOnly());
    // The new name has not been filled in yet, so this first OK must be refused with a message.
    rename->OnCommand(platform_ui::IDOK);
    // Noted here because the second OK ends the dialog, after which the refusal could no longer be
    // told from its state.
    refused_kept_open = !rename->ended();
    rename->new_name_field()->setText(QStringLiteral("Annie"));
    rename->OnCommand(platform_ui::IDOK);
  });
  CRenameBuddyDialog dialog(hub_->services(), ann);
  EXPECT_EQ(dialog.DoModal(), platform_ui::IDOK);
  EXPECT_TRUE(refused_kept_open);
  EXPECT_EQ(messages_, (std::vector<QString>{QStringLiteral("BuddyName can't be empty.")}));
  EXPECT_EQ(ann->GetDisplayName(), QStringLiteral("Annie"));
}

TEST_F(DispatchDialogsTest, ChatTabsKeepIdsSoADeletedBuddyLeavesNoDanglingTab) {
  for (bool multiple : {true, false}) {
    SCOPED_TRACE(multiple ? "tabs" : "one chat tab");
    hub_->SetMultipleTabs(multiple);
    auto window = std::make_unique<CMainDialog>(hub_->services());
    window->SetTextMeasurer(std::make_unique<platform_ui::FixedWidthTextMeasurer>(6, 13));
    window->resize(240, 320);
    window->EnsureInitialized();
    window->show();
    CBuddyListTabCtrl* tabs = window->tab_strip();
    std::vector<CBuddy*> buddies;
    for (const char* name : {"ann", "ben"}) {
      buddies.push_back(hub_->GetBuddyCollection()->AddBuddy(std::make_unique<CBuddy>(
          hub_.get(), buzz::Jid(std::string(name) + "@example.org"), name, nullptr)));
      buddies.back()->AddChatMessage(QStringLiteral("hello"), nullptr, true, false, false);
      window->OpenChatWithBuddy(buddies.back(), 1);
    }
    CBuddy* ben = buddies[1];
    const int ben_tab = tabs->FindSessionTab(ben);
    // Tab 0 is the buddy list, so a chat's tab has an index above 0.
    ASSERT_GT(ben_tab, 0);
    // Deleted behind the windows' back: the tab finds nobody, nothing dangles.
    CBuddy* doomed = ben;
    // From here on ben is known only by ben_tab; the pointers to the removed buddy are not used
    // again.
    hub_->GetBuddyCollection()->RemoveBuddy(doomed);
    EXPECT_EQ(tabs->BuddyOfTab(ben_tab), nullptr);
    EXPECT_EQ(tabs->chat_page()->GetBuddy(), nullptr);
    // Rebuilding and painting the tabs makes them look up their buddies once more, now that one of
    // them is gone.
    tabs->RefreshTabs();
    window->grab();
    // Let go of first, as the hub does: the tab goes (or names nobody).
    CBuddy* ann = buddies[0];
    window->OpenChatWithBuddy(ann, 1);
    const int tabs_before = tabs->GetItemCount();
    // The tabs let go while ann still exists; CloseSession comes second. With several tabs hers
    // disappears, while the single chat tab stays and names nobody, hence the two counts expected
    // below.
    tabs->ForgetBuddy(ann);
    hub_->CloseSession(ann);
    EXPECT_EQ(tabs->GetItemCount(), multiple ? tabs_before - 1 : tabs_before);
    for (int tab = 1; tab < tabs->GetItemCount(); ++tab) EXPECT_EQ(tabs->BuddyOfTab(tab), nullptr);
    EXPECT_EQ(tabs->chat_page()->GetBuddy(), nullptr);
    window.reset();
  }
}

TEST_F(DispatchDialogsTest, RemoveBuddyClearsOnlyTheRemovedBuddysConversation) {
  for (bool multiple : {true, false}) {
    SCOPED_TRACE(multiple ? "tabs" : "one chat tab");
    hub_->SetMultipleTabs(multiple);
    auto window = std::make_unique<CMainDialog>(hub_->services());
    window->SetTextMeasurer(std::make_unique<platform_ui::FixedWidthTextMeasurer>(6, 13));
    window->resize(240, 320);
    window->EnsureInitialized();
    window->show();
    window->activateWindow();
    // FocusList further down can only give the list the keyboard in an active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    CBuddyListTabCtrl* tabs = window->tab_strip();
    CBuddyListDialog* page = tabs->buddy_list_page();
    std::vector<CBuddy*> buddies;
    for (const char* name : {"ann", "ben"}) {
      buddies.push_back(hub_->GetBuddyCollection()->AddBuddy(std::make_unique<CBuddy>(
          hub_.get(), buzz::Jid(std::string(name) + "@example.org"), name, nullptr)));
      buddies.back()->AddChatMessage(QStringLiteral("hello"), nullptr, true, false, false);
      page->UpdateBuddyRow(buddies.back(), true);
      window->OpenChatWithBuddy(buddies.back(), 1);
    }
    CBuddy* ann = buddies[0];
    CBuddy* ben = buddies[1];
    // Taken while ann exists, so that she can be looked up after the removal without touching her
    // pointer.
    const int32_t ann_id = ann->GetId();
    // ben's chat is the one shown; ann is picked on the buddy list.
    ASSERT_EQ(tabs->chat_page()->GetBuddy(), ben);
    // The chat last shown is ben's while the row picked is ann's. A removal that went by the chat
    // page would hit the wrong buddy.
    window->ShowTab(0, nullptr);
    page->FocusList();
    page->buddy_list()->SetSelectionMark(page->buddy_list()->FindItemByData(ann_id));
    ASSERT_EQ(window->GetCurrentBuddy(), ann);
    // The removal is asked first; No keeps the buddy and its conversation.
    messages_.clear();
    answer_ = platform_ui::IDNO;
    window->OnRemoveBuddy();
    EXPECT_EQ(messages_,
              (std::vector<QString>{QStringLiteral("Remove ann from your buddy list?")}));
    EXPECT_EQ(hub_->GetBuddyCollection()->FindById(ann_id), ann);
    EXPECT_EQ(ann->GetHistory().size(), 1u);
    answer_ = platform_ui::IDYES;
    window->OnRemoveBuddy();
    answer_ = platform_ui::IDOK;
    EXPECT_EQ(hub_->GetBuddyCollection()->FindById(ann_id), nullptr);
    // The one "hello" must survive; 0 would mean that the conversation last shown was cleared
    // instead of the removed buddy's.
    EXPECT_EQ(ben->GetHistory().size(), 1u);
    if (multiple) {
      EXPECT_GT(tabs->FindSessionTab(ben), 0);
    }
    // The survivor goes too, for the next round.
    CBuddy* gone = ben;
    // Same order as for a deleted buddy: first the tabs forget him, then his session is closed.
    // Both names are added afresh in the next round.
    tabs->ForgetBuddy(ben);
    hub_->CloseSession(gone);
    window.reset();
  }
}

}  // namespace
