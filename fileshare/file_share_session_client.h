// The session client the session manager calls for every Jingle session of
// the share namespace: reads and writes share descriptions, keeps the set of
// its sessions and makes a share session for each offer, incoming or made
// here, announcing it through one signal.
#ifndef QUORVANE_FILESHARE_FILE_SHARE_SESSION_CLIENT_H_
#define QUORVANE_FILESHARE_FILE_SHARE_SESSION_CLIENT_H_

#include <set>
#include <string>

#include "net/base/sigslot.h"
#include "net/p2p/session_client.h"
#include "net/xmpp/jid.h"

namespace cricket {

class FileShareSession;
class Session;
class SessionManager;

class FileShareSessionClient : public SessionClient {
 public:
  // |manager| outlives the client; the share sessions it makes belong to
  // the new-session signal's listener.
  FileShareSessionClient(SessionManager* manager, const buzz::Jid& own_jid,
                         const std::string& user_agent);
  ~FileShareSessionClient() override;

  void OnSessionCreate(Session* session, bool received_initiate) override;
  void OnSessionDestroy(Session* session) override;
  SessionDescription* CreateSessionDescription(const buzz::XmlElement* element) override;
  buzz::XmlElement* WriteSessionDescription(const SessionDescription* description) override;

  // An outgoing share session, announced before it is returned.
  FileShareSession* CreateFileShareSession();
  // Called by a share session on its way out: its Jingle session goes, and
  // messages queued for either are dropped.
  void DestroyFileShareSession(FileShareSession* share_session);

  size_t session_count() const { return sessions_.size(); }

  sigslot::signal1<FileShareSession*> SignalFileShareSessionCreate;

 private:
  SessionManager* session_manager_;
  buzz::Jid own_jid_;
  std::set<Session*> sessions_;
  std::string user_agent_;
};

}  // namespace cricket

#endif  // QUORVANE_FILESHARE_FILE_SHARE_SESSION_CLIENT_H_
