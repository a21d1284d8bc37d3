// One XMPP account as the application core sees it. The object lives on the
// UI thread; its connection lives on an XMPP thread of its own, which runs
// the socket server, the XMPP engine and every task of the account. The UI
// side only posts numbered requests to that thread; the XMPP thread answers
// only with the typed events it posts to the hub's sink, and asks the hub
// (JabberHub) only what the hub answers from any thread.
#ifndef QUORVANE_APP_JABBER_H_
#define QUORVANE_APP_JABBER_H_

#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/buddy_account.h"
#include "app/chat_line_state.h"
#include "app/chat_outbox.h"
#include "app/hub_states.h"
#include "app/notification_informer.h"
#include "fileshare/file_share_client.h"
#include "fileshare/file_share_manifest.h"
#include "fileshare/file_share_query.h"
#include "fileshare/file_share_sizes.h"
#include "net/base/message_queue.h"
#include "net/base/network.h"
#include "net/base/sigslot.h"
#include "net/base/socket_address.h"
#include "net/p2p/session.h"
#include "net/xmpp/jid.h"
#include "net/xmpp/message_stanzas.h"
#include "net/xmpp/status.h"
#include "net/xmpp/xmpp_client_settings.h"
#include "net/xmpp/xmpp_engine.h"
#include "platform/file_find_data.h"

class HubEventSink;
struct HubEvent;
struct RosterItemEvent;
class JabberHub;
class XmppPump;

namespace buzz {
class XmppClient;
}
namespace talk_base {
class PhysicalSocketServer;
class Thread;
}  // namespace talk_base
// The peer-to-peer, voice and file-sharing objects of the Jingle set-up.
namespace cricket {
class BasicPortAllocator;
class HttpPortAllocator;
class SessionManager;
class SessionStack;
}  // namespace cricket
class CallClient;
enum class CallEnd : int;
class SessionPeers;

// The states of a call's session as the call client reports them; the
// account tells the hub of those a user sees.
enum CallSessionState : int32_t {
  kCallSentInitiate = 1,
  kCallReceivedInitiate = 2,
  kCallSentAccept = 3,
  kCallReceivedAccept = 4,
  kCallReceivedReject = 8,
  kCallSentTerminate = 10,
  kCallReceivedTerminate = 11,
  kCallInProgress = 12,
};

class CJabber : public sigslot::has_slots,
                public talk_base::MessageHandler,
                public NotificationInformer,
                public BuddyAccount,
                public FileShareHost {
 public:
  using ItemList = std::vector<cricket::FileShareManifest::Item>;

  // The client version the own presence announces in its capabilities.
  static constexpr char kCapabilitiesVersion[] = "1.0.0.66";
  // The sign-in roster reaches the hub in records of this many items: few
  // enough events for thousands of contacts, each handled in a few
  // milliseconds of the UI thread.
  static constexpr size_t kRosterItemsPerEvent = 200;
  // Contacts' presences read together reach the hub in records of at most
  // this many, each handled in a few milliseconds of the UI thread.
  static constexpr size_t kPresencesPerEvent = 200;

  // How long the account waits for things. Tests shorten them; the program
  // keeps the defaults.
  struct Timings {
    // Task time-outs are noticed only when the account polls them.
    int32_t poll_ms = 5000;
    // A login still unfinished after this is given up.
    int32_t watchdog_ms = 30000;
    // The periodic ping: answer time and pause between checks.
    int32_t ping_probe_seconds = 15;
    int32_t ping_pause_seconds = 180;
    // The clock by which the session stanzas waiting for a peer count their
    // wait (null: the tick count).
    std::function<uint32_t()> session_outbox_clock;
  };

  // |hub|, |sink| and |settings| are never null and outlive the account.
  CJabber(JabberHub* hub, HubEventSink* sink, const buzz::XmppClientSettings* settings);
  // Stops the account first.
  ~CJabber() override;
  CJabber(const CJabber&) = delete;
  CJabber& operator=(const CJabber&) = delete;

  // Lifecycle, UI thread. Login does nothing while the account runs.
  void Login(bool register_account);
  // Synchronous: ends the connection and joins the XMPP thread; the calls
  // and shares under way end. Posts no event but the end of the typed
  // lines that had not left (signed out), which a hub on its way out drops
  // with the rest of its queue. Afterwards the state is 0 and Login may be
  // called again.
  void Stop();
  // Synchronous, after a close that a new login follows: lets the closed
  // connection go but keeps the XMPP thread and the calls and shares under
  // way, whose peer-to-peer links do not need the server; their stanzas
  // wait for the next login's stream. Afterwards the state is 0 and Login
  // takes the sessions on, or Stop ends them.
  void Suspend();
  // Suspended: requests (a hang-up, a cancel) still reach the sessions.
  bool IsSuspended() const { return suspended_.load(); }
  // Before Login.
  void SetTimings(const Timings& timings) { timings_ = timings; }

  // State, readable from any thread.
  AccountState GetState() const { return static_cast<AccountState>(state_.load()); }
  QString GetStateText() const;
  // No retry follows the last disconnection after all (the user's Logout):
  // the state text stops promising one. UI thread, once the account is
  // stopped.
  void CallOffRetry();
  // The condition (and text, after ": ") of the stream error that ended the
  // last connection; empty when it ended otherwise.
  std::string GetStreamErrorCondition() const;
  buzz::Status GetStatus() const;
  const buzz::XmppClientSettings* GetSettings() const { return settings_; }
  // The id by which events name this account.
  int32_t GetAccountId() const { return account_id_; }
  // A connection is under way or open (a suspended account has none).
  bool HasThread() const { return xmpp_thread_.load() != nullptr && !suspended_.load(); }
  // Set by a final error or before a logout the user asked for; the hub
  // clears it instead of reconnecting.
  bool GetNoReconnect() const { return no_reconnect_.load(); }
  void SetNoReconnect(bool no_reconnect) { no_reconnect_.store(no_reconnect); }
  // Set: the next login takes the default status; cleared while a retried
  // disconnection keeps the status the user had.
  bool GetUseDefaultStatus() const { return use_default_status_.load(); }
  void SetUseDefaultStatus(bool use_default) { use_default_status_.store(use_default); }

  // The conference nickname (UTF-8), the hub's when none is set. UI thread.
  std::string& GetNickname();
  void SetNickname(const std::string& nickname) { nickname_ = nickname; }

  // NotificationInformer: the state text.
  QString GetNotificationText() override;
  // BuddyAccount.
  std::string GetUserName() const override { return settings_->user(); }
  void SendBotMessage(const buzz::Jid& to, const std::string& text) override;

  // Requests, UI thread. Each posts one request to the XMPP thread; without
  // a thread the request is dropped.
  void Logout();
  void SendPresence();
  // |show| is a buzz::Status show value. Without a thread the values are
  // kept for the next login.
  void SetStatus(int32_t show, QString text);
  void SetCapabilities(bool voice, bool file_share);
  // A line for a buddy (a room, by its bare JID). It goes at once while the
  // stream is open (a room's once the room is joined on it); during a
  // connection under way or a retried reconnection it waits and goes once
  // signed in again (ChatOutbox, with its bounds). With a |line| id the hub
  // hears of each step of the line (kMsgChatLine), up to its end: sent, or
  // not sent with the reason; a line still waiting when the account stops
  // ends as signed out. False without a connection to wait for (not signed
  // in): nothing is sent, nothing told.
  bool SendChatMessage(const buzz::Jid& to, const std::string& text, int64_t line = 0);
  bool SendGroupMessage(const buzz::Jid& room, const std::string& text, int64_t line = 0);
  void AddBuddy(const std::string& jid);
  void AddLegacyBuddy(const std::string& gateway, const std::string& legacy_id);
  void RemoveBuddy(const buzz::Jid& jid);
  void SendSubscriptionReply(const buzz::Jid& requester, bool approve);
  void AcceptCall(const buzz::Jid& caller);
  void RejectCall(const buzz::Jid& caller);
  void MakeCall(const buzz::Jid& callee);
  void HangUp(const buzz::Jid& peer);
  void MuteCall(const buzz::Jid& peer);
  void UnmuteCall(const buzz::Jid& peer);
  // Also without a connection: the call client, or the next call set-up,
  // takes it.
  void SetHighQualitySound(bool high_quality);
  void QueryGatewayRegistration(const buzz::Jid& gateway);
  void RegisterWithGateway(const buzz::Jid& gateway, const std::string& user,
                           const std::string& password);
  void RemoveGatewayRegistration(const buzz::Jid& gateway);
  void ResendPresence(const buzz::Jid& jid);
  void SendPing();
  // The user's own offer.
  void SendFiles(const buzz::Jid& peer, const std::string& base_folder,
                 const std::list<std::string>& files, const std::list<std::string>& folders);
  void SendBotOffer(const buzz::Jid& peer, const std::string& base_folder,
                    const std::list<std::string>& files,
                    const std::list<std::string>& folders) override;
  void AcceptFileShare(int32_t session_id, const std::string& target_folder);
  void DeclineFileShare(int32_t session_id);
  void CancelFileShare(int32_t session_id) override;
  void SendImage(const buzz::Jid& peer, const std::string& path, int32_t width, int32_t height);
  void BrowseChatRooms(const buzz::Jid& service);
  void JoinChatRoom(const buzz::Jid& room_with_nick);
  void RejoinChatRoom(const buzz::Jid& room_with_nick, const std::string& history_seconds);
  void LeaveChatRoom(const buzz::Jid& room_with_nick);

  // MessageHandler: runs a request on the XMPP thread.
  void OnMessage(talk_base::Message* msg) override;

  // Slots of the call client (XMPP thread): each call-state change the hub
  // must know of, and the moves of the call focus, become hub events.
  void OnCallState(const buzz::Jid& peer, int32_t session_state);
  void OnFocusChange(const buzz::Jid* previous, const buzz::Jid* current);

  // The port allocator of the Jingle set-up while it exists, else null. For
  // tests: its relay settings may be read from any thread.
  cricket::BasicPortAllocator* GetPortAllocator() const { return allocator_view_.load(); }

 private:
  // UI thread.
  void CreateClient();
  // Posts |request| and waits until the XMPP thread has run it (or is
  // stopping).
  void PostAndWait(talk_base::Thread* thread, uint32_t request);
  // Posts |id| with |data| to the XMPP thread; drops both without one.
  void PostRequest(uint32_t id, std::unique_ptr<talk_base::MessageData> data = nullptr);
  template <class T>
  void PostRecord(uint32_t id, T record);

  // XMPP thread.
  buzz::XmppClient* client() const;
  void OnStateChange(buzz::XmppEngine::State state);
  void OnClosed(int32_t old_state);
  void OnLoggedIn();
  void SetupJingle();
  // A new connection of the same account: the sessions go on over it, or,
  // when the server gave the account another address, end at once.
  void ResumeJingle();
  void DestroyJingle();
  // The sessions with |peers| (all when empty) end as the server
  // connection lost.
  void EndSessionsOnServerLoss(const std::vector<buzz::Jid>& peers);
  // The session stanzas waiting for |peers| were given up: with our stream
  // down, the server connection is what was lost; with it up, the peers
  // are.
  void OnSessionStanzasGivenUp(const std::vector<buzz::Jid>& peers);
  void SetStateText(const QString& text);
  // The chat outbox's way out and its news of a line.
  bool SendLine(const ChatOutbox::Line& line);
  void OnChatLineState(int64_t line, ChatLineState state, const std::string& room_reason);
  // Typed lines that have not reached their end yet, told at a stop. Any
  // thread.
  void NoteOpenLine(int64_t line);
  void ForgetOpenLine(int64_t line);
  // Tells the hub that the state (and its text) changed.
  void PostStateChange();
  void ApplyStatusChange(talk_base::MessageData* data);
  void SendOwnPresence();
  // One function per request id, and the table that finds them.
  struct Requests;
  friend struct Requests;

  // Slots, XMPP thread.
  void OnPingTimeout();
  void OnPresence(const buzz::Status& status);
  // Posts the presences gathered so far as one record.
  void PostPresenceBatch();
  // Every event the account tells the hub goes through here, after the
  // presences still gathered.
  void PostToHub(HubEvent event);
  void OnRoomPresence(const buzz::Status& status);
  // A room the account made took its default configuration.
  void OnInstantRoomOpen(const buzz::Jid& room);
  void OnRoomError(const buzz::Jid& room, const std::string& text, const std::string& code);
  void OnRoomStatus(const buzz::Status& status, std::string& code);
  void OnSubscriptionRequest(const buzz::Jid& jid);
  void OnSubscriptionRequestKnown(const buzz::Jid& jid);
  void AcceptSubscription(const buzz::Jid& jid);
  void OnChatMessage(const buzz::Jid& from, const std::string& text, MessageReceivedType kind,
                     bool delayed, int64_t delay_stamp);
  void OnNormalMessage(const buzz::Jid& from, const std::string& body, const std::string& subject);
  void OnRosterItem(const buzz::Jid& jid, const std::string& name, const std::string& subscription,
                    const std::string& group);
  // An item of the roster requested at sign-in: gathered, and posted in
  // records of kRosterItemsPerEvent.
  void OnRosterResultItem(const buzz::Jid& jid, const std::string& name,
                          const std::string& subscription, const std::string& group);
  void PostRosterBatch();
  void OnRosterReceived();
  void OnRosterItemRemoved(const buzz::Jid& jid);
  void OnRosterFailure();
  void OnRosterAddFailed();
  void OnRosterItemAccepted(const buzz::Jid& jid, bool added);
  void OnGatewayRegistrationInfo(const buzz::Jid& gateway, const std::string& user,
                                 const std::string& password);
  void OnGatewayError(const buzz::Jid& gateway);
  void OnGatewayUnregistered(const buzz::Jid& gateway);
  void OnGatewayRegistered(const buzz::Jid& gateway);
  void OnGatewayJid(const std::string& jid);
  void OnGatewayPromptError(const std::string& gateway);
  void OnRoomListItem(buzz::Jid& room, std::string& name);
  void OnRoomListEnded(bool failed, std::string& text);
  // The folder-listing query protocol.
  void OnFileShareItemRequest(const buzz::Jid& requester, const std::string& path);
  void OnFileShareListRequest(const buzz::Jid& requester, const std::string& path,
                              std::list<platform::FileFindData>& entries);
  void OnFileShareListResult(const buzz::Jid& buddy, std::list<buzz::SharedItemStrt>& files,
                             std::list<std::string>& folders);
  // A query the buddy answered with an error, or left unanswered.
  void OnFileShareQueryError(const buzz::Jid& buddy, const std::string& text,
                             const std::string& code);
  // The call client's signals: its states carry the session's type, and
  // its focus signal names the call now in focus first.
  void OnCallClientState(const buzz::Jid& peer, cricket::Session::State state);
  // The file-share client's signals, re-raised with the account.
  void OnShareOffer(int id, int incoming, std::string& text, buzz::Jid& peer, bool single_item,
                    ItemList& items, std::string& folder, FileShareSizes* sizes);
  void OnShareProgress(int id, int percent, std::string& name, buzz::Jid& peer, ItemList& items);
  void OnShareUpdate(int id, buzz::Jid& peer, ItemList& items);
  void OnShareState(int id, int code, buzz::Jid& peer);
  // FileShareHost, XMPP thread.
  std::string GetReceiveFolder() override;
  bool IsFileTransferDisabled() override;
  void OnCallClientFocus(const buzz::Jid* now, const buzz::Jid* before);
  void OnCallNotConnected(const buzz::Jid& peer);
  void OnCallEnd(const buzz::Jid& peer, CallEnd end);
  void OnCallWithoutSound(const buzz::Jid& peer, const std::string& text);
  void OnCallLost(const buzz::Jid& peer, const std::string& text);
  void OnJingleInfo(const std::string& relay_token, const std::vector<std::string>& relay_hosts,
                    const std::vector<talk_base::SocketAddress>& stun_addresses);

  JabberHub* hub_;
  HubEventSink* sink_;
  const buzz::XmppClientSettings* settings_;
  const int32_t account_id_;
  Timings timings_;

  // Exist together from Login to Stop. The thread pointer is also read on
  // the XMPP thread, to know whether to go on polling.
  std::unique_ptr<talk_base::PhysicalSocketServer> socket_server_;
  std::unique_ptr<talk_base::Thread> xmpp_thread_owner_;
  std::atomic<talk_base::Thread*> xmpp_thread_{nullptr};
  // Created on the UI thread, used and deleted on the XMPP thread.
  std::unique_ptr<XmppPump> pump_;
  // Stop hands the XMPP thread its stop as a posted request and waits here
  // until it has run.
  std::mutex stop_mutex_;
  std::condition_variable stop_cv_;
  bool stop_done_ = false;
  // The sign-in roster's items not posted yet, XMPP thread.
  std::vector<RosterItemEvent> roster_batch_;
  // Contacts' presences not posted yet, XMPP thread; posted when the thread
  // gets to |presence_flush_|'s message, which the first of them queues.
  std::vector<buzz::Status> presence_batch_;
  class PresenceFlush : public talk_base::MessageHandler {
   public:
    explicit PresenceFlush(CJabber* account) : account_(account) {}
    void OnMessage(talk_base::Message*) override { account_->PostPresenceBatch(); }

   private:
    CJabber* account_;
  };
  PresenceFlush presence_flush_{this};

  // The Jingle set-up's objects, made and deleted on the XMPP thread once
  // the peer-to-peer, voice and file-sharing subsystems are there; null until
  // then, so call and file-share requests find nothing to act on.
  // The deleter comes with the object from the code that makes it, so this
  // header needs only the classes' names.
  template <class T>
  using JingleOwned = std::unique_ptr<T, void (*)(T*)>;
  // The worker, the allocator, the session manager and its task.
  JingleOwned<cricket::SessionStack> session_stack_{nullptr, nullptr};
  // The stack's allocator when it is the HTTP-configured one, which takes
  // the relay information the server sends.
  cricket::HttpPortAllocator* http_allocator_ = nullptr;
  std::atomic<cricket::BasicPortAllocator*> allocator_view_{nullptr};
  JingleOwned<CallClient> call_client_{nullptr, nullptr};
  JingleOwned<FileShareClient> file_share_client_{nullptr, nullptr};
  // Decides which of the calls and shares a presence concerns, and when
  // their peer is gone.
  std::unique_ptr<SessionPeers> session_peers_;
  // The id the next file-share client starts from: the transfer items of
  // the earlier sign-ins stay in the conversations, each answering to its
  // session's id, so no id is given twice. Read and written on the XMPP
  // thread; a stop has ended one sign-in's thread before the next starts.
  int next_share_id_ = 0;
  // Set while the file-share bot's offer is being made (XMPP thread).
  bool bot_offer_under_way_ = false;
  // The address the sessions were set up under; a peer reaches them only
  // there.
  buzz::Jid jingle_jid_;
  // The interfaces the allocator enumerates; lives as long as the account,
  // so a network keeps its object across reconnections.
  talk_base::NetworkManager network_manager_;

  // Lines to buddies and rooms on their way out, XMPP thread.
  ChatOutbox chat_outbox_;
  // The ids of the typed lines posted and not ended yet: added on the UI
  // thread, removed on the XMPP thread as it tells their end.
  std::mutex open_lines_mutex_;
  std::vector<int64_t> open_lines_;

  // The own presence and the state text are written on the XMPP thread and
  // read on the UI thread.
  mutable std::mutex status_mutex_;
  // The condition of the stream error that ended the last connection
  // (guarded by status_mutex_), empty for none.
  std::string stream_condition_;
  buzz::Status status_;
  QString state_text_;

  std::atomic<int32_t> state_{0};
  // A CallSessionState, or 0 before the first call.
  std::atomic<int32_t> call_state_{0};
  std::atomic<bool> no_reconnect_{false};
  std::atomic<bool> suspended_{false};
  std::atomic<bool> use_default_status_{true};
  // Read by the call set-up on the XMPP thread; written there by request
  // 18, or on the UI thread while the account has no XMPP thread at all
  // (before the first login, after a stop). A suspended account keeps its
  // thread and its call client: the request reaches them.
  bool high_quality_sound_ = false;
  // Written before request 0 is posted, read by it.
  std::atomic<bool> register_account_{false};
  // XMPP thread: the user asked this connection to close.
  bool signing_out_ = false;
  // XMPP thread: the connection was let go for a new one.
  bool suspended_here_ = false;
  // UI thread.
  std::string nickname_;
};

#endif  // QUORVANE_APP_JABBER_H_
