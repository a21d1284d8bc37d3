// Display text of a presence.
#include "net/xmpp/status.h"

namespace buzz {

std::string Status::GetShowText() const {
  if (!available) return "Offline";
  switch (show) {
    case SHOW_XA:
    case SHOW_AWAY:
      return "Idle";
    case SHOW_DND:
      return "Busy";
    case SHOW_CHAT:
      return "Chatty";
    default:
      return "Available";
  }
}

}  // namespace buzz
