// The presence of one resource: a contact, a room occupant or the user's own
// account. A plain value, copied freely between threads.
#ifndef QUORVANE_NET_XMPP_STATUS_H_
#define QUORVANE_NET_XMPP_STATUS_H_

#include <cstdint>
#include <string>

#include "net/xmpp/jid.h"

namespace buzz {

class Status {
 public:
  enum Show {
    SHOW_NONE = 0,
    SHOW_OFFLINE = 1,
    SHOW_XA = 2,
    SHOW_AWAY = 3,
    SHOW_DND = 4,
    SHOW_ONLINE = 5,
    SHOW_CHAT = 6,
  };

  // The display text: "Offline" when not available, else by the show value
  // ("Available", "Idle", "Busy", "Chatty").
  std::string GetShowText() const;

  Jid jid;
  int32_t priority = 0;
  int32_t show = SHOW_NONE;
  std::string status;
  std::string nickname;
  bool available = false;
  bool caps_present = false;
  bool voice_capable = false;
  bool share_capable = false;
  bool service_caps_node = false;
  std::string caps_version;
  std::string delay_stamp;
  std::string room_affiliation;
  std::string room_role;
  Jid room_real_jid;
  // The room says this presence is the user's own (status 110), whatever
  // nickname it carries: a room may give the user another than the one
  // asked for.
  bool room_self = false;
};

}  // namespace buzz

#endif  // QUORVANE_NET_XMPP_STATUS_H_
