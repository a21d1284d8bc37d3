// What an account reads of the hub: the capability switches, the default
// status and the conference nickname while it logs in, and the listing of
// the shared folders a buddy asks for. The hub implements it;
// the calls come from the account's XMPP thread, so the hub answers them
// from values it guards.
#ifndef QUORVANE_APP_JABBER_HUB_H_
#define QUORVANE_APP_JABBER_HUB_H_

#include <QString>
#include <cstdint>
#include <list>
#include <string>

#include "app/jingle_server_names.h"
#include "net/xmpp/jid.h"
#include "platform/file_find_data.h"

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
  // Fills |entries| with what |requester| may see of the shared folder at
  // |path| (the account |account_id|'s buddy asked for its listing); nothing
  // when it may see nothing. Called on the XMPP thread; the entries are the
  // answer sent back.
  virtual void ListShare(int32_t /*account_id*/, const buzz::Jid& /*requester*/,
                         const std::string& /*path*/,
                         std::list<platform::FileFindData>* /*entries*/) {}
};

#endif  // QUORVANE_APP_JABBER_HUB_H_
