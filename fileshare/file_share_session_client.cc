// The share namespace's session client.
#include "fileshare/file_share_session_client.h"

#include "fileshare/file_share_description.h"
#include "fileshare/file_share_session.h"
#include "net/base/logging.h"
#include "net/base/message_queue.h"
#include "net/p2p/session.h"
#include "net/p2p/session_manager.h"

namespace cricket {

// Ties the session manager's Jingle sessions to share sessions. A peer's offer comes in through
// OnSessionCreate and a local one starts in CreateFileShareSession; both wrap the Session in a new
// FileShareSession and emit it, keeping no pointer to the wrapper here. The set of sessions
// changes only in the manager's create and destroy callbacks.
FileShareSessionClient::FileShareSessionClient(SessionManager* manager, const buzz::Jid& own_jid,
                                               const std::string& user_agent)
    : session_manager_(manager), own_jid_(own_jid), user_agent_(user_agent) {}

FileShareSessionClient::~FileShareSessionClient() = default;

void FileShareSessionClient::OnSessionCreate(Session* session, bool received_initiate) {
  sessions_.insert(session);
  // A locally created session gets its wrapper in CreateFileShareSession; going on here would make
  // a second one for it.
  if (!received_initiate) return;
  SignalFileShareSessionCreate(new FileShareSession(this, session, user_agent_));
}

void FileShareSessionClient::OnSessionDestroy(Session* session) { sessions_.erase(session); }

SessionDescription* FileShareSessionClient::CreateSessionDescription(
    const buzz::XmlElement* element) {
  std::string refusal;
  std::unique_ptr<FileShareDescription> description = ParseFileShareDescription(element, &refusal);
  if (!description) {
    talk_base::Trace(talk_base::TraceLevel::kWarning, "file share: offer refused: " + refusal);
    return nullptr;
  }
  // Ownership passes to the caller as a raw pointer.
  return description.release();
}

buzz::XmlElement* FileShareSessionClient::WriteSessionDescription(
    const SessionDescription* description) {
  const auto* share = dynamic_cast<const FileShareDescription*>(description);
  // The cast gives null for a null pointer as well as for another description type; either way a
  // default-constructed description is written.
  if (!share) return WriteFileShareDescription(FileShareDescription());
  return WriteFileShareDescription(*share);
}

FileShareSession* FileShareSessionClient::CreateFileShareSession() {
  Session* session = session_manager_->CreateSession(own_jid_.ToString(), NS_FILE_SHARE);
  auto* share_session = new FileShareSession(this, session, user_agent_);
  SignalFileShareSessionCreate(share_session);
  return share_session;
}

void FileShareSessionClient::DestroyFileShareSession(FileShareSession* share_session) {
  Session* session = share_session->session();
  if (session) session_manager_->DestroySession(session);
  // Clearing comes last so that messages queued during the destruction go too; from here the
  // session pointer is only a key. The share session itself is not deleted here.
  talk_base::MessageQueueManager::Clear(share_session);
  if (session) talk_base::MessageQueueManager::Clear(session);
}

}  // namespace cricket
