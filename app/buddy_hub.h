// What a buddy needs of the hub: its preferences, the registry settings, the
// colours of room participants and the timers of its window. The hub
// implements it; the buddy model sees nothing else of the hub.
#ifndef QUORVANE_APP_BUDDY_HUB_H_
#define QUORVANE_APP_BUDDY_HUB_H_

#include <QString>

#include <cstdint>
#include <ctime>
#include <string>

class CRegistrySettings;

class BuddyHub {
 public:
  virtual ~BuddyHub() = default;

  // Never null; lives as long as the hub. Safe from any thread.
  virtual CRegistrySettings* GetRegistrySettings() = 0;

  // Preferences ("show time stamp", "Show sender", "multipletab").
  virtual bool GetShowTimeStamp() const = 0;
  virtual bool GetShowSender() const = 0;
  virtual bool GetMultipleTabs() const = 0;
  // The folder shared with every buddy that has none of its own.
  virtual QString GetGlobalFileSharePath() const = 0;

  // The colour index (1-20) of a room participant's nickname (UTF-8).
  virtual int32_t GetParticipantColorIndex(const std::string& nickname) = 0;

  // The local time now, seconds since 1970 (tests set the hub's clock).
  virtual time_t GetTimeNow() const { return time(nullptr); }

  // Timers of the hub's window: starting one with an id that runs restarts
  // it; when one fires, the hub kills it and acts on its id.
  virtual void SetTimer(uint32_t timer_id, uint32_t period_ms) = 0;
  virtual void KillTimer(uint32_t timer_id) = 0;

  // A buddy's own shared folder changed (UI thread).
  virtual void OnSharedFolderChanged() {}
};

#endif  // QUORVANE_APP_BUDDY_HUB_H_
