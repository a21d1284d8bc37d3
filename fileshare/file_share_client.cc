// The account's file-share client: ids, offers, the user's answers and the
// deferred deletion of finished sessions.
#include "fileshare/file_share_client.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <iomanip>
#include <sstream>

#include "fileshare/file_share_description.h"
#include "fileshare/file_share_session.h"
#include "fileshare/file_share_session_client.h"
#include "net/base/file_stream.h"
#include "net/base/filesystem.h"
#include "net/base/http_server.h"
#include "net/base/logging.h"
#include "net/base/pathname.h"
#include "net/base/posix_file.h"
#include "net/base/thread.h"
#include "net/p2p/session_manager.h"

namespace {

// Owns the account's file-share sessions in a map from id to session and turns their signals into
// its own, which carry the id. A session, made here or by a peer, enters through OnSessionCreate,
// is found by id for the user's answers, and reports back through OnSessionState. A final state is
// signalled first; the session is erased later by a posted MSG_DELETE_SESSION, so listeners can
// still query it meanwhile. MSG_PEER_GONE likewise postpones failing the sessions of absent peers.
// RegisterShareClient has to run before anything can be offered.
enum { MSG_DELETE_SESSION = 0, MSG_PEER_GONE = 1 };

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// A failed lookup gives 0, the same as an empty file.
uint64_t SizeOf(const std::string& path) {
  size_t size = 0;
  return talk_base::Filesystem::GetFileSize(talk_base::Pathname(path), &size) ? size : 0;
}

// lstat describes the link itself, where stat would describe its target. A path that cannot be
// examined counts as no link.
bool IsLink(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// The symbolic links below |folder|, which a folder's archive leaves out;
// none is followed, so the count never leaves the folder.
int32_t CountLinksBelow(const std::string& folder) {
  namespace fs = std::filesystem;
  // With an error code the walk stops instead of throwing, and the links counted up to then are
  // returned.
  std::error_code error;
  int32_t links = 0;
  for (fs::recursive_directory_iterator
           it(folder, fs::directory_options::skip_permission_denied, error),
       end;
       !error && it != end; it.increment(error)) {
    if (it->is_symlink(error)) ++links;
  }
  return links;
}

}  // namespace

FileShareClient::FileShareClient(cricket::SessionManager* manager, const buzz::Jid& own_jid,
                                 FileShareHost* host, int first_id)
    : session_manager_(manager), own_jid_(own_jid), host_(host), next_id_(first_id) {
  // At start: the staging folders an ended instance left in the download
  // folder.
  const std::string folder = host_ ? host_->GetReceiveFolder() : std::string();
  if (!folder.empty()) cricket::RemoveStaleStaging(folder);
}

FileShareClient::~FileShareClient() {
  // A final state signalled during this loop only posts a deletion, so the map does not change
  // under the iteration. The Clear at the end drops those messages before they could reach a
  // destroyed client.
  for (auto& [id, session] : sessions_) session->Cancel();
  sessions_.clear();
  // The manager was handed a plain pointer, so the client is taken out of it before being freed.
  if (share_client_) session_manager_->RemoveClient(cricket::NS_FILE_SHARE);
  share_client_.reset();
  talk_base::MessageQueueManager::Clear(this);
}

void FileShareClient::RegisterShareClient() {
  // The assignment below frees the old client, which the manager must no longer point to by then.
  if (share_client_) session_manager_->RemoveClient(cricket::NS_FILE_SHARE);
  share_client_ = std::make_unique<cricket::FileShareSessionClient>(session_manager_, own_jid_,
                                                                    kUserAgent);
  // Connected before the manager learns of the client, so that no session can be created without
  // OnSessionCreate taking it over.
  share_client_->SignalFileShareSessionCreate.connect(this, &FileShareClient::OnSessionCreate);
  session_manager_->AddClient(cricket::NS_FILE_SHARE, share_client_.get());
}

cricket::FileShareSession* FileShareClient::GetSession(int id) const {
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second.get();
}

// Searches by address and never dereferences |session|, so OnMessage can pass a pointer whose
// session may be gone. A session not in the map gives -1.
int FileShareClient::IdOf(const cricket::FileShareSession* session) const {
  for (const auto& [id, mine] : sessions_) {
    if (mine.get() == session) return id;
  }
  return -1;
}

// Relies on SignalFileShareSessionCreate reaching OnSessionCreate during the create call: that is
// what puts the session in the map, where SendItems looks up its id straight afterwards. The
// folder set here then replaces the receive folder that OnSessionCreate put in.
cricket::FileShareSession* FileShareClient::NewOutgoingSession(const std::string& folder) {
  if (!share_client_) return nullptr;
  cricket::FileShareSession* session = share_client_->CreateFileShareSession();
  session->SetLocalFolder(folder);
  return session;
}

int FileShareClient::SendFile(const buzz::Jid& peer, const std::string& full_path, int32_t,
                              int32_t) {
  // "/home/a/x.txt" becomes the folder "/home/a/" and the name "x.txt". Both "x.txt" and
  // "/home/a/" give -1, the first for want of a folder, the second for want of a name.
  const size_t slash = full_path.find_last_of('/');
  if (slash == std::string::npos || slash + 1 == full_path.size()) return -1;
  return SendItems(peer, full_path.substr(0, slash + 1), {full_path.substr(slash + 1)}, {});
}

int FileShareClient::SendItems(const buzz::Jid& peer, const std::string& base_folder,
                               const std::list<std::string>& files,
                               const std::list<std::string>& folders) {
  // A link is never served (what it names may lie outside what the user
  // chose to share, or change after the offer), so it is not offered:
  // left out, and counted for the user to see.
  auto manifest = std::make_unique<cricket::FileShareManifest>();
  int32_t links = 0;
  for (const std::string& name : files) {
    const std::string path = JoinPath(base_folder, name);
    if (IsLink(path)) {
      ++links;
      continue;
    }
    manifest->AddFile(name, SizeOf(path));
  }
  for (const std::string& name : folders) {
    const std::string path = JoinPath(base_folder, name);
    if (IsLink(path)) {
      ++links;
      continue;
    }
    // The folder itself stays in the offer; the links inside it are only added to the count shown
    // to the user.
    links += CountLinksBelow(path);
    manifest->AddFolder(name, cricket::FileShareManifest::SIZE_UNKNOWN);
  }
  if (links > 0) {
    talk_base::Trace(talk_base::TraceLevel::kInfo, "file share: " + std::to_string(links) +
                                                       " linked files left out of the offer");
  }
  // This check and the name check come before a session is made, so a refused offer uses up no id
  // and leaves nothing to delete.
  if (manifest->GetItemCount() == 0) return -1;
  // What the receiver could not store under its name is not offered.
  for (const auto& item : manifest->items()) {
    if (!cricket::IsSingleComponentName(item.name)) return -1;
  }
  cricket::FileShareSession* session = NewOutgoingSession(base_folder);
  if (!session) return -1;
  const int id = IdOf(session);
  // Stored before Offer, because EmitOffer reads the count when the session reaches FS_OFFER,
  // which may happen inside that call.
  if (links > 0) links_left_out_[id] = links;
  session->Offer(peer, std::move(manifest));
  return id;
}

void FileShareClient::AcceptSession(int id, const std::string& destination_folder) {
  cricket::FileShareSession* session = GetSession(id);
  if (!session) return;
  // What an ended instance left there goes before this one adds its own.
  cricket::RemoveStaleStaging(destination_folder);
  // Must precede Accept: until now the session holds the general receive folder, if there was one,
  // and not the folder chosen for this share.
  session->SetLocalFolder(destination_folder);
  session->Accept();
}

void FileShareClient::DeclineById(int id) {
  if (cricket::FileShareSession* session = GetSession(id)) session->Decline();
}

void FileShareClient::CancelById(int id) {
  if (cricket::FileShareSession* session = GetSession(id)) session->Cancel();
}

void FileShareClient::EndSharesOfPeersGone(const std::vector<buzz::Jid>& peers) {
  // The sessions open now end on the next turn of the loop, not here: the
  // peer's last session stanzas ("complete", its terminate) may have come
  // in before and still wait their turn in the session manager's queue. A
  // session they end is not failed after all.
  std::vector<int> ids;
  for (const auto& [id, session] : sessions_) {
    const bool match = std::find(peers.begin(), peers.end(), session->jid()) != peers.end();
    // Open means a state below FS_COMPLETE, here and in FailOpenSessions, so the final states have
    // to be numbered from FS_COMPLETE upwards.
    if (match && session->state() < cricket::FS_COMPLETE) ids.push_back(id);
  }
  if (ids.empty()) return;
  // Ids are posted rather than pointers because a session may be deleted before the message
  // arrives. Ids only count up, so an old one cannot come to mean a newer session.
  talk_base::Thread::Current()->Post(this, MSG_PEER_GONE,
                                     new talk_base::TypedMessageData<std::vector<int>>(ids));
}

void FileShareClient::SetSignalingOpen(bool open) {
  // Kept as well as passed on, since OnSessionCreate gives it to sessions that are made later.
  signaling_open_ = open;
  std::vector<cricket::FileShareSession*> sessions;
  // The pointers are copied first so that handlers run by SetSignalingOpen cannot disturb the
  // iteration. A session that ends meanwhile is deleted only from the message loop, so the copies
  // stay valid.
  for (const auto& [id, session] : sessions_) sessions.push_back(session.get());
  for (cricket::FileShareSession* session : sessions) session->SetSignalingOpen(open);
}

void FileShareClient::OnServerLost(const std::vector<buzz::Jid>& peers) {
  FailOpenSessions(
      cricket::FileShareEnd::kServerLost, [&peers](const cricket::FileShareSession& session) {
        return peers.empty() || std::find(peers.begin(), peers.end(), session.jid()) != peers.end();
      });
}

void FileShareClient::FailOpenSessions(
    cricket::FileShareEnd end, const std::function<bool(const cricket::FileShareSession&)>& match) {
  std::vector<cricket::FileShareSession*> ending;
  // The choice is complete before the first Fail, so the effects of one failure cannot change
  // which other sessions are picked.
  for (const auto& [id, session] : sessions_) {
    if (session->state() < cricket::FS_COMPLETE && match(*session)) ending.push_back(session.get());
  }
  // Failing signals; the map does not change until the deferred deletion.
  for (cricket::FileShareSession* session : ending) session->Fail(end);
}

// An unknown id leaves |detail| empty, never holding the caller's earlier text.
cricket::FileShareEnd FileShareClient::EndOf(int id, std::string* detail) const {
  detail->clear();
  const cricket::FileShareSession* session = GetSession(id);
  if (!session) return cricket::FileShareEnd::kNone;
  *detail = session->end_detail();
  return session->end_reason();
}

// Stored paths and manifest items are matched by index, and an empty path marks an item that was
// not stored. With paths "a", "" and "c", items 0 and 2 are returned. The shorter of the two lists
// bounds the loop. An offerer, or a session without a manifest, gives an empty list.
FileShareClient::ItemList FileShareClient::KeptOf(int id) const {
  ItemList kept;
  const cricket::FileShareSession* session = GetSession(id);
  if (!session || session->is_offerer() || !session->manifest()) return kept;
  const std::vector<std::string>& stored = session->stored_paths();
  for (size_t i = 0; i < stored.size() && i < session->manifest()->GetItemCount(); ++i) {
    if (!stored[i].empty()) kept.push_back(session->manifest()->item(i));
  }
  return kept;
}

// Units are multiples of 1024, but the next unit takes over at 1000 of the last. So 999 gives "999
// bytes", 1000 gives "1.0 KB" (0.98 rounded to one decimal), 1536 gives "1.5 KB", and 1024000
// already gives "1.0 MB". Nothing lies above GB, whose number simply grows.
std::string FileShareClient::FormatSize(uint64_t n) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(1);
  if (n < 1000) {
    // Whole bytes are counted, never a tenth of one.
    text << n << (n == 1 ? " byte" : " bytes");
  } else if (n < 1000ull * 1024) {
    text << static_cast<double>(n) / 1024 << " KB";
  } else if (n < 1000ull * 1048576) {
    text << static_cast<double>(n) / 1048576 << " MB";
  } else {
    text << static_cast<double>(n) / 1073741824 << " GB";
  }
  return text.str();
}

void FileShareClient::OnMessage(talk_base::Message* msg) {
  if (msg->message_id == MSG_PEER_GONE) {
    // The payload is taken over here and the message's pointer cleared, so it has a single owner
    // and is freed on every way out.
    std::unique_ptr<talk_base::TypedMessageData<std::vector<int>>> data(
        static_cast<talk_base::TypedMessageData<std::vector<int>>*>(msg->pdata));
    msg->pdata = nullptr;
    const std::vector<int>& ids = data->data();
    // FailOpenSessions looks at the state again, so a session that completed or was cancelled
    // after the message was posted is left alone. Sessions opened since then are not in |ids| and
    // are not touched either.
    FailOpenSessions(cricket::FileShareEnd::kPeerOffline,
                     [&](const cricket::FileShareSession& session) {
                       if (std::find(ids.begin(), ids.end(), IdOf(&session)) == ids.end()) {
                         return false;
                       }
                       // A live link outweighs the server's word that the peer is gone, so the
                       // share is left running.
                       if (!session.LinkAlive()) return true;
                       talk_base::Trace(talk_base::TraceLevel::kInfo,
                                        "file share with " + session.jid().ToString() +
                                            ": the peer is unavailable to the server; the "
                                            "share goes on over its link");
                       return false;
                     });
    return;
  }
  if (msg->message_id != MSG_DELETE_SESSION) return;
  std::unique_ptr<talk_base::TypedMessageData<cricket::FileShareSession*>> data(
      static_cast<talk_base::TypedMessageData<cricket::FileShareSession*>*>(msg->pdata));
  msg->pdata = nullptr;
  const int id = IdOf(data->data());
  // The map is the owner, so erasing the entry destroys the session. An id of -1 means it is not
  // there any more.
  if (id >= 0) sessions_.erase(id);
  links_left_out_.erase(id);
}

// Takes ownership of the session, whether it was made here or by a peer's offer. It is in the map
// before any signal is connected, so the handlers can find its id with IdOf.
void FileShareClient::OnSessionCreate(cricket::FileShareSession* session) {
  const int id = next_id_++;
  sessions_[id].reset(session);
  session->SignalState.connect(this, &FileShareClient::OnSessionState);
  session->SignalNextFile.connect(this, &FileShareClient::OnUpdateProgress);
  session->SignalUpdateProgress.connect(this, &FileShareClient::OnUpdateProgress);
  session->SignalManifestChanged.connect(this, &FileShareClient::OnSessionUpdate);
  session->SignalResampleImage.connect(this, &FileShareClient::OnResampleImage);
  // A session may be created while the server connection is down, and must then start out knowing
  // it.
  session->SetSignalingOpen(signaling_open_);
  const std::string folder = host_ ? host_->GetReceiveFolder() : std::string();
  // Only a default: NewOutgoingSession and AcceptSession put their own folder in its place.
  if (!folder.empty()) session->SetLocalFolder(folder);
}

void FileShareClient::OnSessionState(cricket::FileShareSession* session,
                                     cricket::FileShareState state) {
  const int id = IdOf(session);
  buzz::Jid peer = session->jid();
  int code = 0;
  // An offer and a started transfer are reported and return, as the session goes on. The four
  // final states set a code and go on to the report and the deletion below; other states are not
  // reported.
  switch (state) {
    case cricket::FS_OFFER:
      if (!session->is_offerer() && host_ && host_->IsFileTransferDisabled()) {
        // Leaving before EmitOffer means listeners get no SignalOffer for this session.
        session->Decline();
        return;
      }
      EmitOffer(id, session);
      return;
    case cricket::FS_TRANSFER:
      SignalState(id, kShareTransferStarted, peer);
      return;
    case cricket::FS_COMPLETE:
      code = kShareCompleted;
      break;
    case cricket::FS_LOCAL_CANCEL:
      code = kShareCancelledHere;
      break;
    case cricket::FS_REMOTE_CANCEL:
      code = kShareCancelledByPeer;
      break;
    case cricket::FS_FAILURE:
      code = kShareFailed;
      break;
    default:
      return;
  }
  // Sent before the deletion is posted, so that listeners can call EndOf and KeptOf with this id
  // from their handler.
  SignalState(id, code, peer);
  // Never inside the session's own signal.
  talk_base::Thread::Current()->Post(
      this, MSG_DELETE_SESSION, new talk_base::TypedMessageData<cricket::FileShareSession*>(session));
}

void FileShareClient::EmitOffer(int id, cricket::FileShareSession* session) {
  const cricket::FileShareManifest& manifest = *session->manifest();
  auto* sizes = new FileShareSizes;
  sizes->files = static_cast<int32_t>(manifest.GetItemCount(cricket::FileShareManifest::T_FILE));
  sizes->pictures = static_cast<int32_t>(manifest.GetItemCount(cricket::FileShareManifest::T_IMAGE));
  sizes->folders = static_cast<int32_t>(manifest.GetItemCount(cricket::FileShareManifest::T_FOLDER));
  bool known = false;
  const uint64_t total = manifest.GetTotalSize(&known);
  // A total of 1536 bytes is shown as "(1.5 KB)".
  sizes->size_text = known ? "(" + FormatSize(total) + ")" : "(Unknown size)";
  if (auto links = links_left_out_.find(id); links != links_left_out_.end()) {
    sizes->links_left_out = links->second;
  }
  // Asked before it is taken: whoever answers knows it will not fit.
  if (!session->is_offerer() && known) {
    sizes->room_short = cricket::SpaceShortfall(session->local_folder(), total);
  }
  // True for exactly one file or picture. A lone folder does not count as a single item, nor do
  // two files.
  const bool single = sizes->folders == 0 && manifest.GetItemCount() == 1;
  // The signal takes these by non-const reference, so they need to be named variables. They are
  // copies, and a listener that changes them does not change the session.
  std::string empty;
  buzz::Jid peer = session->jid();
  ItemList items = manifest.items();
  std::string folder = session->local_folder();
  SignalOffer(id, session->is_offerer() ? 0 : 1, empty, peer, single, items, folder, sizes);
}

// Serves both SignalNextFile and SignalUpdateProgress, so a move to the next item is reported at
// once, with its name.
void FileShareClient::OnUpdateProgress(cricket::FileShareSession* session) {
  std::string name;
  uint64_t total = 0, progress = 0;
  const bool have_name = session->GetItemName(&name);
  const bool total_known = session->GetTotalSize(&total);
  const bool progress_known = session->GetProgress(&progress);
  int percent = 0;
  // The percentage stays 0 while the name, total or progress is unknown, and for a total of 0,
  // which would otherwise be a divisor. The cast truncates: 512 of 2048 bytes gives 25, and 2047
  // of 2048 gives 99 rather than 100.
  if (have_name && total_known && progress_known && total > 0) {
    percent = static_cast<int>(static_cast<double>(progress) / static_cast<double>(total) * 100);
  }
  buzz::Jid peer = session->jid();
  ItemList items = session->manifest() ? session->manifest()->items() : ItemList();
  SignalProgress(IdOf(session), percent, name, peer, items);
}

void FileShareClient::OnSessionUpdate(cricket::FileShareSession* session) {
  buzz::Jid peer = session->jid();
  ItemList items = session->manifest() ? session->manifest()->items() : ItemList();
  SignalUpdate(IdOf(session), peer, items);
}

void FileShareClient::OnResampleImage(cricket::FileShareSession* session, const std::string& path,
                                      int, int, talk_base::HttpTransaction* transaction) {
  // The full picture is the preview.
  talk_base::posix::UniqueFd fd =
      talk_base::posix::OpenRegularFileForRead(talk_base::posix::ToPosixPath(path));
  auto stream = std::make_unique<talk_base::FileStream>();
  // The descriptor is released to the stream only if it is valid; otherwise the stream is never
  // opened.
  const bool opened = fd.valid() && stream->OpenDescriptor(fd.Release(), "rb", path);
  // Called on failure too, with a null stream, so the waiting transaction gets its answer either
  // way. An opened stream is handed over to the session, and an unopened one is freed here.
  session->ResampleComplete(opened ? stream.release() : nullptr, transaction, opened);
}
