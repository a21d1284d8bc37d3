// What an account reads of the hub while it logs in: the capability switches,
// the default status and the conference nickname. The hub implements it;
// the calls come from the account's XMPP thread, so the hub answers them
// from values it guards.
#ifndef QUORVANE_APP_JABBER_HUB_H_
#define QUORVANE_APP_JABBER_HUB_H_

#include <QString>
#include <cstdint>
#include <string>

#include "app/jingle_server_names.h"

class JabberHub {
 public:
  virtual ~JabberHub() = default;

  // The "callbool" and "filebool" settings.
  virtual bool IsCallDisabled() = 0;
  virtual bool IsFileTransferDisabled() = 0;
  // The status text and show value sent at login.
  virtual void GetDefaultStatus(QString* text, int32_t* show) = 0;
  // The conference nickname (the first account's user name when none is
  // set). Called on the UI thread.
  virtual QString GetNickname() = 0;
  // The peer-to-peer servers' host names, read on the XMPP thread when the
  // account sets up its sessions.
  virtual JingleServerNames GetJingleServerNames() { return JingleServerNames(); }
  // Where received files go (UTF-8; empty: not set), read on the XMPP thread
  // when a share session is made.
  virtual std::string GetReceivedFilesFolder() { return std::string(); }
};

#endif  // QUORVANE_APP_JABBER_HUB_H_
