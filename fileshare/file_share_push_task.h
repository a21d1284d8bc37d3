// The serving side of the folder-listing query protocol: a long-lived task
// of a signed-in account that answers buddies' "list" queries with the
// entries its listener fills in, and reports "shareitem" queries.
#ifndef QUORVANE_FILESHARE_FILE_SHARE_PUSH_TASK_H_
#define QUORVANE_FILESHARE_FILE_SHARE_PUSH_TASK_H_

#include <list>
#include <string>

#include "net/base/sigslot.h"
#include "net/xmpp/jid.h"
#include "net/xmpp/xmpp_task.h"
#include "platform/file_find_data.h"

namespace buzz {

class FileSharePushTask : public XmppTask {
 public:
  explicit FileSharePushTask(talk_base::Task* parent);

  // Requester, path: a "shareitem" query arrived.
  sigslot::signal2<const Jid&, const std::string&> SignalItemRequest;
  // Requester, path, entries: a "list" query arrived. The listener fills the
  // entries before it returns; whatever is there then is the answer, so a
  // requester or path the listener refuses gets an empty one.
  sigslot::signal3<const Jid&, const std::string&, std::list<platform::FileFindData>&>
      SignalListRequest;

  // Takes every "get" or "set" iq with a fileshare "query"; nothing else.
  bool HandleStanza(const XmlElement* stanza) override;

 protected:
  // One queued query per step.
  int32_t ProcessStart() override;
};

}  // namespace buzz

#endif  // QUORVANE_FILESHARE_FILE_SHARE_PUSH_TASK_H_
