// The file and folder chooser over a fixture tree: what it lists, how it
// navigates in each view, and what its caller receives.
#include "ui/file_select_dialog.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QHeaderView>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/ui/device_screen.h"
#include "platform/ui/dialog_base.h"
#include "platform/ui/shell.h"
#include "platform/ui/virtual_keys.h"
#include "tests/support/qt_application.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using platform_ui::DialogBase;
using platform_ui::KeyMessage;

void WriteBytes(const fs::path& path, size_t size) {
  std::ofstream out(path, std::ios::binary);
  out << std::string(size, 'x');
}

QString ScreenshotPath(const QString& name) {
  QDir dir(QStringLiteral(QUORVANE_BUILD_DIR "/screenshots"));
  dir.mkpath(QStringLiteral("."));
  return dir.filePath(name + QStringLiteral(".png"));
}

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
    WriteBytes(root_ / "Docs" / "a.txt", 1024);
    WriteBytes(root_ / "Docs" / "B.bin", 1025);
    WriteBytes(root_ / "Docs" / "c.dat", 1048576);
    WriteBytes(root_ / "Docs" / "d.dat", 1048577);
    WriteBytes(root_ / "Docs" / ".hidden", 10);
    WriteBytes(root_ / "Docs" / "<b>bold&amp;.txt", 3);
    WriteBytes(root_ / "top.txt", 5);
    // A large file outside the root, reached through a link from inside.
    WriteBytes(base_ / "outside.bin", 3 * 1048576);
    fs::create_symlink(base_ / "outside.bin", root_ / "Docs" / "escape.lnk");
    fs::create_directories(base_ / "outside_folder");
    fs::create_symlink(base_ / "outside_folder", root_ / "Docs" / "escape_dir");
    fs::create_symlink(root_ / "Docs" / "sub", root_ / "Docs" / "inner");
    fs::create_symlink(base_ / "missing", root_ / "Docs" / "dangling");
    WriteBytes(root_ / "Docs" / "locked.txt", 7);
    ::chmod((root_ / "Docs" / "locked.txt").c_str(), 0);
    platform_ui::DeviceScreen::Get().SetFallbackSize(QSize(240, 320));
  }

  void TearDown() override {
    platform_ui::SetModalHook(nullptr);
    platform_ui::DeviceScreen::Get().SetFallbackSize(platform_ui::DeviceScreen::kDefaultSize);
  }

  QString Root() const { return QString::fromStdString(root_.string()); }
  QString Docs() const { return Root() + QStringLiteral("/Docs/"); }

  static void Check(CFileSelectDialog* dialog, const QString& name) {
    int row = dialog->FindRow(name);
    ASSERT_GE(row, 0) << name.toStdString();
    dialog->list()->topLevelItem(row)->setCheckState(0, Qt::Checked);
  }

  // The user opens |item| from the tree by Enter.
  static void EnterOnTree(CFileSelectDialog* dialog, QTreeWidgetItem* item) {
    dialog->tree()->setCurrentItem(item);
    EXPECT_TRUE(dialog->PreTranslateKey(KeyMessage{platform_ui::VK_RETURN, true, {}, dialog->tree()}));
  }

  static QTreeWidgetItem* Child(QTreeWidgetItem* parent, const QString& text) {
    for (int i = 0; i < parent->childCount(); ++i) {
      if (parent->child(i)->text(0) == text) return parent->child(i);
    }
    return nullptr;
  }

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
    const char* text;
  } cases[] = {{0, "0"},          {1024, "1024"},       {1025, "1K"},      {1048576, "1024K"},
               {1048577, "1M"},   {5368709120, "5120M"}};
  for (const auto& c : cases) EXPECT_EQ(CFileSelectDialog::SizeText(c.bytes), QLatin1String(c.text)) << c.bytes;
}

TEST_F(FileSelectDialogTest, ListsReadableEntriesFoldersFirstWithoutFollowingLinksOutOfTheRoot) {
  CFileSelectDialog dialog(nullptr, CFileSelectDialog::kItems, Docs(), Root());
  dialog.EnsureInitialized();
  EXPECT_EQ(dialog.current_folder(), Docs());
  QStringList expected = {QStringLiteral("inner|"), QStringLiteral("sub|"), QStringLiteral("Zeta folder|"),
                          QStringLiteral("<b>bold&amp;.txt|3"), QStringLiteral("a.txt|1024"),
                          QStringLiteral("B.bin|1K"), QStringLiteral("c.dat|1024K"), QStringLiteral("d.dat|1M"),
                          // The link's own size, not the 3M file it points at.
                          QStringLiteral("escape.lnk|") +
                              QString::number(fs::read_symlink(root_ / "Docs" / "escape.lnk").string().size())};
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
  children.sort();
  EXPECT_EQ(children, (QStringList{QStringLiteral("Zeta folder"), QStringLiteral("inner"), QStringLiteral("sub")}));
  // Alternating rows.
  EXPECT_EQ(dialog.list()->topLevelItem(0)->background(0).color(), QColor(255, 255, 255));
  EXPECT_EQ(dialog.list()->topLevelItem(1)->background(0).color(), QColor(224, 224, 255));
}

TEST_F(FileSelectDialogTest, FolderWithoutSubFoldersLosesItsExpandButtonOnceRead) {
  CFileSelectDialog dialog(nullptr, CFileSelectDialog::kSelectFolder, Root(), Root());
  dialog.EnsureInitialized();
  QTreeWidgetItem* top = dialog.tree()->topLevelItem(0);
  top->setExpanded(true);
  QTreeWidgetItem* empty = Child(top, QStringLiteral("empty"));
  ASSERT_TRUE(empty);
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
        EnterOnTree(dialog, docs);
      } else if (view == CFileSelectDialog::kViewTree) {
        // Tree only: Enter picks the folder but leaves the list alone; back
        // in the standard view the list shows it.
        dialog->OnCommand(CFileSelectDialog::kCmdTreeView);
        EXPECT_FALSE(dialog->list()->isVisible());
        EnterOnTree(dialog, docs);
        EXPECT_LT(dialog->FindRow(QStringLiteral("a.txt")), 0);
        dialog->OnCommand(CFileSelectDialog::kCmdStandard);
      } else {
        EnterOnTree(dialog, docs);
        dialog->OnCommand(CFileSelectDialog::kCmdListView);
        EXPECT_FALSE(dialog->tree()->isVisible());
        EXPECT_TRUE(dialog->list()->isVisible());
      }
      Check(dialog, QStringLiteral("sub"));
      Check(dialog, QStringLiteral("a.txt"));
      // Enter on the list toggles the focused row's box.
      dialog->list()->setCurrentItem(dialog->list()->topLevelItem(dialog->FindRow(QStringLiteral("d.dat"))));
      EXPECT_TRUE(dialog->PreTranslateKey(KeyMessage{platform_ui::VK_RETURN, true, {}, dialog->list()}));
      dialog->OnCommand(platform_ui::IDOK);
      kept_folder = dialog->current_folder();
      kept_files = dialog->files();
    });
    std::optional<FileSelection> chosen =
        CFileSelectDialog::Run(nullptr, CFileSelectDialog::kSelectItems, QString(), Root());
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->folder, Docs());
    EXPECT_EQ(kept_folder, Docs());
    EXPECT_EQ(chosen->files, (QStringList{QStringLiteral("a.txt"), QStringLiteral("d.dat")}));
    EXPECT_EQ(chosen->files, kept_files);
    EXPECT_EQ(chosen->folders, QStringList{QStringLiteral("sub")});
  }
}

TEST_F(FileSelectDialogTest, RowsOfTheFirstListingAreRelativeToTheRoot) {
  platform_ui::SetModalHook([&](DialogBase* shown) {
    auto* dialog = static_cast<CFileSelectDialog*>(shown);
    Check(dialog, QStringLiteral("top.txt"));
    Check(dialog, QStringLiteral("Docs"));
    dialog->OnCommand(platform_ui::IDOK);
    EXPECT_TRUE(dialog->current_folder().isEmpty());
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

TEST_F(FileSelectDialogTest, ViewMenuDisablesTheActiveViewAndOpenFileOpensOnlyFiles) {
  CFileSelectDialog dialog(nullptr, CFileSelectDialog::kSelectItems, QString(), Root());
  dialog.EnsureInitialized();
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
  items.list()->SetSelectionMark(items.FindRow(QStringLiteral("sub")));
  items.OnCommand(CFileSelectDialog::kCmdOpenFile);
  items.list()->SetSelectionMark(items.FindRow(QStringLiteral("a.txt")));
  items.OnCommand(CFileSelectDialog::kCmdOpenFile);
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
      QCoreApplication::processEvents();
      // Nothing of the chooser lies outside the window or under the menu bar.
      QRect area = dialog.DialogArea();
      for (QWidget* control : {static_cast<QWidget*>(dialog.tree()), static_cast<QWidget*>(dialog.list())}) {
        if (control->isVisible()) {
          EXPECT_TRUE(area.contains(control->geometry())) << view.name;
        }
      }
      if (dialog.list()->isVisible()) {
        EXPECT_LE(dialog.list()->columnWidth(0) + dialog.list()->columnWidth(1),
                  dialog.list()->viewport()->width());
      }
      EXPECT_TRUE(dialog.grab().save(ScreenshotPath(QStringLiteral("file-select-") + QLatin1String(view.name) +
                                                    QLatin1Char('-') + QLatin1String(shape.name))));
    }
  }
}

}  // namespace
