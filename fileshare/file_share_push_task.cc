// Answering buddies' folder-listing queries.
#include "fileshare/file_share_push_task.h"

#include <memory>

#include "fileshare/file_share_query.h"
#include "net/xmpp/constants.h"

namespace buzz {

FileSharePushTask::FileSharePushTask(talk_base::Task* parent)
    : XmppTask(parent, XmppEngine::LEVEL_PUSH) {}

bool FileSharePushTask::HandleStanza(const XmlElement* stanza) {
  if (!MatchRequestIq(stanza, STR_GET, QN_FILESHARE_QUERY) &&
      !MatchRequestIq(stanza, STR_SET, QN_FILESHARE_QUERY)) {
    return false;
  }
  QueueStanza(stanza);
  return true;
}

int32_t FileSharePushTask::ProcessStart() {
  const XmlElement* stanza = NextStanza();
  if (!stanza) return STATE_BLOCKED;
  // A pushed listing ("set") is not asked for by anything here: taken and
  // left unanswered, as the protocol has it.
  if (stanza->GetAttr(QN_TYPE) != STR_GET) return STATE_START;
  const Jid requester(stanza->GetAttr(QN_FROM));
  const FileShareRequest request = ReadFileShareRequest(*stanza);
  switch (request.kind) {
    case FileShareRequest::kList: {
      std::list<platform::FileFindData> entries;
      SignalListRequest(requester, request.path, entries);
      std::unique_ptr<XmlElement> answer = MakeIqResult(stanza);
      answer->AddElement(BuildItemListQuery(entries).release());
      // Without a stream there is nobody left to answer.
      if (SendStanza(answer.get()) != XMPP_RETURN_OK) return STATE_ERROR;
      return STATE_START;
    }
    case FileShareRequest::kShareItem:
      SignalItemRequest(requester, request.path);
      return STATE_START;
    case FileShareRequest::kNone:
      return STATE_START;
  }
  return STATE_START;
}

}  // namespace buzz
