// The legacy accounts dialog: the four network pages, the gateway field that
// opens only with "Edit", the tab names, what OK saves (the password only in
// protected form) and what Cancel keeps.
#include "ui/legacy_tab_dialog.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QMap>
#include <QTest>

#include <string>
#include <vector>

#include "app/gateway_jids.h"
#include "app/registry_settings.h"
#include "platform/data_protection.h"
#include "platform/registry.h"
#include "platform/ui/virtual_keys.h"
#include "tests/support/build_paths.h"
#include "tests/support/screenshots.h"
#include "tests/ui/window_test_fixture.h"

namespace {

using platform_ui::DialogBase;

using testing_support::SaveShot;

// The helpers split the work: Run drives a dialog from start to end, ClickTab changes page within
// it, and Stored and RawPassword read back what reached the registry once the dialog has closed.
class LegacyTabDialogTest : public WindowTest {
 protected:
  void TearDown() override {
    // Gateway JIDs are read through free functions and not through hub_, so an address saved by
    // one test has to be cleared here or the next test would find it in place of the default.
    ResetGatewayJids();
    WindowTest::TearDown();
  }

  // Runs the dialog; |act| fills it and ends it.
  int Run(const std::function<void(CLegacyTabDialog*)>& act) {
    // The hook has to be in place before DoModal. The static_cast holds because the only dialog
    // run while the hook is set is the CLegacyTabDialog built on the next line.
    platform_ui::SetModalHook([&](DialogBase* shown) { act(static_cast<CLegacyTabDialog*>(shown)); });
    CLegacyTabDialog dialog(hub_->services());
    int code = dialog.DoModal();
    // The hook refers to act by reference, so it must not stay installed after Run returns.
    platform_ui::SetModalHook(nullptr);
    return code;
  }

  static void ClickTab(CLegacyTabDialog* dialog, int index) {
    CLegacyTabCtrl* tabs = dialog->tab_control();
    // The click goes to the strip widget at the centre of the tab's rectangle, so the page changes
    // by the same mouse path a user takes.
    QTest::mouseClick(tabs->strip(), Qt::LeftButton, {}, tabs->GetItemRect(index).center());
  }

  // Reads through a fresh CRegistrySettings and not the in-memory gateway_accounts, so a match
  // proves that the value was written. The index is set before the load because it tells which
  // record to fetch.
  LegacyAccountInfoStrt Stored(int network) {
    LegacyAccountInfoStrt record;
    record.index = network;
    CRegistrySettings().LoadLegacyAccount(&record);
    return record;
  }

  // Reads the "pass" value straight from the registry key, past CRegistrySettings, to get the
  // bytes as stored and not the readable password that Stored returns. For network 2 the path ends
  // in legacyaccount\2.
  std::vector<uint8_t> RawPassword(int network) {
    platform::RegKey key;
    std::string path =
        CRegistrySettings::KeyBelowRoot(QStringLiteral("legacyaccount\\%1").arg(network)).toStdString();
    EXPECT_EQ(key.Open(platform::RegRoot::kCurrentUser, path), platform::RegResult::kOk);
    platform::RegType type;
    std::vector<uint8_t> data;
    key.QueryValue("pass", &type, &data);
    return data;
  }
};

TEST_F(LegacyTabDialogTest, PagesShowTheirNetworkAndTheDefaultGateway) {
  // Rows are in tab order, since the loop below uses one n for the tab, its page, the row and the
  // network passed to DefaultGatewayJidText.
  struct Expected {
    const char* prompt;
    const char* label;
  } expected[] = {
      {"Enter your MSN id and password", "MSN Transport server"},
      {"Enter your AIM screen name and password", "AIM Transport server"},
      {"Enter your ICQ number and password", "ICQ Transport server"},
      {"Enter your Yahoo! id and password", "Yahoo! Transport server"},
  };
  std::vector<QString> names_after_visits;
  Run([&](CLegacyTabDialog* dialog) {
    EXPECT_EQ(dialog->menu_bar()->menu_id(), 10003);
    CLegacyTabCtrl* tabs = dialog->tab_control();
    ASSERT_EQ(tabs->GetItemCount(), 4);
    EXPECT_EQ(tabs->GetItem(0).text, QStringLiteral("MSN"));
    // A tab that has not been opened yet carries an image but no name; only the first, selected at
    // the start, has its text.
    EXPECT_EQ(tabs->GetItem(1).text, QString());
    const int images[] = {12, 24, 29, 18};
    for (int n = 0; n < 4; ++n) {
      EXPECT_EQ(tabs->GetItem(n).image, images[n]);
      CLegacyAccountDialog* page = tabs->page(n);
      // Fatal, unlike the checks around it, because the lines below dereference the page.
      ASSERT_NE(page, nullptr);
      EXPECT_EQ(page->prompt_label()->text(), QString::fromLatin1(expected[n].prompt));
      EXPECT_EQ(page->transport_label()->text(), QString::fromLatin1(expected[n].label));
      EXPECT_EQ(page->transport_field()->text(), QString::fromStdString(DefaultGatewayJidText(n)));
      EXPECT_EQ(page->isVisible(), n == 0);
      EXPECT_EQ(page->password_field()->echoMode(), QLineEdit::Password);
    }
    SaveShot(dialog, "legacy-accounts.png");
    ClickTab(dialog, 1);
    ClickTab(dialog, 2);
    EXPECT_TRUE(tabs->page(2)->isVisible());
    EXPECT_FALSE(tabs->page(1)->isVisible());
    // The names are copied while the dialog is still up, since the tab control is gone once Run
    // returns.
    for (int n = 0; n < 4; ++n) names_after_visits.push_back(tabs->GetItem(n).text);
    SaveShot(dialog, "legacy-accounts-icq.png");
    dialog->OnCommand(platform_ui::IDCANCEL);
  });
  // A name stays after its tab is left: ICQ is the selected tab, yet MSN and AIM keep theirs. The
  // fourth tab was never clicked, so its text is still empty.
  EXPECT_EQ(names_after_visits, (std::vector<QString>{QStringLiteral("MSN"), QStringLiteral("AIM"),
                                                      QStringLiteral("ICQ"), QString()}));
}

// Both fields of every page say what they hold, in each screen shape: a
// label tied to the field, whole, inside the page and clear of the others.
TEST_F(LegacyTabDialogTest, EveryFieldHasItsLabelInEachShape) {
  const struct {
    const char* name;
    QSize size;
  } shapes[] = {
      {"portrait", QSize(240, 320)}, {"landscape", QSize(320, 240)}, {"square", QSize(240, 240)}};
  const char* const user_labels[] = {"MSN id:", "Screen name:", "ICQ number:", "Yahoo! id:"};
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.name);
    // Set before Run, because the dialog is built inside it and has to meet the new screen size
    // from the start.
    platform_ui::DeviceScreen::Get().SetFallbackSize(shape.size);
    Run([&](CLegacyTabDialog* dialog) {
      for (int n = 0; n < 4; ++n) {
        ClickTab(dialog, n);
        // Lets pending layout and show events run, so that the geometry read below is that of the
        // page just opened.
        QCoreApplication::processEvents();
        CLegacyAccountDialog* page = dialog->tab_control()->page(n);
        // Maps each field to the label whose buddy it is, so a field without a tied label is
        // simply absent.
        QMap<QWidget*, QLabel*> labels;
        std::vector<QWidget*> shown;
        // Direct children only: their geometry is in the page's own coordinates, so it can be
        // compared with the page's rect and with one another.
        for (QWidget* child : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
          if (!child->isVisible()) continue;
          shown.push_back(child);
          EXPECT_TRUE(page->rect().contains(child->geometry()))
              << n << " " << child->metaObject()->className();
          auto* label = qobject_cast<QLabel*>(child);
          if (!label) continue;
          if (label->buddy()) labels[label->buddy()] = label;
          // A wrapping label may hold text longer than its width, so only single-line labels are
          // measured for cut-off text.
          if (!label->wordWrap()) {
            EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width())
                << n << " " << label->text().toStdString();
          }
        }
        for (size_t a = 0; a < shown.size(); ++a) {
          // Starting at a + 1 compares each pair once and never a widget with itself; four widgets
          // give six pairs. Widgets that merely touch do not count as intersecting.
          for (size_t b = a + 1; b < shown.size(); ++b) {
            EXPECT_FALSE(shown[a]->geometry().intersects(shown[b]->geometry()))
                << n << " " << shown[a]->metaObject()->className() << " over "
                << shown[b]->metaObject()->className();
          }
        }
        // These two must stop the run on failure, because operator[] on a missing key would insert
        // a null label and the text() calls below would dereference it.
        ASSERT_TRUE(labels.contains(page->user_field())) << n;
        ASSERT_TRUE(labels.contains(page->password_field())) << n;
        EXPECT_EQ(labels[page->user_field()]->text(), QString::fromLatin1(user_labels[n]));
        EXPECT_EQ(labels[page->password_field()]->text(), QStringLiteral("Password:"));
        if (n == 1)
          SaveShot(dialog, (std::string("legacy-accounts-aim-") + shape.name + ".png").c_str());
      }
      dialog->OnCommand(platform_ui::IDCANCEL);
    });
  }
}

TEST_F(LegacyTabDialogTest, OkSavesEveryPageWithThePasswordProtected) {
  ASSERT_EQ(Run([&](CLegacyTabDialog* dialog) {
              CLegacyAccountDialog* msn = dialog->tab_control()->page(kNetworkMsn);
              msn->user_field()->setText(QStringLiteral("msn-user"));
              msn->password_field()->setText(QStringLiteral("Msn-S3cret"));
              // The gateway field takes typing only after "Edit".
              EXPECT_TRUE(msn->transport_field()->isReadOnly());
              QTest::mouseClick(msn->edit_button(), Qt::LeftButton);
              EXPECT_FALSE(msn->transport_field()->isReadOnly());
              EXPECT_EQ(dialog->focusWidget(), msn->transport_field());
              msn->transport_field()->setText(QStringLiteral("msn.gateway.example"));
              // This page is filled without its tab being clicked, so OK must also save pages that
              // were never shown.
              CLegacyAccountDialog* yahoo = dialog->tab_control()->page(kNetworkYahoo);
              yahoo->user_field()->setText(QStringLiteral("yuser"));
              yahoo->password_field()->setText(QStringLiteral("ypw"));
              yahoo->disable_box()->setChecked(true);
              dialog->OnCommand(platform_ui::IDOK);
            }),
            platform_ui::IDOK);
  LegacyAccountInfoStrt msn = Stored(kNetworkMsn);
  EXPECT_EQ(msn.user, QStringLiteral("msn-user"));
  // The password comes back readable through the settings class, while the raw bytes checked
  // further down must not contain it.
  EXPECT_EQ(msn.pass, QStringLiteral("Msn-S3cret"));
  EXPECT_EQ(msn.transport, QStringLiteral("msn.gateway.example"));
  EXPECT_FALSE(msn.disable);
  LegacyAccountInfoStrt yahoo = Stored(kNetworkYahoo);
  EXPECT_EQ(yahoo.user, QStringLiteral("yuser"));
  EXPECT_TRUE(yahoo.disable);
  // The default gateway shown on an untouched page is saved with it.
  EXPECT_EQ(hub_->services()->gateway_accounts->Get(kNetworkAim)->transport,
            QString::fromStdString(DefaultGatewayJidText(kNetworkAim)));
  // The gateway JIDs follow the records at once.
  EXPECT_EQ(GetGatewayJid(kNetworkMsn).ToString(), "msn.gateway.example");

  std::vector<uint8_t> raw = RawPassword(kNetworkMsn);
  EXPECT_TRUE(platform::IsProtectedData(raw));
  // The string is built from iterators, so zero bytes in the data do not cut the search short.
  EXPECT_EQ(std::string(raw.begin(), raw.end()).find("S3cret"), std::string::npos);
  std::string wide;
  // Puts a zero byte after each character, so "S3" becomes S, 0, 3, 0, the way UTF-16
  // little-endian text would lie in the value. The braces matter: in parentheses, c would be taken
  // as a repeat count.
  for (char c : std::string("S3cret")) wide += std::string{c, '\0'};
  EXPECT_EQ(std::string(raw.begin(), raw.end()).find(wide), std::string::npos);

  // The next dialog shows the saved values.
  Run([&](CLegacyTabDialog* dialog) {
    CLegacyAccountDialog* page = dialog->tab_control()->page(kNetworkMsn);
    EXPECT_EQ(page->user_field()->text(), QStringLiteral("msn-user"));
    EXPECT_EQ(page->transport_field()->text(), QStringLiteral("msn.gateway.example"));
    EXPECT_EQ(page->password_field()->echoMode(), QLineEdit::Password);
    // displayText is what the field paints, so this checks the mask itself and not only the echo
    // mode.
    EXPECT_FALSE(page->password_field()->displayText().contains(QStringLiteral("S3cret")));
    EXPECT_TRUE(dialog->tab_control()->page(kNetworkYahoo)->disable_box()->isChecked());
  });
}

TEST_F(LegacyTabDialogTest, CancelKeepsEveryRecordEvenAfterEdit) {
  // The pointer is kept across the dialog, so the checks at the end read the live record and not a
  // copy taken earlier.
  LegacyAccountInfoStrt* record = hub_->services()->gateway_accounts->Get(kNetworkIcq);
  record->user = QStringLiteral("12345");
  record->pass = QStringLiteral("icq-pw");
  // Writes the record out before the dialog opens, so that Stored has a saved "12345" to compare
  // with after Cancel.
  hub_->services()->gateway_accounts->Save();
  ASSERT_EQ(Run([&](CLegacyTabDialog* dialog) {
              CLegacyAccountDialog* icq = dialog->tab_control()->page(kNetworkIcq);
              EXPECT_EQ(icq->user_field()->text(), QStringLiteral("12345"));
              icq->user_field()->setText(QStringLiteral("999"));
              QTest::mouseClick(icq->edit_button(), Qt::LeftButton);
              icq->transport_field()->setText(QStringLiteral("elsewhere.example"));
              dialog->OnCommand(platform_ui::IDCANCEL);
            }),
            platform_ui::IDCANCEL);
  // Cancel is checked in three places: the record in memory, the copy in the registry and the
  // gateway JID in use. The typed "999" and "elsewhere.example" must have reached none of them.
  EXPECT_EQ(record->user, QStringLiteral("12345"));
  EXPECT_EQ(record->transport, QString::fromStdString(DefaultGatewayJidText(kNetworkIcq)));
  EXPECT_EQ(Stored(kNetworkIcq).user, QStringLiteral("12345"));
  EXPECT_EQ(GetGatewayJid(kNetworkIcq).ToString(), DefaultGatewayJidText(kNetworkIcq));
}

TEST_F(LegacyTabDialogTest, ArrowsMoveBetweenTheTabsAndThePage) {
  Run([&](CLegacyTabDialog* dialog) {
    dialog->activateWindow();
    CLegacyTabCtrl* tabs = dialog->tab_control();
    CLegacyAccountDialog* msn = tabs->page(0);
    tabs->strip()->setFocus();
    QTest::keyClick(tabs->strip(), Qt::Key_Down);
    EXPECT_EQ(dialog->focusWidget(), msn->user_field());
    QTest::keyClick(msn->user_field(), Qt::Key_Up);
    EXPECT_EQ(dialog->focusWidget(), tabs->strip());
    // From the strip, Up leads to the same field as Down did; only from the field does Up lead
    // back to the strip.
    QTest::keyClick(tabs->strip(), Qt::Key_Up);
    EXPECT_EQ(dialog->focusWidget(), msn->user_field());
    // Enter inside a page confirms the dialog, as its Ok does.
    QTest::keyClick(msn->user_field(), Qt::Key_Return);
    // Checked inside the hook, while the dialog still exists. No OnCommand follows, because the
    // Enter key has already ended it.
    EXPECT_TRUE(dialog->ended());
    EXPECT_EQ(dialog->end_code(), platform_ui::IDOK);
  });
}

}  // namespace
