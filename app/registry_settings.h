// The program's persistent settings in the per-user registry, below the root
// key Software\Velmora\Velmora: accounts, legacy accounts, preferences,
// automatic start, lists and the per-account buddy maps.
//
// The store keeps no state and no cache: each call opens the key it needs,
// reads or writes, and closes it, so one object may be used from any thread.
// Defaults live with the caller: a getter replaces the caller's value only
// when a value of the expected type is stored. Nothing reports failure: a key
// that cannot be opened leaves the caller's value, a write that fails is lost.
#ifndef QUORVANE_APP_REGISTRY_SETTINGS_H_
#define QUORVANE_APP_REGISTRY_SETTINGS_H_

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

#include "app/hub_records.h"
#include "platform/registry.h"

struct JingleServerNames;

namespace buzz {
class Jid;
class XmppClientSettings;
}  // namespace buzz

class CRegistrySettings {
 public:
  // "Software\Velmora\Velmora", the key every path below is relative to.
  static const QString& RootKey();
  // RootKey() + "\" + |subkey|; the root itself for an empty |subkey|.
  static QString KeyBelowRoot(const QString& subkey);

  // Primitives. |key| is a full path below the user's tree (the root plus a
  // subkey). Numbers are 4-byte DWORDs, text is stored as text.
  void SetDword(const QString& key, const QString& name, uint32_t value);
  // Replaces |*value| when the value is a stored 4-byte number. Returns the
  // result of opening the key, else kOk.
  platform::RegResult GetDword(const QString& key, const QString& name, uint32_t* value);
  void SetString(const QString& key, const QString& name, const QString& value);
  // Replaces |*value| with the whole stored text when there is one.
  platform::RegResult GetString(const QString& key, const QString& name, QString* value);
  // Replaces one of the lists "customstatusbusy", "customstatusonline" or
  // "pdms" below the root: each text becomes one value name, in list order.
  // Names compare case-insensitively, so texts differing only in case of
  // ASCII letters are stored once, like duplicates.
  void RewriteList(const QString& list_name, const QStringList& texts);
  // Appends the entries stored under |key|, in their stored order.
  void ReadList(const QString& key, QStringList* texts);
  // Makes everything written so far durable.
  void Flush();
  // Deletes the root key with everything below it.
  void DeleteAll();

  // XMPP accounts under accounts\<n>. Loading appends one record per stored
  // account and stops at the first whose key, user name or password cannot
  // be read. A password stored in plain form by an older program is used and
  // replaced by its protected form at once.
  void LoadAccounts(std::vector<std::unique_ptr<buzz::XmppClientSettings>>* accounts);
  // Replaces every stored account by |accounts|, passwords protected.
  void SaveAccounts(const std::vector<std::unique_ptr<buzz::XmppClientSettings>>& accounts);

  // Legacy accounts under legacyaccount\<record->index>. Without a readable
  // user and password the record keeps every value it had; the transport is
  // replaced only when one is stored.
  void LoadLegacyAccount(LegacyAccountInfoStrt* record);
  void SaveLegacyAccount(const LegacyAccountInfoStrt& record);

  // Single settings. Getters read into a variable that holds the default.
  bool GetCallDisabled();  // false when nothing is stored
  void SetCallDisabled(bool disabled);
  bool GetFileTransferDisabled();  // false when nothing is stored
  void SetFileTransferDisabled(bool disabled);
  // Status text and show value (buzz::Status show values) sent at login.
  void GetDefaultStatus(QString* text, int32_t* show);
  void SetDefaultStatus(const QString& text, int32_t show);
  void GetGlobalFileSharePath(QString* path);
  void SetGlobalFileSharePath(const QString& path);
  void GetReceivedFilesPath(QString* path);
  void SetReceivedFilesPath(const QString& path);
  void GetShowTimeStamp(bool* on);
  void SetShowTimeStamp(bool on);
  // Colours are COLORREF values: red in the low byte.
  void GetYourSaysBackgroundColor(uint32_t* color);
  void SetYourSaysBackgroundColor(uint32_t color);
  void GetMySaysBackgroundColor(uint32_t* color);
  void SetMySaysBackgroundColor(uint32_t color);
  void GetBuddyTextColor(uint32_t* color);
  void SetBuddyTextColor(uint32_t color);
  void GetSelectColor(uint32_t* color);
  void SetSelectColor(uint32_t color);
  void GetSelectFont(int32_t* font_index);
  void SetSelectFont(int32_t font_index);
  void GetShowSender(bool* on);
  void SetShowSender(bool on);
  void GetMultipleTabs(bool* on);
  void SetMultipleTabs(bool on);
  void GetCompactBuddyList(bool* on);
  void SetCompactBuddyList(bool on);
  void GetNickname(QString* nickname);
  void SetNickname(const QString& nickname);
  void GetServiceAddress(QString* address);
  // "stunserver", "relayserver", "servicestunserver" and
  // "servicerelayserver" under preferences, each when stored.
  void GetJingleServerNames(JingleServerNames* names);
  void SetServiceAddress(const QString& address);
  void GetShowOnline(bool* on);
  void SetShowOnline(bool on);
  void GetAutoStart(AutoStartRecord* record);
  void SetAutoStart(const AutoStartRecord& record);
  void GetAlertPreferences(AlertRecord* record);
  void SetAlertPreferences(const AlertRecord& record);
  // The running executable's path, for the status item to start us from.
  void SetInstallDir(const QString& path);

  // Per-account maps keyed by buddy. |user| is the account's user name as
  // stored in its "user" value. The shared folder is keyed by the JID text
  // the roster gave the buddy; the local name by the buddy's bare JID.
  void GetSharedFolder(const QString& user, const buzz::Jid& roster_jid, QString* folder);
  void SetSharedFolder(const QString& user, const buzz::Jid& roster_jid, const QString& folder);
  void GetBuddyRename(const QString& user, const buzz::Jid& jid, QString* name);
  void SetBuddyRename(const QString& user, const buzz::Jid& jid, const QString& name);

  // The three lists. Getters append to |texts|.
  void GetCustomStatusBusyList(QStringList* texts);
  void SetCustomStatusBusyList(const QStringList& texts);
  void GetCustomStatusOnlineList(QStringList* texts);
  void SetCustomStatusOnlineList(const QStringList& texts);
  void GetPredefinedMessages(QStringList* texts);
  void SetPredefinedMessages(const QStringList& texts);
};

#endif  // QUORVANE_APP_REGISTRY_SETTINGS_H_
