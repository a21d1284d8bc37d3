// The account's owner of its file-share sessions: offers files and folders,
// accepts, declines and cancels by a small id, turns the sessions' signals
// into four of its own that carry that id, answers preview requests and
// deletes finished sessions. Lives on the account's XMPP thread.
#ifndef QUORVANE_FILESHARE_FILE_SHARE_CLIENT_H_
#define QUORVANE_FILESHARE_FILE_SHARE_CLIENT_H_

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fileshare/file_share_manifest.h"
#include "fileshare/file_share_sizes.h"
#include "net/base/message_queue.h"
#include "net/base/sigslot.h"
#include "net/xmpp/jid.h"

namespace talk_base {
struct HttpTransaction;
}

namespace cricket {
class FileShareSession;
class FileShareSessionClient;
class SessionManager;
enum FileShareState : int;
enum class FileShareEnd : int;
}  // namespace cricket

// What the client asks of the program around it, on the XMPP thread.
class FileShareHost {
 public:
  virtual ~FileShareHost() = default;
  // The folder received items go to unless an accept names one (UTF-8;
  // empty: none set).
  virtual std::string GetReceiveFolder() = 0;
  // "Disable File Transfer": offers that arrive are declined unseen.
  virtual bool IsFileTransferDisabled() = 0;
};

// The transfer states the client reports to the user.
enum FileShareCode : int32_t {
  kShareTransferStarted = 2,
  kShareFailed = 3,
  kShareProgress = 4,
  kShareCancelledHere = 5,
  kShareCancelledByPeer = 6,
  kShareCompleted = 7,
};

class FileShareClient : public sigslot::has_slots, public talk_base::MessageHandler {
 public:
  using ItemList = std::vector<cricket::FileShareManifest::Item>;

  // The agent text of the sessions' HTTP clients.
  static constexpr char kUserAgent[] = "pcp";

  // |manager| and |host| outlive the client; |host| may be null (no receive
  // folder, transfers allowed). |own_jid| is the account's bound JID.
  // |first_id| is the id of the first session: an account that signs in
  // again makes a new client, and its conversations still hold the items
  // of the last one's sessions, each found by its id, so the new client
  // goes on from the last one's next_id().
  FileShareClient(cricket::SessionManager* manager, const buzz::Jid& own_jid, FileShareHost* host,
                  int first_id = 0);
  // Cancels every session, deletes them and leaves the session manager.
  ~FileShareClient() override;
  FileShareClient(const FileShareClient&) = delete;
  FileShareClient& operator=(const FileShareClient&) = delete;

  // Makes (or remakes) the share session client and registers it.
  void RegisterShareClient();

  // Offers one file by its full path, as a plain file item whatever its
  // kind (|width| and |height| are not used). A path without a folder is
  // ignored. Returns the session id, or -1.
  int SendFile(const buzz::Jid& peer, const std::string& full_path, int32_t width,
               int32_t height);
  // Offers |files| and |folders|, each a name inside |base_folder| (UTF-8).
  // Folders go with an unknown size. Symbolic links are never offered: a
  // chosen one is left out, as a folder's archive leaves out those inside,
  // and the offer's sizes count them. Returns the session id, or -1 (also
  // when nothing but links was chosen).
  int SendItems(const buzz::Jid& peer, const std::string& base_folder,
                const std::list<std::string>& files, const std::list<std::string>& folders);
  // Unknown ids do nothing.
  void AcceptSession(int id, const std::string& destination_folder);
  void DeclineById(int id);
  void CancelById(int id);
  // |peers| (full JIDs) were seen gone while the account's own connection
  // stayed up (the account decides when): the sessions with them that are
  // open now and that no peer-to-peer link carries end as the peer going
  // offline on the next turn of the loop, once the peers' session stanzas
  // that came in before have been taken: a transfer the peer reported
  // complete stays complete. A session whose link is up goes on, and the
  // link itself tells when the peer is really gone.
  void EndSharesOfPeersGone(const std::vector<buzz::Jid>& peers);
  // Our server connection closed for a while (false; a new sign-in
  // follows) or opened again (true).
  void SetSignalingOpen(bool open);
  // The account's server connection is lost for good (not at its user's
  // word; a reconnection the sessions outlive is no loss): the sessions with
  // |peers| (full JIDs; all when empty) that have not ended end now, as the
  // server connection lost.
  void OnServerLost(const std::vector<buzz::Jid>& peers = {});
  // Why the session |id| failed; kNone for an unknown id or one that did not
  // fail. Readable while the session's final state is being signalled.
  cricket::FileShareEnd EndOf(int id, std::string* detail) const;
  // Receiver: the items of session |id| stored whole, under the names they
  // were stored as; what a share that did not complete leaves for its
  // user. Readable while the final state is being signalled.
  ItemList KeptOf(int id) const;

  bool HasSession(int id) const { return sessions_.count(id) != 0; }
  // The id the next session gets.
  int next_id() const { return next_id_; }
  size_t session_count() const { return sessions_.size(); }
  cricket::FileShareSession* GetSession(int id) const;

  // "1 byte", "999 bytes", "1.5 KB", "1.0 MB", "1.0 GB".
  static std::string FormatSize(uint64_t bytes);

  // (id, incoming 1 / made here 0, "", peer, single item, items, local
  // folder, sizes): a session reached its offer. The listener owns |sizes|.
  sigslot::signal8<int, int, std::string&, buzz::Jid&, bool, ItemList&, std::string&,
                   FileShareSizes*>
      SignalOffer;
  // (id, percent, current item name, peer, items).
  sigslot::signal5<int, int, std::string&, buzz::Jid&, ItemList&> SignalProgress;
  // (id, peer, items): names changed to those the items were stored under.
  sigslot::signal3<int, buzz::Jid&, ItemList&> SignalUpdate;
  // (id, FileShareCode, peer).
  sigslot::signal3<int, int, buzz::Jid&> SignalState;

  void OnMessage(talk_base::Message* msg) override;

 private:
  int IdOf(const cricket::FileShareSession* session) const;
  cricket::FileShareSession* NewOutgoingSession(const std::string& folder);
  // Fails, for |end|, every session that has not ended and |match| picks.
  void FailOpenSessions(cricket::FileShareEnd end,
                        const std::function<bool(const cricket::FileShareSession&)>& match);

  void OnSessionCreate(cricket::FileShareSession* session);
  void OnSessionState(cricket::FileShareSession* session, cricket::FileShareState state);
  void OnUpdateProgress(cricket::FileShareSession* session);
  void OnSessionUpdate(cricket::FileShareSession* session);
  void OnResampleImage(cricket::FileShareSession* session, const std::string& path, int width,
                       int height, talk_base::HttpTransaction* transaction);
  void EmitOffer(int id, cricket::FileShareSession* session);

  cricket::SessionManager* session_manager_;
  buzz::Jid own_jid_;
  FileShareHost* host_;
  std::unique_ptr<cricket::FileShareSessionClient> share_client_;
  int next_id_ = 0;
  std::map<int, std::unique_ptr<cricket::FileShareSession>> sessions_;
  // Offers made here: how many links each left out, by session id.
  std::map<int, int32_t> links_left_out_;
  bool signaling_open_ = true;
};

#endif  // QUORVANE_FILESHARE_FILE_SHARE_CLIENT_H_
