// "Chat Preferences" frame.
#include "ui/generic_modal_dialog.h"

#include "ui/chat_preferences_dialog.h"
#include "ui/menu_resources.h"
#include "ui/ui_resources.h"

namespace {

using platform_ui::WindowTemplate;

// Empty: the page places itself.
constexpr WindowTemplate kTemplate10091{10091, 160, 164, {}};
// The last member, the list of control rows, is empty in all three templates, so each gives only
// an id and a size. OnSize fits the page.
constexpr WindowTemplate kTemplate10090{10090, 160, 115, {}};
constexpr WindowTemplate kTemplate10089{10089, 214, 115, {}};

}  // namespace

CGenericModalDialog::CGenericModalDialog(const HubServices* hub)
    : DialogBase(
          platform_ui::OrientationTemplates{&kTemplate10091, &kTemplate10089, &kTemplate10090}),
      hub_(hub) {
  setWindowIcon(ProgramIcon());
}

// Deletes the page before the base class is torn down. page_ is still null if OnInitDialog never
// ran, and deleting null does nothing.
CGenericModalDialog::~CGenericModalDialog() { delete page_; }

bool CGenericModalDialog::OnInitDialog() {
  page_ = new CChatPreferencesDialog(hub_, this);
  page_->EnsureInitialized();
  page_->show();
  setWindowTitle(QStringLiteral("Chat Preferences"));
  bool ok = CreateMenuBar(kMenuOkCancel223);
  // Any OnSize before this point skipped the page because page_ was null, so it is placed here.
  OnSize();
  return ok;
}

void CGenericModalDialog::OnSize() {
  DialogBase::OnSize();
  if (page_) page_->PlaceIn(DialogArea(), 0);
}

void CGenericModalDialog::OnOK() {
  if (page_) page_->Apply();
  EndDialog(platform_ui::IDOK);
}
