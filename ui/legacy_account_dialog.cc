// A legacy network's page.
#include "ui/legacy_account_dialog.h"

#include "app/gateway_accounts.h"
#include "app/gateway_jids.h"
#include "app/hub_services.h"
#include "platform/ui/virtual_keys.h"
#include "ui/account_page_templates.h"

namespace {

using platform_ui::ControlTemplate;
using platform_ui::WindowTemplate;

// The wording that differs from one network to the next. The layout and the controls are the same
// for all of them.
struct NetworkTexts {
  const char* name;
  const char* transport_label;
  const char* prompt;
  // What the network calls the user's id, over its field.
  const char* user_label;
};

// The row number is the network number, so the order matters: network 2 reads the ICQ row. If
// kNetworkCount grows, a row must be added here too, because missing rows would be filled with
// null pointers without a compile error.
constexpr NetworkTexts kTexts[kNetworkCount] = {
    {"MSN", "MSN Transport server", "Enter your MSN id and password", "MSN id:"},
    {"AIM", "AIM Transport server", "Enter your AIM screen name and password", "Screen name:"},
    {"ICQ", "ICQ Transport server", "Enter your ICQ number and password", "ICQ number:"},
    {"Yahoo!", "Yahoo! Transport server", "Enter your Yahoo! id and password", "Yahoo! id:"},
};

// A number outside the table falls back to row 0, so -1 or kNetworkCount gives the MSN texts
// instead of a read past the array.
const NetworkTexts& TextsOf(int32_t network) {
  return kTexts[network >= 0 && network < kNetworkCount ? network : 0];
}

// Each field has its label: the prompt above names both, but a filled-in
// password field alone does not say what it holds.
constexpr int kUserLabel = 2001;
constexpr int kPasswordLabel = 2002;

// Captions stand above their fields. The transport field ends at 4 + 110 = 114 and Edit fills the
// rest of the row from 118 to 152, the right edge of the other controls.
constexpr ControlTemplate kPortrait10040[] = {
    {CLegacyAccountDialog::kPrompt, {4, 4, 148, 20}},
    {kUserLabel, {4, 26, 148, 10}},
    {CLegacyAccountDialog::kUserField, {4, 37, 148, 13}},
    {kPasswordLabel, {4, 53, 148, 10}},
    {CLegacyAccountDialog::kPasswordField, {4, 64, 148, 13}},
    {CLegacyAccountDialog::kDisable, {4, 81, 148, 12}},
    {CLegacyAccountDialog::kTransportLabel, {4, 97, 148, 10}},
    {CLegacyAccountDialog::kTransportField, {4, 108, 110, 13}},
    {CLegacyAccountDialog::kEditTransport, {118, 108, 34, 13}},
};
// To save height the user and password captions move to the left of their fields. The transport
// caption stays above its field, as its text is too long for the narrow column.
constexpr ControlTemplate kSquare10039[] = {
    {CLegacyAccountDialog::kPrompt, {4, 2, 148, 18}},
    {kUserLabel, {4, 23, 54, 10}},
    {CLegacyAccountDialog::kUserField, {60, 21, 92, 13}},
    {kPasswordLabel, {4, 39, 54, 10}},
    {CLegacyAccountDialog::kPasswordField, {60, 37, 92, 13}},
    {CLegacyAccountDialog::kDisable, {4, 53, 148, 12}},
    {CLegacyAccountDialog::kTransportLabel, {4, 67, 148, 10}},
    {CLegacyAccountDialog::kTransportField, {4, 78, 110, 13}},
    {CLegacyAccountDialog::kEditTransport, {118, 78, 34, 13}},
};
constexpr ControlTemplate kLandscape10038[] = {
    {CLegacyAccountDialog::kPrompt, {4, 2, 200, 10}},
    {kUserLabel, {4, 16, 56, 10}},
    {CLegacyAccountDialog::kUserField, {62, 14, 142, 13}},
    {kPasswordLabel, {4, 31, 56, 10}},
    {CLegacyAccountDialog::kPasswordField, {62, 29, 142, 13}},
    {CLegacyAccountDialog::kDisable, {4, 45, 200, 12}},
    {CLegacyAccountDialog::kTransportLabel, {4, 59, 200, 10}},
    {CLegacyAccountDialog::kTransportField, {4, 70, 162, 13}},
    {CLegacyAccountDialog::kEditTransport, {170, 70, 34, 13}},
};
constexpr WindowTemplate kTemplate10040{10040, 156, 150, kPortrait10040};
constexpr WindowTemplate kTemplate10039{10039, 156, 100, kSquare10039};
constexpr WindowTemplate kTemplate10038{10038, 208, 100, kLandscape10038};

// The plain text format keeps Qt from guessing whether a text is rich text and reading markup in
// it. Wrapping suits the long prompt; the constructor turns it off for the one-line captions.
QLabel* PlainLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

}  // namespace

// record_ is fetched once here and can be null, which OnInitPage and Save both check. The
// constructor builds the controls and their fixed captions, and OnInitPage fills in the values.
CLegacyAccountDialog::CLegacyAccountDialog(const HubServices* hub, int32_t network, QWidget* parent)
    : PageBase(platform_ui::OrientationTemplates{&kTemplate10040, &kTemplate10038, &kTemplate10039},
               parent),
      hub_(hub),
      network_(network),
      record_(hub->gateway_accounts->Get(network)) {
  prompt_ = PlainLabel(this);
  transport_label_ = PlainLabel(this);
  user_label_ = PlainLabel(this);
  user_label_->setWordWrap(false);
  user_label_->setText(QString::fromLatin1(TextsOf(network).user_label));
  // Needs no member because its text never changes after this. The page owns it as its parent.
  auto* password_label = PlainLabel(this);
  password_label->setWordWrap(false);
  password_label->setText(QStringLiteral("Password:"));
  user_ = new QLineEdit(this);
  password_ = new QLineEdit(this);
  // The stored password is never shown, copied or dragged out of the field.
  password_->setEchoMode(QLineEdit::Password);
  password_->setContextMenuPolicy(Qt::NoContextMenu);
  password_->setDragEnabled(false);
  disable_ = new QCheckBox(QStringLiteral("Disable account"), this);
  transport_ = new QLineEdit(this);
  // The transport address can be read but not typed over until Edit is pressed; see
  // OnEditTransport.
  transport_->setReadOnly(true);
  edit_ = new QPushButton(QStringLiteral("Edit"), this);
  edit_->setAutoDefault(false);
  controls().Add(kPrompt, prompt_);
  controls().Add(kTransportLabel, transport_label_);
  controls().Add(kUserLabel, user_label_);
  controls().Add(kPasswordLabel, password_label);
  controls().Add(kUserField, user_);
  controls().Add(kPasswordField, password_);
  controls().Add(kDisable, disable_);
  controls().Add(kTransportField, transport_);
  controls().Add(kEditTransport, edit_);
  // The buddy ties each caption to its field, which also lets assistive tools name the field by
  // its caption.
  user_label_->setBuddy(user_);
  password_label->setBuddy(password_);
  setTabOrder(user_, password_);
  setTabOrder(password_, disable_);
  setTabOrder(disable_, transport_);
  setTabOrder(transport_, edit_);
  // A page given the focus hands it to its first field.
  setFocusPolicy(Qt::StrongFocus);
  // Focus given to the page itself lands in the user field, so code that switches pages need not
  // know the page's controls.
  setFocusProxy(user_);
  connect(edit_, &QPushButton::clicked, this, &CLegacyAccountDialog::OnEditTransport);
}

QString CLegacyAccountDialog::NetworkName(int32_t network) { return QString::fromLatin1(TextsOf(network).name); }

// Fills the controls from the record. Without one, the user and password fields stay empty and the
// box unchecked, but the texts and a default transport are still shown.
void CLegacyAccountDialog::OnInitPage() {
  const NetworkTexts& texts = TextsOf(network_);
  prompt_->setText(QString::fromLatin1(texts.prompt));
  transport_label_->setText(QString::fromLatin1(texts.transport_label));
  if (record_) {
    user_->setText(record_->user);
    password_->setText(record_->pass);
    disable_->setChecked(record_->disable);
    transport_->setText(record_->transport);
  }
  // Tests the field and not the record, so one check covers both a missing record and a record
  // with an empty transport.
  if (transport_->text().isEmpty()) transport_->setText(QString::fromStdString(DefaultGatewayJidText(network_)));
  RelayoutForOrientation();
}

// Copies the controls back into the record, the reverse of OnInitPage, and does nothing without a
// record. It reads the controls as they stand, so it should run only after OnInitPage has filled
// them; earlier it would overwrite the record with blanks.
void CLegacyAccountDialog::Save() {
  if (!record_) return;
  record_->index = network_;
  record_->disable = disable_->isChecked();
  record_->user = user_->text();
  record_->pass = password_->text();
  // Only the transport is trimmed; user and password are kept exactly as typed. A transport of
  // nothing but spaces becomes empty, and OnInitPage shows the default in place of an empty one.
  record_->transport = transport_->text().trimmed();
}

// Unlocks the field for the rest of the page's life, as nothing here makes it read-only again. The
// focus moves there so that typing can start at once.
void CLegacyAccountDialog::OnEditTransport() {
  transport_->setReadOnly(false);
  transport_->setFocus(Qt::OtherFocusReason);
}

bool CLegacyAccountDialog::PreTranslateKey(const platform_ui::KeyMessage& key) {
  // Only a press of Up in the user field, the topmost one, is taken. Key releases, other keys and
  // Up in the lower fields return false and are left to normal handling.
  if (!key.down || key.vk != platform_ui::VK_UP || key.target != user_) return false;
  // Up from the first field leaves the page for the tabs above it, and returning true marks the
  // key as used.
  FocusOwningTabStrip(this);
  return true;
}
