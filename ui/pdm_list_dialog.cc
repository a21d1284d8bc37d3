// Pre-defined messages.
#include "ui/pdm_list_dialog.h"

#include <QLabel>

#include "app/hub_services.h"
#include "app/registry_settings.h"
#include "platform/ui/item_cursor.h"
#include "platform/ui/menu_table.h"
#include "platform/ui/message_box.h"
#include "ui/bottom_placement.h"
#include "ui/menu_resources.h"

namespace {

using platform_ui::ControlTemplate;
using platform_ui::MenuItem;
using platform_ui::WindowTemplate;

// Lays out and runs the list of pre-defined messages and the one-line editor for a single message.
// Both dialogs work directly on the caller's QStringList through a raw pointer, so that list must
// outlive them. The editor writes the text when OK is accepted; the list dialog then rebuilds its
// rows and sets changed_. Done hands the list to the registry settings and flushes them, but only
// after a change.
constexpr int kHeading = 2131;

constexpr ControlTemplate kPortrait[] = {{kHeading, {2, 4, 156, 10}},
                                         {CPdmListDialog::kList, {2, 16, 156, 146}}};
constexpr ControlTemplate kLandscape[] = {{kHeading, {2, 3, 208, 10}},
                                          {CPdmListDialog::kList, {2, 15, 208, 98}}};
constexpr ControlTemplate kSquare[] = {{kHeading, {2, 6, 156, 10}},
                                       {CPdmListDialog::kList, {2, 19, 156, 94}}};
// The three layouts place the same two ids that the constructor registers, so a control added
// there needs a place in each.
constexpr WindowTemplate kTemplate10023{10023, 160, 164, kPortrait};
constexpr WindowTemplate kTemplate10021{10021, 214, 115, kLandscape};
constexpr WindowTemplate kTemplate10022{10022, 160, 115, kSquare};

constexpr MenuItem kPdmMenu[] = {{CPdmListDialog::kNew, "New"},
                                 {CPdmListDialog::kEdit, "Edit"},
                                 {CPdmListDialog::kDelete, "Delete"},
                                 {CPdmListDialog::kDone, "Done"}};
// The right key is the way back, Done, as on every other dialog.
constexpr platform_ui::MenuBarTemplate kMenu157{
    157, {0, "Menu", kPdmMenu}, {CPdmListDialog::kDone, "Done"}};

// The 133-unit controls start at 7 and end at 140, leaving 7 units free on the right of the
// 147-unit window.
constexpr ControlTemplate kEditControls[] = {{kHeading, {7, 6, 133, 9}},
                                             {CEditPdmDialog::kText, {7, 18, 133, 14}}};
constexpr WindowTemplate kTemplate10024{10024, 147, 40, kEditControls};

}  // namespace

CEditPdmDialog::CEditPdmDialog(QStringList* list, int32_t index)
    : DialogBase(platform_ui::OrientationTemplates{&kTemplate10024, nullptr, nullptr}),
      list_(list),
      index_(index) {
  setObjectName(QStringLiteral("EditPdmDialog"));
  controls().Add(kHeading, new QLabel(QStringLiteral("Pre-defined Messages"), this));
  text_ = new QLineEdit(this);
  controls().Add(kText, text_);
}

bool CEditPdmDialog::OnInitDialog() {
  DialogBase::OnInitDialog();
  if (!CreateMenuBar(kMenuOkCancel)) return false;
  // For a new line the index is -1, so the field stays empty; the range test also keeps at()
  // within the list.
  if (index_ >= 0 && index_ < list_->size()) text_->setText(list_->at(index_));
  PlaceAtScreenBottom(this, kTemplate10024);
  text_->setFocus(Qt::OtherFocusReason);
  return true;
}

void CEditPdmDialog::OnOK() {
  const QString text = text_->text();
  // An empty text is refused and the dialog stays open for another try. The text is not trimmed,
  // so a line of blanks is accepted.
  if (text.isEmpty()) {
    platform_ui::AfxMessageBox(QStringLiteral("PDM can't be empty."));
    return;
  }
  // A negative index appends. Otherwise the line is replaced in place, which keeps its position in
  // the list.
  if (index_ < 0) {
    list_->append(text);
  } else if (index_ < list_->size()) {
    (*list_)[index_] = text;
  }
  EndDialog(platform_ui::IDOK);
}

CPdmListDialog::CPdmListDialog(const HubServices* hub, QStringList* list)
    : DialogBase(
          platform_ui::OrientationTemplates{&kTemplate10023, &kTemplate10021, &kTemplate10022}),
      hub_(hub),
      list_(list) {
  setObjectName(QStringLiteral("PdmListDialog"));
  controls().Add(kHeading, new QLabel(QStringLiteral("Pre-defined Messages"), this));
  box_ = new QListWidget(this);
  // Edit and Delete act on the line under the keyboard's cursor: it is
  // drawn selected.
  platform_ui::SelectRowOfCursor(box_);
  controls().Add(kList, box_);
}

bool CPdmListDialog::OnInitDialog() {
  DialogBase::OnInitDialog();
  if (!CreateMenuBar(kMenu157)) return false;
  Fill();
  return true;
}

// Rebuilds every row from the list, so row i shows line i; Edit and Delete rely on this when they
// use the current row as a list index.
void CPdmListDialog::Fill() {
  box_->clear();
  for (int i = 0; i < list_->size(); ++i) {
    // Passing box_ to the constructor appends the item and makes the box its owner, so clear()
    // deletes it on the next fill.
    auto* item = new QListWidgetItem(list_->at(i), box_);
    item->setData(Qt::UserRole, i);
  }
}

// Names the same four ids as the switch in OnCommand; a new command has to be added to both.
bool CPdmListDialog::HasHandler(int id) const {
  return id == kNew || id == kEdit || id == kDelete || id == kDone || DialogBase::HasHandler(id);
}

bool CPdmListDialog::OnCommand(int id) {
  switch (id) {
    case kNew: {
      CEditPdmDialog editor(list_, -1);
      if (editor.DoModal() == platform_ui::IDOK) {
        Fill();
        changed_ = true;
      }
      return true;
    }
    case kEdit: {
      const int row = box_->currentRow();
      // currentRow() is -1 without a current line. This must be caught here, since the editor
      // would take -1 as a request to add one.
      if (row < 0) return true;
      CEditPdmDialog editor(list_, row);
      if (editor.DoModal() == platform_ui::IDOK) {
        Fill();
        changed_ = true;
      }
      return true;
    }
    case kDelete: {
      const int row = box_->currentRow();
      if (row >= 0 && row < list_->size()) {
        // Removing a line shifts those after it, so Fill has to run again to bring rows and
        // indices back in step.
        list_->removeAt(row);
        Fill();
      }
      changed_ = true;
      return true;
    }
    case kDone:
      if (changed_) {
        // The list is stored before the flush, so that the flush covers it, and both happen before
        // the dialog ends.
        hub_->registry->SetPredefinedMessages(*list_);
        hub_->registry->Flush();
      }
      EndDialog(platform_ui::IDOK);
      return true;
    default:
      return DialogBase::OnCommand(id);
  }
}
