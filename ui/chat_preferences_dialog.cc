// Chat preferences page.
#include "ui/chat_preferences_dialog.h"

#include "app/chat_appearance.h"
#include "app/hub_preferences.h"
#include "app/hub_services.h"
#include "app/preference_changes.h"
#include "app/registry_settings.h"
#include "platform/ui/tab_ctrl.h"
#include "platform/ui/virtual_keys.h"
#include "ui/account_page_templates.h"

namespace {

using platform_ui::ControlTemplate;
using platform_ui::WindowTemplate;

using P = CChatPreferencesDialog;
constexpr int kFontLabel = 2401;
// Index 0 to 3 means the same colour here, in kColourButtons, SharedColour, StoreColour and the
// constructor's texts. Reordering one of them alone would show or save a colour under another
// one's name.
constexpr int kColourLabels[4] = {2402, 2403, 2404, 2405};
constexpr int kColourButtons[4] = {P::kMyTextColor, P::kBuddyTextColor, P::kMyBackground, P::kBuddyBackground};

// The time-stamp text takes two lines beside a box on a narrow page.
constexpr ControlTemplate kPortrait10080[] = {
    {P::kShowSender, {4, 4, 148, 12}},   {P::kTimeStamp, {4, 18, 148, 20}},
    {kFontLabel, {4, 44, 60, 10}},       {P::kFontSize, {72, 42, 80, 14}},
    {2402, {4, 63, 100, 10}},            {P::kMyTextColor, {110, 60, 42, 15}},
    {2403, {4, 81, 100, 10}},            {P::kBuddyTextColor, {110, 78, 42, 15}},
    {2404, {4, 99, 100, 10}},            {P::kMyBackground, {110, 96, 42, 15}},
    {2405, {4, 117, 100, 10}},           {P::kBuddyBackground, {110, 114, 42, 15}},
};
// Rows stand 15 units apart instead of the portrait page's 18, so the last button ends at 98 + 13
// = 111, inside the 115 units of height.
constexpr ControlTemplate kSquare10081[] = {
    {P::kShowSender, {4, 2, 148, 12}},   {P::kTimeStamp, {4, 15, 148, 20}},
    {kFontLabel, {4, 39, 60, 10}},       {P::kFontSize, {72, 37, 80, 14}},
    {2402, {4, 55, 100, 10}},            {P::kMyTextColor, {110, 53, 42, 13}},
    {2403, {4, 70, 100, 10}},            {P::kBuddyTextColor, {110, 68, 42, 13}},
    {2404, {4, 85, 100, 10}},            {P::kMyBackground, {110, 83, 42, 13}},
    {2405, {4, 100, 100, 10}},           {P::kBuddyBackground, {110, 98, 42, 13}},
};
// The wider page holds the time-stamp text on one line, 12 units high instead of 20. The colour
// rows can therefore start higher, and the last one ends at 89 + 13 = 102 of 115.
constexpr ControlTemplate kLandscape10079[] = {
    {P::kShowSender, {4, 2, 200, 12}},   {P::kTimeStamp, {4, 15, 200, 12}},
    {kFontLabel, {4, 31, 60, 10}},       {P::kFontSize, {72, 29, 80, 14}},
    {2402, {4, 49, 120, 10}},            {P::kMyTextColor, {130, 47, 42, 13}},
    {2403, {4, 63, 120, 10}},            {P::kBuddyTextColor, {130, 61, 42, 13}},
    {2404, {4, 77, 120, 10}},            {P::kMyBackground, {130, 75, 42, 13}},
    {2405, {4, 91, 120, 10}},            {P::kBuddyBackground, {130, 89, 42, 13}},
};
constexpr WindowTemplate kTemplate10080{10080, 156, 150, kPortrait10080};
constexpr WindowTemplate kTemplate10081{10081, 156, 115, kSquare10081};
constexpr WindowTemplate kTemplate10079{10079, 208, 115, kLandscape10079};

// Returns a pointer into the shared ChatAppearance, not a copy, so a write through it changes the
// look in use. The index is not checked and must be 0 to 3.
uint32_t* SharedColour(int index) {
  ChatAppearance& look = ChatAppearance::Get();
  uint32_t* values[4] = {&look.select_text, &look.buddy_text, &look.my_background, &look.your_background};
  return values[index];
}

// Writes one colour to the settings store, in SharedColour's order; index 3 is the default case.
void StoreColour(CRegistrySettings* settings, int index, uint32_t colour) {
  switch (index) {
    case 0:
      settings->SetSelectColor(colour);
      break;
    case 1:
      settings->SetBuddyTextColor(colour);
      break;
    case 2:
      settings->SetMySaysBackgroundColor(colour);
      break;
    default:
      settings->SetYourSaysBackgroundColor(colour);
      break;
  }
}

}  // namespace

// The templates are passed as portrait, landscape, square. Each control is then registered under
// the id its templates use, which is how a template's rectangle finds its widget.
CChatPreferencesDialog::CChatPreferencesDialog(const HubServices* hub, QWidget* parent)
    : CPrefPage(
          hub, platform_ui::OrientationTemplates{&kTemplate10080, &kTemplate10079, &kTemplate10081},
          parent) {
  show_sender_ = new platform_ui::CheckBox(QStringLiteral("Show sender with every message"), this);
  time_stamp_ =
      new platform_ui::CheckBox(QStringLiteral("Show timestamp after every message"), this);
  auto* font_label = new QLabel(QStringLiteral("Font size"), this);
  font_size_ = new QComboBox(this);
  // A sorted list: "Large" 0, "Medium" 1, "Small" 2.
  QStringList sizes{QStringLiteral("Small"), QStringLiteral("Medium"), QStringLiteral("Large")};
  // Load and Apply use the combo index directly as the font size number, so the sorted order is
  // part of the setting's meaning. Wording that sorts differently would make stored numbers select
  // other sizes.
  sizes.sort();
  font_size_->addItems(sizes);
  const char* const texts[4] = {"My messages color", "Buddy messages color", "My background color",
                                "Buddy background color"};
  controls().Add(kShowSender, show_sender_);
  controls().Add(kTimeStamp, time_stamp_);
  controls().Add(kFontLabel, font_label);
  controls().Add(kFontSize, font_size_);
  for (int index = 0; index < 4; ++index) {
    labels_[index] = new QLabel(QString::fromLatin1(texts[index]), this);
    labels_[index]->setTextFormat(Qt::PlainText);
    // The button takes the shared colour by value. Picking a colour changes just the button until
    // Apply copies it back.
    colours_[index] = new CMyColorButton(*SharedColour(index), this);
    controls().Add(kColourLabels[index], labels_[index]);
    controls().Add(kColourButtons[index], colours_[index]);
  }
}

// Sets the text on each relayout in both directions, so the plural returns when the page leaves
// the portrait template.
void CChatPreferencesDialog::OnRelayout() {
  // The portrait template names the second row in the singular.
  labels_[1]->setText(current_template() == kTemplate10080.id ? QStringLiteral("Buddy message color")
                                                              : QStringLiteral("Buddy messages color"));
}

void CChatPreferencesDialog::Load() {
  show_sender_->setChecked(hub_->preferences->show_sender());
  time_stamp_->setChecked(hub_->preferences->show_time_stamp());
  font_size_->setCurrentIndex(ChatAppearance::Get().font_size);
}

// Copies the controls to the preferences, the shared look and the settings store. It can run
// repeatedly while the page stays open, as Enter does through OnEnter.
void CChatPreferencesDialog::Apply() {
  hub_->preferences->SetShowSender(show_sender_->isChecked());
  hub_->preferences->SetShowTimeStamp(time_stamp_->isChecked());
  hub_->preference_changes->SetChatFontSize(font_size_->currentIndex());
  for (int index = 0; index < 4; ++index) {
    const uint32_t chosen = colours_[index]->GetColor();
    uint32_t* shared = SharedColour(index);
    // The shared value is the last one applied, so an untouched colour is not stored again: after
    // changing just the buddy text, index 1 alone is written.
    if (chosen == *shared) continue;
    *shared = chosen;
    StoreColour(hub_->registry, index, chosen);
  }
}

// Enter on a colour button opens its picker and is used up there, so it neither applies the page
// nor confirms the dialog.
bool CChatPreferencesDialog::OnEnter(QWidget* target) {
  for (CMyColorButton* button : colours_) {
    if (target == button) {
      button->OpenPalette();
      return true;
    }
  }
  // Enter applies at once and goes on to the dialog's confirming command.
  Apply();
  return false;
}

// Up or Left on the time-stamp box, the page's first field, leaves the page upwards; other keys go
// to the base class.
bool CChatPreferencesDialog::PreTranslateKey(const platform_ui::KeyMessage& key) {
  if (key.down && key.target == time_stamp_ && (key.vk == platform_ui::VK_UP || key.vk == platform_ui::VK_LEFT)) {
    bool in_tabs = false;
    // The page can sit in a tab control or alone in a frame. FocusOwningTabStrip does nothing when
    // it finds no tab control, so the ancestors are searched first to choose where focus goes.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) in_tabs |= qobject_cast<platform_ui::TabCtrl*>(w) != nullptr;
    if (in_tabs) {
      FocusOwningTabStrip(this);
    } else if (parentWidget()) {
      parentWidget()->setFocus(Qt::OtherFocusReason);
    }
    // The key counts as handled even if there was no parent to focus, so the base class does not
    // move the focus a second time.
    return true;
  }
  return CPrefPage::PreTranslateKey(key);
}
