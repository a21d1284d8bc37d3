// The window toolkit: dialog units and pixel density, orientation from the
// main window, template placement, user-only notifications of the tab and
// list adapters, colours and their contrast, message boxes, Enter and Escape
// in a dialog, and the soft-key pop-ups' enabling.
#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

#include "platform/ui/color_ref.h"
#include "platform/ui/contrast.h"
#include "platform/ui/control_layout.h"
#include "platform/ui/device_screen.h"
#include "platform/ui/dialog_base.h"
#include "platform/ui/dialog_units.h"
#include "platform/ui/list_ctrl.h"
#include "platform/ui/message_box.h"
#include "platform/ui/soft_key_bar.h"
#include "platform/ui/tab_ctrl.h"
#include "platform/ui/text_measurer.h"
#include "tests/support/qt_application.h"

namespace platform_ui {
namespace {

// Switches the shared screen density for one scope. The old value is read in the initialiser list,
// before the body overwrites it, so the destructor puts back what was there and a test cannot
// leave its density to the next one.
class ScopedDpi {
 public:
  explicit ScopedDpi(int dpi) : saved_(ScreenDpi()) { SetScreenDpi(dpi); }
  ~ScopedDpi() { SetScreenDpi(saved_); }

 private:
  int saved_;
};

// The table covers rounding to the nearest pixel: 15 at 120 dpi is 15 * 120 / 96 = 18.75, so 19,
// and 1 at 144 dpi is 1.5, which goes up to 2. A negative length scales by its magnitude and keeps
// its sign.
TEST(DialogUnitsTest, LengthsScaleByDpiWithRoundingAndSign) {
  struct Case {
    int v, dpi, expected;
  } cases[] = {
      {15, 96, 15}, {15, 192, 30}, {15, 120, 19}, {1, 144, 2}, {-15, 192, -30}, {22, 131, 30}, {0, 192, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScaleLength(c.v, c.dpi), c.expected) << c.v << " at " << c.dpi;
  }
}

// Horizontal units scale by 6/4 and vertical ones by 8ths of 13: 160 wide gives 240, and 164 high
// gives 266.5, rounded to 267. Each density sits in its own block, so the first is undone before
// the second is set.
TEST(DialogUnitsTest, DialogUnitsUseFixedBaseUnitsScaledByDpi) {
  {
    ScopedDpi dpi(96);
    // 6 x 13 pixels per 4 x 8 units.
    EXPECT_EQ(DluToPixels(DluRect{0, 0, 160, 164}), QRect(0, 0, 240, 267));
    EXPECT_EQ(DluToPixels(DluRect{4, 8, 4, 8}), QRect(6, 13, 6, 13));
  }
  {
    ScopedDpi dpi(192);
    EXPECT_EQ(DluToPixels(DluRect{4, 8, 4, 8}), QRect(12, 26, 12, 26));
  }
}

TEST(DeviceScreenTest, OrientationFollowsTheScreenWindowsShape) {
  EXPECT_EQ(OrientationOf(QSize(240, 320)), Orientation::kPortrait);
  EXPECT_EQ(OrientationOf(QSize(320, 240)), Orientation::kLandscape);
  EXPECT_EQ(OrientationOf(QSize(240, 240)), Orientation::kSquare);

  testing_support::EnsureQtApplication();
  QWidget window;
  DeviceScreen& screen = DeviceScreen::Get();
  // The screen object is shared by the whole process and now refers to a local widget, so it must
  // be detached again before the test returns.
  screen.SetScreenWindow(&window);
  window.resize(320, 240);
  EXPECT_EQ(screen.CurrentOrientation(), Orientation::kLandscape);
  window.resize(240, 240);
  EXPECT_EQ(screen.CurrentOrientation(), Orientation::kSquare);
  // With no window attached, the size falls back to the default rather than to the last window's
  // 240 x 240.
  screen.SetScreenWindow(nullptr);
  EXPECT_EQ(screen.Size(), DeviceScreen::kDefaultSize);
}

// At 96 dpi the inner control {4, 8, 40, 16} becomes 6, 13, 60, 26. The edge control starts at 30
// * 13 / 8 = 48.75, so 49; its right side (0 + 160) and bottom (30 + 134) equal the template's 160
// x 164, so it fills the 300 x 400 area: 300 wide and 400 - 49 = 351 high.
TEST(ControlLayoutTest, PlacesControlsAndStretchesThoseAtTheTemplateEdge) {
  testing_support::EnsureQtApplication();
  ScopedDpi dpi(96);
  QWidget parent;
  QWidget inner(&parent);
  QWidget edge(&parent);
  QWidget unnamed(&parent);
  unnamed.setGeometry(1, 2, 3, 4);
  ControlLayout layout;
  layout.Add(10, &inner);
  layout.Add(11, &edge);
  layout.Add(12, &unnamed);
  static constexpr ControlTemplate controls[] = {{10, {4, 8, 40, 16}}, {11, {0, 30, 160, 134}}};
  static constexpr WindowTemplate tmpl{99, 160, 164, controls};
  // The return value identifies the template that was applied, here the 99 it was declared with.
  EXPECT_EQ(layout.Relayout(&tmpl, QRect(0, 0, 300, 400)), 99);
  EXPECT_EQ(inner.geometry(), QRect(6, 13, 60, 26));
  // Right and bottom reach the template's edge: they follow the real area.
  EXPECT_EQ(edge.geometry(), QRect(0, 49, 300, 351));
  // A control the template does not name keeps its place.
  EXPECT_EQ(unnamed.geometry(), QRect(1, 2, 3, 4));
  EXPECT_EQ(layout.ControlAs<QWidget>(10), &inner);
  EXPECT_EQ(layout.IdOf(&edge), 11);
}

// Overrides the notification hook only to count its calls, so a test can tell a user's change from
// one made by code.
class CountingTabs : public TabCtrl {
 public:
  int changes = 0;

 protected:
  void OnSelChange() override { ++changes; }
};

TEST(TabCtrlTest, OnlyTheUsersSelectionRaisesTheNotification) {
  testing_support::EnsureQtApplication();
  CountingTabs tabs;
  tabs.resize(240, 200);
  tabs.InsertItem(0, {QStringLiteral("zero"), 0, 100});
  tabs.InsertItem(1, {QStringLiteral("one"), 1, 101});
  // Inserting at 1 pushes "one" along to 2, so the item data reads 100, 102, 101 in tab order.
  tabs.InsertItem(1, {QStringLiteral("between"), 2, 102});
  tabs.show();
  EXPECT_EQ(tabs.GetItemCount(), 3);
  EXPECT_EQ(tabs.GetItemData(1), 102);
  EXPECT_EQ(tabs.GetItemData(2), 101);

  // Selecting, deleting and renaming from code must all stay silent, even though deleting tab 0
  // shifts the selected tab's index.
  tabs.SetCurSel(2);
  tabs.DeleteItem(0);
  tabs.SetItemText(0, QStringLiteral("renamed"));
  EXPECT_EQ(tabs.changes, 0);
  EXPECT_EQ(tabs.GetItem(0).text, QStringLiteral("renamed"));

  // Two tabs are left; the one not selected is clicked, so the click is sure to be a real change
  // of selection.
  int target = tabs.GetCurSel() == 0 ? 1 : 0;
  QTest::mouseClick(tabs.strip(), Qt::LeftButton, {}, tabs.GetItemRect(target).center());
  EXPECT_EQ(tabs.GetCurSel(), target);
  EXPECT_EQ(tabs.changes, 1);
  EXPECT_GT(tabs.PageRect().top(), 0);
}

// Keeps the reported row numbers, not just a count, so the test can also check which row the
// notification named.
class CountingList : public ListCtrl {
 public:
  std::vector<int> changes;

 protected:
  void OnItemChanged(int index) override { changes.push_back(index); }
};

TEST(ListCtrlTest, OnlyTheUsersSelectionRaisesTheNotification) {
  testing_support::EnsureQtApplication();
  CountingList list;
  list.resize(200, 200);
  list.InsertItem(0, QStringLiteral("a"), -1, 7);
  list.InsertItem(1, QStringLiteral("b"), -1, 8);
  // The rows are now a, c, b with data 7, 9, 8. Once row 0 is deleted, c (9) is at 0 and b (8) at
  // 1.
  list.InsertItem(1, QStringLiteral("c"), -1, 9);
  list.show();
  list.SetSelectionMark(2);
  EXPECT_EQ(list.GetSelectionMark(), 2);
  list.DeleteItem(0);
  // Row b, marked at 2, has moved to 1, the very row clicked below. Clearing the mark first makes
  // that click a new selection instead of a repeat of the old one.
  list.SetSelectionMark(-1);
  EXPECT_TRUE(list.changes.empty());
  EXPECT_EQ(list.FindItemByData(9), 0);
  EXPECT_EQ(list.GetItemText(1, 0), QStringLiteral("b"));

  QRect row = list.visualItemRect(list.topLevelItem(1));
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, row.center());
  ASSERT_EQ(list.changes.size(), 1u);
  EXPECT_EQ(list.changes.back(), 1);
  EXPECT_EQ(list.GetItemData(list.GetSelectionMark()), 8);
}

// 190, 10 and 1 are 0xBE, 0x0A and 0x01, stored from the lowest byte up, which gives 0x00010ABE.
// Blue 156 is 0x9C and lands in the third byte.
TEST(ColorRefTest, RedIsTheLowByte) {
  EXPECT_EQ(Rgb(190, 10, 1), 0x00010ABEu);
  EXPECT_EQ(ToQColor(Rgb(190, 10, 1)), QColor(190, 10, 1));
  EXPECT_EQ(FromQColor(QColor(0, 0, 156)), 0x009C0000u);
  // The high byte of a stored value does not change the colour.
  EXPECT_EQ(ToQColor(0xFF0000FFu), QColor(255, 0, 0));
}

TEST(TextMeasurerTest, FixedWidthFakeCountsCharacters) {
  FixedWidthTextMeasurer measurer(6, 13);
  EXPECT_EQ(measurer.TextWidth(QStringLiteral("Offline")), 42);
  EXPECT_EQ(measurer.TextHeight(), 13);
}

// A dialog with one single-line and one multi-line field, since Enter means different things in
// the two. The fields are children of the dialog, which deletes them, so the raw pointers are good
// only while it lives.
class BackKeyDialog : public DialogBase {
 public:
  BackKeyDialog() : DialogBase(OrientationTemplates{}) {
    field = new QLineEdit(this);
    notes = new QPlainTextEdit(this);
    controls().Add(1, field);
    controls().Add(2, notes);
  }
  bool OnInitDialog() override {
    DialogBase::OnInitDialog();
    static constexpr MenuBarTemplate kOkCancel{1, {IDOK, "Ok"}, {IDCANCEL, "Cancel"}};
    return CreateMenuBar(kOkCancel);
  }
  QLineEdit* field;
  QPlainTextEdit* notes;
};

TEST(DialogBaseTest, EnterConfirmsEscapeCancelsAndNeitherEditsAField) {
  testing_support::EnsureQtApplication();
  struct Case {
    const char* name;
    Qt::Key key;
    bool in_notes;  // the key goes to the multi-line field
    bool ended;
    int code;
    QString field_after;
  };
  const Case cases[] = {
      {"Escape in a field with text", Qt::Key_Escape, false, true, IDCANCEL, QStringLiteral("abc")},
      {"Enter in a field", Qt::Key_Return, false, true, IDOK, QStringLiteral("abc")},
      {"keypad Enter", Qt::Key_Enter, false, true, IDOK, QStringLiteral("abc")},
      {"Backspace edits", Qt::Key_Backspace, false, false, 0, QStringLiteral("ab")},
      {"Enter in a multi-line field breaks the line", Qt::Key_Return, true, false, 0, QStringLiteral("abc")},
      {"Escape in a multi-line field", Qt::Key_Escape, true, true, IDCANCEL, QStringLiteral("abc")},
  };
  // Each case builds a new dialog, because an ended state or edited text would otherwise carry
  // over into the next case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BackKeyDialog dialog;
    dialog.EnsureInitialized();
    dialog.show();
    dialog.activateWindow();
    // Setting the text leaves the cursor at its end, which is why the Backspace case expects "ab".
    dialog.field->setText(QStringLiteral("abc"));
    // The two field types do not convert to each other, so one side is cast to the common base for
    // the conditional to compile.
    QWidget* target = c.in_notes ? static_cast<QWidget*>(dialog.notes) : dialog.field;
    target->setFocus();
    QTest::keyClick(target, c.key);
    EXPECT_EQ(dialog.ended(), c.ended);
    // The code is compared only for a dialog that ended; the 0 in the other rows is just a filler.
    if (c.ended) {
      EXPECT_EQ(dialog.end_code(), c.code);
    }
    EXPECT_EQ(dialog.field->text(), c.field_after);
  }
}

TEST(DialogBaseTest, TheCloseButtonIsEscapeAndAWindowWithoutOneStaysOpen) {
  testing_support::EnsureQtApplication();
  class Question : public BackKeyDialog {
   public:
    // An escape command of 0 means there is none, so neither closing the window nor pressing
    // Escape may end this dialog.
    int EscapeCommand() const override { return 0; }
  };
  BackKeyDialog closable;
  closable.EnsureInitialized();
  closable.show();
  closable.close();
  EXPECT_TRUE(closable.ended());
  EXPECT_EQ(closable.end_code(), IDCANCEL);
  Question question;
  question.EnsureInitialized();
  question.show();
  question.close();
  QTest::keyClick(question.field, Qt::Key_Escape);
  EXPECT_FALSE(question.ended());
  EXPECT_TRUE(question.isVisible());
}

// A window whose rules the test sets per command.
class RuledTarget : public CommandTarget {
 public:
  bool OnCommand(int id) override {
    ran.push_back(id);
    return true;
  }
  bool UpdateCommandUi(CommandUi* ui) override {
    ui->enabled = enabled.count(ui->id) > 0;
    return true;
  }
  // Claims every command, so that whether an item is enabled depends on the set alone.
  bool HasHandler(int) const override { return true; }
  std::set<int> enabled;
  std::vector<int> ran;
};

TEST(SoftKeyBarTest, ASubMenuIsEnabledWhenAnyOfItsItemsIsAndEachItemKeepsItsRule) {
  testing_support::EnsureQtApplication();
  static constexpr MenuItem kInner[] = {{11, "First"}, kSeparator, {12, "Second"}};
  static constexpr MenuItem kOuter[] = {{0, "Sub", kInner}, {13, "Plain"}};
  struct Case {
    std::set<int> enabled;
    bool sub, first, second;
  };
  const Case cases[] = {
      {{}, false, false, false},
      {{11}, true, true, false},
      // Only a later item: the sub-menu still opens.
      {{12}, true, false, true},
  };
  for (const Case& c : cases) {
    RuledTarget target;
    // The rules are filled in before the menu is built, because the test reads the enabled states
    // without ever opening the menu.
    target.enabled = c.enabled;
    std::unique_ptr<QMenu> menu = BuildCommandMenu(kOuter, &target, nullptr);
    QAction* sub = menu->actions().at(0);
    ASSERT_NE(sub->menu(), nullptr);
    EXPECT_EQ(sub->isEnabled(), c.sub);
    const QList<QAction*> inner = sub->menu()->actions();
    EXPECT_EQ(inner.at(0)->isEnabled(), c.first);
    // Index 1 is the separator, so the second command is the action at 2.
    EXPECT_EQ(inner.at(2)->isEnabled(), c.second);
    if (c.second) {
      inner.at(2)->trigger();
      EXPECT_EQ(target.ran, std::vector<int>{12});
    }
  }
}

TEST(ContrastTest, TheApplicationsSelectionIsReadableOnceAWindowExists) {
  testing_support::EnsureQtApplication();
  BackKeyDialog dialog;
  const QPalette palette = QApplication::palette();
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    EXPECT_GE(ContrastRatio(palette.color(group, QPalette::Highlight), palette.color(group, QPalette::HighlightedText)),
              kMinimumTextContrast);
  }
}

TEST(ContrastTest, RowColoursLeftToTheDesktopKeepReadableText) {
  // The ratio itself, against the figures the guidelines give.
  EXPECT_NEAR(ContrastRatio(Qt::black, Qt::white), 21.0, 0.01);
  EXPECT_NEAR(ContrastRatio(QColor(0x77, 0x77, 0x77), Qt::white), 4.48, 0.02);
  struct Case {
    QColor background, text;
  };
  const Case cases[] = {
      {QColor(0x30, 0x8c, 0xc6), Qt::white},  // a light blue highlight under white text
      {QColor(255, 255, 0), Qt::white},        // yellow under white
      {QColor(0x20, 0x20, 0x60), Qt::black},   // a dark row under black text
      {Qt::white, Qt::black},                  // already readable: kept
  };
  for (const Case& c : cases) {
    const QColor made = ReadableBackground(c.background, c.text);
    EXPECT_GE(ContrastRatio(made, c.text), kMinimumTextContrast) << c.background.name().toStdString();
    // A background that already passes must come back unchanged, not merely readable; white under
    // black text is such a row.
    if (ContrastRatio(c.background, c.text) >= kMinimumTextContrast) {
      EXPECT_EQ(made, c.background);
    }
  }
}

TEST(DialogBaseTest, ModalHookDrivesTheDialogAndReturnsItsCode) {
  testing_support::EnsureQtApplication();
  BackKeyDialog dialog;
  SetModalHook([](DialogBase* shown) {
    EXPECT_TRUE(shown->isVisible());
    shown->OnCommand(IDOK);
  });
  EXPECT_EQ(dialog.DoModal(), IDOK);
  // This hook leaves the dialog unanswered. The same dialog ended with IDOK before, so getting
  // IDCANCEL shows that the earlier code is not reused.
  SetModalHook([](DialogBase*) {});
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  SetModalHook(nullptr);
}

TEST(MessageBoxTest, ResponderSeesPlainTextAndTheProductCaption) {
  std::vector<MessageBoxRequest> seen;
  SetMessageBoxResponder([&](const MessageBoxRequest& request) {
    seen.push_back(request);
    return IDYES;
  });
  EXPECT_EQ(MessageBox(nullptr, QStringLiteral("<b>x</b>"), QString(), MB_YESNO), IDYES);
  // The responder is shared state and captures a local vector by reference, so it is removed
  // before that vector goes away.
  SetMessageBoxResponder(nullptr);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].text, QStringLiteral("<b>x</b>"));
  EXPECT_EQ(seen[0].caption, QStringLiteral("Quorvane"));
  EXPECT_EQ(seen[0].type, static_cast<unsigned>(MB_YESNO));
}

TEST(MessageBoxTest, TheShownBoxReadsMarkupAsPlainText) {
  testing_support::EnsureQtApplication();
  // Starts as the wrong value, so the test fails if the timer's check never finds the box.
  Qt::TextFormat format = Qt::RichText;
  QString text;
  // The box runs its own loop; the check runs inside it and closes it.
  QTimer::singleShot(0, [&] {
    // The call that shows the box is still blocking and hands out no pointer, so the box is looked
    // up among the top-level windows.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      if (!box || !box->isVisible()) continue;
      format = box->textFormat();
      text = box->text();
      // Clicking Ok ends the box's own loop; without it the MessageBox call below would not
      // return.
      box->button(QMessageBox::Ok)->click();
    }
  });
  EXPECT_EQ(MessageBox(nullptr, QStringLiteral("<b>bob</b> &amp; co"), QString(), MB_OK), IDOK);
  EXPECT_EQ(format, Qt::PlainText);
  EXPECT_EQ(text, QStringLiteral("<b>bob</b> &amp; co"));
}

}  // namespace
}  // namespace platform_ui
