// The program's persistent settings in the per-user registry, below the root
// key Software\Velmora\Velmora: accounts, legacy accounts, preferences,
// automatic start, lists and the per-account buddy maps.
//
// The store keeps no state and no cache: each call opens the key it needs,
// reads or writes, and closes it, so one object may be used from any thread.
// Defaults live with the caller: a getter replaces the caller's value only
// when a value of the expected type is stored; a key that cannot be opened
// leaves the caller's value.
//
// Every writer returns what became of its write. A write that fails is kept
// in memory and made again before the next one (a newer write of the same
// thing replaces it), so what the user set is stored once the file can be
// written again; the save observer hears the outcome of each save.
#ifndef QUORVANE_APP_REGISTRY_SETTINGS_H_
#define QUORVANE_APP_REGISTRY_SETTINGS_H_

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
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
  // What became of a save.
  struct SaveResult {
    platform::RegResult code = platform::RegResult::kOk;
    QString file;    // the file that could not be written
    QString reason;  // why, in words for the user
    bool ok() const { return code == platform::RegResult::kOk; }
  };
  // One save, made again while it fails; it records its first failure.
  using Write = std::function<void(SaveResult*)>;

  // "Software\Velmora\Velmora", the key every path below is relative to.
  static const QString& RootKey();
  // RootKey() + "\" + |subkey|; the root itself for an empty |subkey|.
  static QString KeyBelowRoot(const QString& subkey);

  // Primitives. |key| is a full path below the user's tree (the root plus a
  // subkey). Numbers are 4-byte DWORDs, text is stored as text.
  SaveResult SetDword(const QString& key, const QString& name, uint32_t value);
  // Replaces |*value| when the value is a stored 4-byte number. Returns the
  // result of opening the key, else kOk.
  platform::RegResult GetDword(const QString& key, const QString& name, uint32_t* value);
  SaveResult SetString(const QString& key, const QString& name, const QString& value);
  // Replaces |*value| with the whole stored text when there is one.
  platform::RegResult GetString(const QString& key, const QString& name, QString* value);
  // Replaces one of the lists "customstatusbusy", "customstatusonline" or
  // "pdms" below the root: each text becomes one value name, in list order.
  // Names compare case-insensitively, so texts differing only in case of
  // ASCII letters are stored once, like duplicates.
  SaveResult RewriteList(const QString& list_name, const QStringList& texts);
  // Appends the entries stored under |key|, in their stored order.
  void ReadList(const QString& key, QStringList* texts);
  // Makes every save that still waits again, then everything written so
  // far durable.
  SaveResult Flush();
  // Deletes the root key with everything below it.
  SaveResult DeleteAll();

  // XMPP accounts under accounts\<n>. Loading appends one record per stored
  // account and stops at the first whose key, user name or password is
  // missing. A protected password the key cannot open leaves the account
  // without one, and its user joins TakeUnreadablePasswords. A password
  // stored in plain form by an older program is used and replaced by its
  // protected form at once.
  void LoadAccounts(std::vector<std::unique_ptr<buzz::XmppClientSettings>>* accounts);
  // Replaces every stored account by |accounts|, passwords protected.
  SaveResult SaveAccounts(const std::vector<std::unique_ptr<buzz::XmppClientSettings>>& accounts);

  // Legacy accounts under legacyaccount\<record->index>. Without a stored
  // user and password the record keeps every value it had; the transport is
  // replaced only when one is stored. A protected password the key cannot
  // open is left empty, and the user joins TakeUnreadablePasswords.
  void LoadLegacyAccount(LegacyAccountInfoStrt* record);
  SaveResult SaveLegacyAccount(const LegacyAccountInfoStrt& record);

  // Single settings. Getters read into a variable that holds the default.
  bool GetCallDisabled();  // false when nothing is stored
  SaveResult SetCallDisabled(bool disabled);
  bool GetFileTransferDisabled();  // false when nothing is stored
  SaveResult SetFileTransferDisabled(bool disabled);
  // Status text and show value (buzz::Status show values) sent at login.
  void GetDefaultStatus(QString* text, int32_t* show);
  SaveResult SetDefaultStatus(const QString& text, int32_t show);
  void GetGlobalFileSharePath(QString* path);
  SaveResult SetGlobalFileSharePath(const QString& path);
  void GetReceivedFilesPath(QString* path);
  SaveResult SetReceivedFilesPath(const QString& path);
  void GetShowTimeStamp(bool* on);
  SaveResult SetShowTimeStamp(bool on);
  // Colours are COLORREF values: red in the low byte.
  void GetYourSaysBackgroundColor(uint32_t* color);
  SaveResult SetYourSaysBackgroundColor(uint32_t color);
  void GetMySaysBackgroundColor(uint32_t* color);
  SaveResult SetMySaysBackgroundColor(uint32_t color);
  void GetBuddyTextColor(uint32_t* color);
  SaveResult SetBuddyTextColor(uint32_t color);
  void GetSelectColor(uint32_t* color);
  SaveResult SetSelectColor(uint32_t color);
  void GetSelectFont(int32_t* font_index);
  SaveResult SetSelectFont(int32_t font_index);
  void GetShowSender(bool* on);
  SaveResult SetShowSender(bool on);
  void GetMultipleTabs(bool* on);
  SaveResult SetMultipleTabs(bool on);
  void GetCompactBuddyList(bool* on);
  SaveResult SetCompactBuddyList(bool on);
  void GetNickname(QString* nickname);
  SaveResult SetNickname(const QString& nickname);
  void GetServiceAddress(QString* address);
  // "stunserver", "relayserver", "servicestunserver" and
  // "servicerelayserver" under preferences, each when stored.
  void GetJingleServerNames(JingleServerNames* names);
  SaveResult SetServiceAddress(const QString& address);
  void GetShowOnline(bool* on);
  SaveResult SetShowOnline(bool on);
  void GetAutoStart(AutoStartRecord* record);
  SaveResult SetAutoStart(const AutoStartRecord& record);
  void GetAlertPreferences(AlertRecord* record);
  SaveResult SetAlertPreferences(const AlertRecord& record);
  // The running executable's path, for the status item to start us from.
  SaveResult SetInstallDir(const QString& path);

  // Per-account maps keyed by buddy. |user| is the account's user name as
  // stored in its "user" value. The shared folder is keyed by the JID text
  // the roster gave the buddy; the local name by the buddy's bare JID.
  void GetSharedFolder(const QString& user, const buzz::Jid& roster_jid, QString* folder);
  SaveResult SetSharedFolder(const QString& user, const buzz::Jid& roster_jid,
                             const QString& folder);
  void GetBuddyRename(const QString& user, const buzz::Jid& jid, QString* name);
  SaveResult SetBuddyRename(const QString& user, const buzz::Jid& jid, const QString& name);

  // The three lists. Getters append to |texts|.
  void GetCustomStatusBusyList(QStringList* texts);
  SaveResult SetCustomStatusBusyList(const QStringList& texts);
  void GetCustomStatusOnlineList(QStringList* texts);
  SaveResult SetCustomStatusOnlineList(const QStringList& texts);
  void GetPredefinedMessages(QStringList* texts);
  SaveResult SetPredefinedMessages(const QStringList& texts);

  // Told of every save's outcome (also of a later save that made an
  // earlier failed one good), on the saving thread, with no lock held.
  void SetSaveObserver(std::function<void(const SaveResult&)> observer);
  // Whether saves that failed still wait to be made.
  bool HasUnsavedChanges();
  // The users of accounts loaded since the last call whose stored password
  // the key could not open.
  std::vector<std::string> TakeUnreadablePasswords();

 private:
  struct Pending {
    std::string what;  // the key or value it writes: a newer save of it replaces it
    Write write;
  };

  // Makes the saves that wait, then |write|; keeps |write| when it fails.
  SaveResult Save(std::string what, Write write);
  SaveResult SaveValue(const std::string& path, const std::string& name, platform::RegType type,
                       std::vector<uint8_t> data);
  // Under |mutex_|: the first failure of those that still fail.
  SaveResult RetryPending();
  void Tell(const SaveResult& outcome);
  static void WriteAccounts(const std::vector<buzz::XmppClientSettings>& accounts,
                            SaveResult* outcome);

  std::mutex mutex_;
  std::vector<Pending> pending_;
  std::function<void(const SaveResult&)> observer_;
  std::vector<std::string> unreadable_passwords_;

  using BuddyMap = std::map<std::string, std::string>;
  // The buddy map at |path|, read whole on first use: a roster of thousands
  // asks for every buddy's entry as it arrives. Writes through this object
  // keep the copy; DeleteAll drops every copy. Called with maps_mutex_ held.
  const BuddyMap& LoadBuddyMap(const std::string& path);
  void ReadBuddyMapValue(const std::string& path, const std::string& key, QString* value);
  SaveResult WriteBuddyMapValue(const std::string& path, const std::string& key,
                                const QString& value);

  std::mutex maps_mutex_;
  std::map<std::string, BuddyMap> buddy_maps_;
};

#endif  // QUORVANE_APP_REGISTRY_SETTINGS_H_
