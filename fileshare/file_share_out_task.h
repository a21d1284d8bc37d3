// The asking side of the folder-listing query protocol: one task per
// request (a folder's listing, an item offer, or a listing of our own pushed
// to a buddy), answered by the peer the request went to or timed out.
#ifndef QUORVANE_FILESHARE_FILE_SHARE_OUT_TASK_H_
#define QUORVANE_FILESHARE_FILE_SHARE_OUT_TASK_H_

#include <list>
#include <memory>
#include <string>

#include "fileshare/file_share_query.h"
#include "net/base/sigslot.h"
#include "net/xmpp/jid.h"
#include "net/xmpp/xmpp_task.h"
#include "platform/file_find_data.h"

namespace buzz {

class FileShareOutTask : public XmppTask {
 public:
  static constexpr int32_t kTimeoutSeconds = 30;

  explicit FileShareOutTask(talk_base::Task* parent);

  // Each prepares the one stanza the task sends when it starts: 0, or 2
  // (nothing prepared) once the task has left its initial state. A peer that
  // is no valid JID is refused (1): an answer could not be told from anyone
  // else's, and the started task just ends in error.
  int RequestList(const Jid& peer, const std::string& path);
  int RequestShareItem(const Jid& peer, const std::string& path);
  int SendItemList(const Jid& peer, const std::list<platform::FileFindData>& entries);

  // "fileshare" and a process-wide counter, the first id ending in 1.
  static std::string NextRequestId();
  const std::string& request_id() const { return request_id_; }

  // The answering peer, its files and its folders.
  sigslot::signal3<const Jid&, std::list<SharedItemStrt>&, std::list<std::string>&>
      SignalListResult;
  // The peer asked, a text and a code: "Timed Out", "tout" when no answer
  // came in time; "Error" and the stanza error's condition when the peer
  // answered a request with an error.
  sigslot::signal3<const Jid&, const std::string&, const std::string&> SignalError;

  bool HandleStanza(const XmlElement* stanza) override;

 protected:
  int32_t ProcessStart() override;
  int32_t ProcessResponse() override;
  int32_t OnTimeout() override;

 private:
  int Prepare(const Jid& peer, const std::string& type, std::unique_ptr<XmlElement> query);

  std::unique_ptr<XmlElement> request_;
  std::string request_id_;
  Jid peer_;
  // A pushed listing expects nothing back.
  bool list_mode_ = false;
};

}  // namespace buzz

#endif  // QUORVANE_FILESHARE_FILE_SHARE_OUT_TASK_H_
