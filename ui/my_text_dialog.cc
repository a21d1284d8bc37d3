// Question dialog.
#include "ui/my_text_dialog.h"

#include "ui/bottom_placement.h"
#include "ui/menu_resources.h"

namespace {

using platform_ui::ControlTemplate;
using platform_ui::WindowTemplate;

// Shows a caller's text in one word-wrapped label above an Ok and Cancel menu bar. The constructor
// makes the label and registers it under kText; OnInitDialog then fills it, adds the menu bar and
// moves the dialog to the bottom of the screen.
constexpr ControlTemplate kControls[] = {{CMyTextDialog::kText, {2, 2, 143, 45}}};
constexpr WindowTemplate kTemplate10018{10018, 147, 49, kControls};

}  // namespace

CMyTextDialog::CMyTextDialog(const HubServices* hub, const QString& text, int32_t flag)
    : DialogBase(platform_ui::OrientationTemplates{&kTemplate10018, nullptr, nullptr}),
      hub_(hub),
      text_(text),
      flag_(flag) {
  (void)hub_;
  (void)flag_;
  setObjectName(QStringLiteral("MyTextDialog"));
  label_ = new QLabel(this);
  // A caller's JID or a file name from a peer is never markup.
  label_->setTextFormat(Qt::PlainText);
  label_->setWordWrap(true);
  label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  controls().Add(kText, label_);
}

bool CMyTextDialog::OnInitDialog() {
  DialogBase::OnInitDialog();
  label_->setText(text_);
  // Without its soft keys the question could not be answered, so init fails.
  if (!CreateMenuBar(kMenuOkCancel)) return false;
  PlaceAtScreenBottom(this, kTemplate10018);
  return true;
}
