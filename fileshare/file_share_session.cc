// A share session's two sides: the offerer's HTTP server over the streams
// the receiver opens, and the receiver's downloads into a private staging
// folder.
#include "fileshare/file_share_session.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "fileshare/file_share_session_client.h"
#include "net/base/file_stream.h"
#include "net/base/filesystem.h"
#include "net/base/http_client.h"
#include "net/base/http_server.h"
#include "net/base/logging.h"
#include "net/base/pathname.h"
#include "net/base/posix_file.h"
#include "net/base/stream_counter.h"
#include "net/base/stringencode.h"
#include "net/base/tar_stream.h"
#include "net/base/thread.h"
#include "net/base/time.h"
#include "net/p2p/pseudo_tcp_channel.h"
#include "net/p2p/transport.h"
#include "net/xmpp/xml_printer.h"

namespace cricket {

namespace {

using talk_base::HttpTransaction;
using talk_base::StreamInterface;
using talk_base::StreamResult;

const buzz::QName QN_SHARE_CHANNEL(true, NS_FILE_SHARE, "channel");
const buzz::QName QN_SHARE_COMPLETE(true, NS_FILE_SHARE, "complete");
const buzz::QName QA_NAME(true, "", "name");

const char kChannelPrefix[] = "private-";
// The receiver's private folder in the destination, and the lock inside it
// that says a session still writes there.
const char kStagingPrefix[] = ".quorvane-incoming-";
const char kStagingLock[] = ".lock";
const char kOctetStream[] = "application/octet-stream";
const char kTar[] = "application/x-tar";
// Previews are asked at most this many pixels on a side.
constexpr unsigned int kMaxPreviewSide = 1024;

enum { MSG_CLOSE = 0, MSG_WATCH = 1, MSG_COMPLETE_UNHEARD = 2, MSG_UNSERVED = 3 };

constexpr int kWatchIntervalMs = 1000;

// The reasons a terminate carries (children of the session element), with
// Session::kReasonGone (the peer took us for gone, or we it); a terminate
// without one is the peer user's own action.
const char kReasonConnectivity[] = "connectivity-error";
// The peer's side of the application failed: a receiver could not store
// what came, an offerer could not send what was asked for.
const char kReasonApplication[] = "failed-application";
const char kReasonGeneral[] = "general-error";
// The offerer's content is not what it offered: what came is incomplete.
const char kReasonMedia[] = "media-error";
// The receiver stored every item: its "complete" may not have reached the
// offerer before the session went (one left waiting for a server
// connection goes with it), and a terminate alone is a cancel.
const char kReasonSuccess[] = "success";

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

uint64_t CountedSize(uint64_t size) { return size == FileShareManifest::SIZE_UNKNOWN ? 1 : size; }

// An item as either side names it to its user: "the folder photos", "the
// file a.txt" (a picture is a file too).
std::string ItemWords(const FileShareManifest::Item& item) {
  return (item.type == FileShareManifest::T_FOLDER ? "the folder " : "the file ") + item.name;
}

// A channel name the receiver may ask for: our own scheme, digits only.
bool IsChannelName(const std::string& name) {
  const size_t prefix = sizeof(kChannelPrefix) - 1;
  if (name.size() <= prefix || name.size() > prefix + 10) return false;
  if (name.compare(0, prefix, kChannelPrefix) != 0) return false;
  return std::all_of(name.begin() + prefix, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The query "width=%u&height=%u", both present.
bool ParsePreviewQuery(const std::string& query, unsigned int* width, unsigned int* height) {
  return std::sscanf(query.c_str(), "width=%u&height=%u", width, height) == 2;
}

unsigned int ClampSide(unsigned int side) { return std::clamp(side, 1u, kMaxPreviewSide); }

void TraceShare(talk_base::TraceLevel level, const std::string& peer, const std::string& text) {
  talk_base::Trace(level, "file share with " + peer + ": " + text);
}

// "64 MB" rounded up (a need) or down (what is free); below a megabyte in KB.
std::string RoughSize(uint64_t bytes, bool round_up) {
  const uint64_t unit = bytes >= 1024 * 1024 ? 1024 * 1024 : 1024;
  const uint64_t value = round_up ? (bytes + unit - 1) / unit : bytes / unit;
  return std::to_string(value) + (unit == 1024 ? " KB" : " MB");
}

// The folder as its owner knows it: the home folder written "~".
std::string ShortFolder(const std::string& folder) {
  std::string shown = folder;
  while (shown.size() > 1 && shown.back() == '/') shown.pop_back();
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return shown;
  std::string prefix = home;
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  if (shown == prefix) return "~";
  if (shown.compare(0, prefix.size() + 1, prefix + "/") == 0) return "~" + shown.substr(prefix.size());
  return shown;
}

// A write that failed for the destination's sake, not for the data's (a
// malformed archive fails its writes too). A path that no longer leads
// anywhere is the destination's doing only when the folder written into
// is gone (|folder_gone|): inside it, only the archive's own entries can
// be in the way.
bool IsStorageError(int error, bool folder_gone) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return folder_gone;
    case ENOSPC:
    case EDQUOT:
    case EIO:
    case EROFS:
    case EFBIG:
    case EACCES:
    case EPERM:
    case ENAMETOOLONG:
    case EMFILE:
    case ENFILE:
      return true;
    default:
      return false;
  }
}

// A sized file item whose file at |path| is gone or no longer of the size
// offered.
bool ChangedSinceOffered(const std::string& path, const FileShareManifest::Item& item) {
  if (item.type == FileShareManifest::T_FOLDER || item.size == FileShareManifest::SIZE_UNKNOWN) {
    return false;
  }
  struct stat now;
  return lstat(talk_base::posix::ToPosixPath(path).c_str(), &now) != 0 ||
         static_cast<uint64_t>(now.st_size) != item.size;
}

// Bytes an unprivileged writer may still put into |folder|; false when
// that cannot be read.
bool FreeSpaceIn(const std::string& folder, uint64_t* bytes) {
  struct statvfs info;
  if (statvfs(folder.c_str(), &info) != 0) return false;
  *bytes = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
  return true;
}

// What is needed (when known) and what is free in |folder|.
std::string SpaceDetail(const std::string& folder, uint64_t needed) {
  std::string detail;
  if (needed > 0) detail = "needs " + RoughSize(needed, true) + ", ";
  uint64_t free = 0;
  if (FreeSpaceIn(folder, &free)) {
    detail += RoughSize(free, false) + " free in " + ShortFolder(folder);
  } else if (!detail.empty()) {
    detail.resize(detail.size() - 2);
  }
  return detail;
}

}  // namespace

std::string SpaceShortfall(const std::string& folder, uint64_t needed) {
  uint64_t free = 0;
  if (needed == 0 || !FreeSpaceIn(folder, &free) || free >= needed) return std::string();
  return SpaceDetail(folder, needed);
}

std::string FileShareEndText(FileShareEnd end, const std::string& peer, const std::string& detail) {
  switch (end) {
    case FileShareEnd::kNoConnection:
      return "no connection could be made";
    case FileShareEnd::kConnectionLost:
      return "the connection to " + peer + " was lost";
    case FileShareEnd::kPeerOffline:
      return peer + " went offline";
    case FileShareEnd::kDiskFull:
      return "could not be stored: disk full" + (detail.empty() ? "" : " (" + detail + ")");
    case FileShareEnd::kStoreFailed:
      return "could not be stored" + (detail.empty() ? "" : ": " + detail);
    case FileShareEnd::kPeerCouldNotStore:
      return peer + " could not store the file";
    case FileShareEnd::kIncomplete:
      return "Transfer failed: the data arrived incomplete";
    case FileShareEnd::kRefused:
      return "Transfer failed" + (detail.empty() ? "" : ": " + detail);
    case FileShareEnd::kPeerFailed:
      return "Transfer failed on " + peer + "'s side";
    case FileShareEnd::kServerLost:
      return "the server connection was lost";
    case FileShareEnd::kChangedWhileSent:
      return detail + " changed while it was sent";
    case FileShareEnd::kPeerSilent:
      return peer + " did not respond";
    case FileShareEnd::kPeerEndedUnconfirmed:
      return peer + " ended the transfer before confirming it";
    case FileShareEnd::kPeerEndedEarly:
      return peer + " ended the transfer before everything was sent";
    case FileShareEnd::kItemGone:
      return detail + " is no longer there";
    case FileShareEnd::kItemUnreadable:
      return detail + " could not be read";
    case FileShareEnd::kPeerCouldNotSend:
      return peer + " could not send " + detail;
    case FileShareEnd::kOfflineHere:
      return "ended because you were offline";
    case FileShareEnd::kNone:
      break;
  }
  return "Transfer failed";
}

// Remembers why a write into the destination failed (the disk may be full),
// which the HTTP client's own error does not carry.
class FileShareSession::WriteTap : public talk_base::StreamAdapterInterface {
 public:
  explicit WriteTap(std::unique_ptr<StreamInterface> stream)
      : StreamAdapterInterface(std::move(stream)) {}
  StreamResult Write(const void* data, size_t length, size_t* written, int* error) override {
    int local = 0;
    const StreamResult result = StreamAdapterInterface::Write(data, length, written, &local);
    if (result == talk_base::SR_ERROR && local != 0) last_error_ = local;
    if (error) *error = local;
    return result;
  }
  int last_error() const { return last_error_; }

 private:
  int last_error_ = 0;
};

// The document a folder download writes into: the archive goes to the tar
// stream, which confines every entry to the staging folder; zero padding
// after the archive's end blocks (GNU tar fills its last record) is taken
// and dropped, anything else after the end is an error.
class FileShareSession::TarSink : public StreamInterface {
 public:
  explicit TarSink(std::unique_ptr<talk_base::TarStream> tar) : tar_(std::move(tar)) {}

  talk_base::StreamState GetState() const override { return talk_base::SS_OPEN; }
  StreamResult Read(void*, size_t, size_t*, int* error) override {
    if (error) *error = EINVAL;
    return talk_base::SR_ERROR;
  }
  StreamResult Write(const void* data, size_t length, size_t* written, int* error) override {
    const char* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (!ended_ && done < length) {
      size_t moved = 0;
      StreamResult result = tar_->Write(bytes + done, length - done, &moved, error);
      if (result == talk_base::SR_EOS) {
        ended_ = true;
        break;
      }
      if (result != talk_base::SR_SUCCESS) return result;
      if (moved == 0) break;
      done += moved;
    }
    for (size_t i = done; i < length; ++i) {
      if (bytes[i] != 0) {
        if (error) *error = EINVAL;
        return talk_base::SR_ERROR;
      }
    }
    if (written) *written = length;
    return talk_base::SR_SUCCESS;
  }
  void Close() override { tar_->Close(); }
  bool GetSize(size_t*) const override { return false; }

  // The archive ended with its end blocks after whole entries; zeros alone
  // (a file's own, cut short) are no end.
  bool Finish() { return tar_->FinishWriting(); }

 private:
  std::unique_ptr<talk_base::TarStream> tar_;
  bool ended_ = false;
};

FileShareSession::FileShareSession(FileShareSessionClient* owner, Session* session,
                                   const std::string& user_agent)
    : owner_(owner), session_(session), stream_cache_(this), user_agent_(user_agent) {
  session_->SignalState.connect(this, &FileShareSession::OnSessionState);
  session_->SignalInfoMessage.connect(this, &FileShareSession::OnSessionInfoMessage);
  session_->SignalChannelGone.connect(this, &FileShareSession::OnSessionChannelGone);
  session_->SignalError.connect(this, &FileShareSession::OnSessionError);
  session_->SignalReceivedTerminateReason.connect(this, &FileShareSession::OnTerminateReason);
}

void FileShareSession::DetachSession() {
  if (!session_) return;
  session_->SignalState.disconnect(this);
  session_->SignalInfoMessage.disconnect(this);
  session_->SignalChannelGone.disconnect(this);
  session_->SignalError.disconnect(this);
  session_->SignalReceivedTerminateReason.disconnect(this);
}

FileShareSession::~FileShareSession() {
  if (!closed_) {
    if (state_ < FS_COMPLETE) state_ = FS_FAILURE;
    DoClose(true);
  }
  for (HttpTransaction* transaction : pending_previews_) {
    transaction->response.SetError(404);
    if (http_server_) {
      http_server_->Respond(transaction);
    } else {
      delete transaction;
    }
  }
  pending_previews_.clear();
  if (session_) {
    DetachSession();
    owner_->DestroyFileShareSession(this);
    session_ = nullptr;
  }
  http_client_.reset();
  http_server_.reset();
  RemoveStaging();
  talk_base::MessageQueueManager::Clear(this);
}

void FileShareSession::Offer(const buzz::Jid& peer, std::unique_ptr<FileShareManifest> manifest) {
  if (!session_ || !manifest) return;
  auto description = std::make_unique<FileShareDescription>();
  description->supports_http = true;
  description->manifest = *manifest;
  description->source_path = MakeSharePathPrefix();
  description->preview_path = MakeSharePathPrefix();
  const std::unique_ptr<buzz::XmlElement> written(WriteFileShareDescription(*description));
  const size_t bytes = buzz::XmlToString(*written).size();
  if (bytes > FileShareLimits::kMaxOfferBytes) {
    // Sent, it would cost the account its server connection, and again at
    // every sign-in that sends it anew.
    is_offerer_ = true;
    peer_ = peer;
    manifest_ = std::move(manifest);
    SetState(FS_OFFER);
    const auto kilobytes = [](size_t n) { return std::to_string((n + 1023) / 1024) + " KB"; };
    EndAsFailed(FileShareEnd::kRefused,
                "the list of these " + std::to_string(manifest_->GetItemCount()) +
                    " items is too long to send (" + kilobytes(bytes) + ", at most " +
                    kilobytes(FileShareLimits::kMaxOfferBytes) +
                    "); offer fewer items at a time, or the folder that holds them");
    return;
  }
  CreateHttpServer();
  session_->Initiate(peer.ToString(), nullptr, description.release());
}

void FileShareSession::Accept() {
  if (!session_ || is_offerer_ || state_ != FS_OFFER) return;
  if (!CheckFreeSpace()) return;
  if (!MakeStaging()) {
    const int error = errno;
    TraceShare(talk_base::TraceLevel::kWarning, peer_.ToString(),
               "no staging folder in " + local_folder_ + ": " + std::strerror(error));
    FailStore(error, 0);
    return;
  }
  http_client_ = std::make_unique<talk_base::HttpClient>(user_agent_, &stream_cache_);
  http_client_->SignalHttpClientComplete.connect(this, &FileShareSession::OnHttpClientComplete);
  CreateHttpServer();
  auto* answer = new FileShareDescription;
  answer->supports_http = true;
  session_->Accept(answer);
  SetState(FS_TRANSFER);
  NextDownload();
}

bool FileShareSession::Decline() {
  cancelled_here_ = true;
  return session_ && session_->Reject();
}

bool FileShareSession::Cancel() {
  cancelled_here_ = true;
  return session_ && session_->Terminate();
}

void FileShareSession::Fail(FileShareEnd end, const std::string& detail) {
  if (state_ >= FS_COMPLETE) return;
  // An item we could not serve is why whatever follows ends the share.
  if (unserved_ != FileShareEnd::kNone) {
    EndAsFailed(unserved_, unserved_detail_);
    return;
  }
  const bool link_end = end == FileShareEnd::kNoConnection ||
                        end == FileShareEnd::kConnectionLost || end == FileShareEnd::kPeerOffline ||
                        end == FileShareEnd::kServerLost || end == FileShareEnd::kPeerSilent;
  if (link_end && DeliveredAll()) {
    // The receiver holds every byte; only its closing word is missing, and
    // a word that it could not store them would have come first.
    TraceShare(talk_base::TraceLevel::kInfo, peer_.ToString(),
               "every item was acknowledged whole; " + FileShareEndText(end, "the peer", detail) +
                   " afterwards ends a complete transfer");
    SetState(FS_COMPLETE);
    return;
  }
  EndAsFailed(end, detail);
}

void FileShareSession::EndAsFailed(FileShareEnd end, const std::string& detail) {
  if (state_ >= FS_COMPLETE) return;
  end_ = end;
  end_detail_ = detail;
  TraceShare(talk_base::TraceLevel::kInfo, peer_.ToString(),
             "failed: " + FileShareEndText(end, "the peer", detail));
  SetState(FS_FAILURE);
}

bool FileShareSession::GetItemName(std::string* name) const {
  name->clear();
  if (state_ != FS_TRANSFER || !manifest_) return false;
  if (!current_entry_.empty()) {
    *name = current_entry_;
  } else if (current_index_ < manifest_->GetItemCount()) {
    *name = manifest_->item(current_index_).name;
  }
  return !name->empty();
}

bool FileShareSession::GetProgress(uint64_t* bytes) const {
  *bytes = completed_bytes_;
  if (!counter_ || !manifest_) return true;
  if (current_index_ >= manifest_->GetItemCount()) return true;
  const uint64_t size = manifest_->item(current_index_).size;
  if (size == FileShareManifest::SIZE_UNKNOWN) return false;
  *bytes += std::min<uint64_t>(counter_->GetByteCount(), size);
  return true;
}

bool FileShareSession::GetTotalSize(uint64_t* bytes) const {
  bool known = false;
  *bytes = manifest_ ? manifest_->GetTotalSize(&known) : 0;
  return manifest_ && known;
}

StreamInterface* FileShareSession::RequestStream(const talk_base::SocketAddress&, int* error) {
  if (!session_) {
    if (error) *error = -1;
    return nullptr;
  }
  // A name never used before in this session: the peer acts on an info
  // once, taking a repeat of an earlier one for a copy.
  const std::string name = kChannelPrefix + std::to_string(channel_counter_++);
  if (error) *error = 0;
  auto channel = std::make_unique<buzz::XmlElement>(QN_SHARE_CHANNEL, true);
  channel->AddAttr(QA_NAME, name);
  std::vector<std::unique_ptr<buzz::XmlElement>> elements;
  elements.push_back(std::move(channel));
  session_->SendInfoMessage(std::move(elements));
  // The channel object deletes itself once its stream and channel are gone.
  auto* tcp = new PseudoTcpChannel(talk_base::Thread::Current(), session_);
  tcp->Connect(name);
  return tcp->GetStream();
}

void FileShareSession::ReturnStream(StreamInterface* stream) {
  talk_base::Thread::Current()->Dispose(stream);
}

void FileShareSession::OnMessage(talk_base::Message* msg) {
  if (msg->message_id == MSG_WATCH) {
    Watch();
    return;
  }
  if (msg->message_id == MSG_UNSERVED) {
    // The receiver has not ended the share on hearing of the item.
    if (unserved_ != FileShareEnd::kNone) EndAsFailed(unserved_, unserved_detail_);
    return;
  }
  if (msg->message_id == MSG_COMPLETE_UNHEARD) {
    if (signaling_open_ || !DeliveredAll()) return;
    TraceShare(talk_base::TraceLevel::kInfo, peer_.ToString(),
               "every item was acknowledged whole while signed out: complete");
    SetState(FS_COMPLETE);
    return;
  }
  if (msg->message_id == MSG_CLOSE && state_ >= FS_COMPLETE && !closed_ &&
      pending_previews_.empty()) {
    DoClose(true);
  }
}

void FileShareSession::ResampleComplete(StreamInterface* stream, HttpTransaction* transaction,
                                        bool success) {
  std::unique_ptr<StreamInterface> owned(stream);
  auto it = std::find(pending_previews_.begin(), pending_previews_.end(), transaction);
  if (it == pending_previews_.end()) return;
  pending_previews_.erase(it);
  if (success && owned) {
    transaction->response.SetSuccess(kOctetStream, std::move(owned));
  } else {
    transaction->response.SetError(404);
  }
  http_server_->Respond(transaction);
}

// ---------------------------------------------------------------------------
// The Jingle session's signals.

void FileShareSession::OnSessionState(Session* session, Session::State state) {
  if (state_ < FS_COMPLETE) {
    switch (state) {
      case Session::STATE_SENTINITIATE:
      case Session::STATE_RECEIVEDINITIATE:
        if (TakeDescription()) {
          SetState(FS_OFFER);
        } else {
          Fail(FileShareEnd::kRefused, "the offer cannot be taken");
        }
        break;
      case Session::STATE_SENTACCEPT:
      case Session::STATE_RECEIVEDACCEPT:
      case Session::STATE_INPROGRESS:
        SetState(FS_TRANSFER);
        break;
      case Session::STATE_SENTREJECT:
      case Session::STATE_SENTTERMINATE:
      case Session::STATE_DEINIT:
        // Only the user's own action is a cancel; anything else that ends
        // the session here is a failure with its reason.
        if (cancelled_here_) {
          SetState(FS_LOCAL_CANCEL);
        } else {
          Fail(end_ != FileShareEnd::kNone ? end_ : FileShareEnd::kConnectionLost, end_detail_);
        }
        break;
      case Session::STATE_RECEIVEDREJECT:
        SetState(FS_REMOTE_CANCEL);
        break;
      case Session::STATE_RECEIVEDTERMINATE: {
        // The receiver ends the share on hearing that an item could not
        // be served: that item is why, whatever its terminate says.
        if (unserved_ != FileShareEnd::kNone) {
          EndAsFailed(unserved_, unserved_detail_);
          break;
        }
        // The peer's own word on the end wins over what its bytes say.
        if (peer_reason_ == Session::kReasonGone) {
          EndAsFailed(FileShareEnd::kOfflineHere, std::string());
          break;
        }
        if (peer_reason_ == kReasonConnectivity) {
          EndAsFailed(
              ConnectionWasUp() ? FileShareEnd::kConnectionLost : FileShareEnd::kNoConnection,
              std::string());
          break;
        }
        if (peer_reason_ == kReasonApplication) {
          if (is_offerer_) {
            EndAsFailed(FileShareEnd::kPeerCouldNotStore, std::string());
          } else if (state_ == FS_TRANSFER && manifest_ &&
                     current_index_ < manifest_->GetItemCount()) {
            // The offerer could not send the item we were fetching.
            EndAsFailed(FileShareEnd::kPeerCouldNotSend,
                        ItemWords(manifest_->item(current_index_)));
          } else {
            EndAsFailed(FileShareEnd::kPeerFailed, std::string());
          }
          break;
        }
        if (peer_reason_ == kReasonMedia && !is_offerer_) {
          EndAsFailed(FileShareEnd::kIncomplete, std::string());
          break;
        }
        if (peer_reason_ == kReasonGeneral) {
          EndAsFailed(FileShareEnd::kPeerFailed, std::string());
          break;
        }
        // A receiver that took everything says "complete" before its
        // terminate, and the server keeps the two in order: had it come,
        // the transfer would be complete by now. One that says it succeeded
        // is a receiver's end whose "complete" did not get here; complete
        // only when we sent it everything, too.
        if (!is_offerer_) {
          SetState(FS_REMOTE_CANCEL);
        } else if (peer_reason_ == kReasonSuccess) {
          if (SentAll()) {
            SetState(FS_COMPLETE);
          } else {
            EndAsFailed(FileShareEnd::kPeerEndedEarly, std::string());
          }
        } else if (SentAll()) {
          // A terminate alone after the last byte: its user's cancel (the
          // receiver keeps nothing), or a receiver that gives no reasons
          // and whose "complete" was lost. Neither is a complete transfer.
          EndAsFailed(FileShareEnd::kPeerEndedUnconfirmed, std::string());
        } else {
          SetState(FS_REMOTE_CANCEL);
        }
        break;
      }
      default:
        break;
    }
  }
  if (state == Session::STATE_DEINIT) {
    if (!closed_) DoClose(false);
    if (session_ == session) DetachSession();
    session_ = nullptr;
  }
}

void FileShareSession::OnSessionInfoMessage(Session*, const std::vector<buzz::XmlElement*>& elements) {
  for (const buzz::XmlElement* element : elements) {
    if (closed_ || !is_offerer_ || !session_) return;
    if (element->Name() == QN_SHARE_CHANNEL) {
      const std::string& name = element->GetAttr(QA_NAME);
      // Only our own naming scheme, and never a channel that exists: the
      // peer picks names, and a clash must not touch a channel in use.
      if (!IsChannelName(name) || session_->GetChannel(name) != nullptr || !http_server_) continue;
      if (idle_since_.size() >= static_cast<size_t>(FileShareLimits::kMaxChannels)) {
        TraceShare(talk_base::TraceLevel::kInfo, peer_.ToString(),
                   "stream " + name + " refused: " + std::to_string(idle_since_.size()) +
                       " already open");
        continue;
      }
      auto* tcp = new PseudoTcpChannel(talk_base::Thread::Current(), session_);
      tcp->Connect(name);
      AcknowledgedStream* stream = tcp->GetStream();
      // Its acknowledgements tell when an item has reached the peer whole.
      stream->SignalEvent.connect(this, &FileShareSession::OnServedStreamEvent);
      // A stream still opening: the connection cannot end in here.
      const int id = http_server_->HandleConnection(std::unique_ptr<StreamInterface>(stream));
      served_streams_[id] = stream;
      idle_since_[id] = talk_base::Time();
      StartWatch();
    } else if (element->Name() == QN_SHARE_COMPLETE) {
      if (state_ < FS_COMPLETE) SetState(FS_COMPLETE, true);
    }
  }
}

void FileShareSession::OnSessionChannelGone(Session* session, const std::string& name) {
  if (TransportChannel* channel = session->GetChannel(name)) session->DestroyChannel(channel);
}

void FileShareSession::OnSessionError(Session* session, Session::Error error) {
  if (state_ >= FS_COMPLETE) return;
  if (error == Session::ERROR_TIME) {
    Fail(ConnectionWasUp() ? FileShareEnd::kConnectionLost : FileShareEnd::kNoConnection);
  } else if (error == Session::ERROR_RESPONSE) {
    // The peer left a message unanswered while online, or its address no
    // longer takes our messages, or a server would not carry one.
    if (session->server_refused()) {
      Fail(FileShareEnd::kRefused, "the server would not carry one of its messages");
      return;
    }
    Fail(session->peer_silent() ? FileShareEnd::kPeerSilent : FileShareEnd::kPeerOffline);
  }
}

void FileShareSession::OnTerminateReason(Session*, const std::string& reason) {
  // The first, but for "gone", which says more than the one before it.
  if (peer_reason_.empty() || reason == Session::kReasonGone) peer_reason_ = reason;
}

bool FileShareSession::ConnectionWasUp() const {
  // The watch looks once a second; bytes that moved say it sooner.
  return ever_writable_ || completed_bytes_ > 0 || (counter_ && counter_->GetByteCount() > 0);
}

void FileShareSession::StartWatch() {
  if (watching_ || state_ >= FS_COMPLETE) return;
  watching_ = true;
  last_writable_ = talk_base::Time();
  talk_base::Thread::Current()->PostDelayed(kWatchIntervalMs, this, MSG_WATCH);
}

void FileShareSession::Watch() {
  if (state_ >= FS_COMPLETE || closed_ || !session_) {
    watching_ = false;
    return;
  }
  const uint32_t now = talk_base::Time();
  const Transport* transport = session_->transport();
  const bool link_up = transport != nullptr && transport->writable();
  if (link_up) {
    ever_writable_ = true;
    last_writable_ = now;
  } else if (state_ == FS_TRANSFER && ever_writable_ &&
             talk_base::TimeDiff(now, last_writable_) >= FileShareLimits::kLinkLostMs) {
    watching_ = false;
    Fail(FileShareEnd::kConnectionLost);
    return;
  }
  // The bytes of the item under way, if any; none under way is no stall.
  // Only a link that is up can stall: one still being looked for ends as
  // no connection once its checks fail or its time-out runs out, and one
  // that went down is lost by the rule above.
  const uint64_t moved = counter_ ? completed_bytes_ + counter_->GetByteCount() + 1 : 0;
  if (moved != watched_bytes_ || moved == 0 || !link_up) {
    watched_bytes_ = moved;
    bytes_moved_at_ = now;
  } else if (state_ == FS_TRANSFER &&
             talk_base::TimeDiff(now, bytes_moved_at_) >= FileShareLimits::kStalledMs) {
    TraceShare(talk_base::TraceLevel::kInfo, peer_.ToString(),
               "no bytes moved for " + std::to_string(FileShareLimits::kStalledMs / 1000) + " s");
    watching_ = false;
    Fail(FileShareEnd::kConnectionLost);
    return;
  }
  std::vector<int> awaited;
  for (const auto& entry : awaiting_ack_) awaited.push_back(entry.first);
  for (int id : awaited) CheckDelivered(id);
  std::vector<int> idle;
  for (const auto& [id, since] : idle_since_) {
    if (since != 0 && talk_base::TimeDiff(now, since) >= FileShareLimits::kIdleStreamMs) {
      idle.push_back(id);
    }
  }
  for (int id : idle) {
    TraceShare(talk_base::TraceLevel::kInfo, peer_.ToString(),
               "stream " + std::to_string(id) + " closed: no request for " +
                   std::to_string(FileShareLimits::kIdleStreamMs / 1000) + " s");
    idle_since_.erase(id);
    if (http_server_) http_server_->Remove(id);
  }
  talk_base::Thread::Current()->PostDelayed(kWatchIntervalMs, this, MSG_WATCH);
}

std::vector<std::string> FileShareSession::TerminateReasons() const {
  if (state_ == FS_COMPLETE) return {kReasonSuccess};
  if (state_ != FS_FAILURE) return {};
  switch (end_) {
    case FileShareEnd::kPeerOffline:
      // A peer that knows no "gone" reads the end as it did before.
      return {kReasonConnectivity, Session::kReasonGone};
    case FileShareEnd::kNoConnection:
    case FileShareEnd::kConnectionLost:
    case FileShareEnd::kServerLost:
    case FileShareEnd::kPeerSilent:
      return {kReasonConnectivity};
    case FileShareEnd::kDiskFull:
    case FileShareEnd::kStoreFailed:
    case FileShareEnd::kItemGone:
    case FileShareEnd::kItemUnreadable:
      return {kReasonApplication};
    case FileShareEnd::kChangedWhileSent:
      return {kReasonMedia};
    case FileShareEnd::kPeerCouldNotStore:
    case FileShareEnd::kPeerFailed:
    case FileShareEnd::kPeerEndedUnconfirmed:
    case FileShareEnd::kPeerEndedEarly:
    case FileShareEnd::kOfflineHere:
      return {};  // the peer ended it
    default:
      return {kReasonGeneral};
  }
}

bool FileShareSession::TakeDescription() {
  is_offerer_ = session_->initiator();
  peer_ = buzz::Jid(session_->remote_name());
  const SessionDescription* raw =
      is_offerer_ ? session_->description() : session_->remote_description();
  const auto* description = dynamic_cast<const FileShareDescription*>(raw);
  if (!description) return false;
  if (!is_offerer_ && description->manifest.GetItemCount() > FileShareLimits::kMaxOfferItems) {
    TraceShare(talk_base::TraceLevel::kInfo, peer_.ToString(),
               "offer of " + std::to_string(description->manifest.GetItemCount()) +
                   " items refused");
    return false;
  }
  manifest_ = std::make_unique<FileShareManifest>(description->manifest);
  source_path_ = description->source_path;
  preview_path_ = description->preview_path;
  // An offer we cannot fetch from is no offer.
  if (!is_offerer_ && (!description->supports_http || !IsSafeSharePathPrefix(source_path_))) {
    return false;
  }
  if (local_folder_.empty()) {
    talk_base::Pathname temporary;
    if (talk_base::Filesystem::GetTemporaryFolder(&temporary, true, nullptr)) {
      local_folder_ = temporary.GetFolder();
    }
  }
  return true;
}

void FileShareSession::SetState(FileShareState state, bool keep_open) {
  if (state == state_ || state_ >= FS_COMPLETE) return;
  state_ = state;
  if (state >= FS_COMPLETE && !(state == FS_COMPLETE && keep_open)) DoClose(true);
  if (state == FS_TRANSFER) StartWatch();
  SignalState(this, state);
}

void FileShareSession::DoClose(bool terminate) {
  closed_ = true;
  if (http_client_) http_client_->Reset();
  if (http_server_) http_server_->CloseAll(true);
  current_transaction_ = 0;
  current_entry_.clear();
  counter_ = nullptr;
  tar_sink_ = nullptr;
  if (!temporary_path_.empty()) {
    talk_base::Filesystem::DeletePath(talk_base::Pathname(temporary_path_));
    temporary_path_.clear();
  }
  RemoveStaging();
  if (terminate && session_) session_->TerminateWithReasons(TerminateReasons());
}

void FileShareSession::RemoveStaging() {
  if (staging_.empty()) return;
  talk_base::Filesystem::DeletePath(talk_base::Pathname(staging_ + "/"));
  staging_.clear();
  if (staging_lock_ >= 0) ::close(staging_lock_);
  staging_lock_ = -1;
}

int RemoveStaleStaging(const std::string& folder) {
  const std::string root = talk_base::posix::ToPosixPath(folder);
  DIR* dir = ::opendir(root.c_str());
  if (dir == nullptr) return 0;
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() != sizeof(kStagingPrefix) - 1 + 6 ||
        name.compare(0, sizeof(kStagingPrefix) - 1, kStagingPrefix) != 0) {
      continue;
    }
    const std::string path = JoinPath(root, name);
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
      continue;
    }
    // A running session holds its lock; a lock we can take is nobody's.
    talk_base::posix::UniqueFd lock(
        ::open((path + "/" + kStagingLock).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (lock.valid() && ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) continue;
    stale.push_back(path);
  }
  ::closedir(dir);
  for (const std::string& path : stale) {
    talk_base::Trace(talk_base::TraceLevel::kInfo, "file share: stale staging folder " + path +
                                                       " removed");
    talk_base::Filesystem::DeletePath(talk_base::Pathname(path + "/"));
  }
  return static_cast<int>(stale.size());
}

// ---------------------------------------------------------------------------
// Receiving.

bool FileShareSession::MakeStaging() {
  if (local_folder_.empty()) return false;
  talk_base::Pathname folder;
  folder.SetFolder(local_folder_);
  if (!talk_base::Filesystem::CreateFolder(folder)) return false;
  // mkdtemp makes it 0700 under a name nobody else can have taken; it is
  // on the destination's file system, so the final moves are renames.
  std::string pattern = JoinPath(talk_base::posix::ToPosixPath(local_folder_),
                                 std::string(kStagingPrefix) + "XXXXXX");
  if (mkdtemp(pattern.data()) == nullptr) return false;
  staging_ = pattern;
  staging_lock_ = ::open((pattern + "/" + kStagingLock).c_str(),
                         O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (staging_lock_ < 0 || ::flock(staging_lock_, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    RemoveStaging();
    errno = error;
    return false;
  }
  return true;
}

void FileShareSession::NextDownload() {
  while (true) {
    if (state_ != FS_TRANSFER || closed_ || !manifest_) return;
    if (current_index_ >= manifest_->GetItemCount()) {
      if (session_) {
        // Said once: a repeat would be taken for a copy of this one.
        std::vector<std::unique_ptr<buzz::XmlElement>> elements;
        elements.push_back(std::make_unique<buzz::XmlElement>(QN_SHARE_COMPLETE, true));
        session_->SendInfoMessage(std::move(elements));
      }
      SetState(FS_COMPLETE);
      return;
    }
    const FileShareManifest::Item& item = manifest_->item(current_index_);
    if (item.type < FileShareManifest::T_FILE || item.type > FileShareManifest::T_FOLDER) {
      ++current_index_;
      continue;
    }
    // Inside the private staging folder the entry's own name is the index:
    // no name from the peer is ever a path here.
    const std::string temporary = JoinPath(staging_, std::to_string(current_index_));
    std::unique_ptr<StreamInterface> sink;
    if (item.type == FileShareManifest::T_FOLDER) {
      auto tar = std::make_unique<talk_base::TarStream>();
      tar->AddFilter(item.name + "/");
      tar->SignalNextEntry.connect(this, &FileShareSession::OnNextEntry);
      if (!tar->Open(temporary, false)) {
        FailStore(errno, 0);
        return;
      }
      auto tar_sink = std::make_unique<TarSink>(std::move(tar));
      tar_sink_ = tar_sink.get();
      sink = std::move(tar_sink);
    } else {
      talk_base::posix::UniqueFd fd(::open(temporary.c_str(),
                                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
      auto file = std::make_unique<talk_base::FileStream>();
      if (!fd.valid() || !file->OpenDescriptor(fd.Release(), "wb", temporary)) {
        const int error = errno;
        talk_base::Filesystem::DeletePath(talk_base::Pathname(temporary));
        FailStore(error, 0);
        return;
      }
      sink = std::move(file);
    }
    temporary_path_ = temporary;

    std::string encoded;
    talk_base::TransformString(encoded, item.name.size() * 3, item.name, talk_base::UrlEncode);
    auto tap = std::make_unique<WriteTap>(std::move(sink));
    write_tap_ = tap.get();
    auto counter = std::make_unique<StreamCounter>(std::move(tap));
    counter->SignalByteCount.connect(this, &FileShareSession::OnUpdateBytes);
    counter_ = counter.get();

    http_client_->Reset();
    http_client_->SetServer(talk_base::SocketAddress(peer_.ToString(), 0, false));
    http_client_->request().method = talk_base::HTTP_GET;
    http_client_->request().path = source_path_ + encoded;
    http_client_->response().document = std::move(counter);
    http_client_->Start();
    return;
  }
}

void FileShareSession::OnHttpClientComplete(talk_base::HttpClient* client, int error) {
  const bool archive_complete = tar_sink_ == nullptr || tar_sink_->Finish();
  const uint64_t received = counter_ ? counter_->GetByteCount() : 0;
  const int tap_error = write_tap_ ? write_tap_->last_error() : 0;
  struct stat written_into;
  const bool folder_gone =
      tar_sink_ != nullptr &&
      (lstat(temporary_path_.c_str(), &written_into) != 0 || !S_ISDIR(written_into.st_mode));
  const int write_error = IsStorageError(tap_error, folder_gone) ? tap_error : 0;
  current_entry_.clear();
  counter_ = nullptr;
  tar_sink_ = nullptr;
  write_tap_ = nullptr;
  // Closes the item's file before it moves.
  client->response().document.reset();
  if (closed_ || state_ != FS_TRANSFER || !manifest_) return;

  const FileShareManifest::Item item = manifest_->item(current_index_);
  // Whole only when the bytes are the offered size, or the archive ended
  // with its end blocks: a body cut short is never taken for the item.
  const bool sized = item.type != FileShareManifest::T_FOLDER &&
                     item.size != FileShareManifest::SIZE_UNKNOWN;
  const bool status_ok = error == 0 && client->response().status_code == 200;
  const bool whole = tap_error == 0 && archive_complete && (!sized || received == item.size);
  std::string final_path;
  bool stored = false;
  if (write_error == 0 && status_ok && whole) {
    stored = StoreItem(item, &final_path);
    if (!stored) TraceShare(talk_base::TraceLevel::kWarning, peer_.ToString(),
                            "item " + std::to_string(current_index_) + " not stored: " +
                                std::strerror(errno));
  }
  if (!stored) {
    const int store_error = errno;
    // Nothing half-received reaches the destination.
    talk_base::Filesystem::DeletePath(talk_base::Pathname(temporary_path_));
    temporary_path_.clear();
    if (write_error != 0) {
      uint64_t total = 0;
      const uint64_t needed = GetTotalSize(&total) && total > completed_bytes_
                                  ? total - completed_bytes_
                                  : (sized ? item.size : 0);
      FailStore(write_error, needed);
    } else if (error != 0) {
      TraceShare(talk_base::TraceLevel::kInfo, peer_.ToString(),
                 "item " + std::to_string(current_index_) + " broke off: HTTP error " +
                     std::to_string(error));
      // A stream that never had a path to run on was never connected.
      const Transport* transport = session_ ? session_->transport() : nullptr;
      if (transport != nullptr && transport->writable()) ever_writable_ = true;
      Fail(ever_writable_ ? FileShareEnd::kConnectionLost : FileShareEnd::kNoConnection);
    } else if (!status_ok) {
      const int status = client->response().status_code;
      TraceShare(talk_base::TraceLevel::kInfo, peer_.ToString(),
                 "item " + std::to_string(current_index_) + " not served: status " +
                     std::to_string(status));
      // Not found: the offerer could not open what it offered.
      if (status == 404) {
        Fail(FileShareEnd::kPeerCouldNotSend, ItemWords(item));
      } else {
        Fail(FileShareEnd::kPeerFailed);
      }
    } else if (!whole) {
      TraceShare(talk_base::TraceLevel::kInfo, peer_.ToString(),
                 "item " + std::to_string(current_index_) + " incomplete: " +
                     std::to_string(received) + " bytes" +
                     (sized ? " of " + std::to_string(item.size) : std::string(", archive cut")));
      Fail(FileShareEnd::kIncomplete);
    } else {
      FailStore(store_error, 0);
    }
    return;
  }
  temporary_path_.clear();
  if (stored_paths_.size() < current_index_ + 1) stored_paths_.resize(current_index_ + 1);
  stored_paths_[current_index_] = final_path;
  completed_bytes_ += CountedSize(item.size);
  ++current_index_;
  NextDownload();
}

// Moves the staged item to the destination under its name, or under the
// first free numbered form of it; never over an existing entry.
bool FileShareSession::StoreItem(const FileShareManifest::Item& item, std::string* final_path) {
  std::string source = temporary_path_;
  if (item.type == FileShareManifest::T_FOLDER) source = JoinPath(source, item.name);
  struct stat info;
  if (lstat(source.c_str(), &info) != 0) return false;
  if (item.type == FileShareManifest::T_FOLDER ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) {
    return false;
  }
  // A name taken between the choice and the move is passed over: the move
  // never replaces.
  for (int attempt = 0; attempt < 3; ++attempt) {
    talk_base::Pathname target(JoinPath(local_folder_, item.name));
    if (!talk_base::CreateUniqueFile(&target, false)) return false;
    if (talk_base::Filesystem::MoveFile(talk_base::Pathname(source), target)) {
      *final_path = target.GetPathname();
      if (item.type == FileShareManifest::T_FOLDER) {
        talk_base::Filesystem::DeletePath(talk_base::Pathname(temporary_path_ + "/"));
      }
      const std::string stored_name = target.GetFilename();
      FileShareManifest::Item& mine = manifest_->item(current_index_);
      if (mine.name != stored_name) {
        mine.name = stored_name;
        SignalManifestChanged(this);
      }
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool FileShareSession::CheckFreeSpace() {
  uint64_t total = 0;
  uint64_t free = 0;
  if (!GetTotalSize(&total) || !FreeSpaceIn(local_folder_, &free) || free >= total) return true;
  TraceShare(talk_base::TraceLevel::kInfo, peer_.ToString(),
             "offer of " + std::to_string(total) + " bytes refused: " + std::to_string(free) +
                 " free in " + local_folder_);
  FailStore(ENOSPC, total);
  return false;
}

void FileShareSession::FailStore(int error, uint64_t needed) {
  TraceShare(talk_base::TraceLevel::kWarning, peer_.ToString(),
             "cannot store in " + local_folder_ + ": " + std::strerror(error));
  if (error != ENOSPC && error != EDQUOT) {
    Fail(FileShareEnd::kStoreFailed, error != 0 ? std::strerror(error) : std::string());
    return;
  }
  Fail(FileShareEnd::kDiskFull, SpaceDetail(local_folder_, needed));
}

void FileShareSession::OnNextEntry(const std::string& name, size_t) {
  current_entry_ = name;
  SignalNextFile(this);
}

void FileShareSession::OnUpdateBytes(size_t) { SignalUpdateProgress(this); }

// ---------------------------------------------------------------------------
// Serving.

void FileShareSession::CreateHttpServer() {
  if (http_server_) return;
  http_server_ = std::make_unique<talk_base::HttpServer>();
  http_server_->SignalHttpRequest.connect(this, &FileShareSession::OnHttpRequest);
  http_server_->SignalHttpRequestComplete.connect(this, &FileShareSession::OnHttpRequestComplete);
  http_server_->SignalConnectionClosed.connect(this, &FileShareSession::OnHttpConnectionClosed);
}

ShareRequest ReadShareRequest(const std::string& target, const std::string& source_prefix,
                              const std::string& preview_prefix, const FileShareManifest& manifest) {
  ShareRequest request;
  const size_t question = target.find('?');
  const std::string path = target.substr(0, question);
  const std::string query = question == std::string::npos ? std::string() : target.substr(question + 1);
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return request;
  const std::string folder = path.substr(0, slash + 1);
  std::string name = path.substr(slash + 1);
  talk_base::TransformString(name, name.size(), name, talk_base::UrlDecode);
  ShareRequest::Kind kind = ShareRequest::kNone;
  if (!preview_prefix.empty() && folder == preview_prefix) {
    kind = ShareRequest::kPreview;
  } else if (!source_prefix.empty() && folder == source_prefix) {
    kind = ShareRequest::kContent;
  } else {
    return request;
  }
  // The first item of that very name; a near match is no match.
  for (size_t i = 0; i < manifest.GetItemCount(); ++i) {
    if (manifest.item(i).name != name) continue;
    request.kind = kind;
    request.index = i;
    unsigned int width = 0, height = 0;
    if (kind == ShareRequest::kPreview && ParsePreviewQuery(query, &width, &height)) {
      request.width = ClampSide(width);
      request.height = ClampSide(height);
    }
    return request;
  }
  return request;
}

void FileShareSession::OnHttpRequest(talk_base::HttpServer* server, HttpTransaction* transaction) {
  // The request only selects an item of our own manifest by its whole
  // name; no path is ever built from it.
  if (auto it = idle_since_.find(transaction->connection_id); it != idle_since_.end()) {
    it->second = 0;
  }
  const ShareRequest request =
      manifest_ && !closed_ ? ReadShareRequest(transaction->request.path, source_path_,
                                               preview_path_, *manifest_)
                            : ShareRequest();
  bool answered = false;
  if (request.kind == ShareRequest::kContent) answered = ServeContent(transaction, request.index);
  if (request.kind == ShareRequest::kPreview) answered = ServePreview(transaction, request);
  if (answered) return;
  transaction->response.SetError(404);
  server->Respond(transaction);
}

bool FileShareSession::ServeContent(HttpTransaction* transaction, size_t index) {
  const FileShareManifest::Item& item = manifest_->item(index);
  const bool folder = item.type == FileShareManifest::T_FOLDER;
  if (!folder && item.type != FileShareManifest::T_FILE &&
      item.type != FileShareManifest::T_IMAGE) {
    return false;
  }
  // What was offered may have gone since: an archive of a folder that is
  // not there holds nothing, and the receiver would take that for a fault
  // of its own.
  const std::string local = JoinPath(local_folder_, item.name);
  struct stat now;
  if (lstat(talk_base::posix::ToPosixPath(local).c_str(), &now) != 0) {
    NoteUnserved(index, errno == ENOENT || errno == ENOTDIR ? FileShareEnd::kItemGone
                                                            : FileShareEnd::kItemUnreadable);
    return false;
  }
  if (folder ? !S_ISDIR(now.st_mode) : !S_ISREG(now.st_mode)) {
    NoteUnserved(index, FileShareEnd::kItemGone);
    return false;
  }
  std::unique_ptr<StreamInterface> stream;
  const char* type = kOctetStream;
  if (folder) {
    auto tar = std::make_unique<talk_base::TarStream>();
    tar->AddFilter(item.name + "/");
    tar->SignalNextEntry.connect(this, &FileShareSession::OnNextEntry);
    if (!tar->Open(local_folder_, true)) {
      NoteUnserved(index, FileShareEnd::kItemUnreadable);
      return false;
    }
    stream = std::move(tar);
    type = kTar;
  } else {
    // Only a regular file, and never through a symlink.
    talk_base::posix::UniqueFd fd =
        talk_base::posix::OpenRegularFileForRead(talk_base::posix::ToPosixPath(local));
    auto file = std::make_unique<talk_base::FileStream>();
    if (!fd.valid() || !file->OpenDescriptor(fd.Release(), "rb", local)) {
      NoteUnserved(index, FileShareEnd::kItemUnreadable);
      return false;
    }
    stream = std::move(file);
  }
  auto counter = std::make_unique<StreamCounter>(std::move(stream));
  counter->SignalByteCount.connect(this, &FileShareSession::OnUpdateBytes);
  counter_ = counter.get();
  current_index_ = index;
  current_entry_.clear();
  current_transaction_ = transaction->connection_id;
  current_transaction_ptr_ = transaction;
  transaction->response.SetSuccess(type, std::move(counter));
  http_server_->Respond(transaction);
  return true;
}

void FileShareSession::NoteUnserved(size_t index, FileShareEnd end) {
  if (!is_offerer_ || state_ != FS_TRANSFER || unserved_ != FileShareEnd::kNone) return;
  unserved_ = end;
  unserved_detail_ = ItemWords(manifest_->item(index));
  TraceShare(talk_base::TraceLevel::kInfo, peer_.ToString(),
             "item " + std::to_string(index) +
                 " not served: " + FileShareEndText(end, "the peer", unserved_detail_));
  // The receiver reads the refusal and ends the share with its own word;
  // one that does not is not waited for without end.
  talk_base::Thread::Current()->PostDelayed(FileShareLimits::kUnservedEndMs, this, MSG_UNSERVED);
}

bool FileShareSession::ServePreview(HttpTransaction* transaction, const ShareRequest& request) {
  const size_t index = request.index;
  const FileShareManifest::Item& item = manifest_->item(index);
  if (item.type != FileShareManifest::T_IMAGE || request.width == 0) return false;
  std::string path;
  if (is_offerer_) {
    path = JoinPath(local_folder_, item.name);
  } else if (index < stored_paths_.size()) {
    path = stored_paths_[index];
  }
  if (path.empty()) return false;
  pending_previews_.push_back(transaction);
  SignalResampleImage(this, path, static_cast<int>(request.width),
                      static_cast<int>(request.height), transaction);
  return true;
}

void FileShareSession::OnHttpRequestComplete(talk_base::HttpServer*, HttpTransaction* transaction,
                                             int error) {
  if (auto it = idle_since_.find(transaction->connection_id); it != idle_since_.end()) {
    it->second = talk_base::Time();
  }
  if (transaction != current_transaction_ptr_) return;
  current_transaction_ptr_ = nullptr;
  current_transaction_ = 0;
  current_entry_.clear();
  counter_ = nullptr;
  if (error == 0 && manifest_ && current_index_ < manifest_->GetItemCount()) {
    completed_bytes_ += CountedSize(manifest_->item(current_index_).size);
    // Written is not yet received: the item counts as delivered once the
    // peer has acknowledged its last byte.
    uint64_t written = 0, acknowledged = 0;
    auto stream = served_streams_.find(transaction->connection_id);
    if (stream != served_streams_.end()) {
      stream->second->GetDelivery(&written, &acknowledged);
      awaiting_ack_[transaction->connection_id] = AwaitedAck{current_index_, written};
      CheckDelivered(transaction->connection_id);
    }
    return;
  }
  // The item stopped part-way: the receiver cannot have it whole, and its
  // word on that may come only after its own time-outs, or never.
  if (error == 0 || !is_offerer_ || closed_ || state_ != FS_TRANSFER) return;
  if (error == talk_base::HTTP_ERROR_STREAM) {
    // A file no longer of the size offered changed under the transfer: its
    // bytes ran out before the length sent for them.
    const FileShareManifest::Item* item = manifest_ && current_index_ < manifest_->GetItemCount()
                                              ? &manifest_->item(current_index_)
                                              : nullptr;
    if (item != nullptr && ChangedSinceOffered(JoinPath(local_folder_, item->name), *item)) {
      Fail(FileShareEnd::kChangedWhileSent, item->name);
    } else {
      Fail(FileShareEnd::kRefused, "the file could not be read");
    }
  } else {
    Fail(FileShareEnd::kConnectionLost);
  }
}

void FileShareSession::OnHttpConnectionClosed(talk_base::HttpServer*, int connection_id,
                                              StreamInterface* stream) {
  // What the stream last heard from the peer still counts.
  CheckDelivered(connection_id);
  awaiting_ack_.erase(connection_id);
  served_streams_.erase(connection_id);
  if (stream) stream->SignalEvent.disconnect(this);
  idle_since_.erase(connection_id);
  // The counter went with the connection's transaction.
  if (current_transaction_ptr_ && connection_id == current_transaction_) {
    current_transaction_ptr_ = nullptr;
    current_transaction_ = 0;
    counter_ = nullptr;
  }
  talk_base::Thread::Current()->Dispose(stream);
}

void FileShareSession::OnServedStreamEvent(StreamInterface* stream, int, int) {
  for (const auto& [id, served] : served_streams_) {
    if (served != stream) continue;
    CheckDelivered(id);
    return;
  }
}

void FileShareSession::CheckDelivered(int connection_id) {
  auto awaited = awaiting_ack_.find(connection_id);
  auto stream = served_streams_.find(connection_id);
  if (awaited == awaiting_ack_.end() || stream == served_streams_.end()) return;
  uint64_t written = 0, acknowledged = 0;
  stream->second->GetDelivery(&written, &acknowledged);
  if (acknowledged < awaited->second.written) return;
  const size_t index = awaited->second.index;
  awaiting_ack_.erase(awaited);
  MarkDelivered(index);
}

void FileShareSession::MarkDelivered(size_t index) {
  if (!manifest_ || index >= manifest_->GetItemCount()) return;
  if (delivered_.size() != manifest_->GetItemCount()) delivered_.resize(manifest_->GetItemCount());
  if (delivered_[index]) return;
  delivered_[index] = true;
  TraceShare(talk_base::TraceLevel::kVerbose, peer_.ToString(),
             "item " + std::to_string(index) + " acknowledged whole");
  CompleteIfDeliveredUnheard();
}

void FileShareSession::SetSignalingOpen(bool open) {
  signaling_open_ = open;
  CompleteIfDeliveredUnheard();
}

void FileShareSession::CompleteIfDeliveredUnheard() {
  // With our server connection open the receiver's closing word follows
  // at once, and a failure to store what arrived would be heard; without
  // it the word waits for our next sign-in, and the user would see a
  // transfer that is over still running until then.
  // On a turn of its own: an acknowledgement is learnt inside the HTTP
  // server's signals, and completing closes the server's connections.
  if (!signaling_open_ && DeliveredAll()) {
    talk_base::Thread::Current()->Post(this, MSG_COMPLETE_UNHEARD);
  }
}

bool FileShareSession::LinkAlive() const {
  const Transport* transport = session_ ? session_->transport() : nullptr;
  return transport != nullptr && transport->writable();
}

bool FileShareSession::SentAll() const {
  // Before the peer accepted nothing was sent, whatever the sizes.
  if (!is_offerer_ || state_ != FS_TRANSFER || !manifest_) return false;
  uint64_t total = 0;
  GetTotalSize(&total);  // an item of unknown size counts 1, as when counted
  return completed_bytes_ >= total;
}

bool FileShareSession::DeliveredAll() const {
  if (!is_offerer_ || state_ != FS_TRANSFER || !manifest_ || manifest_->GetItemCount() == 0 ||
      delivered_.size() != manifest_->GetItemCount()) {
    return false;
  }
  for (size_t i = 0; i < manifest_->GetItemCount(); ++i) {
    const int type = manifest_->item(i).type;
    const bool fetched = type >= FileShareManifest::T_FILE && type <= FileShareManifest::T_FOLDER;
    if (fetched && !delivered_[i]) return false;
  }
  return true;
}

}  // namespace cricket
