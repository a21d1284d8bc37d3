// Roster query payloads and items.
#include "net/xmpp/roster_stanzas.h"

#include "net/xmpp/constants.h"

namespace buzz {

RosterItem ReadRosterItem(const XmlElement& item) {
  RosterItem result;
  result.jid = Jid(item.GetAttr(QN_JID));
  result.name = item.GetAttr(QN_NAME);
  result.subscription = item.GetAttr(QN_SUBSCRIPTION);
  if (const XmlElement* group = item.FirstNamed(QN_ROSTER_GROUP)) result.group = group->BodyText();
  return result;
}

std::unique_ptr<XmlElement> BuildRosterQuery() {
  return std::make_unique<XmlElement>(QN_ROSTER_QUERY, true);
}

std::unique_ptr<XmlElement> BuildRosterItemUpdate(const Jid& jid, bool add) {
  auto query = BuildRosterQuery();
  auto* item = new XmlElement(QN_ROSTER_ITEM);
  item->AddAttr(QN_JID, jid.ToBare().ToString());
  if (!add) item->AddAttr(QN_SUBSCRIPTION, STR_REMOVE);
  query->AddElement(item);
  return query;
}

}  // namespace buzz
