// The program's own file and folder chooser: a folder tree and a checkable
// list of the chosen folder's entries, used to pick what to send, a folder
// to share or to receive into, and to look at and open items.
#ifndef QUORVANE_UI_FILE_SELECT_DIALOG_H_
#define QUORVANE_UI_FILE_SELECT_DIALOG_H_

#include <QString>
#include <QStringList>
#include <QTreeWidget>

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/ui/image_list.h"
#include "platform/ui/list_ctrl.h"
#include "ui/ex_dialog.h"

// What a confirmed chooser hands its caller.
struct FileSelection {
  // Absolute, ending in "/". Mode 1: the chosen folder (empty when no folder
  // was selected). Mode 0: the folder the names below are relative to.
  QString folder;
  QStringList files;    // mode 0: checked files, names only; mode 3: the picture
  QStringList folders;  // mode 0: checked folders, names only
};

class CFileSelectDialog : public CExDialog {
  Q_OBJECT

 public:
  // Dialog modes.
  static constexpr int kSelectItems = 0;   // "Select Items": files and folders to send
  static constexpr int kSelectFolder = 1;  // "Select Folder": one folder
  static constexpr int kItems = 2;         // "Items": look at a folder, open files
  // "Select Picture": one picture file (the desktop's stand-in for the
  // camera); the list shows folders and pictures only.
  static constexpr int kSelectPicture = 3;
  // View modes.
  static constexpr int kViewStandard = 0;
  static constexpr int kViewTree = 1;
  static constexpr int kViewList = 2;
  // Control ids.
  static constexpr int kTree = 1000;
  static constexpr int kList = 1001;
  // Commands.
  static constexpr int kCmdStandard = 32774;
  static constexpr int kCmdTreeView = 32776;
  static constexpr int kCmdListView = 59410;
  static constexpr int kCmdOpenFile = 32838;

  // |root| is the top of the tree ("/" unless the caller confines the
  // chooser to a folder); a symbolic link that leads out of it is never
  // followed. |start_folder| is where modes 1 and 2 open.
  CFileSelectDialog(QWidget* owner, int mode, const QString& start_folder,
                    const QString& root = QStringLiteral("/"));
  ~CFileSelectDialog() override;

  // Runs the chooser; the selection on OK, nothing on Cancel.
  static std::optional<FileSelection> Run(QWidget* owner, int mode, const QString& start_folder,
                                          const QString& root = QStringLiteral("/"));

  // Results after IDOK, as the dialog keeps them.
  const QString& current_folder() const { return current_folder_; }
  const QStringList& files() const { return files_; }
  const QStringList& folders() const { return folders_; }
  FileSelection Selection() const;

  QWidget* owner() const { return owner_; }
  int mode() const { return mode_; }
  int view_mode() const { return view_mode_; }
  QTreeWidget* tree() const { return tree_; }
  platform_ui::ListCtrl* list() const { return list_; }
  const QString& root() const { return root_; }

  // The folder a tree item stands for, ending in "/".
  QString PathOf(const QTreeWidgetItem* item) const;
  // Selects the item of |folder|, reading the tree along it.
  QTreeWidgetItem* OpenTreeAlong(const QString& folder);
  // Reads the sub-folders of |item| once.
  void ReadChildren(QTreeWidgetItem* item);
  // Shows the entries of |folder| in the list (the root when empty).
  void FillList(const QString& folder);
  // The row of the list whose name is |name|, or -1.
  int FindRow(const QString& name) const;
  bool IsFolderRow(int row) const;

  // Whether |name| is a picture the picture mode offers, by its extension.
  static bool IsPictureName(const QString& name);

  // The size column's text for a file of |bytes| bytes.
  static QString SizeText(int64_t bytes);

  // A folder chosen to be shared is checked on OK: the whole file system,
  // or a folder holding the program's settings, is refused with a message
  // and the chooser stays open.
  void RefuseUnsafeShares() { refuse_unsafe_shares_ = true; }
  // Why |folder| must not be shared; empty when it may be.
  static QString ShareRefusal(const QString& folder);
  // Opens the folder of list row |row| (a file row does nothing).
  void OpenListFolder(int row);
  // Where the chooser opens without a start folder of its caller's.
  static void SetLastFolderForTesting(const QString& folder);

  bool OnCommand(int id) override;
  bool UpdateCommandUi(platform_ui::CommandUi* ui) override;
  bool HasHandler(int id) const override;
  bool PreTranslateKey(const platform_ui::KeyMessage& key) override;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void OnSize() override;

 private:
  struct Entry {
    QString name;
    bool folder = false;
    int64_t size = 0;
  };

  void SetViewMode(int view_mode);
  QString StartFolder() const;
  void ShareHeight();
  void OpenSelectedTreeFolder(bool refill);
  void OpenFile();
  void FitColumns();
  void ColourRows();
  // Whether |path| (canonical) lies inside the root.
  bool InsideRoot(const QString& canonical) const;
  // Describes one directory entry as the chooser may show it; false when it
  // is hidden, unreadable or leads nowhere.
  bool DescribeEntry(const QString& folder, const QString& name, Entry* entry) const;
  std::vector<QString> SubFolders(const QString& folder) const;

  QWidget* owner_;
  int mode_;
  int view_mode_;
  QString start_folder_;
  QString root_;
  QString canonical_root_;
  QString current_folder_;
  QString filter_ = QStringLiteral("*");
  QStringList files_;
  QStringList folders_;
  std::vector<Entry> entries_;
  platform_ui::ImageList images_;
  QTreeWidget* tree_;
  platform_ui::ListCtrl* list_;
  bool refuse_unsafe_shares_ = false;
  // Set once the first folder is open: selection changes before are the
  // chooser's own.
  bool initialized_tree_ = false;
};

#endif  // QUORVANE_UI_FILE_SELECT_DIALOG_H_
