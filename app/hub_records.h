// Records the hub keeps in memory and the registry settings store: one legacy
// (gateway) account, the automatic start and stop times, the alert switches.
// Each field starts at the value the program uses when nothing is stored.
#ifndef QUORVANE_APP_HUB_RECORDS_H_
#define QUORVANE_APP_HUB_RECORDS_H_

#include <QString>

#include <cstdint>

// One account on a legacy network, reached through its gateway.
struct LegacyAccountInfoStrt {
  QString user;
  QString pass;
  bool disable = false;
  // The network, and the n of its registry key: 0 MSN, 1 AIM, 2 ICQ, 3 Yahoo!.
  int32_t index = 0;
  // Text of the gateway JID that serves the network.
  QString transport;
};

// The days of the automatic start and stop, as stored.
enum AutoStartDays : int32_t {
  kEveryDay = 0,
  kMondayToFriday = 1,
  kWeekend = 2,
};

// When the program logs in and out by itself (local wall-clock times).
struct AutoStartRecord {
  bool autostart = false;
  bool autoend = false;
  // An AutoStartDays; shared by both.
  int32_t startdays = kEveryDay;
  int32_t starthour = 0;
  int32_t endhour = 0;
  int32_t startminute = 0;
  int32_t endminute = 0;
  int32_t startsecond = 0;
  int32_t endsecond = 0;
};

// The alert switches; bandwidth is the high-quality-sound preference.
struct AlertRecord {
  bool always = true;
  bool active = false;
  bool bandwidth = true;
  bool today = false;
  bool sound = true;
  bool vibrate = false;
};

#endif  // QUORVANE_APP_HUB_RECORDS_H_
