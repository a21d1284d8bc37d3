// The preferences dialog and the chat preferences frame: what confirming
// and cancelling leave in the registry, the folder buttons with the file
// chooser, and pictures of every page.
#include "ui/tab_pref_dialog.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QStandardPaths>
#include <QTest>

#include <dlfcn.h>

#include <filesystem>
#include <map>
#include <string>

#include "app/chat_appearance.h"
#include "app/registry_settings.h"
#include "platform/registry.h"
#include "platform/ui/check_box.h"
#include "platform/ui/ui_fonts.h"
#include "platform/ui/virtual_keys.h"
#include "tests/support/build_paths.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/screenshots.h"
#include "tests/ui/window_test_fixture.h"
#include "ui/alert_pref_dialog.h"
#include "ui/auto_start_pref_dialog.h"
#include "ui/chat_fonts.h"
#include "ui/chat_preferences_dialog.h"
#include "ui/file_pref_dialog.h"
#include "ui/file_select_dialog.h"
#include "ui/generic_modal_dialog.h"
#include "ui/misc_pref_dialog.h"

namespace {

using platform_ui::DialogBase;
using Dump = std::map<std::string, std::string>;

// Every value below the program's settings key, as "subkey\name" -> "type:value".
Dump DumpSettings() {
  // The empty name stands for the settings key itself, the rest for keys below it. A value written
  // under a name missing from this list does not show up in the dump, so a test comparing whole
  // dumps would not notice it; add new subkeys here.
  static const char* const kSubkeys[] = {"",          "preferences", "call",      "filetrans", "recfile",
                                         "autostart", "installdir",  "accounts",  "pdms"};
  Dump dump;
  for (const char* subkey : kSubkeys) {
    platform::RegKey key;
    std::string path = CRegistrySettings::KeyBelowRoot(QString::fromLatin1(subkey)).toStdString();
    // A subkey that cannot be opened is skipped, so untouched settings give an empty map and the
    // tests can compare with Dump{}.
    if (key.Open(platform::RegRoot::kCurrentUser, path) != platform::RegResult::kOk) continue;
    // Values are asked for by rising index until the first result other than kOk, which ends this
    // subkey but not the outer loop.
    for (uint32_t index = 0;; ++index) {
      std::string name;
      platform::RegType type;
      std::vector<uint8_t> data;
      if (key.EnumValue(index, &name, &type, &data) != platform::RegResult::kOk) break;
      std::string text;
      if (type == platform::RegType::kDword && data.size() == 4) {
        // The bytes are put together lowest first: 00 FF 00 00 gives 255 << 8 = 65280. The top
        // byte is cast before its shift because a promoted int would overflow from 0x80 upwards.
        uint32_t value = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<uint32_t>(data[3]) << 24);
        text = "dword:" + std::to_string(value);
      } else if (type == platform::RegType::kString) {
        std::string utf8;
        // The enumerated bytes are not used for strings; the value is queried again by name to get
        // it as UTF-8 that can be compared with literals.
        key.QueryString(name, &utf8);
        text = "string:" + utf8;
      } else {
        // Other types, and a dword that is not four bytes long, show their type number only, so a
        // change in their content leaves the dump the same.
        text = "type" + std::to_string(static_cast<int>(type));
      }
      // Values of the settings key itself get an entry that starts with the backslash, since their
      // subkey is empty.
      dump[std::string(subkey) + "\\" + name] = text;
    }
  }
  return dump;
}

// What the status item stand-in was asked so far.
std::string TodayStubCalls() {
  // RTLD_NOLOAD yields a handle only when the library is already in the process, so asking for the
  // record cannot load the stub by itself. The handle counts as one more reference, which dlclose
  // gives back below.
  void* stub = dlopen(testing_support::TodayStubPath(), RTLD_NOW | RTLD_NOLOAD);
  if (!stub) return "(not loaded)";
  auto calls = reinterpret_cast<const char* (*)()>(dlsym(stub, "TodayStubCalls"));
  // The text is copied into a std::string before dlclose, because the returned pointer belongs to
  // the library and might not outlive it.
  std::string text = calls ? calls() : "";
  dlclose(stub);
  return text;
}

// Empties the stub's record through its exported reset function. It does nothing while the library
// is not loaded, so it may be called before the first Load.
void ResetTodayStub() {
  void* stub = dlopen(testing_support::TodayStubPath(), RTLD_NOW | RTLD_NOLOAD);
  if (!stub) return;
  if (auto reset = reinterpret_cast<void (*)()>(dlsym(stub, "TodayStubReset"))) reset();
  dlclose(stub);
}

using testing_support::ScreenshotPath;

// Gives each test a fresh hub, a scratch folder for the chooser to pick and default chat looks.
// Dialogs run without a user: a modal hook gets the shown dialog and drives it from the test's
// lambda, and the tests then check the registry dump, the hub and the stub's record.
class PreferencesDialogTest : public WindowTest {
 protected:
  // The chat appearance is process-wide: every test starts from the
  // defaults and leaves them for the next.
  static void ResetChatAppearance() {
    // These values must agree with what the tests take as the start: font size 1 is the "Medium"
    // the chat page shows first, and 0xBEBEBE is the background expected after a cancelled colour
    // change.
    ChatAppearance& look = ChatAppearance::Get();
    look.font_size = 1;
    look.my_background = 0xFFFFFF;
    look.your_background = 0xBEBEBE;
    look.buddy_text = 0;
    look.select_text = 0;
    look.fonts_changed = false;
    // The fonts are created anew after font_size is set back, so that a size chosen by one test
    // does not remain in ChatFont() for the next.
    CreateChatFonts(nullptr);
  }

  void TearDown() override {
    ResetChatAppearance();
    WindowTest::TearDown();
  }

  void SetUp() override {
    WindowTest::SetUp();
    ResetChatAppearance();
    // The name is joined without a separator, so the scratch path has to end in one for the folder
    // to lie inside it. folder_ itself has no trailing slash; the dialogs show and store it with
    // one.
    folder_ = QString::fromStdString(scratch_.path()) + QStringLiteral("chosen");
    QDir().mkpath(folder_);
    NewHubWithStatusItem();
  }

  // Replaces the hub, which the tests also use as a restart: the registry stays as it is, and the
  // new hub has to take its values from there.
  void NewHubWithStatusItem() {
    // The old hub is destroyed first. Assigning the new one directly would construct it while the
    // old one still existed.
    hub_.reset();
    CMainApp::Options options;
    options.windows = &factory_;
    options.today_library_path = testing_support::TodayStubPath();
    hub_ = std::make_unique<CMainApp>(std::move(options));
    // The record is emptied before Load, so it begins with what loading the item causes and holds
    // nothing from an earlier hub.
    ResetTodayStub();
    hub_->services()->status_item->Load();
  }

  // Runs the preferences dialog; |act| works on it. A file chooser opened
  // from it picks |folder_| unless |chooser| says otherwise.
  int RunPreferences(const std::function<void(CTabPrefDialog*)>& act) {
    // The hook serves nested dialogs too. When |act| clicks a folder button, the chooser's own
    // modal run comes back here while |act| is still on the stack, and the dynamic_cast tells the
    // two apart.
    platform_ui::SetModalHook([&](DialogBase* shown) {
      if (auto* chooser = dynamic_cast<CFileSelectDialog*>(shown)) {
        ++choosers_;
        // The start folder is noted before the tree is opened along the new path, which would
        // otherwise replace it.
        chooser_start_ = chooser->current_folder();
        chooser->OpenTreeAlong(folder_ + QLatin1Char('/'));
        chooser->OnCommand(platform_ui::IDOK);
        return;
      }
      // The cast is unchecked: whatever is not a file chooser is taken for the preferences dialog.
      // A further kind of modal dialog opened from a page needs its own branch above.
      act(static_cast<CTabPrefDialog*>(shown));
    });
    CTabPrefDialog dialog(hub_->services());
    int result = dialog.DoModal();
    // The hook refers to |act| and to this fixture, so it must not stay set after the call
    // returns.
    platform_ui::SetModalHook(nullptr);
    return result;
  }

  // Sends a real press and release, so the button toggles and emits its clicked signal as for a
  // user; setChecked would not emit clicked.
  static void Click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

  testing_support::ScratchFolder scratch_;
  QString folder_;
  // Counts choosers over the whole test, not per run of the dialog, so a test with two runs sees
  // the sum.
  int choosers_ = 0;
  QString chooser_start_;
};

// Ctrl+Tab and Ctrl+Shift+Tab change pages, round, from the tabs and from
// a field of a page; a page hidden with the keyboard in it leaves the
// keyboard on the tabs.
TEST_F(PreferencesDialogTest, CtrlTabChangesPagesFromTheTabsAndFromAField) {
  struct Step {
    bool from_field;
    Qt::KeyboardModifiers modifiers;
    int page_after;
  };
  // Each step starts from the page the one before it left. From the first page: Alerts, File, back
  // to Alerts, back to Misc, backwards round the end to Chat View, and forwards round to Misc
  // again.
  const Step steps[] = {
      {false, Qt::ControlModifier, CPrefTabCtrl::kAlerts},
      {true, Qt::ControlModifier, CPrefTabCtrl::kFile},
      {false, Qt::ControlModifier | Qt::ShiftModifier, CPrefTabCtrl::kAlerts},
      {false, Qt::ControlModifier | Qt::ShiftModifier, CPrefTabCtrl::kMisc},
      {true, Qt::ControlModifier | Qt::ShiftModifier, CPrefTabCtrl::kChatView},
      {false, Qt::ControlModifier, CPrefTabCtrl::kMisc},
  };
  RunPreferences([&](CTabPrefDialog* dialog) {
    // QApplication::focusWidget() reports a widget only in an active window, so the dialog is
    // activated and the events are handled before focus is checked.
    dialog->activateWindow();
    QCoreApplication::processEvents();
    CPrefTabCtrl* tabs = dialog->tab_control();
    for (const Step& step : steps) {
      SCOPED_TRACE(step.page_after);
      QWidget* target = tabs->strip();
      // The field is looked up anew for each step, since the current page differs. A failed ASSERT
      // in here leaves the lambda only, not the test body.
      if (step.from_field) target = tabs->page(tabs->GetCurSel())->FirstField();
      ASSERT_NE(target, nullptr);
      target->setFocus(Qt::TabFocusReason);
      QTest::keyClick(target, Qt::Key_Tab, step.modifiers);
      EXPECT_EQ(tabs->GetCurSel(), step.page_after);
      // Exactly the new page may be visible; a page left showing under it would fail here.
      for (int index = 0; index < CPrefTabCtrl::kPageCount; ++index) {
        EXPECT_EQ(tabs->page(index)->isVisible(), index == step.page_after);
      }
      QWidget* focus = QApplication::focusWidget();
      ASSERT_NE(focus, nullptr);
      EXPECT_TRUE(focus->isVisible());
      EXPECT_TRUE(focus == tabs->strip() || tabs->page(step.page_after)->isAncestorOf(focus));
    }
  });
}

TEST_F(PreferencesDialogTest, OkWritesExactlyTheChangedPagesValues) {
  // The comparison of the whole dump below means something only if nothing was stored beforehand.
  ASSERT_EQ(DumpSettings(), Dump{});
  int result = RunPreferences([&](CTabPrefDialog* dialog) {
    CPrefTabCtrl* tabs = dialog->tab_control();
    // Every page shows the defaults first.
    CMiscPrefDialog* misc = tabs->misc_page();
    EXPECT_TRUE(misc->high_quality()->isChecked());
    EXPECT_FALSE(misc->compact_list()->isChecked());
    EXPECT_FALSE(misc->always_show_today()->isVisible());
    EXPECT_EQ(misc->service_address()->text(), hub_->services()->preferences->service_address());
    // Each click flips a box from its default: high quality goes off and becomes bandwidth 0, the
    // other three go on and are stored as 1.
    Click(misc->high_quality());
    Click(misc->compact_list());
    Click(misc->multiple_tabs());
    Click(misc->disable_call());
    misc->service_address()->setText(QStringLiteral("conference.example.org"));

    // This page is reached by a click in the middle of its tab, which covers the mouse path; the
    // later pages are switched to with ShowPage.
    QTest::mouseClick(tabs->strip(), Qt::LeftButton, {}, tabs->GetItemRect(CPrefTabCtrl::kAlerts).center());
    CAlertPrefDialog* alerts = tabs->alert_page();
    EXPECT_TRUE(alerts->isVisible());
    EXPECT_FALSE(misc->isVisible());
    EXPECT_TRUE(alerts->always()->isChecked());
    Click(alerts->always());
    Click(alerts->active());

    tabs->ShowPage(CPrefTabCtrl::kFile);
    CFilePrefDialog* file = tabs->file_page();
    // Nothing stored: the download folder, where received files go, is
    // shown, and stays unstored.
    EXPECT_EQ(file->received_folder()->text(),
              QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
    EXPECT_TRUE(hub_->services()->preferences->received_files_path().isEmpty());
    Click(file->disable());
    // The chooser opens and closes within this click, through the hook, so the new folder can be
    // checked on the very next line.
    Click(file->set_share_folder());
    EXPECT_EQ(file->shared_folder()->text(), folder_ + QLatin1Char('/'));

    tabs->ShowPage(CPrefTabCtrl::kAutoLogin);
    CAutoStartPrefDialog* autostart = tabs->auto_start_page();
    EXPECT_FALSE(autostart->start_time()->isEnabled());
    autostart->start_days()->setCurrentIndex(2);
    // Auto logout is switched on before the time is set, because its time field is usable only
    // then. Auto login stays off, and its start time is expected as 0:00:00.
    Click(autostart->auto_logout());
    EXPECT_TRUE(autostart->stop_time()->isEnabled());
    autostart->stop_time()->setTime(QTime(18, 45, 0));

    tabs->ShowPage(CPrefTabCtrl::kChatView);
    CChatPreferencesDialog* chat = tabs->chat_page();
    EXPECT_EQ(chat->font_size()->currentText(), QStringLiteral("Medium"));
    Click(chat->show_sender());
    chat->font_size()->setCurrentIndex(2);
    // Button 3 is the background of the other side's messages: 0x00FF00 is 255 * 256, the 65280 in
    // the expected dump.
    chat->color_button(3)->SetColor(0x00FF00);
    dialog->OnCommand(platform_ui::IDOK);
  });
  ASSERT_EQ(result, platform_ui::IDOK);
  EXPECT_EQ(choosers_, 1);
  // The match is exact in both directions. Today, sound and vibrate were not touched, yet are
  // expected with their current values beside the changed alerts. The received folder and the
  // untouched chat settings must be absent.
  const Dump expected = {
      {"preferences\\always", "dword:0"},
      {"preferences\\active", "dword:1"},
      {"preferences\\bandwidth", "dword:0"},
      {"preferences\\today", "dword:0"},
      {"preferences\\sound", "dword:1"},
      {"preferences\\vibrate", "dword:0"},
      {"preferences\\compactbuddylist", "dword:1"},
      {"preferences\\multipletab", "dword:1"},
      {"preferences\\serviceaddress", "string:conference.example.org"},
      {"preferences\\globalfilesharepath", "string:" + folder_.toStdString() + "/"},
      {"preferences\\Show sender", "dword:1"},
      {"preferences\\Select Font", "dword:2"},
      {"preferences\\Your says background color", "dword:65280"},
      {"call\\callbool", "dword:1"},
      {"filetrans\\filebool", "dword:1"},
      {"autostart\\autostart", "dword:0"},
      {"autostart\\autoend", "dword:1"},
      {"autostart\\startdays", "dword:2"},
      {"autostart\\starthour", "dword:0"},
      {"autostart\\startminute", "dword:0"},
      {"autostart\\startsecond", "dword:0"},
      {"autostart\\endhour", "dword:18"},
      {"autostart\\endminute", "dword:45"},
      {"autostart\\endsecond", "dword:0"},
  };
  EXPECT_EQ(DumpSettings(), expected);
  // The hub took the values too.
  EXPECT_TRUE(hub_->IsCallDisabled());
  EXPECT_TRUE(hub_->IsFileTransferDisabled());
  EXPECT_EQ(hub_->services()->preferences->service_address(),
            QStringLiteral("conference.example.org"));
  EXPECT_FALSE(hub_->services()->alerts->record().bandwidth);
  EXPECT_EQ(ChatAppearance::Get().your_background, 0x00FF00u);
  // The status item is told the stored "today" switch on every OK.
  EXPECT_EQ(TodayStubCalls(), "Show;ShowAlways(0);");
  EXPECT_TRUE(messages_.empty());

  // A second OK with nothing changed rewrites the same values and tells the
  // item again, the same.
  RunPreferences([](CTabPrefDialog* dialog) { dialog->OnCommand(platform_ui::IDOK); });
  EXPECT_EQ(DumpSettings(), expected);
  EXPECT_EQ(TodayStubCalls(), "Show;ShowAlways(0);ShowAlways(0);");
}

TEST_F(PreferencesDialogTest, CancelAfterSetPathKeepsOnlyTheNewReceiveFolder) {
  int result = RunPreferences([&](CTabPrefDialog* dialog) {
    CPrefTabCtrl* tabs = dialog->tab_control();
    // The changes on these pages and the file switch below are there to be discarded by Cancel.
    Click(tabs->misc_page()->disable_call());
    Click(tabs->alert_page()->active());
    tabs->ShowPage(CPrefTabCtrl::kFile);
    CFilePrefDialog* file = tabs->file_page();
    const QString shown = file->received_folder()->text();
    // The receive folder is stored as soon as the chooser confirms, without waiting for the
    // dialog's OK, which is why it outlives the Cancel below.
    Click(file->set_path());
    // The chooser is given the shown folder with exactly one trailing slash: "/a/b" and "/a/b/"
    // both start it at "/a/b/".
    EXPECT_EQ(chooser_start_, shown + (shown.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")));
    EXPECT_EQ(file->received_folder()->text(), folder_ + QLatin1Char('/'));
    Click(file->disable());
    dialog->OnCommand(platform_ui::IDCANCEL);
  });
  EXPECT_EQ(result, platform_ui::IDCANCEL);
  EXPECT_EQ(DumpSettings(), (Dump{{"recfile\\filepath", "string:" + folder_.toStdString() + "/"}}));
  EXPECT_EQ(hub_->services()->preferences->received_files_path(), folder_ + QLatin1Char('/'));
  EXPECT_FALSE(hub_->IsCallDisabled());
  EXPECT_FALSE(hub_->IsFileTransferDisabled());
  // The next start reads it back and shows it.
  NewHubWithStatusItem();
  // The new hub knows the folder only from the registry, so this also checks that the stored form
  // reads back unchanged.
  RunPreferences([&](CTabPrefDialog* dialog) {
    EXPECT_EQ(dialog->tab_control()->file_page()->received_folder()->text(), folder_ + QLatin1Char('/'));
    dialog->OnCommand(platform_ui::IDCANCEL);
  });
}

TEST_F(PreferencesDialogTest, SharedFolderCannotChangeWhileSharingIsOn) {
  hub_->SetGlobalFileSharePath(false, QStringLiteral("/srv/shared/"));
  hub_->SetFileShareOn(true);
  RunPreferences([&](CTabPrefDialog* dialog) {
    CFilePrefDialog* file = dialog->tab_control()->file_page();
    // With sharing on, the click must end in the message and open no chooser; the shown folder
    // stays, and the OK that follows must not alter the stored one.
    Click(file->set_share_folder());
    EXPECT_EQ(choosers_, 0);
    EXPECT_EQ(messages_, std::vector<QString>{QStringLiteral("Please disable file sharing to change the shared folder")});
    EXPECT_EQ(file->shared_folder()->text(), QStringLiteral("/srv/shared/"));
    dialog->OnCommand(platform_ui::IDOK);
  });
  EXPECT_EQ(hub_->GetGlobalFileSharePath(), QStringLiteral("/srv/shared/"));
  // With sharing off the chooser opens at the shown folder.
  hub_->SetFileShareOn(false);
  RunPreferences([&](CTabPrefDialog* dialog) {
    Click(dialog->tab_control()->file_page()->set_share_folder());
    dialog->OnCommand(platform_ui::IDOK);
  });
  // The count of one covers both runs: the refused click added nothing and this one added the
  // chooser.
  EXPECT_EQ(choosers_, 1);
  EXPECT_EQ(chooser_start_, QStringLiteral("/srv/shared/"));
  EXPECT_EQ(hub_->GetGlobalFileSharePath(), folder_ + QLatin1Char('/'));
}

TEST_F(PreferencesDialogTest, ClearingAutoLoginStoresTheSwitchAndKeepsTheStoredTime) {
  AutoStartRecord stored;
  stored.autostart = true;
  stored.startdays = 1;
  stored.starthour = 6;
  stored.startminute = 5;
  stored.startsecond = 4;
  // Written straight to the registry, so the running hub does not learn of it; the new hub made
  // next reads it at its start.
  CRegistrySettings().SetAutoStart(stored);
  NewHubWithStatusItem();
  RunPreferences([&](CTabPrefDialog* dialog) {
    CAutoStartPrefDialog* page = dialog->tab_control()->auto_start_page();
    EXPECT_TRUE(page->auto_login()->isChecked());
    EXPECT_TRUE(page->start_time()->isEnabled());
    EXPECT_EQ(page->start_time()->time(), QTime(6, 5, 4));
    EXPECT_EQ(page->start_days()->currentText(), QStringLiteral("Only week days"));
    EXPECT_FALSE(page->stop_time()->isEnabled());
    // Another time, then the switch off: the time is not taken.
    page->start_time()->setTime(QTime(9, 0, 0));
    // The switch goes off after the time was edited, so the page holds 9:00:00 in a disabled field
    // when OK comes. The stored 6:05:04 has to survive, read back from the registry below.
    Click(page->auto_login());
    EXPECT_FALSE(page->start_time()->isEnabled());
    dialog->OnCommand(platform_ui::IDOK);
  });
  AutoStartRecord after;
  CRegistrySettings().GetAutoStart(&after);
  EXPECT_FALSE(after.autostart);
  EXPECT_EQ(after.startdays, 1);
  EXPECT_EQ(after.starthour, 6);
  EXPECT_EQ(after.startminute, 5);
  EXPECT_EQ(after.startsecond, 4);
}

TEST_F(PreferencesDialogTest, ArrowKeysMoveBetweenTheTabsAndThePagesFirstField) {
  CTabPrefDialog dialog(hub_->services());
  // No modal run here: the dialog is initialised and shown by hand, since the keys are passed
  // directly to PreTranslateKey and need the pages to exist.
  dialog.EnsureInitialized();
  dialog.show();
  CPrefTabCtrl* tabs = dialog.tab_control();
  for (int index = 0; index < CPrefTabCtrl::kPageCount; ++index) {
    tabs->ShowPage(index);
    CPrefPage* page = tabs->page(index);
    // True means the key was used up, here by moving from the tabs into the page.
    EXPECT_TRUE(tabs->PreTranslateKey({platform_ui::VK_DOWN, true, {}, tabs->strip()}));
    QWidget* first = page->FirstField();
    first->setFocus();
    // Left and Up on the first field are used up by going back to the tabs, while Down is left to
    // others, so that it can go on through the page. Focus is set first because the move depends
    // on where the keyboard is.
    EXPECT_TRUE(page->PreTranslateKey({platform_ui::VK_LEFT, true, {}, first})) << index;
    EXPECT_TRUE(page->PreTranslateKey({platform_ui::VK_UP, true, {}, first})) << index;
    EXPECT_FALSE(page->PreTranslateKey({platform_ui::VK_DOWN, true, {}, first})) << index;
  }
  // Enter on a page's field goes on to the dialog, which confirms.
  EXPECT_FALSE(tabs->misc_page()->PreTranslateKey({platform_ui::VK_RETURN, true, {}, tabs->misc_page()->compact_list()}));
}

TEST_F(PreferencesDialogTest, EnterOnTheChatViewAppliesAtOnceAndCancelKeepsIt) {
  RunPreferences([&](CTabPrefDialog* dialog) {
    CChatPreferencesDialog* chat = dialog->tab_control()->chat_page();
    dialog->tab_control()->ShowPage(CPrefTabCtrl::kChatView);
    Click(chat->time_stamp());
    // Applied at once, then handed on to the dialog's confirming command.
    EXPECT_FALSE(chat->PreTranslateKey({platform_ui::VK_RETURN, true, {}, chat->time_stamp()}));
    dialog->OnCommand(platform_ui::IDCANCEL);
  });
  EXPECT_TRUE(hub_->GetShowTimeStamp());
  // Unchanged values are not written; the font size goes through the hub,
  // which writes it only when it changes.
  EXPECT_EQ(DumpSettings(), (Dump{{"preferences\\show time stamp", "dword:1"}}));
}

TEST_F(PreferencesDialogTest, ChatFrameFontSizeReachesTheChatFontAndCancelLeavesColours) {
  // The base size is measured, not fixed, so the test holds for whatever font the machine has;
  // SetUp has put the size back to Medium by now.
  const int medium = ChatFont().pixelSize();
  const struct {
    const char* choice;
    int font_size;
    // The stored number does not grow with the size: Large is 0 and three pixels bigger, Small is
    // 2 and three smaller. In this order the setting goes 1, 0, 2, 1, so each case is a real
    // change.
    int step;
  } cases[] = {{"Large", 0, 3}, {"Small", 2, -3}, {"Medium", 1, 0}};
  for (const auto& c : cases) {
    platform_ui::SetModalHook([&](DialogBase* shown) {
      auto* frame = static_cast<CGenericModalDialog*>(shown);
      EXPECT_EQ(frame->windowTitle(), QStringLiteral("Chat Preferences"));
      EXPECT_EQ(frame->menu_bar()->menu_id(), 223);
      QComboBox* sizes = frame->page()->font_size();
      // The entry is found by its text, which keeps the test independent of the list's order. A
      // missing text gives -1 and clears the selection.
      sizes->setCurrentIndex(sizes->findText(QLatin1String(c.choice)));
      frame->OnCommand(platform_ui::IDOK);
    });
    CGenericModalDialog frame(hub_->services());
    EXPECT_EQ(frame.DoModal(), platform_ui::IDOK);
    EXPECT_EQ(ChatAppearance::Get().font_size, c.font_size) << c.choice;
    EXPECT_EQ(ChatFont().pixelSize(), medium + c.step) << c.choice;
    // 99 is none of the valid sizes, so a read that leaves the variable alone cannot pass for a
    // stored value.
    uint32_t stored = 99;
    CRegistrySettings().GetSelectFont(reinterpret_cast<int32_t*>(&stored));
    EXPECT_EQ(stored, static_cast<uint32_t>(c.font_size));
  }
  // Colours picked, then Cancel: nothing changes.
  platform_ui::SetModalHook([&](DialogBase* shown) {
    auto* frame = static_cast<CGenericModalDialog*>(shown);
    for (int index = 0; index < 4; ++index) frame->page()->color_button(index)->SetColor(0x123456);
    frame->OnCommand(platform_ui::IDCANCEL);
  });
  CGenericModalDialog frame(hub_->services());
  EXPECT_EQ(frame.DoModal(), platform_ui::IDCANCEL);
  // This test sets the hook itself instead of using RunPreferences, so it has to clear it too; the
  // lambda must not be called by a later test's dialog.
  platform_ui::SetModalHook(nullptr);
  EXPECT_EQ(ChatAppearance::Get().select_text, 0u);
  EXPECT_EQ(ChatAppearance::Get().your_background, 0xBEBEBEu);
  // A single name is looked up because the font sizes stored by the cases above are still in the
  // registry, so the dump is not empty.
  EXPECT_EQ(DumpSettings().count("preferences\\Select Color"), 0u);
}

TEST_F(PreferencesDialogTest, ScreenshotsOfEveryPageAndTheChatFrame) {
  const struct {
    const char* name;
    QSize size;
  } shapes[] = {{"portrait", QSize(240, 320)}, {"landscape", QSize(320, 240)}, {"square", QSize(240, 240)}};
  // Indexed by page number, so the order has to follow the tabs and there must be a name for every
  // page up to kPageCount.
  const char* const pages[] = {"misc", "alerts", "file", "autologin", "chatview"};
  for (const auto& shape : shapes) {
    // The screen size is set before the dialogs are built, and each shape gets new ones, so that
    // they are laid out for that size from the start.
    platform_ui::DeviceScreen::Get().SetFallbackSize(shape.size);
    CTabPrefDialog dialog(hub_->services());
    dialog.EnsureInitialized();
    dialog.show();
    CPrefTabCtrl* tabs = dialog.tab_control();
    for (int index = 0; index < CPrefTabCtrl::kPageCount; ++index) {
      tabs->ShowPage(index);
      // Pending layout and show events are handled first; geometry read earlier could still be
      // that of the old layout.
      QCoreApplication::processEvents();
      // Every visible control of the page lies inside the page.
      CPrefPage* page = tabs->page(index);
      // Direct children only, because geometry() is relative to the parent: a deeper widget's
      // rectangle could not be compared with the page's.
      for (QWidget* child : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!child->isVisible()) continue;
        EXPECT_TRUE(page->rect().contains(child->geometry()))
            << pages[index] << " " << shape.name << " " << child->metaObject()->className();
        if (auto* box = qobject_cast<platform_ui::CheckBox*>(child)) {
          EXPECT_TRUE(box->TextFits()) << pages[index] << " " << shape.name << " " << box->text().toStdString();
          // Said as written: no doubled or trailing blank.
          EXPECT_EQ(box->text(), box->text().simplified())
              << pages[index] << " " << box->text().toStdString();
        }
        if (auto* label = qobject_cast<QLabel*>(child)) {
          // The text is measured as one line, so a label that is too narrow by a single pixel
          // fails even though the picture might hardly show it.
          EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width())
              << pages[index] << " " << shape.name << " " << label->text().toStdString();
        }
      }
      // The name is made of page and shape, as in "preferences-misc-portrait", so the pictures of
      // one run do not overwrite each other.
      EXPECT_TRUE(dialog.grab().save(
          ScreenshotPath(QStringLiteral("preferences-") + QLatin1String(pages[index]) + QLatin1Char('-') +
                         QLatin1String(shape.name))));
    }
    CGenericModalDialog frame(hub_->services());
    frame.EnsureInitialized();
    frame.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(frame.grab().save(ScreenshotPath(QStringLiteral("chat-preferences-") + QLatin1String(shape.name))));
  }
}

}  // namespace
