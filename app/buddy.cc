// Buddies: presences, conversation, display texts and the file-share bot's
// folder work.
#include "app/buddy.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <atomic>

#include "app/buddy_account.h"
#include "app/buddy_hub.h"
#include "app/gateway_jids.h"
#include "app/registry_settings.h"
#include "app/shared_folder.h"
#include "app/text_conversion.h"
#include "fileshare/file_share_session.h"

namespace {

std::atomic<int32_t> g_next_buddy_id{0};

// A buddy's timers, rows and conversation belong to the UI thread (the
// application's, once there is one): it is made and destroyed there only.
// Checked in debug builds, which the tests use.
void CheckOnUiThread() {
#ifndef NDEBUG
  const QCoreApplication* application = QCoreApplication::instance();
  if (application && QThread::currentThread() != application->thread()) {
    qFatal("a buddy was made or destroyed off the UI thread");
  }
#endif
}

// A new buddy has not spoken for this long, so that the hub never takes it
// for a contact that spoke just now.
constexpr int64_t kInitialSilenceSeconds = 30;

const buzz::Status& EmptyStatus() {
  static const buzz::Status empty;
  return empty;
}

QString TwoDigits(int value) {
  return value < 10 ? QStringLiteral("0%1").arg(value) : QString::number(value);
}

bool IsFinalTransferState(int32_t state) {
  return state == CFileTransferMessage::kStateCompleted ||
         state == CFileTransferMessage::kStateFailed ||
         state == CFileTransferMessage::kStateEndedByUser ||
         state == CFileTransferMessage::kStateEndedByPeer;
}

}  // namespace

QString CutAtAt(const QString& name) {
  qsizetype at = name.indexOf(QLatin1Char('@'));
  return at > 0 ? name.left(at) : name;
}

CBuddy::CBuddy(BuddyHub* hub, const buzz::Jid& roster_jid, const std::string& name,
               BuddyAccount* account)
    : hub_(hub),
      jid_(roster_jid),
      name_(Utf8ToCString(name)),
      account_(account),
      id_(g_next_buddy_id.fetch_add(1, std::memory_order_relaxed)),
      last_line_time_(Now() - kInitialSilenceSeconds) {
  CheckOnUiThread();
  if (account_) {
    hub_->GetRegistrySettings()->GetSharedFolder(Utf8ToCString(account_->GetUserName()), jid_,
                                                 &shared_folder_);
  }
}

CBuddy::~CBuddy() {
  CheckOnUiThread();
  hub_->KillTimer(GetTimeStampTimerId());
  ClearHistory();
}

int64_t CBuddy::Now() { return static_cast<int64_t>(std::time(nullptr)); }

void CBuddy::AddChatMessage(const QString& text, const buzz::Jid* sender, bool incoming,
                            bool prefixed, bool status_line) {
  AddLine(text, sender, incoming, prefixed, status_line, false);
}

void CBuddy::AddOwnEcho(const QString& text, const buzz::Jid* sender, bool prefixed) {
  AddLine(text, sender, true, prefixed, false, true);
}

CMessage* CBuddy::AddLine(const QString& text, const buzz::Jid* sender, bool incoming,
                          bool prefixed, bool status_line, bool own_echo) {
  if (incoming) last_line_time_ = Now();
  QString line = text;
  int32_t type = CMessage::kReceived;
  int32_t color_index = 0;
  bool line_prefixed = prefixed;
  if (!incoming) {
    // In a conversation, a line of ours after one of ours reads as a new turn.
    if (!IsChatRoom())
      type = IsLastMessageOfType(CMessage::kSent) ? CMessage::kReceived : CMessage::kSent;
  } else if (!prefixed) {
    if (IsChatRoom()) {
      if (sender) {
        color_index = hub_->GetParticipantColorIndex(sender->resource());
        line = Utf8ToCString(sender->resource()) + QStringLiteral(": ") + text;
        line_prefixed = true;
      }
    } else if (hub_->GetShowSender() || !IsLastMessageOfType(CMessage::kReceived)) {
      line = CutAtAt(GetDisplayName()) + QStringLiteral(": ") + text;
      line_prefixed = true;
    }
  } else if (IsChatRoom() && sender) {
    color_index = hub_->GetParticipantColorIndex(sender->resource());
  }
  if (status_line) type = CMessage::kStatus;

  auto item = std::make_unique<CStringMessage>(this, line, message_width_, type, line_prefixed,
                                               color_index);
  item->own_echo = own_echo;
  CMessage* added = item.get();
  if (incoming) {
    AddMessage(std::move(item));
  } else {
    Append(std::move(item));
  }
  SignalHistoryChanged();
  return added;
}

void CBuddy::Append(std::unique_ptr<CMessage> item) {
  if (item->said_at == 0) item->said_at = hub_->GetTimeNow();
  history_.push_back(std::move(item));
}

void CBuddy::AddMessage(std::unique_ptr<CMessage> item) {
  hub_->KillTimer(GetTimeStampTimerId());
  Append(std::move(item));
  if (hub_->GetShowTimeStamp()) {
    AddTimeStamp();
  } else {
    hub_->SetTimer(GetTimeStampTimerId(), kTimeStampSilenceMs);
  }
}

CMessage* CBuddy::FindLineItem(int64_t line) const {
  // The line is one of the latest.
  for (auto it = history_.rbegin(); it != history_.rend(); ++it) {
    if ((*it)->line_id == line) return it->get();
  }
  return nullptr;
}

void CBuddy::AddLineItem(std::unique_ptr<CMessage> item) {
  Append(std::move(item));
  SignalHistoryChanged();
}

void CBuddy::RemoveLineItem(int64_t line) {
  const auto erased = std::erase_if(
      history_, [line](const std::unique_ptr<CMessage>& item) { return item->line_id == line; });
  if (erased > 0) SignalHistoryChanged();
}

CBuddy::StampWord CBuddy::StampWordOf(const CMessage& line) {
  if (line.own_echo) return StampWord::kSent;
  if (line.message_type == CMessage::kReceived) return StampWord::kReceived;
  // A typed line is sent once its account has handed it to the server;
  // until then, and when it never goes, it was only typed.
  if (line.line_state != ChatLineState::kSent) return StampWord::kTyped;
  return StampWord::kSent;
}

QString CBuddy::FormatTimeStamp(const std::tm& local, StampWord word) {
  static const char* const kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};
  // A 12-hour clock: noon and midnight read 12, never 00.
  const char* half = local.tm_hour >= 12 ? "PM" : "AM";
  const int hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
  int weekday = local.tm_wday >= 0 && local.tm_wday < 7 ? local.tm_wday : 0;
  const char* said = word == StampWord::kReceived ? "Received"
                     : word == StampWord::kSent   ? "Sent"
                                                  : "Typed";
  return QStringLiteral("%1 at %2:%3 %4 on %5")
      .arg(QLatin1String(said), TwoDigits(hour), TwoDigits(local.tm_min), QLatin1String(half),
           QLatin1String(kWeekdays[weekday]));
}

void CBuddy::AddTimeStamp() {
  // A stamp dates the last line said; notes (a failed call, a status
  // change, another stamp) and file items, whose last row is the note of
  // how the transfer ended, are not dated, and a line is dated once.
  const CMessage* dated = nullptr;
  for (auto item = history_.rbegin(); item != history_.rend() && !dated; ++item) {
    if ((*item)->message_type != CMessage::kStatus && !(*item)->file_transfer) dated = item->get();
  }
  if (!dated || dated == last_dated_) return;
  last_dated_ = dated;
  // The line's own time: a stamp after a silence is added 120 s after it.
  const std::time_t said = static_cast<std::time_t>(dated->said_at);
  std::tm local{};
  localtime_r(&said, &local);
  CMessage* stamp =
      AddLine(FormatTimeStamp(local, StampWordOf(*dated)), nullptr, false, false, true, false);
  stamp->time_stamp = true;
  // The stamp stands right after its line: after a later note or file
  // item it would read as that one's time.
  const auto line = std::find_if(history_.begin(), history_.end(),
                                 [dated](const auto& item) { return item.get() == dated; });
  if (line == history_.end() || std::next(line) == std::prev(history_.end())) return;
  std::rotate(std::next(line), std::prev(history_.end()), history_.end());
  SignalHistoryChanged();
}

void CBuddy::ClearHistory() {
  // Nothing is left to date.
  hub_->KillTimer(GetTimeStampTimerId());
  last_dated_ = nullptr;
  while (!history_.empty()) history_.pop_back();
}

void CBuddy::RelayoutMessages() {
  for (const std::unique_ptr<CMessage>& item : history_) item->Relayout(message_width_);
}

bool CBuddy::IsLastMessageOfType(int32_t message_type) const {
  return !history_.empty() && history_.back()->message_type == message_type;
}

void CBuddy::AddFileTransferMessage(const QString& text, int32_t session_id, int32_t state,
                                    int32_t direction, bool single_item,
                                    const cricket::FileShareManifest::ItemList& items,
                                    const QString& folder) {
  AddMessage(std::make_unique<CFileTransferMessage>(this, text, session_id, state, message_width_,
                                                    direction, single_item, items, folder));
  SignalHistoryChanged();
}

CFileTransferMessage* CBuddy::FindTransferItem(int32_t session_id) const {
  for (const std::unique_ptr<CMessage>& item : history_) {
    if (!item->file_transfer) continue;
    auto* transfer = static_cast<CFileTransferMessage*>(item.get());
    if (transfer->session_id == session_id) return transfer;
  }
  return nullptr;
}

void CBuddy::UpdateTransferState(const QString& text, int32_t session_id, int32_t state,
                                 int32_t number, int32_t end, const QString& end_detail,
                                 const cricket::FileShareManifest::ItemList& kept) {
  if (IsFinalTransferState(state) && bot_offers_.erase(session_id) != 0) {
    ContinueBotBrowsing(state);
    return;
  }
  CFileTransferMessage* item = FindTransferItem(session_id);
  if (!item) return;
  bool received = item->message_type == CMessage::kReceived;
  if (state != CFileTransferMessage::kStateProgress) {
    item->BuildItemsText();
    // The labels may be replaced: a mark must not point into the new ones.
    item->ClearSelection();
    item->closing_first = false;
  }
  switch (state) {
    case CFileTransferMessage::kStateProgress:
      if (!text.isEmpty()) item->progress_text = text;
      break;
    case CFileTransferMessage::kStateStarted:
      // Until the first bytes move the peers are still finding a path.
      item->progress_text = QStringLiteral("Connecting to ") + text + QStringLiteral("...");
      break;
    case CFileTransferMessage::kStateCompleted:
      item->active = received;
      if (!received) {
        item->action_labels = {QStringLiteral("Transfer complete")};
      } else if (item->single_item) {
        item->action_labels = {QStringLiteral("Open"), QStringLiteral("Open containing folder")};
      } else {
        item->action_labels = {QStringLiteral("Open containing folder")};
      }
      break;
    case CFileTransferMessage::kStateFailed:
      item->active = false;
      item->action_labels = {QString::fromStdString(cricket::FileShareEndText(
          static_cast<cricket::FileShareEnd>(end), text.toStdString(), end_detail.toStdString()))};
      break;
    case CFileTransferMessage::kStateEndedByUser:
      item->active = false;
      item->action_labels = {received ? QStringLiteral("You declined the offer")
                                      : QStringLiteral("You withdrew the offer")};
      break;
    case CFileTransferMessage::kStateEndedByPeer:
      item->active = false;
      item->action_labels = {text + (received ? QStringLiteral(" withdrew the offer")
                                              : QStringLiteral(" declined the offer"))};
      break;
    default:
      break;
  }
  // What arrived whole before the end stays where the person finds it: the
  // item names it and opens it.
  if (received && !kept.empty() &&
      (state == CFileTransferMessage::kStateFailed ||
       state == CFileTransferMessage::kStateEndedByUser ||
       state == CFileTransferMessage::kStateEndedByPeer)) {
    item->ShowKept(kept);
  }
  item->state = state;
  item->number = number;
  // New labels may take another height.
  if (state != CFileTransferMessage::kStateProgress && item->message_width > 0) {
    item->SetWidth(item->message_width);
  }
  SignalItemChanged();
}

void CBuddy::UpdateTransferItems(int32_t session_id,
                                 const cricket::FileShareManifest::ItemList& items) {
  if (CFileTransferMessage* item = FindTransferItem(session_id)) {
    item->items = items;
    SignalItemChanged();
  }
}

bool CBuddy::UpdatePresence(const buzz::Status& status) {
  const buzz::Status old_first = GetFirstStatus();
  auto same_jid = std::find_if(presences_.begin(), presences_.end(), [&](const buzz::Status& p) {
    return p.jid.Compare(status.jid) == 0;
  });
  if (same_jid != presences_.end()) presences_.erase(same_jid);
  if (!status.available) return true;

  auto place = std::find_if(presences_.begin(), presences_.end(), [&](const buzz::Status& p) {
    if (p.voice_capable == status.voice_capable) return p.show <= status.show;
    return !p.voice_capable;
  });
  bool at_front = place == presences_.begin();
  presences_.insert(place, status);
  return at_front && (old_first.show != status.show || old_first.status != status.status ||
                      old_first.nickname != status.nickname);
}

void CBuddy::RemovePresence(const buzz::Jid& jid) {
  auto it = std::find_if(presences_.begin(), presences_.end(),
                         [&](const buzz::Status& p) { return p.jid.resource() == jid.resource(); });
  if (it != presences_.end()) presences_.erase(it);
}

const buzz::Status& CBuddy::GetFirstStatus() const {
  return presences_.empty() ? EmptyStatus() : presences_.front();
}

buzz::Jid CBuddy::GetCurrentJid() const {
  return presences_.empty() ? jid_ : presences_.front().jid;
}

QString CBuddy::GetStatusText() const {
  const buzz::Status& first = GetFirstStatus();
  return Utf8ToCString(first.status.empty() ? first.GetShowText() : first.status);
}

QString CBuddy::GetStatusDescription() const {
  const buzz::Status& first = GetFirstStatus();
  if (first.status.empty()) return Utf8ToCString(first.GetShowText());
  return Utf8ToCString(first.status + " (" + first.GetShowText() + ")");
}

buzz::Jid CBuddy::FindParticipant(const QString& nickname) const {
  for (const buzz::Status& presence : presences_) {
    if (Utf8ToCString(presence.jid.resource()) == nickname) return presence.jid;
  }
  return buzz::Jid(std::string());
}

int32_t CBuddy::GatewayNetwork() const {
  const uint32_t generation = GatewayJidsGeneration();
  if (gateway_generation_ != generation) {
    gateway_network_ = GatewayNetworkOf(jid_);
    gateway_generation_ = generation;
  }
  return gateway_network_;
}

bool CBuddy::IsGatewayContact() const { return GatewayNetwork() != kNetworkNone; }

const QString& CBuddy::GetDisplayName() {
  static const char* const kGatewayNames[kNetworkCount] = {
      "MSN Transport", "AIM Transport", "ICQ Transport", "Yahoo! Transport"};
  const int32_t network = GatewayNetwork();
  if (network >= 0 && network < kNetworkCount) {
    name_ = QLatin1String(kGatewayNames[network]);
    return name_;
  }
  if (name_.isEmpty()) {
    name_ = Utf8ToCString(jid_.node());
    // Gateway contacts carry their legacy address with "%" for "@".
    if (name_.indexOf(QLatin1Char('%')) > 0) name_.replace(QLatin1Char('%'), QLatin1Char('@'));
  }
  if (name_.isEmpty()) name_ = Utf8ToCString(jid_.ToBare().ToString());
  return name_;
}

QString CBuddy::GetTabTitle(int32_t client_width, const TextMeasure& measure) {
  int32_t available = hub_->GetMultipleTabs() ? client_width / 3 : client_width;
  const QString& name = GetDisplayName();
  QString title = name;
  if (measure(name) > available - 48) {
    title.clear();
    int32_t width = 0;
    qsizetype i = 0;
    while (width < available - 64 && i < name.size()) {
      // A surrogate pair is one character: never cut between its halves.
      qsizetype length = name[i].isHighSurrogate() && i + 1 < name.size() ? 2 : 1;
      QString character = name.mid(i, length);
      title += character;
      width += measure(character);
      i += length;
    }
    title += QStringLiteral("...");
  }
  return title + QStringLiteral("   ");
}

QString CBuddy::GetNotificationText() {
  // The newest item but a time stamp, which only dates the line before it:
  // a note (a missed call) is the news itself, never an older line.
  const CMessage* newest = nullptr;
  for (auto item = history_.rbegin(); item != history_.rend() && !newest; ++item) {
    if (!(*item)->time_stamp) newest = item->get();
  }
  if (!newest) return QString();
  // A note reads as it stands; it names whom it is about.
  if (newest->prefixed || newest->message_type == CMessage::kStatus) return newest->text;
  return Utf8ToCString(GetCurrentJid().node()) + QStringLiteral(": ") + newest->text;
}

void CBuddy::SetSharedFolder(const QString& folder) {
  shared_folder_ = folder;
  bot_folder_.clear();
  if (account_) {
    hub_->GetRegistrySettings()->SetSharedFolder(Utf8ToCString(account_->GetUserName()), jid_,
                                                 folder);
  }
  hub_->OnSharedFolderChanged();
}

QString CBuddy::GetSharedFolderPath() const {
  return HasSharedFolder() ? shared_folder_ : hub_->GetGlobalFileSharePath();
}

QString CBuddy::GetBotCurrentFolder() const {
  QString root = GetSharedFolderPath();
  if (!bot_folder_.isEmpty() && FolderLiesUnder(bot_folder_, root)) return bot_folder_;
  return root;
}

bool CBuddy::IsBotAtRoot() const {
  if (bot_folder_.isEmpty()) return true;
  QString root = GetSharedFolderPath();
  if (bot_folder_.compare(root, Qt::CaseInsensitive) == 0) return true;
  return FolderLiesUnder(bot_folder_, root) && FolderLiesUnder(root, bot_folder_);
}

int32_t CBuddy::ListBotFolder(const QString& folder, const QString& search) {
  bot_entries_.clear();
  // The buddy drives the bot by chat: whatever path a command produced, only
  // the shared tree is ever listed, and what is listed is the folder checked.
  const QString resolved = ResolveFolderUnder(folder, GetSharedFolderPath());
  if (resolved.isEmpty()) return 0;
  ListFolderEntries(resolved, QStringLiteral("*"), &bot_entries_);
  // The search is the middle of a name pattern, "*" + search + "*", with
  // "*" and "?" as wildcards; it only ever filters the names of this one
  // folder and never becomes a part of a path (a search holding ".." is
  // left out altogether).
  const bool filters = !search.isEmpty() && search != QStringLiteral("*") &&
                       !search.contains(QStringLiteral(".."));
  if (filters) {
    const QString pattern = QLatin1Char('*') + search + QLatin1Char('*');
    std::erase_if(bot_entries_, [&](const platform::FileFindData& entry) {
      return !MatchesFindPattern(Utf8ToCString(entry.name), pattern);
    });
  }
  return static_cast<int32_t>(bot_entries_.size());
}

void CBuddy::SendBotPage(const QString& prefix, int32_t direction) {
  const int32_t count = static_cast<int32_t>(bot_entries_.size());
  QString text = count == 0 ? QString() : prefix;
  if (direction == kBotPageNext && bot_page_ + kBotPageSize < count) bot_page_ += kBotPageSize;
  if (direction == kBotPagePrevious) bot_page_ = std::max(0, bot_page_ - kBotPageSize);

  for (int32_t i = bot_page_; i >= 0 && i < count && i < bot_page_ + kBotPageSize; ++i) {
    const platform::FileFindData& entry = bot_entries_[static_cast<size_t>(i)];
    bool folder_before = i > bot_page_ && bot_entries_[static_cast<size_t>(i - 1)].IsDirectory();
    if (i == bot_page_) {
      text += entry.IsDirectory() ? QStringLiteral("My shared folders are:\r\n")
                                  : QStringLiteral("My shared files are:\r\n");
    } else if (!entry.IsDirectory() && folder_before) {
      text += QStringLiteral("My shared files are:\r\n");
    }
    text +=
        QStringLiteral("  %1. ").arg(i + 1) + Utf8ToCString(entry.name) + QStringLiteral("\r\n");
  }

  bool at_root = IsBotAtRoot();
  if (!text.isEmpty()) {
    text += QStringLiteral("Enter the file/folder number or name\r\n");
    bool more = bot_page_ + kBotPageSize < count;
    if (bot_page_ < kBotPageSize) {
      if (more) text += QStringLiteral("or M(More)");
    } else {
      text += more ? QStringLiteral("P(Previous), M(More)") : QStringLiteral("or P(Previous)");
    }
    if (!at_root) {
      if (!text.endsWith(QLatin1Char('\n'))) text += QStringLiteral(", ");
      text += QStringLiteral("UP(Previous Menu) or FF(Get Full Folder)");
    }
  } else if (count == 0) {
    if (bot_search_.isEmpty()) {
      text = (prefix.isEmpty() ? QStringLiteral("This") : prefix) +
             QStringLiteral(" is an empty folder\n");
    } else {
      text = QStringLiteral("No results found for this search\n");
    }
    if (!at_root) text += QStringLiteral("UP(Previous Menu)");
  } else {
    text = QStringLiteral("No more File/Folder's");
  }
  if (!bot_search_.isEmpty()) {
    text += QStringLiteral("\nCurrently finding *") + bot_search_ +
            QStringLiteral("*. To see all files C (Cancel)");
  }
  if (account_) account_->SendBotMessage(GetCurrentJid(), CStringToUtf8(text));
}

void CBuddy::ResetBotSession() {
  bot_folder_.clear();
  bot_page_ = 0;
  bot_entries_.clear();
}
