// New-version dialog.
#include "ui/ota_dialog.h"

#include <QStringList>
#include <QUrl>

#include <algorithm>

#include "app/hub_services.h"
#include "app/maker_defaults.h"
#include "app/program_version.h"
#include "app/registry_settings.h"
#include "platform/ui/shell.h"
#include "ui/bottom_placement.h"
#include "ui/menu_resources.h"
#include "ui/orderly_quit.h"

namespace {

using platform_ui::ControlTemplate;
using platform_ui::MenuBarTemplate;
using platform_ui::WindowTemplate;

// Tells the user that a newer version exists and shows both version numbers. Accepting opens the
// download address in the browser and quits the program. Declining closes an optional notice but
// also quits the program when the update is mandatory. The static helpers compare version strings
// and choose the address, falling back to a built-in one.
constexpr int kHeading = 2133;
// The heading may take two lines where the dialog font is wide.
constexpr ControlTemplate kControls[] = {{kHeading, {4, 3, 152, 18}},
                                         {COTADialog::kCurrentVersion, {4, 23, 152, 9}},
                                         {COTADialog::kNewVersion, {4, 34, 152, 9}}};
constexpr WindowTemplate kTemplate10016{10016, 160, 46, kControls};

constexpr MenuBarTemplate kMenu156{156, {platform_ui::IDOK, "Download"}, {platform_ui::IDCANCEL, "Cancel"}};
// Uses the same command ids as the menu above, so OnCancel tells "Exit" from "Cancel" by
// mandatory_ alone.
constexpr MenuBarTemplate kMenu10006{10006, {platform_ui::IDOK, "Download"}, {platform_ui::IDCANCEL, "Exit"}};

constexpr char kDownloadAddressValue[] = "downloadaddress";

// The leading digits of a part; a part without any counts as 0.
uint64_t PartNumber(const QString& part) {
  uint64_t value = 0;
  for (QChar c : part) {
    if (!c.isDigit()) break;
    // Capping each step at UINT32_MAX keeps the next multiplication within 64 bits. "12b3" gives
    // 12, and two parts beyond the cap compare as equal.
    value = std::min<uint64_t>(value * 10 + static_cast<uint64_t>(c.digitValue()), UINT32_MAX);
  }
  return value;
}

QLabel* PlainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

}  // namespace

COTADialog::COTADialog(const HubServices* hub, bool mandatory)
    : DialogBase(platform_ui::OrientationTemplates{&kTemplate10016, nullptr, nullptr}),
      hub_(hub),
      mandatory_(mandatory) {
  setObjectName(QStringLiteral("OTADialog"));
  setWindowTitle(QStringLiteral("Quorvane"));
  QLabel* heading = PlainLabel(QStringLiteral("New version of Quorvane is available:"), this);
  heading->setWordWrap(true);
  heading->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  controls().Add(kHeading, heading);
  current_ = PlainLabel(QString(), this);
  controls().Add(kCurrentVersion, current_);
  new_ = PlainLabel(QString(), this);
  controls().Add(kNewVersion, new_);
}

int COTADialog::CompareVersions(const QString& a, const QString& b) {
  const QStringList left = a.trimmed().split(QLatin1Char('.'));
  const QStringList right = b.trimmed().split(QLatin1Char('.'));
  const qsizetype parts = std::max(left.size(), right.size());
  for (qsizetype i = 0; i < parts; ++i) {
    // Parts compare as numbers, so 1.10 is newer than 1.9. A missing part counts as 0, which makes
    // 1.2 equal to 1.2.0.
    const uint64_t x = i < left.size() ? PartNumber(left[i]) : 0;
    const uint64_t y = i < right.size() ? PartNumber(right[i]) : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

QString COTADialog::DownloadAddress(const HubServices* hub) {
  QString address;
  if (hub) {
    hub->registry->GetString(CRegistrySettings::KeyBelowRoot(QStringLiteral("preferences")),
                             QString::fromLatin1(kDownloadAddressValue), &address);
  }
  // The stored address is used only if it parses strictly, has the https scheme and names a host.
  // A null hub or an absent value leaves the address empty and so ends at the default.
  const QUrl url(address, QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
    return QString::fromLatin1(kDefaultDownloadAddress);
  }
  return address;
}

bool COTADialog::OnInitDialog() {
  DialogBase::OnInitDialog();
  current_->setText(QStringLiteral("The current version is: ") + ProgramVersion());
  new_->setText(QStringLiteral("The new version is: ") + hub_->latest_version);
  if (!CreateMenuBar(mandatory_ ? kMenu10006 : kMenu156)) return false;
  PlaceAtScreenBottom(this, kTemplate10016);
  return true;
}

void COTADialog::OnOK() {
  // Nothing is fetched or run here: the browser gets the address as its one
  // argument, and the user installs what they download.
  platform_ui::ShellOpen(platform_ui::ShellAction::kOpenUrl, DownloadAddress(hub_));
  // Code 0 marks both ways out that quit the program; IDCANCEL is returned only when an optional
  // update is declined.
  EndDialog(0);
  QuitProgram();
}

void COTADialog::OnCancel() {
  if (!mandatory_) {
    EndDialog(platform_ui::IDCANCEL);
    return;
  }
  EndDialog(0);
  QuitProgram();
}

void COTADialog::QuitProgram() {
  quit_requested_ = true;
  // Called after EndDialog, so this dialog's modal run is already told to end when the main window
  // gets its exit command.
  QuitInOrder(hub_);
}
