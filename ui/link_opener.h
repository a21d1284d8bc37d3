// Opening what a message's link names: web addresses in the browser through
// the shell, phone numbers through the phone helper; received files and
// their folder through the shell too.
#ifndef QUORVANE_UI_LINK_OPENER_H_
#define QUORVANE_UI_LINK_OPENER_H_

#include "app/message.h"

class LinkOpener : public MessageActions {
 public:
  static LinkOpener& Get();
  // The address handed to the browser for a URL link: as written for http
  // and https, "http://" in front of the bare "www." and "web." forms;
  // empty for anything else.
  static QString WebAddress(const QString& label);

  void OpenUrl(const QString& label) override;
  void DialNumber(const QString& label) override;
  bool OpenReceived(const QString& path, bool folder) override;
  void ShowNote(const QString& text) override;
};

#endif  // QUORVANE_UI_LINK_OPENER_H_
