// One offer of files, pictures and folders between two peers over one
// Jingle session of the share namespace. The offering side serves the items
// over HTTP; the receiving side, once accepted, fetches them one after the
// other. Every HTTP connection runs over a pseudo-TCP stream of its own
// inside the session; folders travel as tar archives.
//
// Received items are written into a private staging folder inside the
// destination folder and moved out only once complete, never over an
// existing name; the staging folder goes when the session closes.
#ifndef QUORVANE_FILESHARE_FILE_SHARE_SESSION_H_
#define QUORVANE_FILESHARE_FILE_SHARE_SESSION_H_

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fileshare/file_share_description.h"
#include "fileshare/file_share_manifest.h"
#include "net/base/message_queue.h"
#include "net/base/sigslot.h"
#include "net/base/stream_cache.h"
#include "net/base/stream_pool.h"
#include "net/p2p/session.h"
#include "net/xmpp/jid.h"

class StreamCounter;

namespace talk_base {
class HttpClient;
class HttpServer;
struct HttpTransaction;
class StreamInterface;
}  // namespace talk_base

namespace cricket {

class AcknowledgedStream;
class FileShareSessionClient;

// What a request to the offering side asks for: an item's contents or its
// preview, named by an index into the manifest; nothing else. The request
// text only ever selects; it never becomes a path.
struct ShareRequest {
  enum Kind { kNone = 0, kContent = 1, kPreview = 2 };
  Kind kind = kNone;
  size_t index = 0;
  // The preview size asked, each limited to 1..1024; 0 when the query does
  // not read as "width=W&height=H".
  unsigned int width = 0;
  unsigned int height = 0;
};

// Reads a request target ("/prefix/name?query") against the two prefixes of
// an offer and its manifest.
ShareRequest ReadShareRequest(const std::string& target, const std::string& source_prefix,
                              const std::string& preview_prefix, const FileShareManifest& manifest);

// Why a session ended when it neither completed nor was ended by a user:
// what each side is told instead of "declined" or "withdrew".
enum class FileShareEnd : int {
  kNone = 0,
  // No peer-to-peer connection came up.
  kNoConnection = 1,
  // The connection was up and went away.
  kConnectionLost = 2,
  // The peer's presence went unavailable, or its address stopped answering.
  kPeerOffline = 3,
  // The destination has no room; the detail says how much was needed.
  kDiskFull = 4,
  // The item could not be written; the detail is the system's reason.
  kStoreFailed = 5,
  // The receiving peer says it could not store what it got.
  kPeerCouldNotStore = 6,
  // An item came shorter (or longer) than offered, or its archive was cut.
  kIncomplete = 7,
  // The offer breaks a limit of ours; the detail says which.
  kRefused = 8,
  // The peer says the transfer failed on its side.
  kPeerFailed = 9,
  // Our own server connection went while items moved: the session's
  // signalling has no way to the peer any more.
  kServerLost = 10,
  // An offered file changed (came shorter) while it was sent; the detail
  // is its name.
  kChangedWhileSent = 11,
  // The peer is online and left one of our session messages unanswered.
  kPeerSilent = 12,
  // The receiver ended the transfer without a word after every byte was
  // sent: it may hold them all (its "complete" lost) or none (it cancelled
  // at the last moment); we cannot tell which.
  kPeerEndedUnconfirmed = 13,
  // The receiver said it succeeded, but not every byte was sent.
  kPeerEndedEarly = 14,
  // Offerer: an offered item is gone (or no longer what was offered) when
  // the receiver asks for it; the detail names it ("the folder photos").
  kItemGone = 15,
  // Offerer: an offered item is there but cannot be opened; the detail
  // names it.
  kItemUnreadable = 16,
  // Receiver: the offerer could not send an item; the detail names it.
  kPeerCouldNotSend = 17,
  // The peer ended the session because this side was offline: away past
  // its grace, or out of its server's reach.
  kOfflineHere = 18,
};

// The text a user reads for |end|; |peer| is the name the peer goes by.
std::string FileShareEndText(FileShareEnd end, const std::string& peer, const std::string& detail);

// Limits a receiver or offerer holds a peer to; each refusal is traced.
struct FileShareLimits {
  // Items one offer may hold.
  static constexpr size_t kMaxOfferItems = 10000;
  // The bytes an offer's description may take. The opening that carries it
  // is one stanza, and a server closes the stream of a client whose stanza
  // is over its limit: the smallest limit servers ship with is 64 KiB
  // (Prosody's is 256 KiB), and the opening adds its envelope and transport
  // offer to the description, and a server may write it out again longer.
  static constexpr size_t kMaxOfferBytes = 48 * 1024;
  // Streams a receiver may have open into one session at once: it fetches
  // one item at a time and previews now and then.
  static constexpr int kMaxChannels = 4;
  // A stream with no request under way for this long is closed: an idle
  // peer, or one that sends its request too slowly to be real.
  static constexpr int kIdleStreamMs = 15000;
  // A transfer's connection unwritable this long (after it was writable) is
  // lost: a cut link or a vanished peer; a few seconds' outage is ridden out.
  static constexpr int kLinkLostMs = 8000;
  // An item under way whose bytes have not moved for this long, over a
  // link that says it is up, is lost too: nothing else would ever end it.
  static constexpr int kStalledMs = 20000;
  // An offerer that could not serve an item waits this long for the
  // receiver to end the share on hearing so, then ends it itself: the
  // refusal goes over the link, the end over the server, and the receiver
  // reads the refusal first when its own word comes first.
  static constexpr int kUnservedEndMs = 5000;
};

// When |needed| bytes do not fit in what is free in |folder|: how much is
// needed and how much is free there ("needs 64 MB, 8 MB free in
// ~/Downloads"), as a receiver says it when it runs out of room; empty when
// they fit or the free space cannot be read.
std::string SpaceShortfall(const std::string& folder, uint64_t needed);

// Removes the staging folders that ended instances left in |folder|: only
// ours (our name pattern, owned by this user) and only those whose lock no
// running session holds. Returns how many went.
int RemoveStaleStaging(const std::string& folder);

enum FileShareState : int {
  FS_NONE = 0,
  FS_OFFER = 1,
  FS_TRANSFER = 2,
  FS_COMPLETE = 3,
  FS_LOCAL_CANCEL = 4,
  FS_REMOTE_CANCEL = 5,
  FS_FAILURE = 6,
};

class FileShareSession : public talk_base::StreamPool,
                         public talk_base::MessageHandler,
                         public sigslot::has_slots {
 public:
  FileShareSession(FileShareSessionClient* owner, Session* session, const std::string& user_agent);
  ~FileShareSession() override;
  FileShareSession(const FileShareSession&) = delete;
  FileShareSession& operator=(const FileShareSession&) = delete;

  // Offering side: announces |manifest| to |peer|. An offer whose
  // description is over kMaxOfferBytes is refused at once and nothing is
  // sent: it shows as offered and ends failed, saying why.
  void Offer(const buzz::Jid& peer, std::unique_ptr<FileShareManifest> manifest);
  // Receiving side: answers the offer and starts fetching into the local
  // folder.
  void Accept();
  // True when a reject went out (only an offer received and not answered).
  bool Decline();
  bool Cancel();
  // Ends the session as failed for |end| (not a user's action); nothing
  // once it has ended. An offerer whose every item the peer has
  // acknowledged whole takes the end of the link (or of either side's
  // server connection) as the end of a complete transfer: the receiver's
  // closing word may be what the outage kept away.
  void Fail(FileShareEnd end, const std::string& detail = std::string());

  // Why the session failed; kNone while it runs or when it ended otherwise.
  FileShareEnd end_reason() const { return end_; }
  const std::string& end_detail() const { return end_detail_; }

  bool is_offerer() const { return is_offerer_; }
  FileShareState state() const { return state_; }
  bool is_closed() const { return closed_; }
  const FileShareManifest* manifest() const { return manifest_.get(); }
  const std::string& local_folder() const { return local_folder_; }
  void SetLocalFolder(const std::string& folder) { local_folder_ = folder; }
  const buzz::Jid& jid() const { return peer_; }
  Session* session() const { return session_; }
  // Receiver: where each completed item was stored, by item index.
  const std::vector<std::string>& stored_paths() const { return stored_paths_; }
  // The index of the item being fetched, or last served.
  size_t current_index() const { return current_index_; }
  // The private folder a receiver writes into; empty when there is none.
  const std::string& staging_folder() const { return staging_; }

  // Only while items move: the tar entry or the item being transferred.
  bool GetItemName(std::string* name) const;
  // Completed bytes plus the current item's share; false when that item's
  // size is unknown.
  bool GetProgress(uint64_t* bytes) const;
  bool GetTotalSize(uint64_t* bytes) const;
  // Offerer, while items move: the peer has acknowledged every item whole.
  bool DeliveredAll() const;
  // The peer-to-peer link is up and can carry the items: whatever the
  // server says of the peer's presence, the session lives on it.
  bool LinkAlive() const;
  // Whether our server connection is open, so that the peer's closing
  // word can reach us. While it is not, an offerer whose every item the
  // peer has acknowledged whole counts the transfer complete at once
  // rather than waiting for the next sign-in.
  void SetSignalingOpen(bool open);

  // StreamPool: a new pseudo-TCP stream named "private-N" for the HTTP
  // client; the offering side learns the name from an info message.
  talk_base::StreamInterface* RequestStream(const talk_base::SocketAddress& remote,
                                            int* error) override;
  void ReturnStream(talk_base::StreamInterface* stream) override;

  void OnMessage(talk_base::Message* msg) override;

  // Answer to SignalResampleImage: |stream| (taken; may be null) is the
  // preview when |success|.
  void ResampleComplete(talk_base::StreamInterface* stream, talk_base::HttpTransaction* transaction,
                        bool success);

  sigslot::signal2<FileShareSession*, FileShareState> SignalState;
  sigslot::signal1<FileShareSession*> SignalNextFile;
  sigslot::signal1<FileShareSession*> SignalUpdateProgress;
  sigslot::signal1<FileShareSession*> SignalManifestChanged;
  // (session, picture path, width, height, transaction).
  sigslot::signal5<FileShareSession*, const std::string&, int, int, talk_base::HttpTransaction*>
      SignalResampleImage;

 private:
  class TarSink;
  class WriteTap;

  void OnSessionState(Session* session, Session::State state);
  void OnSessionInfoMessage(Session* session, const std::vector<buzz::XmlElement*>& elements);
  void OnSessionChannelGone(Session* session, const std::string& name);
  void OnSessionError(Session* session, Session::Error error);
  void OnTerminateReason(Session* session, const std::string& reason);
  // The failure itself, whatever was delivered.
  void EndAsFailed(FileShareEnd end, const std::string& detail);
  void DetachSession();
  // Whether a peer-to-peer connection was up at some time.
  bool ConnectionWasUp() const;
  // Offerer, while items move: by our own count, every byte offered was
  // written to the peer.
  bool SentAll() const;
  void StartWatch();
  // Once a second while items move: the link and the server's streams.
  void Watch();
  // The reasons a terminate of ours carries for the current end.
  std::vector<std::string> TerminateReasons() const;
  // False when the offer cannot be taken (the session then fails).
  bool TakeDescription();

  void SetState(FileShareState state, bool keep_open = false);
  void DoClose(bool terminate);
  void RemoveStaging();

  // Receiving.
  bool MakeStaging();
  void NextDownload();
  void OnHttpClientComplete(talk_base::HttpClient* client, int error);
  bool StoreItem(const FileShareManifest::Item& item, std::string* final_path);
  bool CheckFreeSpace();
  void FailStore(int error, uint64_t needed);
  void OnNextEntry(const std::string& name, size_t size);
  void OnUpdateBytes(size_t count);

  // Serving.
  void CreateHttpServer();
  void OnHttpRequest(talk_base::HttpServer* server, talk_base::HttpTransaction* transaction);
  void OnHttpRequestComplete(talk_base::HttpServer* server, talk_base::HttpTransaction* transaction,
                             int error);
  void OnHttpConnectionClosed(talk_base::HttpServer* server, int connection_id,
                              talk_base::StreamInterface* stream);
  void OnServedStreamEvent(talk_base::StreamInterface* stream, int events, int error);
  // Counts the item a connection's last response carried once the peer
  // has acknowledged all of it.
  void CheckDelivered(int connection_id);
  void MarkDelivered(size_t index);
  // Offerer: completes the transfer when every item is acknowledged whole
  // and the peer's word cannot reach us now.
  void CompleteIfDeliveredUnheard();
  bool ServeContent(talk_base::HttpTransaction* transaction, size_t index);
  // Offerer: the item at |index| could not be served for |end|; the share
  // ends for that once the receiver has heard of it.
  void NoteUnserved(size_t index, FileShareEnd end);
  bool ServePreview(talk_base::HttpTransaction* transaction, const ShareRequest& request);

  FileShareSessionClient* owner_;
  Session* session_;
  FileShareState state_ = FS_NONE;
  bool closed_ = false;
  bool is_offerer_ = false;
  bool cancelled_here_ = false;
  buzz::Jid peer_;
  std::unique_ptr<FileShareManifest> manifest_;
  std::string source_path_;
  std::string preview_path_;
  std::string local_folder_;
  talk_base::StreamCache stream_cache_;
  std::unique_ptr<talk_base::HttpClient> http_client_;
  std::unique_ptr<talk_base::HttpServer> http_server_;
  int current_transaction_ = 0;
  // The transaction whose bytes the counter shows; compared, never followed.
  const talk_base::HttpTransaction* current_transaction_ptr_ = nullptr;
  StreamCounter* counter_ = nullptr;
  TarSink* tar_sink_ = nullptr;
  WriteTap* write_tap_ = nullptr;
  FileShareEnd end_ = FileShareEnd::kNone;
  std::string end_detail_;
  // A reason the peer's terminate carried.
  std::string peer_reason_;
  // Offerer: why an item could not be served, once one could not.
  FileShareEnd unserved_ = FileShareEnd::kNone;
  std::string unserved_detail_;
  bool ever_writable_ = false;
  uint32_t last_writable_ = 0;
  bool watching_ = false;
  uint64_t watched_bytes_ = 0;
  uint32_t bytes_moved_at_ = 0;
  // Server streams: when each last had a request under way, or 0 while one is.
  std::map<int, uint32_t> idle_since_;
  // The stream of each server connection, until the server hands it back.
  std::map<int, AcknowledgedStream*> served_streams_;
  // A response sent whole on a connection, waiting for the peer's
  // acknowledgement of its last byte: the item and the stream's count of
  // bytes written at its end.
  struct AwaitedAck {
    size_t index;
    uint64_t written;
  };
  std::map<int, AwaitedAck> awaiting_ack_;
  // Offerer: the items the peer has acknowledged whole, by index.
  std::vector<bool> delivered_;
  bool signaling_open_ = true;
  size_t current_index_ = 0;
  uint64_t completed_bytes_ = 0;
  std::string temporary_path_;
  std::string current_entry_;
  std::vector<std::string> stored_paths_;
  std::string staging_;
  // Held (locked) while the staging folder is in use, so that another
  // instance's clean-up passes it by.
  int staging_lock_ = -1;
  unsigned int channel_counter_ = 1;
  std::string user_agent_;
  std::list<talk_base::HttpTransaction*> pending_previews_;
};

}  // namespace cricket

#endif  // QUORVANE_FILESHARE_FILE_SHARE_SESSION_H_
