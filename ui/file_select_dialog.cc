// File and folder chooser.
#include "ui/file_select_dialog.h"

#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/config_folder.h"
#include "platform/ui/message_box.h"

#include "platform/ui/color_ref.h"
#include "platform/ui/shell.h"
#include "platform/ui/virtual_keys.h"
#include "ui/menu_resources.h"

namespace {

using platform_ui::ControlTemplate;
using platform_ui::MenuBarTemplate;
using platform_ui::MenuItem;
using platform_ui::WindowTemplate;

constexpr int kTree = CFileSelectDialog::kTree;
constexpr int kList = CFileSelectDialog::kList;

// The controls start below the title band (15 pixels, 10 units).
constexpr ControlTemplate kStandardPortrait[] = {{kTree, {0, 10, 160, 60}}, {kList, {0, 71, 160, 93}}};
// A one-unit gap separates the panes: the tree ends at 10 + 40 = 50 and the list starts at 51.
constexpr ControlTemplate kStandardSquare[] = {{kTree, {0, 10, 160, 40}}, {kList, {0, 51, 160, 64}}};
// Side by side: 80 for the tree, 1 between and 133 for the list make 214. ShareHeight knows this
// layout by the list not starting below the tree.
constexpr ControlTemplate kStandardLandscape[] = {{kTree, {0, 10, 80, 105}}, {kList, {81, 10, 133, 105}}};
// In the six single-pane layouts the one pane takes all the room below the band, here 10 + 154 =
// 164.
constexpr ControlTemplate kTreePortrait[] = {{kTree, {0, 10, 160, 154}}};
constexpr ControlTemplate kTreeSquare[] = {{kTree, {0, 10, 160, 105}}};
constexpr ControlTemplate kTreeLandscape[] = {{kTree, {0, 10, 214, 105}}};
constexpr ControlTemplate kListPortrait[] = {{kList, {0, 10, 160, 154}}};
constexpr ControlTemplate kListSquare[] = {{kList, {0, 10, 160, 105}}};
constexpr ControlTemplate kListLandscape[] = {{kList, {0, 10, 214, 105}}};

constexpr WindowTemplate kTemplate130{130, 160, 164, kStandardPortrait};
constexpr WindowTemplate kTemplate207{207, 160, 115, kStandardSquare};
constexpr WindowTemplate kTemplate208{208, 214, 115, kStandardLandscape};
constexpr WindowTemplate kTemplate10048{10048, 160, 164, kTreePortrait};
constexpr WindowTemplate kTemplate10047{10047, 160, 115, kTreeSquare};
constexpr WindowTemplate kTemplate10046{10046, 214, 115, kTreeLandscape};
constexpr WindowTemplate kTemplate10045{10045, 160, 164, kListPortrait};
constexpr WindowTemplate kTemplate10044{10044, 160, 115, kListSquare};
constexpr WindowTemplate kTemplate10043{10043, 214, 115, kListLandscape};

// Indexed by view mode: both panes, tree only, list only. Within a row the order is portrait,
// landscape, square, so a new view needs its row at the matching place.
const platform_ui::OrientationTemplates kViewTemplates[] = {
    {&kTemplate130, &kTemplate208, &kTemplate207},
    {&kTemplate10048, &kTemplate10046, &kTemplate10047},
    {&kTemplate10045, &kTemplate10043, &kTemplate10044},
};

constexpr MenuItem kViewItems[] = {{CFileSelectDialog::kCmdStandard, "Standard"},
                                   {CFileSelectDialog::kCmdTreeView, "Tree View"},
                                   {CFileSelectDialog::kCmdListView, "List View"}};
constexpr MenuItem kItemsItems[] = {{platform_ui::IDOK, "Ok"}, {CFileSelectDialog::kCmdOpenFile, "Open file"}};
// This bar has Ok as a command of its own and the three views in its popup. The next one has
// Cancel there and keeps Ok inside the popup.
constexpr MenuBarTemplate kMenu129{129, {platform_ui::IDOK, "Ok"}, {0, "Menu", kViewItems}};
constexpr MenuBarTemplate kMenu10049{10049, {0, "Menu", kItemsItems}, {platform_ui::IDCANCEL, "Cancel"}};

// Positions in images_, which must match the order in which the constructor adds the two icons.
constexpr int kFileImage = 0;
constexpr int kFolderImage = 1;
// Marks a tree item whose sub-folders have been read, so that ReadChildren does it once. The role
// below marks the top item, where PathOf stops climbing.
constexpr int kReadRole = Qt::UserRole + 1;
constexpr int kRootRole = Qt::UserRole + 2;

QImage DrawFileIcon() {
  QImage image(16, 16, QImage::Format_ARGB32);
  // A new QImage holds undefined pixels, so it is cleared before the drawing.
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setPen(QColor(96, 96, 96));
  p.setBrush(Qt::white);
  p.drawRect(3, 1, 9, 13);
  p.setPen(QColor(150, 150, 190));
  for (int y = 4; y <= 11; y += 2) p.drawLine(5, y, 10, y);
  return image;
}

QImage DrawFolderIcon() {
  QImage image(16, 16, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setPen(QColor(150, 110, 20));
  p.setBrush(QColor(250, 210, 90));
  p.drawRect(1, 3, 6, 3);
  p.drawRect(1, 5, 13, 8);
  return image;
}

bool IsHidden(const QString& name) { return name.startsWith(QLatin1Char('.')); }

// Folder paths are kept with a closing slash, which makes a prefix test compare whole names:
// "/data/pic/" is no prefix of "/data/pictures/", while "/data/pic" would be.
QString WithSlash(QString path) {
  if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
  return path;
}

// The folder of the last confirmed choice in this run of the program.
QString& LastFolder() {
  // Lives as long as the program and is shared by all choosers: OnOK writes it and StartFolder
  // reads it.
  static QString folder;
  return folder;
}

// Names that differ only in case count as equal; the stable sorts that use this leave them in the
// order they were read.
bool NameBefore(const QString& a, const QString& b) {
  return QString::compare(a, b, Qt::CaseInsensitive) < 0;
}

}  // namespace

// Builds both panes whatever the mode, since the view can change later. Choosing a folder starts
// with the tree alone, other modes with both panes. An empty |root| means the whole file system.
CFileSelectDialog::CFileSelectDialog(QWidget* owner, int mode, const QString& start_folder, const QString& root)
    : owner_(owner),
      mode_(mode),
      view_mode_(mode == kSelectFolder ? kViewTree : kViewStandard),
      start_folder_(start_folder),
      root_(WithSlash(root.isEmpty() ? QStringLiteral("/") : root)) {
  switch (mode_) {
    case kSelectFolder:
      title_ = QStringLiteral("Select Folder");
      break;
    case kItems:
      title_ = QStringLiteral("Items");
      break;
    case kSelectPicture:
      title_ = QStringLiteral("Select Picture");
      break;
    default:
      title_ = QStringLiteral("Select Items");
      break;
  }
  // The root is held twice: root_ as given, for building and comparing shown paths, and
  // canonical_root_ with links resolved, for InsideRoot. A root that does not resolve gives an
  // empty string, and then root_ serves for both.
  QString canonical = QFileInfo(root_).canonicalFilePath();
  canonical_root_ = WithSlash(canonical.isEmpty() ? root_ : canonical);
  images_.Add(DrawFileIcon(), QColor(255, 0, 255));
  images_.Add(DrawFolderIcon(), QColor(255, 0, 255));

  tree_ = new QTreeWidget(this);
  tree_->setHeaderHidden(true);
  tree_->setColumnCount(1);
  tree_->setSelectionMode(QAbstractItemView::SingleSelection);
  tree_->setIconSize(images_.ImageSize());
  // Deep folders scroll sideways rather than cut their names short.
  tree_->setIndentation(images_.ImageSize().width() / 2 + 4);
  tree_->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  tree_->header()->setStretchLastSection(false);
  tree_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  list_ = new platform_ui::ListCtrl(this);
  list_->SetImageList(&images_);
  list_->setIconSize(images_.ImageSize());
  controls().Add(kTree, tree_);
  controls().Add(kList, list_);
  // Comes after both panes are registered under the ids that the templates name.
  SetTemplates(kViewTemplates[view_mode_]);

  // Folders are read when first opened, not in advance, so a deep disk costs nothing until the
  // user goes there.
  connect(tree_, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { ReadChildren(item); });
  connect(tree_, &QTreeWidget::itemDoubleClicked, this, [](QTreeWidgetItem* item, int) {
    if (item) item->setExpanded(true);
  });
  // A folder picked in the tree shows its content in the list.
  connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    // While OnInitDialog selects the start folder the flag is still false. Otherwise this would
    // replace current_folder_ by what the tree could reach, and the list could be filled twice. A
    // hidden list is not refilled; SetViewMode catches up.
    if (item && initialized_tree_) OpenSelectedTreeFolder(list_->isVisible());
  });
  // A double click on a folder of the list opens it.
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
    const int row = list_->indexOfTopLevelItem(item);
    // A picture is chosen by a double click as by Ok.
    if (mode_ == kSelectPicture && row >= 0 && !IsFolderRow(row)) {
      OnOK();
      return;
    }
    OpenListFolder(row);
  });
}

CFileSelectDialog::~CFileSelectDialog() = default;

// Runs the chooser modally and copies the result out before the dialog, a local object, is
// destroyed. Any end other than IDOK gives no value.
std::optional<FileSelection> CFileSelectDialog::Run(QWidget* owner, int mode, const QString& start_folder,
                                                    const QString& root) {
  CFileSelectDialog dialog(owner, mode, start_folder, root);
  if (dialog.DoModal() != platform_ui::IDOK) return std::nullopt;
  return dialog.Selection();
}

// Files and folders are bare names that belong to |folder|. An empty folder is passed on as it is,
// except in the item mode below, and tells the caller that nothing was chosen.
FileSelection CFileSelectDialog::Selection() const {
  FileSelection selection;
  selection.files = files_;
  selection.folders = folders_;
  // The names of the first listing are relative to the root.
  if (mode_ == kSelectItems && current_folder_.isEmpty()) {
    selection.folder = root_;
  } else {
    selection.folder = current_folder_;
  }
  return selection;
}

bool CFileSelectDialog::OnInitDialog() {
  // Folder and picture modes get plain Ok and Cancel, so the view commands are not in their menu;
  // kItems gets the bar with "Open file", the rest the one with the views.
  const MenuBarTemplate& menu = mode_ == kSelectFolder || mode_ == kSelectPicture
                                    ? kMenuOkCancel10003
                                : mode_ == kItems ? kMenu10049
                                                  : kMenu129;
  bool ok = CreateMenuBar(menu);

  auto* top = new QTreeWidgetItem;
  // The top item shows the root's last name only; for "/" that name would be empty, so the slash
  // itself is shown.
  top->setText(0, root_ == QStringLiteral("/") ? root_ : QDir(root_).dirName());
  top->setIcon(0, images_.Image(kFolderImage));
  top->setData(0, kRootRole, true);
  // Shows the expander although no children exist yet; without it the user could not open the item
  // and so start the reading.
  top->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
  tree_->addTopLevelItem(top);

  list_->setHeaderHidden(false);
  // The widths are placeholders; FitColumns sets them once the list has a size. Stretching is
  // turned off below so that it does not override them.
  list_->InsertColumn(0, QStringLiteral("Name"), 0);
  list_->InsertColumn(1, QStringLiteral("Size"), 0);
  list_->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
  list_->header()->setStretchLastSection(false);

  tree_->setVisible(view_mode_ != kViewList);
  list_->setVisible(view_mode_ != kViewTree);
  // The chooser opens where the caller says, else in the last folder
  // chosen, else in the home folder; never at the top of the file system
  // unless that is all there is.
  current_folder_ = StartFolder();
  // Needs the top item added above. It is also why the flag is set only at the end: selecting an
  // item here signals a change.
  OpenTreeAlong(current_folder_);
  // With the tree alone the list stays empty until it is needed.
  if (mode_ != kSelectFolder) FillList(current_folder_);
  initialized_tree_ = true;
  return ok;
}

// Returns a path with a closing slash. Only the two fallback candidates are tested for lying under
// the root and existing.
QString CFileSelectDialog::StartFolder() const {
  // The caller's folder as given: the tree opens as far along it as it
  // leads.
  if (!start_folder_.isEmpty()) return WithSlash(start_folder_);
  for (const QString& candidate : {LastFolder(), QDir::homePath()}) {
    if (candidate.isEmpty()) continue;
    // Cleaning removes ".." parts first, as "/data/../etc/" would otherwise pass for a folder
    // under "/data/".
    const QString folder = WithSlash(QDir::cleanPath(candidate));
    if (!folder.startsWith(root_) || !QFileInfo(folder).isDir()) continue;
    return folder;
  }
  // Reached when neither candidate exists under the root, for example with a root outside the home
  // folder.
  return root_;
}

void CFileSelectDialog::SetLastFolderForTesting(const QString& folder) { LastFolder() = folder; }

// Returns the message to show, or an empty string when the folder may be shared.
QString CFileSelectDialog::ShareRefusal(const QString& folder) {
  // Links are resolved first, so a link to "/" is refused like "/" itself. A path that does not
  // resolve becomes "/" through WithSlash and is refused as well.
  const QString canonical = WithSlash(QFileInfo(folder).canonicalFilePath());
  if (canonical == QStringLiteral("/")) {
    return QStringLiteral(
        "The whole file system cannot be shared. Choose a folder that holds only what you "
        "want to share.");
  }
  const QString settings = QString::fromStdString(platform::ConfigFolderPath());
  QString settings_canonical = QFileInfo(settings).canonicalFilePath();
  // A settings folder that does not exist yet has no canonical path; the cleaned one then stands
  // in.
  if (settings_canonical.isEmpty()) settings_canonical = QDir::cleanPath(settings);
  // Refuses the settings folder and each folder above it. With settings in "/data/app/conf/",
  // "/data/app/" is refused and "/data/app/pictures/" is not, as it does not contain them.
  if (!settings.isEmpty() && WithSlash(settings_canonical).startsWith(canonical)) {
    return QStringLiteral("This folder holds Quorvane's settings (") + settings_canonical +
           QStringLiteral("), which must not be shared. Choose another folder.");
  }
  return QString();
}

// The steps build on each other: the base lays out the panes, ShareHeight corrects that, and
// FitColumns needs the list's final width.
void CFileSelectDialog::OnSize() {
  CExDialog::OnSize();
  ShareHeight();
  FitColumns();
}

void CFileSelectDialog::ShareHeight() {
  // One above the other, the tree and the list share the height the
  // window has, whatever its size; side by side, the tree takes a third of
  // the width so that its names show.
  if (tree_->isHidden() || list_->isHidden()) return;
  const QRect tree = tree_->geometry();
  const QRect list = list_->geometry();
  // The side-by-side case. QRect's right() and bottom() are the last pixel inside, hence the ones
  // added and taken off. With the tree at 0 to 79 and the list at 81 to 479, the gap is 1, the
  // third (479 + 1 - 1) / 3 = 159, and the list goes to 160 with 320 pixels. The tree never gets
  // narrower than the template made it.
  if (list.top() <= tree.top()) {
    const int right = list.right();
    const int gap = list.left() - tree.right() - 1;
    const int third = std::max(tree.width(), (right - tree.left() + 1 - gap) / 3);
    tree_->setGeometry(tree.left(), tree.top(), third, tree.height());
    list_->setGeometry(tree.left() + third + gap, list.top(),
                       right - (tree.left() + third + gap) + 1, list.height());
    return;
  }
  const int bottom = DialogArea().bottom();
  const int gap = list.top() - tree.bottom() - 1;
  // With the tree from 10, a gap of 1 and the bottom at 163, half is 153 / 2 = 76; the list starts
  // at 87 and gets the other 77, odd pixel included.
  const int half = (bottom - tree.top() + 1 - gap) / 2;
  tree_->setGeometry(tree.left(), tree.top(), tree.width(), half);
  list_->setGeometry(list.left(), tree.top() + half + gap, list.width(),
                     bottom - (tree.top() + half + gap) + 1);
}

void CFileSelectDialog::FitColumns() {
  // From the list's own width, which is set before the list is shown; room
  // is kept for a vertical scroll bar.
  const int width =
      list_->width() - 2 * list_->frameWidth() - list_->verticalScrollBar()->sizeHint().width();
  // The size column takes what its widest text needs; the names the rest.
  const QFontMetrics metrics(list_->font());
  // Sized for four digits and a unit letter, plus 12 pixels of margin, but at most a third of the
  // width so that names keep the larger part.
  const int size_width =
      std::min(width / 3, metrics.horizontalAdvance(QStringLiteral("0000M")) + 12);
  list_->setColumnWidth(0, width - size_width);
  list_->setColumnWidth(1, size_width);
}

// Joins the names from below the top item down to |item| onto the root: item "b" under "a" with
// root "/data/" gives "/data/a/b/". The top item, or null, gives the root.
QString CFileSelectDialog::PathOf(const QTreeWidgetItem* item) const {
  QStringList parts;
  for (const QTreeWidgetItem* at = item; at && !at->data(0, kRootRole).toBool(); at = at->parent()) {
    parts.prepend(at->text(0));
  }
  QString path = root_;
  for (const QString& part : parts) path += part + QLatin1Char('/');
  return path;
}

// Expects a path with links resolved. The added slash lets the root count as inside itself.
bool CFileSelectDialog::InsideRoot(const QString& canonical) const {
  return WithSlash(canonical).startsWith(canonical_root_);
}

// Decides for both panes what is shown. False means leave the entry out, and then |entry| must not
// be used, since its name may already be set.
bool CFileSelectDialog::DescribeEntry(const QString& folder, const QString& name, Entry* entry) const {
  if (name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral("..") || IsHidden(name)) return false;
  const QByteArray path = QFile::encodeName(folder + name);
  // lstat looks at the link itself, so a link can be told from its target before anything follows
  // it.
  struct stat link_info {};
  if (::lstat(path.constData(), &link_info) != 0) return false;
  struct stat info = link_info;
  if (S_ISLNK(link_info.st_mode)) {
    QString target = QFileInfo(QFile::decodeName(path)).canonicalFilePath();
    if (target.isEmpty()) return false;  // dangling
    if (!InsideRoot(target)) {
      // A link out of the chooser's root is shown as what it is, a link:
      // never opened as a folder, never counted by what it points at.
      if (::stat(path.constData(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
      if (::access(path.constData(), R_OK) != 0) return false;
      entry->name = name;
      entry->folder = false;
      // The link's own size, which is the length of its stored path, not the size of the file
      // behind it.
      entry->size = link_info.st_size;
      return true;
    }
    // A link that stays inside the root is treated as its target from here on, so one to a folder
    // can be opened.
    if (::stat(path.constData(), &info) != 0) return false;
  }
  entry->name = name;
  if (S_ISDIR(info.st_mode)) {
    // A folder needs both rights: read to list its names, execute to reach what is in it.
    if (::access(path.constData(), R_OK | X_OK) != 0) return false;
    entry->folder = true;
    entry->size = 0;
    return true;
  }
  // Sockets, pipes and devices are left out.
  if (!S_ISREG(info.st_mode)) return false;
  if (::access(path.constData(), R_OK) != 0) return false;
  entry->folder = false;
  entry->size = info.st_size;
  return true;
}

std::vector<QString> CFileSelectDialog::SubFolders(const QString& folder) const {
  std::vector<QString> names;
  QDir dir(folder);
  // Asks for everything, hidden and system entries too, so that DescribeEntry alone decides what
  // is shown. FillList reads the same way.
  const QStringList all = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                        QDir::Unsorted);
  for (const QString& name : all) {
    Entry entry;
    if (DescribeEntry(folder, name, &entry) && entry.folder) names.push_back(name);
  }
  // In the list's order: by name, whatever the case.
  std::stable_sort(names.begin(), names.end(), NameBefore);
  return names;
}

// Reads an item's sub-folders once. Folders created later do not appear under an item already
// read.
void CFileSelectDialog::ReadChildren(QTreeWidgetItem* item) {
  if (!item || item->data(0, kReadRole).toBool()) return;
  item->setData(0, kReadRole, true);
  for (const QString& name : SubFolders(PathOf(item))) {
    auto* child = new QTreeWidgetItem(item);
    child->setText(0, name);
    child->setIcon(0, images_.Image(kFolderImage));
    // Whether the child has sub-folders is not known yet, so it gets an expander on trust; its own
    // reading corrects that below.
    child->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
  }
  item->setChildIndicatorPolicy(item->childCount() > 0 ? QTreeWidgetItem::ShowIndicator
                                                       : QTreeWidgetItem::DontShowIndicator);
}

// Walks down from the top item as far as |folder| exists in the tree, selects the deepest match
// and returns it. A folder outside the root selects the top item.
QTreeWidgetItem* CFileSelectDialog::OpenTreeAlong(const QString& folder) {
  QTreeWidgetItem* at = tree_->topLevelItem(0);
  if (!at) return nullptr;
  // With root "/data/", the folder "/data/a/b/" leaves "a/b/", so the parts are "a" and "b".
  QString rest = folder.startsWith(root_) ? folder.mid(root_.size()) : QString();
  const QStringList parts = rest.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  for (const QString& part : parts) {
    // Needed at each level, as the children of a folder not yet opened are not in the tree.
    ReadChildren(at);
    QTreeWidgetItem* match = nullptr;
    for (int i = 0; i < at->childCount(); ++i) {
      if (at->child(i)->text(0) == part) {
        match = at->child(i);
        break;
      }
    }
    if (!match) break;
    at = match;
  }
  // Opens the parents only; the selected folder itself stays as it was.
  for (QTreeWidgetItem* up = at->parent(); up; up = up->parent()) up->setExpanded(true);
  tree_->setCurrentItem(at);
  tree_->scrollToItem(at);
  return at;
}

// Rebuilds the list from disk. Ticks and the current row are lost, so callers take what they need
// from a row beforehand.
void CFileSelectDialog::FillList(const QString& folder) {
  const QString shown = folder.isEmpty() ? root_ : folder;
  list_->setUpdatesEnabled(false);
  list_->DeleteAllItems();
  entries_.clear();
  QDir dir(shown);
  const QStringList all = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                        QDir::Unsorted);
  for (const QString& name : all) {
    Entry entry;
    if (!DescribeEntry(shown, name, &entry)) continue;
    // Folders stay in the picture list, since they are the way to pictures elsewhere.
    if (mode_ == kSelectPicture && !entry.folder && !IsPictureName(entry.name)) continue;
    entries_.push_back(entry);
  }
  // Sorts positions rather than the entries, so the number stored with each row still points into
  // entries_.
  std::vector<size_t> order(entries_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [this](size_t a, size_t b) {
    const Entry& x = entries_[a];
    const Entry& y = entries_[b];
    if (x.folder != y.folder) return x.folder;
    return NameBefore(x.name, y.name);
  });
  for (size_t index : order) {
    const Entry& entry = entries_[index];
    int row = list_->InsertItem(list_->GetItemCount(), entry.name, entry.folder ? kFolderImage : kFileImage,
                                static_cast<intptr_t>(index));
    // The empty size is what marks a folder: IsFolderRow looks at nothing else, and SizeText
    // always returns at least one digit.
    list_->SetItemText(row, 1, entry.folder ? QString() : SizeText(entry.size));
    QTreeWidgetItem* item = list_->topLevelItem(row);
    item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    // A name too long for a narrow window shows whole on hover.
    item->setToolTip(0, entry.name);
    if (mode_ == kSelectItems) {
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
      item->setCheckState(0, Qt::Unchecked);
    }
  }
  ColourRows();
  list_->setUpdatesEnabled(true);
}

// Colours go by row number, so this runs after all rows are in: even rows white, odd rows pale
// blue.
void CFileSelectDialog::ColourRows() {
  for (int row = 0; row < list_->GetItemCount(); ++row) {
    QColor colour = platform_ui::ToQColor(row % 2 == 0 ? platform_ui::Rgb(255, 255, 255) : platform_ui::Rgb(224, 224, 255));
    QTreeWidgetItem* item = list_->topLevelItem(row);
    item->setBackground(0, colour);
    item->setBackground(1, colour);
  }
}

// Goes by the last extension alone, whatever its case: "View.JPG" passes. The content is not
// looked at.
bool CFileSelectDialog::IsPictureName(const QString& name) {
  static const QStringList kExtensions = {QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                          QStringLiteral("png"), QStringLiteral("bmp"),
                                          QStringLiteral("gif")};
  return kExtensions.contains(QFileInfo(name).suffix().toLower());
}

// The division cuts off the remainder: 1024 stays "1024", 2047 becomes "1K", 1048576 is still
// "1024K" and one byte more is "1M".
QString CFileSelectDialog::SizeText(int64_t bytes) {
  if (bytes <= 1024) return QString::number(bytes);
  if (bytes <= 1048576) return QString::number(bytes / 1024) + QLatin1Char('K');
  return QString::number(bytes / 1048576) + QLatin1Char('M');
}

// Exact match, case included; -1 when no row has the name.
int CFileSelectDialog::FindRow(const QString& name) const {
  for (int row = 0; row < list_->GetItemCount(); ++row) {
    if (list_->GetItemText(row, 0) == name) return row;
  }
  return -1;
}

bool CFileSelectDialog::IsFolderRow(int row) const { return list_->GetItemText(row, 1).isEmpty(); }

void CFileSelectDialog::SetViewMode(int view_mode) {
  // Read before view_mode_ is overwritten, as the refills below depend on the view being left.
  const bool was_tree_only = view_mode_ == kViewTree;
  view_mode_ = view_mode;
  tree_->setVisible(view_mode != kViewList);
  list_->setVisible(view_mode != kViewTree);
  SetTemplates(kViewTemplates[view_mode]);
  RelayoutForOrientation();
  FitColumns();
  // With the tree alone, moving through folders did not refill the hidden list, so it is read now.
  if (view_mode == kViewStandard && was_tree_only) FillList(current_folder_);
  if (view_mode == kViewList && (was_tree_only || !start_folder_.isEmpty())) FillList(current_folder_);
}

void CFileSelectDialog::OpenSelectedTreeFolder(bool refill) {
  QTreeWidgetItem* item = tree_->currentItem();
  if (!item) return;
  current_folder_ = PathOf(item);
  if (refill) FillList(current_folder_);
}

void CFileSelectDialog::OpenListFolder(int row) {
  // File rows and row numbers out of range are ignored, so callers may pass -1.
  if (row < 0 || row >= list_->GetItemCount() || !IsFolderRow(row)) return;
  const QString folder = (current_folder_.isEmpty() ? root_ : current_folder_) +
                         list_->GetItemText(row, 0) + QLatin1Char('/');
  current_folder_ = folder;
  {
    // The tree follows without refilling the list a second time.
    QSignalBlocker quiet(tree_);
    // With signals blocked, expanding does not trigger ReadChildren, but OpenTreeAlong has read
    // each parent itself on the way down.
    OpenTreeAlong(folder);
  }
  FillList(folder);
  list_->setFocus(Qt::OtherFocusReason);
  // Marks the first row so that the arrow keys and Enter go on from there.
  if (list_->GetItemCount() > 0) list_->SetSelectionMark(0);
}

void CFileSelectDialog::OpenFile() {
  int row = list_->GetSelectionMark();
  // Does nothing without a marked row or on a folder.
  if (row < 0 || IsFolderRow(row)) return;
  // A failure to open is not the chooser's business.
  platform_ui::ShellOpen(platform_ui::ShellAction::kOpenFile,
                         (current_folder_.isEmpty() ? root_ : current_folder_) + list_->GetItemText(row, 0));
}

// Gathers the result by mode, then remembers the folder and closes. Two cases return early and
// keep the dialog open: a folder row in picture mode and a refused share. For kItems nothing is
// gathered.
void CFileSelectDialog::OnOK() {
  if (mode_ == kSelectItems) {
    // Starts from empty lists, so that a repeated Ok cannot add the same names twice.
    files_.clear();
    folders_.clear();
    for (int row = 0; row < list_->GetItemCount(); ++row) {
      if (list_->topLevelItem(row)->checkState(0) != Qt::Checked) continue;
      (IsFolderRow(row) ? folders_ : files_).append(list_->GetItemText(row, 0));
    }
  } else if (mode_ == kSelectPicture) {
    files_.clear();
    const int row = list_->currentItem() ? list_->indexOfTopLevelItem(list_->currentItem()) : -1;
    if (row >= 0 && IsFolderRow(row)) {
      // Ok on a folder goes into it; the picture is still to be chosen.
      OpenListFolder(row);
      return;
    }
    // Without a current row the dialog still closes with IDOK, and files_ stays empty.
    if (row >= 0) files_.append(list_->GetItemText(row, 0));
    if (current_folder_.isEmpty()) current_folder_ = root_;
  } else if (mode_ == kSelectFolder) {
    QTreeWidgetItem* item = tree_->currentItem();
    // An item can be current without being selected, so both are checked; otherwise the path is
    // empty, meaning no folder.
    const QString chosen = item && item->isSelected() ? PathOf(item) : QString();
    if (refuse_unsafe_shares_ && !chosen.isEmpty()) {
      const QString refusal = ShareRefusal(chosen);
      if (!refusal.isEmpty()) {
        platform_ui::MessageBox(this, refusal);
        return;
      }
    }
    // Assigned only after the check, so a refusal leaves current_folder_ as it was.
    current_folder_ = chosen;
  }
  // An empty choice does not wipe out the folder remembered before.
  if (!current_folder_.isEmpty()) LastFolder() = current_folder_;
  EndDialog(platform_ui::IDOK);
}

bool CFileSelectDialog::HasHandler(int id) const {
  // Has to name the same commands that OnCommand handles; a new one goes into both.
  return id == kCmdStandard || id == kCmdTreeView || id == kCmdListView || id == kCmdOpenFile ||
         CExDialog::HasHandler(id);
}

bool CFileSelectDialog::OnCommand(int id) {
  switch (id) {
    case kCmdStandard:
      SetViewMode(kViewStandard);
      return true;
    case kCmdTreeView:
      SetViewMode(kViewTree);
      return true;
    case kCmdListView:
      SetViewMode(kViewList);
      return true;
    case kCmdOpenFile:
      OpenFile();
      return true;
    default:
      return CExDialog::OnCommand(id);
  }
}

bool CFileSelectDialog::UpdateCommandUi(platform_ui::CommandUi* ui) {
  int view = ui->id == kCmdStandard ? kViewStandard : ui->id == kCmdTreeView ? kViewTree
                                                    : ui->id == kCmdListView ? kViewList : -1;
  if (view < 0) return CExDialog::UpdateCommandUi(ui);
  // Disables the view already shown, leaving the other two to choose from.
  ui->enabled = view != view_mode_;
  return true;
}

// Handles keys that move between the panes. True means the key is used up; what is not handled
// goes to the base, and so do key releases.
bool CFileSelectDialog::PreTranslateKey(const platform_ui::KeyMessage& key) {
  if (key.down) {
    // A key may be aimed at the view or at its inner viewport, so both count.
    const bool in_list = key.target == list_ || key.target == list_->viewport();
    const bool in_tree = key.target == tree_ || key.target == tree_->viewport();
    QTreeWidgetItem* selected = tree_->currentItem();
    switch (key.vk) {
      case platform_ui::VK_RETURN:
        // Enter opens a folder; it never ticks a box (Space does). On a
        // file it confirms as everywhere else.
        if (in_list && list_->currentItem()) {
          const int row = list_->indexOfTopLevelItem(list_->currentItem());
          if (IsFolderRow(row)) {
            OpenListFolder(row);
            return true;
          }
          break;
        }
        // Choosing a folder, Enter confirms the folder selected in the
        // tree, as Ok does (Right opens it).
        if (mode_ == kSelectFolder) break;
        // Opens a closed folder only. On one that is open, or known to have no sub-folders, Enter
        // goes on to the base.
        if (in_tree && selected && key.modifiers == Qt::NoModifier && !selected->isExpanded() &&
            selected->childIndicatorPolicy() != QTreeWidgetItem::DontShowIndicator) {
          selected->setExpanded(true);
          OpenSelectedTreeFolder(list_->isVisible());
          return true;
        }
        break;
      case platform_ui::VK_LEFT:
        if (in_tree && selected) {
          // Left is used up even when the folder is already closed.
          selected->setExpanded(false);
          return true;
        }
        break;
      case platform_ui::VK_RIGHT:
        if (in_tree && selected) {
          // The first Right opens the folder, the second moves to the list if that is shown.
          if (!selected->isExpanded()) {
            selected->setExpanded(true);
          } else if (list_->isVisible()) {
            list_->setFocus(Qt::OtherFocusReason);
          }
          return true;
        }
        break;
      case platform_ui::VK_UP:
        // Up leaves the list from its first row, or when no row is marked (-1).
        if (in_list && tree_->isVisible() && list_->GetSelectionMark() <= 0) {
          tree_->setFocus(Qt::OtherFocusReason);
          return true;
        }
        break;
      case platform_ui::VK_DOWN:
        // No item below means the last row of the tree that is showing, from where Down continues
        // into the list.
        if (in_tree && list_->isVisible() && selected && !tree_->itemBelow(selected)) {
          list_->setFocus(Qt::OtherFocusReason);
          return true;
        }
        break;
      default:
        break;
    }
  }
  return CExDialog::PreTranslateKey(key);
}
