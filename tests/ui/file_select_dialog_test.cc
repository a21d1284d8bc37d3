// The file and folder chooser over a fixture tree: what it lists, how it
// navigates in each view, and what its caller receives.
#include "ui/file_select_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QHeaderView>
#include <QSignalBlocker>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/ui/device_screen.h"
#include "platform/ui/dialog_base.h"
#include "platform/ui/message_box.h"
#include "platform/ui/shell.h"
#include "platform/ui/virtual_keys.h"
#include "tests/support/build_paths.h"
#include "tests/support/qt_application.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/screenshots.h"
#include "ui/pending_dialogs.h"

namespace {

namespace fs = std::filesystem;
using platform_ui::DialogBase;
using platform_ui::KeyMessage;

// Drives the chooser through its tree, list and command ids over a scratch folder tree that the
// fixture builds anew for each test. Some tests construct the dialog and call EnsureInitialized()
// themselves; others start it through Run() or ChooseShareFolder() and act from the modal hook,
// where IDOK or IDCANCEL ends it and the call then returns its result. The last chosen folder, the
// fallback screen size, the modal hook and the message-box responder outlive a dialog, so the
// fixture resets them around the tests.
void WriteBytes(const fs::path& path, size_t size) {
  std::ofstream out(path, std::ios::binary);
  out << std::string(size, 'x');
}

using testing_support::ScreenshotPath;

// The root given to most choosers is base_/root, not the scratch folder itself. That leaves room
// beside it for files and folders that are outside the root yet on the same disk, which the links
// in Docs point to.
class FileSelectDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::EnsureQtApplication();
    base_ = fs::path(scratch_.path());
    root_ = base_ / "root";
    fs::create_directories(root_ / "Docs" / "sub");
    fs::create_directories(root_ / "Docs" / "Zeta folder");
    fs::create_directories(root_ / "empty");
    fs::create_directories(root_ / ".secret");
    // The four sizes sit on either side of the unit limits: 1024 is still shown in bytes and 1025
    // as 1K, 1048576 as 1024K and 1048577 as 1M.
    WriteBytes(root_ / "Docs" / "a.txt", 1024);
    WriteBytes(root_ / "Docs" / "B.bin", 1025);
    WriteBytes(root_ / "Docs" / "c.dat", 1048576);
    WriteBytes(root_ / "Docs" / "d.dat", 1048577);
    WriteBytes(root_ / "Docs" / ".hidden", 10);
    // A legal file name that would change its look if a widget took it for rich text: the tag
    // would vanish and the entity would become an ampersand.
    WriteBytes(root_ / "Docs" / "<b>bold&amp;.txt", 3);
    WriteBytes(root_ / "top.txt", 5);
    // A large file outside the root, reached through a link from inside.
    WriteBytes(base_ / "outside.bin", 3 * 1048576);
    fs::create_symlink(base_ / "outside.bin", root_ / "Docs" / "escape.lnk");
    fs::create_directories(base_ / "outside_folder");
    // The three links that follow differ in their targets. escape_dir leads to a folder outside
    // the root and must not be listed, inner leads to a folder inside it and is listed as a
    // folder, and dangling leads nowhere and is left out.
    fs::create_symlink(base_ / "outside_folder", root_ / "Docs" / "escape_dir");
    fs::create_symlink(root_ / "Docs" / "sub", root_ / "Docs" / "inner");
    fs::create_symlink(base_ / "missing", root_ / "Docs" / "dangling");
    // The file loses all its permission bits next, so an ordinary user cannot read it and the list
    // must leave it out. Root can read it regardless, which is why the listing test asks
    // running_as_root().
    WriteBytes(root_ / "Docs" / "locked.txt", 7);
    ::chmod((root_ / "Docs" / "locked.txt").c_str(), 0);
    platform_ui::DeviceScreen::Get().SetFallbackSize(QSize(240, 320));
    CFileSelectDialog::SetLastFolderForTesting(QString());
  }

  // Hooks and responders capture locals of a test by reference. Clearing them here, which also
  // happens after an ASSERT has left the test early, keeps a later dialog from calling into
  // variables that no longer exist.
  void TearDown() override {
    CFileSelectDialog::SetLastFolderForTesting(QString());
    platform_ui::SetMessageBoxResponder(nullptr);
    platform_ui::SetModalHook(nullptr);
    platform_ui::DeviceScreen::Get().SetFallbackSize(platform_ui::DeviceScreen::kDefaultSize);
  }

  QString Root() const { return QString::fromStdString(root_.string()); }
  // Ends in a slash, unlike Root(), because the dialog reports folders with a trailing slash.
  // Tests that expect the root itself add the slash to Root().
  QString Docs() const { return Root() + QStringLiteral("/Docs/"); }

  // Ticks the box directly, without a key or click. The ASSERT leaves only this helper, so on a
  // missing name the failure is recorded and the calling test goes on.
  static void Check(CFileSelectDialog* dialog, const QString& name) {
    int row = dialog->FindRow(name);
    ASSERT_GE(row, 0) << name.toStdString();
    dialog->list()->topLevelItem(row)->setCheckState(0, Qt::Checked);
  }

  // The user opens |item| from the tree by Enter.
  static void EnterOnTree(CFileSelectDialog* dialog, QTreeWidgetItem* item) {
    dialog->tree()->setCurrentItem(item);
    // The key is handed straight to the dialog with the tree as its target, so neither keyboard
    // focus nor a visible window is needed. A true result means the dialog used the key itself.
    EXPECT_TRUE(dialog->PreTranslateKey(KeyMessage{platform_ui::VK_RETURN, true, {}, dialog->tree()}));
  }

  // Looks at direct children only and returns null when none has that name. The tree reads a
  // folder's children when it is expanded, so callers expand the parent first.
  static QTreeWidgetItem* Child(QTreeWidgetItem* parent, const QString& text) {
    for (int i = 0; i < parent->childCount(); ++i) {
      if (parent->child(i)->text(0) == text) return parent->child(i);
    }
    return nullptr;
  }

  // Joins name and size with a bar so that one comparison covers both columns and the row order. A
  // folder has an empty size, which gives "sub|", while a file gives "a.txt|1024".
  static QStringList Rows(CFileSelectDialog* dialog) {
    QStringList rows;
    for (int row = 0; row < dialog->list()->GetItemCount(); ++row) {
      rows << dialog->list()->GetItemText(row, 0) + QLatin1Char('|') + dialog->list()->GetItemText(row, 1);
    }
    return rows;
  }

  bool running_as_root() const { return ::geteuid() == 0; }

  testing_support::ScratchFolder scratch_;
  fs::path base_;
  fs::path root_;
};

TEST_F(FileSelectDialogTest, SizeColumnSwitchesUnitsAboveOneKilobyteAndOneMegabyte) {
  const struct {
    int64_t bytes;
    // A limit belongs to the smaller unit, and the division drops the remainder: 1025 / 1024 gives
    // 1K. Megabytes are the largest unit, so 5368709120 bytes become 5120M; that value also needs
    // more than 32 bits.
    const char* text;
  } cases[] = {{0, "0"},          {1024, "1024"},       {1025, "1K"},      {1048576, "1024K"},
               {1048577, "1M"},   {5368709120, "5120M"}};
  for (const auto& c : cases) EXPECT_EQ(CFileSelectDialog::SizeText(c.bytes), QLatin1String(c.text)) << c.bytes;
}

TEST_F(FileSelectDialogTest, ListsReadableEntriesFoldersFirstWithoutFollowingLinksOutOfTheRoot) {
  CFileSelectDialog dialog(nullptr, CFileSelectDialog::kItems, Docs(), Root());
  dialog.EnsureInitialized();
  EXPECT_EQ(dialog.current_folder(), Docs());
  // Folders come first, then files, each group sorted without regard to case. Plain byte order
  // would put Zeta folder before inner and B.bin before a.txt.
  QStringList expected = {QStringLiteral("inner|"), QStringLiteral("sub|"), QStringLiteral("Zeta folder|"),
                          QStringLiteral("<b>bold&amp;.txt|3"), QStringLiteral("a.txt|1024"),
                          QStringLiteral("B.bin|1K"), QStringLiteral("c.dat|1024K"), QStringLiteral("d.dat|1M"),
                          // The link's own size, not the 3M file it points at.
                          QStringLiteral("escape.lnk|") +
                              QString::number(fs::read_symlink(root_ / "Docs" / "escape.lnk").string().size())};
  // The name sorts after escape.lnk, so appending it keeps the expected order.
  if (running_as_root()) expected.append(QStringLiteral("locked.txt|7"));
  EXPECT_EQ(Rows(&dialog), expected);
  // Mode 2 has no check boxes; the tree is open along the start folder.
  EXPECT_FALSE(dialog.list()->topLevelItem(0)->data(0, Qt::CheckStateRole).isValid());
  ASSERT_TRUE(dialog.tree()->currentItem());
  EXPECT_EQ(dialog.PathOf(dialog.tree()->currentItem()), Docs());
  // Names are plain text, never markup.
  EXPECT_EQ(dialog.list()->topLevelItem(3)->text(0), QStringLiteral("<b>bold&amp;.txt"));

  // The tree lists the same readable folders, and never one out of the root.
  QTreeWidgetItem* docs = dialog.tree()->currentItem();
  docs->setExpanded(true);
  QStringList children;
  for (int i = 0; i < docs->childCount(); ++i) children << docs->child(i)->text(0);
  // Sorted here only to compare the set of names. This sort minds case, so Zeta folder comes
  // first, unlike in the dialog; the order in the tree has its own test.
  children.sort();
  EXPECT_EQ(children, (QStringList{QStringLiteral("Zeta folder"), QStringLiteral("inner"), QStringLiteral("sub")}));
  // Alternating rows.
  EXPECT_EQ(dialog.list()->topLevelItem(0)->background(0).color(), QColor(255, 255, 255));
  // The second row is tinted and the first is white, so the colour depends on the row's position
  // and not on whether it is a folder: both rows here are folders.
  EXPECT_EQ(dialog.list()->topLevelItem(1)->background(0).color(), QColor(224, 224, 255));
}

TEST_F(FileSelectDialogTest, FolderWithoutSubFoldersLosesItsExpandButtonOnceRead) {
  CFileSelectDialog dialog(nullptr, CFileSelectDialog::kSelectFolder, Root(), Root());
  dialog.EnsureInitialized();
  QTreeWidgetItem* top = dialog.tree()->topLevelItem(0);
  top->setExpanded(true);
  QTreeWidgetItem* empty = Child(top, QStringLiteral("empty"));
  ASSERT_TRUE(empty);
  // An unread folder shows the button without anyone knowing whether it has sub-folders. Expanding
  // it reads the disk, and finding none takes the button away.
  EXPECT_EQ(empty->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
  empty->setExpanded(true);
  EXPECT_EQ(empty->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicator);
  EXPECT_FALSE(Child(top, QStringLiteral(".secret")));
}

// Mode 0 in each view: a folder and two files checked, and what Run()
// returns is what the dialog kept.
TEST_F(FileSelectDialogTest, PicksAFolderAndTwoFilesInEveryView) {
  for (int view : {CFileSelectDialog::kViewStandard, CFileSelectDialog::kViewTree, CFileSelectDialog::kViewList}) {
    SCOPED_TRACE(view);
    // Confirming the chooser in the previous round stored Docs as the last folder. With no start
    // folder given, the next round would open there and not at the root, where the hook expects to
    // begin.
    CFileSelectDialog::SetLastFolderForTesting(QString());
    QString kept_folder;
    QStringList kept_files;
    platform_ui::SetModalHook([&](DialogBase* shown) {
      auto* dialog = static_cast<CFileSelectDialog*>(shown);
      ASSERT_EQ(dialog->view_mode(), CFileSelectDialog::kViewStandard);
      // The first listing is the root's.
      EXPECT_GE(dialog->FindRow(QStringLiteral("top.txt")), 0);
      QTreeWidgetItem* top = dialog->tree()->topLevelItem(0);
      top->setExpanded(true);
      QTreeWidgetItem* docs = Child(top, QStringLiteral("Docs"));
      ASSERT_TRUE(docs);
      if (view == CFileSelectDialog::kViewStandard) {
        // In the standard view Enter also fills the list with the folder's content, which the
        // ticks below depend on.
        EnterOnTree(dialog, docs);
      } else if (view == CFileSelectDialog::kViewTree) {
        // Tree only: Enter picks the folder but leaves the list alone; back
        // in the standard view the list shows it.
        dialog->OnCommand(CFileSelectDialog::kCmdTreeView);
        EXPECT_FALSE(dialog->list()->isVisible());
        EnterOnTree(dialog, docs);
        // A negative row shows that the list still holds the root's entries although the tree
        // already stands on Docs.
        EXPECT_LT(dialog->FindRow(QStringLiteral("a.txt")), 0);
        dialog->OnCommand(CFileSelectDialog::kCmdStandard);
      } else {
        // The folder is entered before the switch, because the list view hides the tree.
        EnterOnTree(dialog, docs);
        dialog->OnCommand(CFileSelectDialog::kCmdListView);
        EXPECT_FALSE(dialog->tree()->isVisible());
        EXPECT_TRUE(dialog->list()->isVisible());
      }
      Check(dialog, QStringLiteral("sub"));
      Check(dialog, QStringLiteral("a.txt"));
      // Space on the list ticks the focused row's box.
      dialog->list()->setCurrentItem(dialog->list()->topLevelItem(dialog->FindRow(QStringLiteral("d.dat"))));
      // Goes through a real key event, unlike Check(), so it covers the list's own handling of
      // Space. The row must be current first, since the key acts on the current row.
      QTest::keyClick(dialog->list(), Qt::Key_Space);
      dialog->OnCommand(platform_ui::IDOK);
      // Copied inside the hook, while the dialog still exists. Run() hands back only its result,
      // and the two are compared afterwards.
      kept_folder = dialog->current_folder();
      kept_files = dialog->files();
    });
    std::optional<FileSelection> chosen =
        CFileSelectDialog::Run(nullptr, CFileSelectDialog::kSelectItems, QString(), Root());
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->folder, Docs());
    EXPECT_EQ(kept_folder, Docs());
    // Names come back bare, relative to the chosen folder, with files and folders in separate
    // lists. The ticked folder sub therefore appears under folders and not here.
    EXPECT_EQ(chosen->files, (QStringList{QStringLiteral("a.txt"), QStringLiteral("d.dat")}));
    EXPECT_EQ(chosen->files, kept_files);
    EXPECT_EQ(chosen->folders, QStringList{QStringLiteral("sub")});
  }
}

TEST_F(FileSelectDialogTest, RowsOfTheFirstListingAreRelativeToTheRoot) {
  platform_ui::SetModalHook([&](DialogBase* shown) {
    auto* dialog = static_cast<CFileSelectDialog*>(shown);
    Check(dialog, QStringLiteral("top.txt"));
    // Ticking a folder is not entering it: Docs is returned as a chosen item, while the current
    // folder stays the root.
    Check(dialog, QStringLiteral("Docs"));
    dialog->OnCommand(platform_ui::IDOK);
    EXPECT_EQ(dialog->current_folder(), Root() + QLatin1Char('/'));
  });
  auto chosen = CFileSelectDialog::Run(nullptr, CFileSelectDialog::kSelectItems, QString(), Root());
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->folder, Root() + QLatin1Char('/'));
  EXPECT_EQ(chosen->files, QStringList{QStringLiteral("top.txt")});
  EXPECT_EQ(chosen->folders, QStringList{QStringLiteral("Docs")});
}

TEST_F(FileSelectDialogTest, SelectFolderReturnsTheTreeSelectionOrNothing) {
  // The folder picked in the tree; Cancel gives nothing; no selection an
  // empty folder.
  const struct {
    const char* pick;  // null: clear the selection; "-": cancel
    // Two different empty answers: Cancel gives no value at all, whereas OK without a selection
    // gives a value whose folder is an empty string. A caller can tell them apart only by
    // has_value().
    std::optional<QString> expected;
  } cases[] = {{"Docs/sub", Root() + QStringLiteral("/Docs/sub/")}, {"-", std::nullopt}, {nullptr, QString()}};
  for (const auto& c : cases) {
    platform_ui::SetModalHook([&](DialogBase* shown) {
      auto* dialog = static_cast<CFileSelectDialog*>(shown);
      EXPECT_EQ(dialog->view_mode(), CFileSelectDialog::kViewTree);
      EXPECT_FALSE(dialog->list()->isVisible());
      // It opened along the start folder.
      EXPECT_EQ(dialog->PathOf(dialog->tree()->currentItem()), Docs());
      if (c.pick && std::string(c.pick) == "-") {
        dialog->OnCommand(platform_ui::IDCANCEL);
        return;
      }
      if (c.pick) {
        // The path is passed without a trailing slash and the result is expected with one:
        // Docs/sub comes back as /Docs/sub/ under the root.
        dialog->OpenTreeAlong(Root() + QLatin1Char('/') + QLatin1String(c.pick));
      } else {
        dialog->tree()->clearSelection();
      }
      dialog->OnCommand(platform_ui::IDOK);
    });
    auto chosen = CFileSelectDialog::Run(nullptr, CFileSelectDialog::kSelectFolder, Docs(), Root());
    ASSERT_EQ(chosen.has_value(), c.expected.has_value());
    if (chosen) {
      EXPECT_EQ(chosen->folder, *c.expected);
    }
  }
}

// Choosing a folder from the keyboard: Enter confirms the folder selected
// in the tree, as Ok does; Right opens a folder, Down goes into it.
TEST_F(FileSelectDialogTest, EnterInTheFolderChooserConfirmsTheSelectedFolder) {
  const struct {
    // The second row relies on the tree's name order: Right expands Docs, Down moves to its first
    // child, which is inner, and Return confirms that one.
    std::vector<Qt::Key> keys;
    QString folder;
  } cases[] = {
      {{Qt::Key_Return}, Docs()},
      {{Qt::Key_Right, Qt::Key_Down, Qt::Key_Return}, Docs() + QStringLiteral("inner/")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder.toStdString());
    bool ended_by_enter = false;
    platform_ui::SetModalHook([&](DialogBase* shown) {
      auto* dialog = static_cast<CFileSelectDialog*>(shown);
      // The keys below go to whichever widget has the focus, and there is none unless the window
      // is active. Processing events lets the activation and the focus change take effect first.
      shown->activateWindow();
      dialog->tree()->setFocus(Qt::TabFocusReason);
      QCoreApplication::processEvents();
      for (Qt::Key key : c.keys) QTest::keyClick(QApplication::focusWidget(), key);
      // The hook sends neither IDOK nor IDCANCEL, so a dialog that has ended here was ended by the
      // Enter key alone.
      ended_by_enter = dialog->ended();
    });
    auto chosen = CFileSelectDialog::Run(nullptr, CFileSelectDialog::kSelectFolder, Docs(), Root());
    // The hook refers to this round's variables, so it is removed before they go out of scope.
    platform_ui::SetModalHook(nullptr);
    EXPECT_TRUE(ended_by_enter);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->folder, c.folder);
  }
}

TEST_F(FileSelectDialogTest, ViewMenuDisablesTheActiveViewAndOpenFileOpensOnlyFiles) {
  CFileSelectDialog dialog(nullptr, CFileSelectDialog::kSelectItems, QString(), Root());
  dialog.EnsureInitialized();
  // Asks the dialog for a menu command's state as the menu would. UpdateCommandUi must return
  // true, meaning that it knows the id, or the enabled flag would say nothing.
  auto enabled = [&](int id) {
    platform_ui::CommandUi ui{id};
    EXPECT_TRUE(dialog.UpdateCommandUi(&ui));
    return ui.enabled;
  };
  EXPECT_FALSE(enabled(CFileSelectDialog::kCmdStandard));
  EXPECT_TRUE(enabled(CFileSelectDialog::kCmdTreeView));
  dialog.OnCommand(CFileSelectDialog::kCmdTreeView);
  EXPECT_FALSE(enabled(CFileSelectDialog::kCmdTreeView));
  EXPECT_TRUE(enabled(CFileSelectDialog::kCmdListView));

  CFileSelectDialog items(nullptr, CFileSelectDialog::kItems, Docs(), Root());
  items.EnsureInitialized();
  std::vector<QString> opened;
  platform_ui::SetShellHandler([&](platform_ui::ShellAction action, const QString& target) {
    EXPECT_EQ(action, platform_ui::ShellAction::kOpenFile);
    opened.push_back(target);
    return false;  // a failure is ignored
  });
  // The open command acts on the marked row. The first mark is on a folder, which must not reach
  // the shell handler, and the second is on a file, so exactly one path is recorded.
  items.list()->SetSelectionMark(items.FindRow(QStringLiteral("sub")));
  items.OnCommand(CFileSelectDialog::kCmdOpenFile);
  items.list()->SetSelectionMark(items.FindRow(QStringLiteral("a.txt")));
  items.OnCommand(CFileSelectDialog::kCmdOpenFile);
  // The handler writes to a local vector and TearDown does not clear it, so it is removed here.
  platform_ui::SetShellHandler(nullptr);
  EXPECT_EQ(opened, std::vector<QString>{Docs() + QStringLiteral("a.txt")});
  EXPECT_FALSE(items.ended());
}

TEST_F(FileSelectDialogTest, ScreenshotsOfEveryViewInEachOrientation) {
  const struct {
    const char* name;
    QSize size;
  } shapes[] = {{"portrait", QSize(240, 320)}, {"landscape", QSize(320, 240)}, {"square", QSize(240, 240)}};
  for (const auto& shape : shapes) {
    // Set before the dialog is built, since the dialog takes its size from the device screen.
    platform_ui::DeviceScreen::Get().SetFallbackSize(shape.size);
    CFileSelectDialog dialog(nullptr, CFileSelectDialog::kSelectItems, QString(), Root());
    dialog.EnsureInitialized();
    dialog.show();
    QTreeWidgetItem* top = dialog.tree()->topLevelItem(0);
    top->setExpanded(true);
    EnterOnTree(&dialog, Child(top, QStringLiteral("Docs")));
    Check(&dialog, QStringLiteral("a.txt"));
    const struct {
      int command;
      const char* name;
    } views[] = {{CFileSelectDialog::kCmdStandard, "standard"},
                 {CFileSelectDialog::kCmdTreeView, "tree"},
                 {CFileSelectDialog::kCmdListView, "list"}};
    for (const auto& view : views) {
      dialog.OnCommand(view.command);
      // Lets the new view's layout finish before positions are read and the picture is taken.
      QCoreApplication::processEvents();
      // Nothing of the chooser lies outside the window or under the menu bar.
      QRect area = dialog.DialogArea();
      for (QWidget* control : {static_cast<QWidget*>(dialog.tree()), static_cast<QWidget*>(dialog.list())}) {
        if (control->isVisible()) {
          EXPECT_TRUE(area.contains(control->geometry())) << view.name;
        }
      }
      if (dialog.list()->isVisible()) {
        // The name and size columns together fit the visible width, so the size can be read
        // without scrolling sideways.
        EXPECT_LE(dialog.list()->columnWidth(0) + dialog.list()->columnWidth(1),
                  dialog.list()->viewport()->width());
      }
      EXPECT_TRUE(dialog.grab().save(ScreenshotPath(QStringLiteral("file-select-") + QLatin1String(view.name) +
                                                    QLatin1Char('-') + QLatin1String(shape.name))));
    }
  }
}

TEST_F(FileSelectDialogTest, OpensInTheCallersFolderElseTheLastChosenElseHome) {
  const fs::path home = base_ / "home";
  fs::create_directories(home / "Music");
  // Points HOME into the scratch folder, so the result does not depend on the home of whoever runs
  // the test.
  testing_support::ScopedEnvironment home_env("HOME", home.string());
  const QString home_path = QString::fromStdString(home.string()) + QLatin1Char('/');
  const struct {
    const char* name;
    QString start;
    QString last;
    QString expected;
  } cases[] = {
      {"nothing known: home", QString(), QString(), home_path},
      {"the last folder chosen", QString(), Docs(), Docs()},
      {"a last folder gone since: home", QString(), Root() + QStringLiteral("/gone/"), home_path},
      {"the caller's folder first", Root() + QStringLiteral("/empty"), Docs(),
       Root() + QStringLiteral("/empty/")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CFileSelectDialog::SetLastFolderForTesting(c.last);
    for (int mode : {CFileSelectDialog::kSelectItems, CFileSelectDialog::kSelectFolder}) {
      CFileSelectDialog dialog(nullptr, mode, c.start);
      dialog.EnsureInitialized();
      EXPECT_EQ(dialog.current_folder(), c.expected);
      ASSERT_TRUE(dialog.tree()->currentItem());
      EXPECT_EQ(dialog.PathOf(dialog.tree()->currentItem()), c.expected);
    }
  }
  // What a confirmed chooser chose is where the next one opens.
  CFileSelectDialog::SetLastFolderForTesting(QString());
  {
    CFileSelectDialog dialog(nullptr, CFileSelectDialog::kSelectFolder, Docs());
    dialog.EnsureInitialized();
    // Selecting in the tree and confirming is enough to store the folder; Run() is not involved.
    // The next chooser opens in Docs/sub, the folder picked, and not in Docs, where this one
    // started.
    dialog.OpenTreeAlong(Root() + QStringLiteral("/Docs/sub"));
    dialog.OnCommand(platform_ui::IDOK);
  }
  CFileSelectDialog next(nullptr, CFileSelectDialog::kSelectItems, QString());
  next.EnsureInitialized();
  EXPECT_EQ(next.current_folder(), Root() + QStringLiteral("/Docs/sub/"));
}

TEST_F(FileSelectDialogTest, TreeFoldersComeInNameOrder) {
  // Created out of name order, so a tree that merely followed the order of creation would fail.
  for (const char* name : {"delta", "Alpha", "charlie", "Bravo"})
    fs::create_directories(root_ / "empty" / name);
  CFileSelectDialog dialog(nullptr, CFileSelectDialog::kSelectFolder,
                           Root() + QStringLiteral("/empty"), Root());
  dialog.EnsureInitialized();
  QTreeWidgetItem* empty = dialog.tree()->currentItem();
  ASSERT_TRUE(empty);
  empty->setExpanded(true);
  QStringList children;
  for (int i = 0; i < empty->childCount(); ++i) children << empty->child(i)->text(0);
  EXPECT_EQ(children, (QStringList{QStringLiteral("Alpha"), QStringLiteral("Bravo"),
                                   QStringLiteral("charlie"), QStringLiteral("delta")}));
}

// The ways into a folder, and the one way to tick a box.
TEST_F(FileSelectDialogTest, DoubleClickOrEnterOpensAFolderSpaceTicksAClickOnTheTreeShowsAFolder) {
  enum class Act {
    kEnterOnFolderRow,
    kDoubleClickFolderRow,
    kSpaceOnFileRow,
    kClickTreeFolder,
    kEnterOnTreeFolder
  };
  const struct {
    const char* name;
    Act act;
    QString folder_after;
    const char* ticked;  // the row ticked after, or null for none
  } cases[] = {
      {"Enter on a folder row", Act::kEnterOnFolderRow, Docs(), nullptr},
      {"double click on a folder row", Act::kDoubleClickFolderRow, Docs(), nullptr},
      {"Space on a file row", Act::kSpaceOnFileRow, Root() + QLatin1Char('/'), "top.txt"},
      {"click on a tree folder", Act::kClickTreeFolder, Docs(), nullptr},
      {"Enter on a tree folder", Act::kEnterOnTreeFolder, Docs(), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CFileSelectDialog dialog(nullptr, CFileSelectDialog::kSelectItems, Root(), Root());
    dialog.EnsureInitialized();
    dialog.show();
    QCoreApplication::processEvents();
    platform_ui::ListCtrl* list = dialog.list();
    QTreeWidget* tree = dialog.tree();
    QTreeWidgetItem* docs_row = list->topLevelItem(dialog.FindRow(QStringLiteral("Docs")));
    QTreeWidgetItem* file_row = list->topLevelItem(dialog.FindRow(QStringLiteral("top.txt")));
    QTreeWidgetItem* top = tree->topLevelItem(0);
    // Docs exists in the tree only after its parent is expanded, and its row needs a laid-out
    // position before it can be clicked.
    top->setExpanded(true);
    QCoreApplication::processEvents();
    switch (c.act) {
      case Act::kEnterOnFolderRow:
        list->setFocus();
        list->setCurrentItem(docs_row);
        QTest::keyClick(list, Qt::Key_Return);
        break;
      case Act::kDoubleClickFolderRow:
        // Clicks go to the viewport because visualItemRect() gives positions relative to it, not
        // to the whole list with its header.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(docs_row).center());
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {},
                           list->visualItemRect(docs_row).center());
        break;
      case Act::kSpaceOnFileRow:
        list->setFocus();
        list->setCurrentItem(file_row);
        QTest::keyClick(list, Qt::Key_Space);
        break;
      case Act::kClickTreeFolder:
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                          tree->visualItemRect(Child(top, QStringLiteral("Docs"))).center());
        break;
      case Act::kEnterOnTreeFolder:
        tree->setFocus();
        {
          // Making an item current normally tells the dialog, which could show the folder by
          // itself. With the tree's signals blocked, any change of folder must come from the Enter
          // key.
          QSignalBlocker quiet(tree);
          tree->setCurrentItem(Child(top, QStringLiteral("Docs")));
        }
        QTest::keyClick(tree, Qt::Key_Return);
        break;
    }
    QCoreApplication::processEvents();
    EXPECT_FALSE(dialog.ended());
    EXPECT_EQ(dialog.current_folder(), c.folder_after);
    // The list shows the folder's content.
    EXPECT_EQ(dialog.FindRow(QStringLiteral("a.txt")) >= 0, c.folder_after == Docs());
    QStringList ticked;
    for (int row = 0; row < list->GetItemCount(); ++row) {
      if (list->topLevelItem(row)->checkState(0) == Qt::Checked)
        ticked << list->GetItemText(row, 0);
    }
    // Opening a folder by key or mouse must leave nothing ticked; only Space ticks a row.
    EXPECT_EQ(ticked, c.ticked ? QStringList{QLatin1String(c.ticked)} : QStringList());
  }
}

TEST_F(FileSelectDialogTest, SharingTheWholeFileSystemOrTheSettingsFolderIsRefused) {
  const fs::path config = base_ / "config";
  fs::create_directories(config / "quorvane");
  // Makes config/quorvane the settings folder. Its parent is then a folder whose sharing would
  // take the settings along with it, and it must be refused as well.
  testing_support::ScopedEnvironment settings_env("QUORVANE_HOME", (config / "quorvane").string());
  const QString config_path = QString::fromStdString(config.string());
  const struct {
    const char* name;
    QString pick;
    bool refused;
  } cases[] = {
      {"the whole file system", QStringLiteral("/"), true},
      {"the folder above the settings", config_path, true},
      {"the settings folder itself", config_path + QStringLiteral("/quorvane"), true},
      {"a folder beside them", Docs(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<QString> boxes;
    // Answers the refusal's message box at once and keeps its text, so that the test can count the
    // boxes and read the reason.
    platform_ui::SetMessageBoxResponder([&](const platform_ui::MessageBoxRequest& request) {
      boxes.push_back(request.text);
      return platform_ui::IDOK;
    });
    bool stayed_open = false;
    platform_ui::SetModalHook([&](DialogBase* shown) {
      auto* dialog = static_cast<CFileSelectDialog*>(shown);
      dialog->OpenTreeAlong(c.pick);
      // Makes sure that the tree really reached the folder under test; otherwise a refusal or an
      // acceptance could concern another one. The file system root already ends in a slash and
      // gets no second.
      ASSERT_EQ(dialog->PathOf(dialog->tree()->currentItem()),
                c.pick.endsWith(QLatin1Char('/')) ? c.pick : c.pick + QLatin1Char('/'));
      dialog->OnCommand(platform_ui::IDOK);
      // A refused OK leaves the chooser open for another pick. The test then cancels, so that
      // ChooseShareFolder returns false.
      stayed_open = !dialog->ended();
      if (stayed_open) dialog->OnCommand(platform_ui::IDCANCEL);
    });
    QString folder;
    const bool chosen = pending_dialogs::ChooseShareFolder(nullptr, Docs(), &folder);
    EXPECT_EQ(chosen, !c.refused);
    EXPECT_EQ(stayed_open, c.refused);
    EXPECT_EQ(boxes.size(), c.refused ? 1u : 0u);
    if (c.refused && !boxes.empty()) {
      EXPECT_TRUE(boxes[0].contains(QStringLiteral("share"))) << boxes[0].toStdString();
    }
  }
  // A chooser that is not picking a folder to share takes the same folders.
  CFileSelectDialog receive(nullptr, CFileSelectDialog::kSelectFolder, config_path);
  receive.EnsureInitialized();
  receive.OnCommand(platform_ui::IDOK);
  EXPECT_TRUE(receive.ended());
  EXPECT_EQ(receive.current_folder(), config_path + QLatin1Char('/'));
}

// The tree and the list share the window's height, and the names show
// whole, at the desktop's size and at the handheld's.
TEST_F(FileSelectDialogTest, TreeAndListShareTheHeightAndShowWholeNamesAtEverySize) {
  // A name wider than half of the small screen, placed three levels below the root, so that
  // indentation in the tree takes room from it too.
  fs::create_directories(root_ / "Docs" / "sub" / "family photographs 2024");
  const struct {
    const char* name;
    QSize size;
  } sizes[] = {{"900x700", QSize(900, 700)}, {"240x320", QSize(240, 320)}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(size.name);
    platform_ui::DeviceScreen::Get().SetFallbackSize(size.size);
    CFileSelectDialog dialog(nullptr, CFileSelectDialog::kSelectItems,
                             Root() + QStringLiteral("/Docs/sub"), Root());
    dialog.EnsureInitialized();
    dialog.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog.size(), size.size);
    const QRect tree = dialog.tree()->geometry();
    const QRect list = dialog.list()->geometry();
    const QRect area = dialog.DialogArea();
    // Halves, one above the other, down to the soft keys.
    EXPECT_LE(std::abs(tree.height() - list.height()), 2);
    // Together the two take at least eight tenths of the dialog area: of 280 pixels, for example,
    // 224 or more.
    EXPECT_GE(tree.height() + list.height(), area.height() * 8 / 10);
    EXPECT_TRUE(area.contains(tree));
    EXPECT_TRUE(area.contains(list));
    // The deepest folder's name is drawn whole (the tree scrolls sideways
    // instead), and so are the list's.
    QTreeWidgetItem* deep = dialog.tree()->currentItem();
    ASSERT_TRUE(deep);
    // The start folder is selected but not necessarily read, so it is expanded before its child is
    // looked up.
    deep->setExpanded(true);
    QCoreApplication::processEvents();
    QTreeWidgetItem* photos = Child(deep, QStringLiteral("family photographs 2024"));
    ASSERT_TRUE(photos);
    const QFontMetrics tree_metrics(dialog.tree()->font());
    const QRect photo_rect = dialog.tree()->visualItemRect(photos);
    // An item at least as wide as its text in the tree's font has no need to shorten the name.
    EXPECT_GE(photo_rect.width(), tree_metrics.horizontalAdvance(photos->text(0)));
    const int row = dialog.FindRow(QStringLiteral("family photographs 2024"));
    ASSERT_GE(row, 0);
    const QFontMetrics list_metrics(dialog.list()->font());
    EXPECT_GE(dialog.list()->columnWidth(0),
              list_metrics.horizontalAdvance(QStringLiteral("family photographs")) +
                  dialog.list()->iconSize().width());
    EXPECT_TRUE(dialog.grab().save(
        ScreenshotPath(QStringLiteral("file-chooser-") + QLatin1String(size.name))));
  }
}

}  // namespace
