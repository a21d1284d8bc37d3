// The preference changes that reach beyond the stored value (the accounts,
// the windows, the schedule): what the preference pages and the nickname
// dialogs do on OK. A preference that only needs storing is set on
// HubPreferences itself. UI thread.
#ifndef QUORVANE_APP_PREFERENCE_CHANGES_H_
#define QUORVANE_APP_PREFERENCE_CHANGES_H_

#include <QString>

#include <cstdint>

struct AlertRecord;
struct AutoStartRecord;

class PreferenceChanges {
 public:
  virtual ~PreferenceChanges() = default;

  virtual void SetNickname(const QString& nickname) = 0;
  virtual void SetCallDisabled(bool disabled) = 0;
  virtual void SetCompactBuddyList(bool compact) = 0;
  virtual void SetMultipleTabs(bool multiple) = 0;
  virtual void SetGlobalFileSharePath(bool file_transfer_disabled, const QString& folder) = 0;
  // "Select Font" 0 large, 1 medium, 2 small: stored, the chat font rebuilt
  // and every conversation laid out again.
  virtual void SetChatFontSize(int32_t index) = 0;
  // The alert switches, kept and stored all six at once.
  virtual void SetAlertPreferences(const AlertRecord& alerts) = 0;
  // What the automatic-start page's OK does: keeps |record|, schedules both
  // and stores it. An automatic start the platform cannot schedule is
  // refused: the user is told why and it is stored switched off.
  virtual bool ApplyAutoStart(const AutoStartRecord& record) = 0;
};

#endif  // QUORVANE_APP_PREFERENCE_CHANGES_H_
