// One contact of one account: its roster identity, the presences of its
// resources, the conversation with it, its call state, the folder it may
// browse and the state the file-share chat bot keeps for it.
//
// A roster buddy is built on its account's XMPP thread and handed to the UI
// thread; from then on it is used there only. The texts it keeps that came
// from the network (roster name, nicknames, status texts, lines) are plain
// text, never markup.
#ifndef QUORVANE_APP_BUDDY_H_
#define QUORVANE_APP_BUDDY_H_

#include <QString>

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/hub_states.h"
#include "app/message.h"
#include "app/notification_informer.h"
#include "fileshare/file_share_manifest.h"
#include "net/base/sigslot.h"
#include "net/xmpp/jid.h"
#include "net/xmpp/status.h"
#include "platform/file_find_data.h"

class BuddyAccount;
class BuddyHub;

// The name up to its first "@", unless that "@" begins it: how a line
// names its sender.
QString CutAtAt(const QString& name);

class CBuddy : public NotificationInformer, public sigslot::has_slots {
 public:
  using History = std::vector<std::unique_ptr<CMessage>>;
  using BotEntries = std::vector<platform::FileFindData>;
  // Measures the width of a text in the tab strip's font, in pixels.
  using TextMeasure = std::function<int32_t(const QString&)>;

  // The hub's timer that adds a time stamp after a silence is this base plus
  // the buddy's id.
  static constexpr uint32_t kTimeStampTimerBase = 55000;
  static constexpr uint32_t kTimeStampSilenceMs = 120000;
  // Entries per page of the file-share bot.
  static constexpr int32_t kBotPageSize = 6;
  // After this long without a command the bot forgets the search, and the
  // next message only shows the listing.
  static constexpr uint32_t kBotIdleMs = 300000;

  // Call states as the hub records them (named in app/hub_states.h).
  using CallState = ::CallState;
  static constexpr CallState kCallNone = ::kCallNone;
  static constexpr CallState kCallCalling = ::kCallCalling;
  static constexpr CallState kCallActive = ::kCallActive;
  static constexpr CallState kCallHeld = ::kCallHeld;
  static constexpr CallState kCallMuted = ::kCallMuted;
  // Directions of CBuddy::SendBotPage.
  enum BotPageDirection : int32_t { kBotPageNext = 0, kBotPagePrevious = 1, kBotPageSame = 2 };

  // |name| is the roster name in UTF-8. |hub| is never null and outlives the
  // buddy; |account| may be null. With an account, the buddy's shared folder is
  // read from the registry (this may run on the account's thread).
  CBuddy(BuddyHub* hub, const buzz::Jid& roster_jid, const std::string& name,
         BuddyAccount* account);
  ~CBuddy() override;
  CBuddy(const CBuddy&) = delete;
  CBuddy& operator=(const CBuddy&) = delete;

  // Raised after a line or a file-transfer item has been added.
  sigslot::signal0 SignalHistoryChanged;
  // Raised after an item already shown changed (a transfer's progress,
  // state or names): a repaint, not a scroll.
  sigslot::signal0 SignalItemChanged;

  // Conversation.
  // Adds a line: |sender| may be null; |prefixed| says the text already
  // names its sender; a |status_line| is a time stamp or a note.
  virtual void AddChatMessage(const QString& text, const buzz::Jid* sender, bool incoming,
                              bool prefixed, bool status_line);
  // A room's echo of a line the user typed: added as an incoming line of
  // the room, and dated as one the user sent.
  void AddOwnEcho(const QString& text, const buzz::Jid* sender, bool prefixed);
  // Appends an item the caller built and restarts the wait for a time stamp
  // (or adds one at once with the "show time stamp" preference on).
  void AddMessage(std::unique_ptr<CMessage> item);
  // "Received at hh:mm AM on Monday", "Sent at ..." or "Typed at ...",
  // dating the last line with the time it was received or left; nothing
  // when there is none, or it is dated already. Notes and file items are
  // not dated: the stamp stands right after its line, above them.
  void AddTimeStamp();
  // Empties the conversation; a time stamp still to come goes with it.
  void ClearHistory();
  void RelayoutMessages();
  void SetMessageWidth(int32_t width) { message_width_ = width; }
  int32_t GetMessageWidth() const { return message_width_; }
  const History& GetHistory() const { return history_; }
  bool IsLastMessageOfType(int32_t message_type) const;
  // Adds an item for a file-share offer, made or received: its progress,
  // its Cancel and its end are the person's to see, whatever is shared
  // with the buddy. The file-share bot's offers get none (NoteBotOffer).
  void AddFileTransferMessage(const QString& text, int32_t session_id, int32_t state,
                              int32_t direction, bool single_item,
                              const cricket::FileShareManifest::ItemList& items,
                              const QString& folder);
  // The file-share bot offered session |session_id| to the buddy: it has no
  // item, and its end takes the buddy's browsing on.
  void NoteBotOffer(int32_t session_id) { bot_offers_.insert(session_id); }
  // Updates the first file-transfer item of the session. |text| is the
  // progress text for a progress report (state 4) and the peer's name for
  // the states that name the peer.
  // |end| and |end_detail|: why a failed session failed (cricket::FileShareEnd).
  // |kept|: what a received offer that did not complete left stored whole;
  // its item shows it and opens it.
  void UpdateTransferState(const QString& text, int32_t session_id, int32_t state, int32_t number,
                           int32_t end = 0, const QString& end_detail = QString(),
                           const cricket::FileShareManifest::ItemList& kept = {});
  void UpdateTransferItems(int32_t session_id, const cricket::FileShareManifest::ItemList& items);

  // Presence and identity.
  // Files a presence; true when the presence shown for the buddy may have
  // changed. Voice-capable presences come first, then by show value from
  // high to low; a new presence goes before older ones of the same rank.
  bool UpdatePresence(const buzz::Status& status);
  // Removes the first presence of |jid|'s resource.
  void RemovePresence(const buzz::Jid& jid);
  void ClearPresences() { presences_.clear(); }
  const std::vector<buzz::Status>& GetPresences() const { return presences_; }
  // The first presence, or an empty one when there is none.
  const buzz::Status& GetFirstStatus() const;
  // The JID of the first presence, else the roster JID.
  buzz::Jid GetCurrentJid() const;
  const buzz::Jid& GetJid() const { return jid_; }
  bool IsVoiceCapable() const { return GetFirstStatus().voice_capable; }
  QString GetStatusText() const;
  QString GetStatusDescription() const;
  // The JID of the first presence whose resource is |nickname|; the invalid
  // JID when none has it.
  buzz::Jid FindParticipant(const QString& nickname) const;
  virtual bool IsChatRoom() const { return false; }
  bool IsGatewayContact() const;
  // The network of the gateway the buddy is (not a contact through it), or
  // kNetworkNone.
  int32_t GatewayNetwork() const;
  const QString& GetDisplayName();
  void SetName(const QString& name) { name_ = name; }
  // The title of the buddy's chat tab for a tab strip |client_width| pixels
  // wide: the display name, shortened with "..." when it does not fit,
  // followed by three blanks.
  QString GetTabTitle(int32_t client_width, const TextMeasure& measure);
  QString GetNotificationText() override;

  BuddyAccount* GetAccount() const { return account_; }
  CallState GetCallState() const { return call_state_; }
  void SetCallState(CallState state) { call_state_ = state; }
  int32_t GetId() const { return id_; }
  uint32_t GetTimeStampTimerId() const { return kTimeStampTimerBase + static_cast<uint32_t>(id_); }
  // Set and cleared by the tab strip.
  bool IsUnread() const { return unread_; }
  void SetUnread(bool unread) { unread_ = unread; }
  // Seconds since 1970 of the last incoming line.
  int64_t GetLastLineTime() const { return last_line_time_; }

  // Folder sharing and the file-share bot.
  // Sets the buddy's own shared folder (empty: none), sends the bot back to
  // it and stores it for this account and buddy.
  void SetSharedFolder(const QString& folder);
  const QString& GetSharedFolder() const { return shared_folder_; }
  bool HasSharedFolder() const { return !shared_folder_.isEmpty(); }
  // The buddy's own shared folder, else the hub's.
  QString GetSharedFolderPath() const;
  // The bot folder when it lies inside the shared folder path, else that
  // path.
  QString GetBotCurrentFolder() const;
  // The bot folder is empty or the shared folder path itself.
  bool IsBotAtRoot() const;
  // Fills the bot entries with the sub-folders and then the files of
  // |folder| whose names hold |search| as plain text, ignoring case ("*",
  // or a search holding "..", lists everything); returns their number. A
  // folder outside the shared folder path lists nothing.
  int32_t ListBotFolder(const QString& folder, const QString& search);
  // Sends one page of up to 6 bot entries, beginning with |prefix|, to the
  // buddy as a bot-marked chat message.
  void SendBotPage(const QString& prefix, int32_t direction);
  void ResetBotSession();
  // One chat line from the buddy, read as a command of the file-share bot:
  // the bot answers with a page of the shared folder or offers an entry.
  // UI thread.
  void HandleBotCommand(const QString& text);

  const QString& GetBotFolder() const { return bot_folder_; }
  void SetBotFolder(const QString& folder) { bot_folder_ = folder; }
  const QString& GetBotSearch() const { return bot_search_; }
  void SetBotSearch(const QString& search) { bot_search_ = search; }
  const BotEntries& GetBotEntries() const { return bot_entries_; }
  int32_t GetBotPage() const { return bot_page_; }
  void SetBotPage(int32_t page) { bot_page_ = page; }
  uint32_t GetBotTime() const { return bot_time_; }
  void SetBotTime(uint32_t tick) { bot_time_ = tick; }

  // What a time stamp says its line was: received (from the buddy, or from
  // another participant of a room), sent (by the user, a room's echo of it
  // among them), or typed but not sent (yet, or ever).
  enum class StampWord { kReceived, kSent, kTyped };
  static StampWord StampWordOf(const CMessage& line);
  // The time-stamp text for the line's local time |local|.
  static QString FormatTimeStamp(const std::tm& local, StampWord word);

  // The items of the lines the user typed here (TypedLines keeps them).
  // The item of the typed line |line|; null when there is none.
  CMessage* FindLineItem(int64_t line) const;
  // A room's item for a typed line that has not left, which is no turn of
  // the conversation: no time stamp follows it. Raises SignalHistoryChanged.
  void AddLineItem(std::unique_ptr<CMessage> item);
  void RemoveLineItem(int64_t line);

 protected:
  BuddyHub* hub() const { return hub_; }
  // Seconds since 1970.
  static int64_t Now();

 private:
  CFileTransferMessage* FindTransferItem(int32_t session_id) const;
  // Builds and adds a line (AddChatMessage); |own_echo| marks a room's echo
  // of the user's own line. The item added.
  CMessage* AddLine(const QString& text, const buzz::Jid* sender, bool incoming, bool prefixed,
                    bool status_line, bool own_echo);
  // Every item enters the history here, dated now unless it is dated.
  void Append(std::unique_ptr<CMessage> item);
  // The bot's commands.
  void OpenBotEntry(size_t index);
  // An offer of the bot ended in |state|: a buddy with a shared folder of
  // its own gets the page it was browsing again, headed by how it ended.
  void ContinueBotBrowsing(int32_t state);
  void BotGoUp();
  void BotOfferFolder();

  BuddyHub* hub_;
  buzz::Jid jid_;
  QString name_;
  // The gateway network of |jid_| (kNetworkNone for a plain contact) as of
  // gateway generation |gateway_generation_| (0: not derived yet): names and
  // list order ask for it on every row and comparison.
  mutable int32_t gateway_network_ = 0;
  mutable uint32_t gateway_generation_ = 0;
  History history_;
  // The line the last time stamp dated; never dereferenced, only compared.
  const CMessage* last_dated_ = nullptr;
  std::vector<buzz::Status> presences_;
  BuddyAccount* account_;
  int32_t message_width_ = 0;
  CallState call_state_ = kCallNone;
  int32_t id_;
  QString shared_folder_;
  QString bot_folder_;
  QString bot_search_;
  BotEntries bot_entries_;
  int32_t bot_page_ = 0;
  uint32_t bot_time_ = 0;
  // Sessions of the bot's offers that have not ended.
  std::set<int32_t> bot_offers_;
  bool unread_ = false;
  int64_t last_line_time_;
};

#endif  // QUORVANE_APP_BUDDY_H_
