// Roster queries and items: the payloads of the roster request and of item
// changes, and the reading of one item of a result or a push.
#ifndef QUORVANE_NET_XMPP_ROSTER_STANZAS_H_
#define QUORVANE_NET_XMPP_ROSTER_STANZAS_H_

#include <memory>
#include <string>

#include "net/xmpp/jid.h"
#include "net/xmpp/xml_element.h"

namespace buzz {

struct RosterItem {
  Jid jid;
  std::string name;
  std::string subscription;
  // The first group only; the buddy list files a contact under one group.
  std::string group;
};

RosterItem ReadRosterItem(const XmlElement& item);

// An empty roster query: the request for the whole roster.
std::unique_ptr<XmlElement> BuildRosterQuery();
// A query with one item for the bare form of |jid|: an addition, or a
// removal when |add| is false.
std::unique_ptr<XmlElement> BuildRosterItemUpdate(const Jid& jid, bool add);

}  // namespace buzz

#endif  // QUORVANE_NET_XMPP_ROSTER_STANZAS_H_
