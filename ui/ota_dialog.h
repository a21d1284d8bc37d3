// The new-version dialog: the running version and the newer one the core
// learnt, with "Download" (the download address opened in the browser, then
// the program ends) and "Cancel", or "Exit" when the update is mandatory.
// Ending the program is an orderly quit once the settings reached disk.
#ifndef QUORVANE_UI_OTA_DIALOG_H_
#define QUORVANE_UI_OTA_DIALOG_H_

#include <QLabel>
#include <QString>

#include "platform/ui/dialog_base.h"

struct HubServices;

class COTADialog : public platform_ui::DialogBase {
  Q_OBJECT

 public:
  static constexpr int kCurrentVersion = 1015;
  static constexpr int kNewVersion = 1022;

  COTADialog(const HubServices* hub, bool mandatory);

  // Dot-separated numbers compared as numbers, part by part, a missing part
  // counting as 0: "1.2" is older than "1.19". Negative, 0 or positive.
  static int CompareVersions(const QString& a, const QString& b);
  static bool IsNewer(const QString& latest, const QString& running) {
    return CompareVersions(latest, running) > 0;
  }
  // The installation address the browser is given: the "downloadaddress"
  // preference when it is an https address, else the maker's.
  static QString DownloadAddress(const HubServices* hub);

  QLabel* current_line() const { return current_; }
  QLabel* new_line() const { return new_; }
  // Whether leaving asked the program to end.
  bool quit_requested() const { return quit_requested_; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  // Leaving a mandatory update ends the program: only its Exit key does.
  int EscapeCommand() const override { return mandatory_ ? 0 : platform_ui::IDCANCEL; }

 private:
  // Settings to disk, then the main window's Exit.
  void QuitProgram();

  const HubServices* hub_;
  bool mandatory_;
  bool quit_requested_ = false;
  QLabel* current_;
  QLabel* new_;
};

#endif  // QUORVANE_UI_OTA_DIALOG_H_
