// The account's life: login on its XMPP thread, the engine's state changes
// with their error classification, the set-up once the stream is open, the
// requests the UI thread posts, and the task signals turned into the
// account's own.
#include "app/jabber.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>

#include "app/disconnect_policy.h"
#include "app/gateway_jids.h"
#include "app/hub_event.h"
#include "app/jabber_hub.h"
#include "app/jabber_requests.h"
#include "app/notification_info.h"
#include "app/session_peers.h"
#include "app/text_conversion.h"
#include "fileshare/file_share_out_task.h"
#include "fileshare/file_share_push_task.h"
#include "net/base/logging.h"
#include "net/base/physical_socket_server.h"
#include "net/base/random.h"
#include "net/base/thread.h"
#include "net/p2p/basic_port_allocator.h"
#include "net/p2p/http_port_allocator.h"
#include "net/p2p/session_manager.h"
#include "net/p2p/session_stack.h"
#include "net/xmpp/disco_info_task.h"
#include "net/xmpp/gateway_info_task.h"
#include "net/xmpp/jingle_info_task.h"
#include "net/xmpp/message_out_task.h"
#include "net/xmpp/message_push_task.h"
#include "net/xmpp/muc_info_task.h"
#include "net/xmpp/ping_out_task.h"
#include "net/xmpp/presence_out_task.h"
#include "net/xmpp/presence_push_task.h"
#include "net/xmpp/roster_out_task.h"
#include "net/xmpp/session_outbox.h"
#include "net/xmpp/subscription_push_task.h"
#include "net/xmpp/xmpp_client.h"
#include "net/xmpp/xmpp_pump.h"
#include "net/xmpp/xmpp_socket.h"
#include "voice/call_client.h"

namespace {

using buzz::XmppEngine;

// Ids start at 1: 0 names no account in an event.
std::atomic<int32_t> g_next_account_id{1};

// What the user sees as the account's state, and the status text of a
// default status that has none.
const char kConnecting[] = "connecting...";
const char kLoggingIn[] = "logging in...";
const char kLoggedIn[] = "logged in...";
const char kLoggedOut[] = "logged out...";
const char kWillRetry[] = "(will retry)";
const char kDefaultStatusText[] = "On Quorvane";

}  // namespace

CJabber::CJabber(JabberHub* hub, HubEventSink* sink, const buzz::XmppClientSettings* settings)
    : hub_(hub),
      sink_(sink),
      settings_(settings),
      account_id_(g_next_account_id.fetch_add(1)),
      chat_outbox_([this](const ChatOutbox::Line& line) { return SendLine(line); },
                   [this](int64_t line, ChatLineState state, const std::string& room_reason) {
                     OnChatLineState(line, state, room_reason);
                   }) {}

CJabber::~CJabber() { Stop(); }

// ---------------------------------------------------------------------------
// Lifecycle, UI thread.

void CJabber::CreateClient() {
  socket_server_ = std::make_unique<talk_base::PhysicalSocketServer>();
  pump_ = std::make_unique<XmppPump>();
  xmpp_thread_owner_ = std::make_unique<talk_base::Thread>(socket_server_.get());
  pump_->client()->SignalStateChange.connect(this, &CJabber::OnStateChange);
  state_.store(0);
  xmpp_thread_.store(xmpp_thread_owner_.get());
  // The poll is the thread's first message; it then keeps itself going.
  xmpp_thread_owner_->Post(this, kRequestPollTimeouts);
  call_client_.reset();
  file_share_client_.reset();
  call_state_.store(0);
}

void CJabber::Login(bool register_account) {
  // A second login while one runs would leave a thread and a connection
  // nobody stops.
  if (HasThread()) return;
  register_account_.store(register_account);
  if (suspended_.load()) {
    // The thread and the sessions are there; the request makes a new
    // connection for them.
    suspended_.store(false);
    PostRequest(kRequestLogin);
    return;
  }
  CreateClient();
  xmpp_thread_owner_->Start();
  PostRequest(kRequestLogin);
}

void CJabber::PostAndWait(talk_base::Thread* thread, uint32_t request) {
  // Posted, not sent: while the XMPP thread waits in a synchronous send of
  // its own (a call adding a session on the worker, say), it answers sends
  // addressed to it, and a stop answered there would delete the Jingle
  // objects still in use further up its stack. Posted requests run only
  // from its outermost loop.
  {
    std::lock_guard<std::mutex> lock(stop_mutex_);
    stop_done_ = false;
  }
  thread->Post(this, request);
  std::unique_lock<std::mutex> lock(stop_mutex_);
  stop_cv_.wait(lock, [this, thread] { return stop_done_ || thread->IsStopping(); });
}

void CJabber::Stop() {
  talk_base::Thread* thread = xmpp_thread_.exchange(nullptr);
  suspended_.store(false);
  if (thread) {
    thread->Clear(this);
    PostAndWait(thread, kRequestStop);
    xmpp_thread_owner_.reset();
  }
  socket_server_.reset();
  state_.store(0);
  // The typed lines that had not left (waiting, or still in a request the
  // clear above dropped) will not: the thread that would have told their
  // end is gone, so they are told here, after whatever it told before.
  std::vector<int64_t> unsent;
  {
    std::lock_guard<std::mutex> lock(open_lines_mutex_);
    unsent.swap(open_lines_);
  }
  for (int64_t line : unsent) {
    sink_->PostHubEvent(MakeHubEvent(
        kMsgChatLine, ChatLineEvent{account_id_, line, ChatLineState::kSignedOut, {}}));
  }
}

void CJabber::Suspend() {
  talk_base::Thread* thread = xmpp_thread_.load();
  if (!thread || suspended_.load()) return;
  // Requests already posted (a hang-up, a cancel) still run, in order.
  thread->Clear(this, kRequestLoginWatchdog);
  PostAndWait(thread, kRequestSuspend);
  suspended_.store(true);
  state_.store(0);
}

// ---------------------------------------------------------------------------
// State, any thread.

QString CJabber::GetStateText() const {
  std::lock_guard<std::mutex> lock(status_mutex_);
  return state_text_;
}

void CJabber::CallOffRetry() {
  std::lock_guard<std::mutex> lock(status_mutex_);
  if (state_text_.endsWith(QLatin1String(kWillRetry))) state_text_.chop(std::strlen(kWillRetry));
}

buzz::Status CJabber::GetStatus() const {
  std::lock_guard<std::mutex> lock(status_mutex_);
  return status_;
}

QString CJabber::GetNotificationText() { return GetStateText(); }

std::string& CJabber::GetNickname() {
  if (nickname_.empty()) nickname_ = CStringToUtf8(hub_->GetNickname());
  return nickname_;
}

// ---------------------------------------------------------------------------
// Requests, UI thread.

void CJabber::PostRequest(uint32_t id, std::unique_ptr<talk_base::MessageData> data) {
  talk_base::Thread* thread = xmpp_thread_.load();
  // Without a thread the request is dropped, and its record with it.
  if (!thread) return;
  thread->Post(this, id, data.release());
}

template <class T>
void CJabber::PostRecord(uint32_t id, T record) {
  PostRequest(id, std::make_unique<talk_base::TypedMessageData<T>>(std::move(record)));
}

void CJabber::Logout() { PostRequest(kRequestLogout); }

void CJabber::SendPresence() { PostRequest(kRequestSendPresence); }

void CJabber::SetStatus(int32_t show, QString text) {
  // A status picked while the sign-in is still settling is the user's
  // choice: the default status the sign-in puts in place must not replace
  // it after the windows have shown it.
  if (HasThread()) use_default_status_.store(false);
  {
    // Stored here and only here, so that the windows show the new status
    // as soon as they ask; without a thread the next login starts from it.
    // The XMPP thread sends the status in force when it gets to the
    // request: a choice it carried would come back over a newer one made
    // meanwhile.
    std::lock_guard<std::mutex> lock(status_mutex_);
    status_.show = show;
    status_.status = CStringToUtf8(text);
  }
  if (!HasThread()) return;
  PostRequest(kRequestSendPresence);
}

void CJabber::SetCapabilities(bool voice, bool file_share) {
  CapabilitiesChangeStrt change{voice, file_share};
  if (!HasThread()) {
    std::lock_guard<std::mutex> lock(status_mutex_);
    status_.voice_capable = voice;
    status_.share_capable = file_share;
    return;
  }
  PostRecord(kRequestSendPresence, change);
}

bool CJabber::SendChatMessage(const buzz::Jid& to, const std::string& text, int64_t line) {
  if (!xmpp_thread_.load()) return false;
  if (line != 0) NoteOpenLine(line);
  PostRecord(kRequestChat, MessageSend{to, text, line});
  return true;
}

void CJabber::SendBotMessage(const buzz::Jid& to, const std::string& text) {
  PostRecord(kRequestBotChat, MessageSend{to, text});
}

bool CJabber::SendGroupMessage(const buzz::Jid& room, const std::string& text, int64_t line) {
  if (!xmpp_thread_.load()) return false;
  if (line != 0) NoteOpenLine(line);
  PostRecord(kRequestGroupChat, MessageSend{room, text, line});
  return true;
}

void CJabber::NoteOpenLine(int64_t line) {
  std::lock_guard<std::mutex> lock(open_lines_mutex_);
  open_lines_.push_back(line);
}

void CJabber::ForgetOpenLine(int64_t line) {
  std::lock_guard<std::mutex> lock(open_lines_mutex_);
  std::erase(open_lines_, line);
}

void CJabber::AddBuddy(const std::string& jid) {
  PostRecord(kRequestAddBuddy, MessageSend{buzz::Jid(), jid});
}

void CJabber::AddLegacyBuddy(const std::string& gateway, const std::string& legacy_id) {
  PostRecord(kRequestAddLegacyBuddy, MessageAddLegacyBuddy{gateway, legacy_id});
}

void CJabber::RemoveBuddy(const buzz::Jid& jid) {
  PostRecord(kRequestRemoveBuddy, MessageSend{jid, std::string()});
}

void CJabber::SendSubscriptionReply(const buzz::Jid& requester, bool approve) {
  PostRecord(kRequestSubscriptionReply, MessageSend{requester, approve ? "1" : "0"});
}

void CJabber::AcceptCall(const buzz::Jid& caller) {
  PostRecord(kRequestAcceptCall, MessageSend{caller, std::string()});
}

void CJabber::RejectCall(const buzz::Jid& caller) {
  PostRecord(kRequestRejectCall, MessageSend{caller, std::string()});
}

void CJabber::MakeCall(const buzz::Jid& callee) {
  PostRecord(kRequestMakeCall, MessageSend{callee, std::string()});
}

void CJabber::HangUp(const buzz::Jid& peer) {
  PostRecord(kRequestHangUp, MessageSend{peer, std::string()});
}

void CJabber::MuteCall(const buzz::Jid& peer) {
  PostRecord(kRequestMuteCall, MessageSend{peer, std::string()});
}

void CJabber::UnmuteCall(const buzz::Jid& peer) {
  PostRecord(kRequestUnmuteCall, MessageSend{peer, std::string()});
}

void CJabber::SetHighQualitySound(bool high_quality) {
  // A suspended account has no connection but keeps its thread and its
  // call client: the request waits for it there.
  if (!xmpp_thread_.load()) {
    high_quality_sound_ = high_quality;
    return;
  }
  PostRecord(kRequestHighQualitySound, high_quality);
}

void CJabber::QueryGatewayRegistration(const buzz::Jid& gateway) {
  PostRecord(kRequestQueryGatewayRegistration, gateway);
}

void CJabber::RegisterWithGateway(const buzz::Jid& gateway, const std::string& user,
                                  const std::string& password) {
  PostRecord(kRequestRegisterWithGateway, RegisterQueryStrt{user, gateway, password});
}

void CJabber::RemoveGatewayRegistration(const buzz::Jid& gateway) {
  PostRecord(kRequestRemoveGatewayRegistration, gateway);
}

void CJabber::ResendPresence(const buzz::Jid& jid) { PostRecord(kRequestResendPresence, jid); }

void CJabber::SendPing() { PostRequest(kRequestPing); }

void CJabber::SendFiles(const buzz::Jid& peer, const std::string& base_folder,
                        const std::list<std::string>& files,
                        const std::list<std::string>& folders) {
  PostRecord(kRequestSendFiles, SendFileStrt{peer, base_folder, files, folders});
}

void CJabber::SendBotOffer(const buzz::Jid& peer, const std::string& base_folder,
                           const std::list<std::string>& files,
                           const std::list<std::string>& folders) {
  PostRecord(kRequestSendFiles, SendFileStrt{peer, base_folder, files, folders, true});
}

void CJabber::AcceptFileShare(int32_t session_id, const std::string& target_folder) {
  PostRecord(kRequestAcceptFileShare, AcceptFileStrt{session_id, target_folder});
}

void CJabber::DeclineFileShare(int32_t session_id) {
  PostRecord(kRequestDeclineFileShare, session_id);
}

void CJabber::CancelFileShare(int32_t session_id) {
  PostRecord(kRequestCancelFileShare, session_id);
}

void CJabber::SendImage(const buzz::Jid& peer, const std::string& path, int32_t width,
                        int32_t height) {
  PostRecord(kRequestSendImage, SendImageStrt{peer, path, width, height});
}

void CJabber::BrowseChatRooms(const buzz::Jid& service) {
  PostRecord(kRequestBrowseRooms, service);
}

void CJabber::JoinChatRoom(const buzz::Jid& room_with_nick) {
  PostRecord(kRequestJoinRoom, room_with_nick);
}

void CJabber::RejoinChatRoom(const buzz::Jid& room_with_nick, const std::string& history_seconds) {
  PostRecord(kRequestRejoinRoom, RejoinConfStruct{room_with_nick, history_seconds});
}

void CJabber::LeaveChatRoom(const buzz::Jid& room_with_nick) {
  PostRecord(kRequestLeaveRoom, room_with_nick);
}

// ---------------------------------------------------------------------------
// The requests, XMPP thread: one small function per request id, found
// through a table that also says which record the request carries.

buzz::XmppClient* CJabber::client() const { return pump_ ? pump_->client() : nullptr; }

namespace {

using RequestData = talk_base::MessageData;

template <class T>
bool Carries(const RequestData* data) {
  return dynamic_cast<const talk_base::TypedMessageData<T>*>(data) != nullptr;
}

// Only after the table's check has passed.
template <class T>
const T& RecordOf(RequestData* data) {
  return static_cast<talk_base::TypedMessageData<T>*>(data)->data();
}

bool CarriesNothing(const RequestData* data) { return data == nullptr; }

// Request 3 carries new capability flags, or nothing (send the presence as
// it is).
bool CarriesStatusChange(const RequestData* data) {
  return !data || Carries<CapabilitiesChangeStrt>(data);
}

}  // namespace

void CJabber::ApplyStatusChange(talk_base::MessageData* data) {
  std::lock_guard<std::mutex> lock(status_mutex_);
  if (Carries<CapabilitiesChangeStrt>(data)) {
    const CapabilitiesChangeStrt& caps = RecordOf<CapabilitiesChangeStrt>(data);
    status_.voice_capable = caps.voice;
    status_.share_capable = caps.file_share;
  }
}

void CJabber::SendOwnPresence() {
  buzz::XmppClient* xmpp = client();
  if (!xmpp) return;
  auto* task = new buzz::PresenceOutTask(xmpp);
  task->PrepareStatus(GetStatus());
  task->Start();
}

// The request functions; each may assume the record the table names.
struct CJabber::Requests {
  using Run = void (*)(CJabber&, RequestData*);
  struct Entry {
    uint32_t id;
    Run run;
    bool (*fits)(const RequestData*);
    const char* record;
  };

  static void Login(CJabber& self, RequestData*) {
    if (!self.pump_) {
      // After a suspension: a new client on the same thread.
      if (!self.suspended_here_) return;
      self.suspended_here_ = false;
      self.pump_ = std::make_unique<XmppPump>();
      self.pump_->client()->SignalStateChange.connect(&self, &CJabber::OnStateChange);
    }
    self.signing_out_ = false;
    self.pump_->Login(*self.settings_, std::make_unique<XmppSocket>(*self.settings_), nullptr,
                      self.register_account_.load());
  }

  // Lets the connection go; with |sessions_too| the Jingle set-up as well.
  static void EndConnection(CJabber& self, bool sessions_too) {
    self.chat_outbox_.OnStreamClosed();
    if (sessions_too) {
      self.DestroyJingle();
      // Stop tells the lines' end itself.
      self.chat_outbox_.Clear();
    }
    // The account has said all it will about this connection: deleting the
    // client must not report its close a second time.
    if (buzz::XmppClient* xmpp = self.client()) xmpp->SignalStateChange.disconnect(&self);
    self.pump_.reset();
    std::lock_guard<std::mutex> lock(self.stop_mutex_);
    self.stop_done_ = true;
    self.stop_cv_.notify_all();
  }

  static void Stop(CJabber& self, RequestData*) { EndConnection(self, true); }

  static void Suspend(CJabber& self, RequestData*) {
    self.suspended_here_ = true;
    EndConnection(self, false);
  }

  static void Logout(CJabber& self, RequestData*) {
    self.signing_out_ = true;
    if (self.pump_) self.pump_->Disconnect();
  }

  static void PollTimeouts(CJabber& self, RequestData*) {
    if (self.pump_) self.pump_->PollTimeouts();
    if (self.xmpp_thread_.load()) {
      talk_base::Thread::Current()->PostDelayed(self.timings_.poll_ms, &self,
                                                kRequestPollTimeouts);
    }
  }

  static void LoginWatchdog(CJabber& self, RequestData*) {
    self.OnStateChange(XmppEngine::STATE_CLOSED);
  }

  static void HighQualitySound(CJabber& self, RequestData* data) {
    // The phone session client takes the flag once calls exist.
    self.high_quality_sound_ = RecordOf<bool>(data);
    if (self.call_client_) self.call_client_->SetHighQualityAudio(self.high_quality_sound_);
  }

  // The file-share client acts on requests 26 to 30; before the Jingle
  // set-up (or after it went) there is nothing to act on.
  static void SendFiles(CJabber& self, RequestData* data) {
    if (!self.file_share_client_) return;
    const SendFileStrt& send = RecordOf<SendFileStrt>(data);
    // The client reports the offer before SendItems returns.
    self.bot_offer_under_way_ = send.by_bot;
    self.file_share_client_->SendItems(send.peer, send.base_folder, send.files, send.folders);
    self.bot_offer_under_way_ = false;
  }

  static void SendImage(CJabber& self, RequestData* data) {
    if (!self.file_share_client_) return;
    const SendImageStrt& send = RecordOf<SendImageStrt>(data);
    self.file_share_client_->SendFile(send.peer, send.path, send.width, send.height);
  }

  static void AcceptFileShare(CJabber& self, RequestData* data) {
    if (!self.file_share_client_) return;
    const AcceptFileStrt& accept = RecordOf<AcceptFileStrt>(data);
    self.file_share_client_->AcceptSession(accept.session_id, accept.target_folder);
  }

  template <void (FileShareClient::*Action)(int)>
  static void ShareAction(CJabber& self, RequestData* data) {
    if (self.file_share_client_) (self.file_share_client_.get()->*Action)(RecordOf<int32_t>(data));
  }

  // The asking side of the folder-listing protocol. Nothing in the program
  // posts these; they are served for whoever does.
  static void ShareList(CJabber& self, RequestData* data) {
    buzz::XmppClient* xmpp = self.client();
    if (!xmpp) return;
    const MessageSend& request = RecordOf<MessageSend>(data);
    auto* task = new buzz::FileShareOutTask(xmpp);
    task->SignalListResult.connect(&self, &CJabber::OnFileShareListResult);
    task->SignalError.connect(&self, &CJabber::OnFileShareQueryError);
    task->RequestList(request.jid, request.text);
    task->Start();
  }

  static void ShareItem(CJabber& self, RequestData* data) {
    buzz::XmppClient* xmpp = self.client();
    if (!xmpp) return;
    const MessageSend& request = RecordOf<MessageSend>(data);
    auto* task = new buzz::FileShareOutTask(xmpp);
    task->SignalError.connect(&self, &CJabber::OnFileShareQueryError);
    task->RequestShareItem(request.jid, request.text);
    task->Start();
  }

  static void SendShareList(CJabber& self, RequestData* data) {
    buzz::XmppClient* xmpp = self.client();
    if (!xmpp) return;
    const ShareListStrt& listing = RecordOf<ShareListStrt>(data);
    auto* task = new buzz::FileShareOutTask(xmpp);
    task->SendItemList(listing.peer, listing.entries);
    task->Start();
  }

  // Call actions by the peer of the request; before the Jingle set-up (or
  // after it went) there is no call to act on.
  template <void (CallClient::*Action)(const buzz::Jid&)>
  static void CallAction(CJabber& self, RequestData* data) {
    if (self.call_client_) (self.call_client_.get()->*Action)(RecordOf<MessageSend>(data).jid);
  }
  template <bool kMute>
  static void MuteAction(CJabber& self, RequestData* data) {
    if (self.call_client_) self.call_client_->MuteCall(RecordOf<MessageSend>(data).jid, kMute);
  }

  static void SendPresence(CJabber& self, RequestData* data) {
    self.ApplyStatusChange(data);
    self.SendOwnPresence();
  }

  static void ResendPresence(CJabber& self, RequestData*) { self.SendOwnPresence(); }

  // A typed line: it goes or waits in the chat outbox.
  template <bool kRoom>
  static void Line(CJabber& self, RequestData* data) {
    const MessageSend& send = RecordOf<MessageSend>(data);
    self.chat_outbox_.Add(ChatOutbox::Line{send.line, kRoom, send.jid, send.text});
  }

  template <int (buzz::MessageOutTask::*Prepare)(const buzz::Jid&, const std::string&)>
  static void Message(CJabber& self, RequestData* data) {
    buzz::XmppClient* xmpp = self.client();
    if (!xmpp) return;
    const MessageSend& send = RecordOf<MessageSend>(data);
    auto* task = new buzz::MessageOutTask(xmpp);
    (task->*Prepare)(send.jid, send.text);
    task->Start();
  }

  static void AddBuddy(CJabber& self, RequestData* data) {
    buzz::XmppClient* xmpp = self.client();
    if (!xmpp) return;
    auto* task = new buzz::RosterOutTask(xmpp);
    task->SignalRosterItem.connect(&self, &CJabber::OnRosterItem);
    task->SignalItemUpdated.connect(&self, &CJabber::OnRosterItemAccepted);
    task->SignalAddFailed.connect(&self, &CJabber::OnRosterAddFailed);
    task->PrepareItemUpdate(buzz::Jid(RecordOf<MessageSend>(data).text), true);
    task->Start();
  }

  static void AddLegacyBuddy(CJabber& self, RequestData* data) {
    buzz::XmppClient* xmpp = self.client();
    if (!xmpp) return;
    const MessageAddLegacyBuddy& legacy = RecordOf<MessageAddLegacyBuddy>(data);
    auto* task = new buzz::GatewayInfoTask(xmpp);
    task->SignalPromptResult.connect(&self, &CJabber::OnGatewayJid);
    task->SignalPromptError.connect(&self, &CJabber::OnGatewayPromptError);
    task->PreparePrompt(legacy.gateway, legacy.legacy_id);
    task->Start();
  }

  static void RemoveBuddy(CJabber& self, RequestData* data) {
    buzz::XmppClient* xmpp = self.client();
    if (!xmpp) return;
    auto* task = new buzz::RosterOutTask(xmpp);
    task->SignalRosterItem.connect(&self, &CJabber::OnRosterItem);
    task->SignalRequestFailed.connect(&self, &CJabber::OnRosterFailure);
    task->PrepareItemUpdate(RecordOf<MessageSend>(data).jid, false);
    task->Start();
  }

  static void SubscriptionReply(CJabber& self, RequestData* data) {
    buzz::XmppClient* xmpp = self.client();
    if (!xmpp) return;
    const MessageSend& answer = RecordOf<MessageSend>(data);
    auto* task = new buzz::PresenceOutTask(xmpp);
    task->PrepareSubscriptionAnswer(answer.jid, answer.text != "0");
    task->Start();
  }

  static void QueryGatewayRegistration(CJabber& self, RequestData* data) {
    buzz::XmppClient* xmpp = self.client();
    if (!xmpp) return;
    auto* task = new buzz::DiscoInfoTask(xmpp);
    task->SignalRegistrationError.connect(&self, &CJabber::OnGatewayError);
    task->SignalRegistrationFields.connect(&self, &CJabber::OnGatewayRegistrationInfo);
    task->PrepareRegistrationQuery(RecordOf<buzz::Jid>(data));
    task->Start();
  }

  static void RegisterWithGateway(CJabber& self, RequestData* data) {
    buzz::XmppClient* xmpp = self.client();
    if (!xmpp) return;
    const RegisterQueryStrt& query = RecordOf<RegisterQueryStrt>(data);
    auto* task = new buzz::DiscoInfoTask(xmpp);
    task->SignalRegistered.connect(&self, &CJabber::OnGatewayRegistered);
    task->PrepareRegister(query.gateway, query.user, query.password);
    task->Start();
  }

  static void RemoveGatewayRegistration(CJabber& self, RequestData* data) {
    buzz::XmppClient* xmpp = self.client();
    if (!xmpp) return;
    auto* task = new buzz::DiscoInfoTask(xmpp);
    task->SignalRegistrationError.connect(&self, &CJabber::OnGatewayError);
    task->SignalUnregistered.connect(&self, &CJabber::OnGatewayUnregistered);
    task->PrepareUnregister(RecordOf<buzz::Jid>(data));
    task->Start();
  }

  static void Ping(CJabber& self, RequestData*) {
    buzz::XmppClient* xmpp = self.client();
    if (!xmpp) return;
    auto* task = new buzz::PingOutTask(xmpp);
    task->SignalTimeout.connect(&self, &CJabber::OnPingTimeout);
    task->PreparePing();
    task->Start();
  }

  static void RoomInfo(CJabber& self, RequestData* data) {
    buzz::XmppClient* xmpp = self.client();
    if (!xmpp) return;
    auto* task = new buzz::MucInfoTask(xmpp);
    task->PrepareInfoQuery(RecordOf<buzz::Jid>(data));
    task->Start();
  }

  static void BrowseRooms(CJabber& self, RequestData* data) {
    buzz::XmppClient* xmpp = self.client();
    if (!xmpp) return;
    auto* task = new buzz::MucInfoTask(xmpp);
    task->SignalRoomFound.connect(&self, &CJabber::OnRoomListItem);
    task->SignalRoomListEnded.connect(&self, &CJabber::OnRoomListEnded);
    task->PrepareItemsQuery(RecordOf<buzz::Jid>(data));
    task->Start();
  }

  static void InstantRoom(CJabber& self, RequestData* data) {
    buzz::XmppClient* xmpp = self.client();
    if (!xmpp) return;
    auto* task = new buzz::MucInfoTask(xmpp);
    task->SignalInstantRoomOpen.connect(&self, &CJabber::OnInstantRoomOpen);
    task->PrepareInstantRoom(RecordOf<buzz::Jid>(data));
    task->Start();
  }

  template <int (buzz::PresenceOutTask::*Prepare)(const buzz::Jid&)>
  static void RoomPresence(CJabber& self, RequestData* data) {
    buzz::XmppClient* xmpp = self.client();
    if (!xmpp) return;
    auto* task = new buzz::PresenceOutTask(xmpp);
    (task->*Prepare)(RecordOf<buzz::Jid>(data));
    task->Start();
  }

  static void RejoinRoom(CJabber& self, RequestData* data) {
    buzz::XmppClient* xmpp = self.client();
    if (!xmpp) return;
    const RejoinConfStruct& rejoin = RecordOf<RejoinConfStruct>(data);
    auto* task = new buzz::PresenceOutTask(xmpp);
    task->PrepareRoomJoinWithHistory(rejoin.room, rejoin.seconds);
    task->Start();
    self.chat_outbox_.OnRoomJoining(rejoin.room);
  }

  // The lines waiting for the room go once it has let the account in.
  static void JoinRoom(CJabber& self, RequestData* data) {
    RoomPresence<&buzz::PresenceOutTask::PrepareRoomJoin>(self, data);
    if (self.client()) self.chat_outbox_.OnRoomJoining(RecordOf<buzz::Jid>(data));
  }

  template <size_t N>
  static constexpr bool IsIndexedById(const Entry (&table)[N]) {
    for (size_t i = 0; i < N; ++i) {
      if (table[i].id != i) return false;
    }
    return true;
  }

  static const Entry* Find(uint32_t id);
};

const CJabber::Requests::Entry* CJabber::Requests::Find(uint32_t id) {
#define QV_RECORD(T) &Carries<T>, #T
  // Indexed by request id; id 25 is not used.
  static constexpr Entry kTable[] = {
      {kRequestLogin, &Login, &CarriesNothing, "nothing"},
      {kRequestStop, &Stop, &CarriesNothing, "nothing"},
      {kRequestLogout, &Logout, &CarriesNothing, "nothing"},
      {kRequestSendPresence, &SendPresence, &CarriesStatusChange,
       "CapabilitiesChangeStrt or nothing"},
      {kRequestChat, &Line<false>, QV_RECORD(MessageSend)},
      {kRequestBotChat, &Message<&buzz::MessageOutTask::PrepareBotChat>, QV_RECORD(MessageSend)},
      {kRequestGroupChat, &Line<true>, QV_RECORD(MessageSend)},
      {kRequestAddBuddy, &AddBuddy, QV_RECORD(MessageSend)},
      {kRequestAddLegacyBuddy, &AddLegacyBuddy, QV_RECORD(MessageAddLegacyBuddy)},
      {kRequestRemoveBuddy, &RemoveBuddy, QV_RECORD(MessageSend)},
      {kRequestSubscriptionReply, &SubscriptionReply, QV_RECORD(MessageSend)},
      {kRequestPollTimeouts, &PollTimeouts, &CarriesNothing, "nothing"},
      {kRequestAcceptCall, &CallAction<&CallClient::AcceptCall>, QV_RECORD(MessageSend)},
      {kRequestRejectCall, &CallAction<&CallClient::RejectCall>, QV_RECORD(MessageSend)},
      {kRequestMakeCall, &CallAction<&CallClient::MakeCallTo>, QV_RECORD(MessageSend)},
      {kRequestHangUp, &CallAction<&CallClient::TerminateCall>, QV_RECORD(MessageSend)},
      {kRequestMuteCall, &MuteAction<true>, QV_RECORD(MessageSend)},
      {kRequestUnmuteCall, &MuteAction<false>, QV_RECORD(MessageSend)},
      {kRequestHighQualitySound, &HighQualitySound, QV_RECORD(bool)},
      {kRequestQueryGatewayRegistration, &QueryGatewayRegistration, QV_RECORD(buzz::Jid)},
      {kRequestRegisterWithGateway, &RegisterWithGateway, QV_RECORD(RegisterQueryStrt)},
      {kRequestRemoveGatewayRegistration, &RemoveGatewayRegistration, QV_RECORD(buzz::Jid)},
      {kRequestResendPresence, &ResendPresence, QV_RECORD(buzz::Jid)},
      {kRequestPing, &Ping, &CarriesNothing, "nothing"},
      {kRequestSuspend, &Suspend, &CarriesNothing, "nothing"},
      {25, nullptr, nullptr, nullptr},
      {kRequestSendFiles, &SendFiles, QV_RECORD(SendFileStrt)},
      {kRequestAcceptFileShare, &AcceptFileShare, QV_RECORD(AcceptFileStrt)},
      {kRequestDeclineFileShare, &ShareAction<&FileShareClient::DeclineById>, QV_RECORD(int32_t)},
      {kRequestCancelFileShare, &ShareAction<&FileShareClient::CancelById>, QV_RECORD(int32_t)},
      {kRequestSendImage, &SendImage, QV_RECORD(SendImageStrt)},
      {kRequestRoomInfo, &RoomInfo, QV_RECORD(buzz::Jid)},
      {kRequestBrowseRooms, &BrowseRooms, QV_RECORD(buzz::Jid)},
      {kRequestJoinRoom, &JoinRoom, QV_RECORD(buzz::Jid)},
      {kRequestRejoinRoom, &RejoinRoom, QV_RECORD(RejoinConfStruct)},
      {kRequestJoinRoomAgain, &JoinRoom, QV_RECORD(buzz::Jid)},
      {kRequestInstantRoom, &InstantRoom, QV_RECORD(buzz::Jid)},
      {kRequestLeaveRoom, &RoomPresence<&buzz::PresenceOutTask::PrepareRoomLeave>,
       QV_RECORD(buzz::Jid)},
      {kRequestLoginWatchdog, &LoginWatchdog, &CarriesNothing, "nothing"},
      {kRequestShareList, &ShareList, QV_RECORD(MessageSend)},
      {kRequestShareItem, &ShareItem, QV_RECORD(MessageSend)},
      {kRequestSendShareList, &SendShareList, QV_RECORD(ShareListStrt)},
  };
#undef QV_RECORD
  static_assert(IsIndexedById(kTable), "the request table is indexed by request id");
  if (id >= std::size(kTable) || !kTable[id].run) return nullptr;
  return &kTable[id];
}

void CJabber::OnMessage(talk_base::Message* msg) {
  // The record is ours from here on, whatever the request does with it.
  std::unique_ptr<talk_base::MessageData> data(msg->pdata);
  msg->pdata = nullptr;
  const Requests::Entry* entry = Requests::Find(msg->message_id);
  if (!entry) {
    talk_base::TraceFormat(talk_base::TraceLevel::kWarning, "account: unknown request %u",
                           msg->message_id);
    return;
  }
  if (!entry->fits(data.get())) {
    // A poster and this table disagree: a programming error, not an input.
    talk_base::TraceFormat(talk_base::TraceLevel::kError,
                           "account: request %u posted without its record (%s)",
                           msg->message_id, entry->record);
#ifndef NDEBUG
    std::abort();
#else
    return;
#endif
  }
  entry->run(*this, data.get());
}

// ---------------------------------------------------------------------------
// Engine states, XMPP thread.

void CJabber::SetStateText(const QString& text) {
  std::lock_guard<std::mutex> lock(status_mutex_);
  state_text_ = text;
}

void CJabber::OnStateChange(buzz::XmppEngine::State state) {
  // One close per connection. After the watchdog or a ping time-out has
  // closed the account, the engine's own later states (its close, or a login
  // that completes late) belong to a connection the hub is already dropping.
  if (state_.load() == XmppEngine::STATE_CLOSED) return;
  const int32_t old_state = state_.exchange(state);
  talk_base::Thread* thread = talk_base::Thread::Current();
  switch (state) {
    case XmppEngine::STATE_START:
      SetStateText(kConnecting);
      PostStateChange();
      return;
    case XmppEngine::STATE_OPENING:
      SetStateText(kLoggingIn);
      PostStateChange();
      thread->PostDelayed(timings_.watchdog_ms, this, kRequestLoginWatchdog);
      return;
    case XmppEngine::STATE_OPEN:
      thread->Clear(this, kRequestLoginWatchdog);
      SetStateText(kLoggedIn);
      OnLoggedIn();
      // After the own presence: the lines that waited go out now.
      chat_outbox_.OnStreamOpen();
      PostStateChange();
      PostToHub(MakeHubEvent(kMsgLoggedIn, AccountEvent{account_id_}));
      if (session_stack_) {
        ResumeJingle();
      } else {
        SetupJingle();
      }
      use_default_status_.store(true);
      return;
    case XmppEngine::STATE_CLOSED:
      OnClosed(old_state);
      return;
    default:
      return;
  }
}

std::string CJabber::GetStreamErrorCondition() const {
  std::lock_guard<std::mutex> lock(status_mutex_);
  return stream_condition_;
}

void CJabber::OnClosed(int32_t old_state) {
  chat_outbox_.OnStreamClosed();
  int subcode = 0;
  buzz::XmppClient* xmpp = client();
  int error = xmpp ? xmpp->GetError(&subcode) : XmppEngine::ERROR_NONE;
  QString text = kLoggedOut;
  talk_base::TraceFormat(talk_base::TraceLevel::kInfo, "%s%s", kLoggedOut, GetErrorText(error));
  std::string condition;
  if (const buzz::XmlElement* stream_error = xmpp ? xmpp->GetStreamError() : nullptr) {
    std::string said;
    for (const buzz::XmlElement* child = stream_error->FirstElement(); child; child = child->NextElement()) {
      if (child->Name().LocalPart() == "text") {
        said = child->BodyText();
      } else if (condition.empty()) {
        condition = child->Name().LocalPart();
      }
    }
    if (!said.empty()) condition += ": " + said;
  }
  if (!no_reconnect_.load()) {
    const DisconnectVerdict verdict = ClassifyDisconnect(error, subcode, old_state, condition);
    error = verdict.error;
    if (verdict.final) {
      no_reconnect_.store(true);
      // No new connection follows: the calls and shares under way end
      // here, named for what happened. A sign-out the user chose leaves
      // them to the account's stop.
      if (!signing_out_) EndSessionsOnServerLoss({});
    } else {
      use_default_status_.store(false);
      text += kWillRetry;
      // The sessions live on over their links; what the peers say waits
      // for the next sign-in.
      if (file_share_client_) file_share_client_->SetSignalingOpen(false);
    }
  }
  {
    // Offline before anyone hears of the close: the window redraws from
    // these as the events arrive, and must not draw the old presence.
    std::lock_guard<std::mutex> lock(status_mutex_);
    stream_condition_ = condition;
    status_.available = false;
  }
  SetStateText(text);
  PostStateChange();
  PostToHub(MakeHubEvent(kMsgLoggedOut, LoggedOutEvent{account_id_, error, subcode, condition}));
}

bool CJabber::SendLine(const ChatOutbox::Line& line) {
  buzz::XmppClient* xmpp = client();
  if (!xmpp) return false;
  // Handed to the stream here and now, so that "sent" is told only of a
  // line the stream took.
  const std::unique_ptr<buzz::XmlElement> stanza =
      line.room ? buzz::BuildGroupChatMessage(line.to, line.text)
                : buzz::BuildChatMessage(line.to, line.text);
  return xmpp->SendStanza(stanza.get()) == buzz::XMPP_RETURN_OK;
}

void CJabber::OnChatLineState(int64_t line, ChatLineState state, const std::string& room_reason) {
  // Forgotten first: a stop from now on leaves this line to the event.
  if (IsFinal(state)) ForgetOpenLine(line);
  PostToHub(MakeHubEvent(kMsgChatLine, ChatLineEvent{account_id_, line, state, room_reason}));
}

void CJabber::PostStateChange() {
  PostToHub(MakeHubEvent(kMsgStateChange, AccountEvent{account_id_}));
}

void CJabber::OnLoggedIn() {
  buzz::XmppClient* xmpp = client();
  if (!xmpp) return;

  auto* presence_push = new buzz::PresencePushTask(xmpp);
  presence_push->SignalPresence.connect(this, &CJabber::OnPresence);
  presence_push->SignalSubscriptionRequest.connect(this, &CJabber::OnSubscriptionRequest);
  presence_push->SignalSubscriptionRequestKnown.connect(this, &CJabber::OnSubscriptionRequestKnown);
  presence_push->SignalRoomPresence.connect(this, &CJabber::OnRoomPresence);
  presence_push->SignalRoomStatusCode.connect(this, &CJabber::OnRoomStatus);
  presence_push->SignalRoomJoinError.connect(this, &CJabber::OnRoomError);
  presence_push->Start();

  auto* message_push = new buzz::MessagePushTask(xmpp);
  message_push->SignalMessageReceived.connect(this, &CJabber::OnChatMessage);
  message_push->SignalNormalMessage.connect(this, &CJabber::OnNormalMessage);
  message_push->Start();

  // Buddies' folder-listing queries; who may see what is the listener's
  // decision.
  auto* share_push = new buzz::FileSharePushTask(xmpp);
  share_push->SignalListRequest.connect(this, &CJabber::OnFileShareListRequest);
  share_push->SignalItemRequest.connect(this, &CJabber::OnFileShareItemRequest);
  share_push->Start();

  auto* roster_push = new buzz::SubscriptionPushTask(xmpp);
  roster_push->SignalRosterItem.connect(this, &CJabber::OnRosterItem);
  roster_push->SignalRosterItemRemoved.connect(this, &CJabber::OnRosterItemRemoved);
  roster_push->SignalPushFailed.connect(this, &CJabber::OnRosterFailure);
  roster_push->Start();

  buzz::Status status;
  {
    std::lock_guard<std::mutex> lock(status_mutex_);
    status_.jid = xmpp->BoundJid();
    status_.available = true;
    status_.priority = 0;
    status_.caps_present = true;
    status_.service_caps_node = true;
    status_.voice_capable = !hub_->IsCallDisabled();
    status_.share_capable = !hub_->IsFileTransferDisabled();
    status_.caps_version = kCapabilitiesVersion;
    // A reconnection after a retried error keeps what the user had chosen.
    if (use_default_status_.load() || status_.show == buzz::Status::SHOW_NONE) {
      QString text;
      int32_t show = buzz::Status::SHOW_ONLINE;
      hub_->GetDefaultStatus(&text, &show);
      if (text.isEmpty()) {
        status_.status = kDefaultStatusText;
        status_.show = buzz::Status::SHOW_ONLINE;
      } else {
        status_.status = CStringToUtf8(text);
        status_.show = show;
      }
    }
    status = status_;
  }

  auto* ping = new buzz::PeriodicPingOutTask(xmpp);
  ping->set_intervals(timings_.ping_probe_seconds, timings_.ping_pause_seconds);
  ping->SignalTimeout.connect(this, &CJabber::OnPingTimeout);
  ping->PreparePing();
  ping->Start();

  auto* roster = new buzz::RosterOutTask(xmpp);
  roster_batch_.clear();
  presence_batch_.clear();
  roster->SignalRosterItem.connect(this, &CJabber::OnRosterResultItem);
  roster->SignalRosterComplete.connect(this, &CJabber::OnRosterReceived);
  roster->SignalRequestFailed.connect(this, &CJabber::OnRosterFailure);
  roster->PrepareRosterRequest();
  roster->Start();

  auto* presence = new buzz::PresenceOutTask(xmpp);
  presence->PrepareStatus(status);
  presence->Start();
}

namespace {

// The product name is the user agent of relay-session requests.
constexpr char kRelayUserAgent[] = "Quorvane";

template <class T>
void DeleteJingleObject(T* object) {
  delete object;
}

// The account's server is one of the service's own: its relays are learned
// over HTTP.
bool OnServiceHost(const buzz::XmppClientSettings& settings, const std::string& service_host) {
  if (service_host.empty()) return false;
  const talk_base::SocketAddress& server = settings.server();
  const std::string host = server.hostname().empty()
                               ? talk_base::SocketAddress::IPToString(server.GetIP())
                               : server.hostname();
  return host.find(service_host) != std::string::npos;
}

}  // namespace

void CJabber::SetupJingle() {
  buzz::XmppClient* xmpp = client();
  if (!xmpp) return;
  jingle_jid_ = xmpp->BoundJid();
  const std::string seed = jingle_jid_.ToString();
  talk_base::InitRandom(seed.data(), seed.size());

  // Names only: nothing is looked up here. The allocator sessions look the
  // names up on threads of their own when a channel first needs them, so
  // neither this thread nor the worker waits for a name server.
  const JingleServerNames names = hub_->GetJingleServerNames();
  session_stack_ = {new cricket::SessionStack, &DeleteJingleObject<cricket::SessionStack>};
  session_stack_->set_networks(&network_manager_);
  session_stack_->set_outbox_clock(timings_.session_outbox_clock);
  std::unique_ptr<cricket::BasicPortAllocator> allocator;
  if (OnServiceHost(*settings_, names.service_xmpp_host)) {
    auto http = std::make_unique<cricket::HttpPortAllocator>(
        session_stack_->networks(), kRelayUserAgent, names.service_stun_host,
        names.service_relay_host);
    http_allocator_ = http.get();
    allocator = std::move(http);
  } else {
    allocator = std::make_unique<cricket::BasicPortAllocator>(
        session_stack_->networks(),
        talk_base::SocketAddress(names.maker_stun_host, JingleServerNames::kMakerStunPort, false),
        talk_base::SocketAddress(names.maker_relay_host, JingleServerNames::kMakerRelayPort, false));
  }
  allocator_view_.store(allocator.get());
  session_stack_->Build(xmpp, std::move(allocator));
  cricket::SessionManager* sessions = session_stack_->manager();
  session_stack_->outbox()->SignalGivenUp.connect(this, &CJabber::OnSessionStanzasGivenUp);

  auto* jingle_info = new buzz::JingleInfoTask(xmpp);
  jingle_info->QueryNow();
  jingle_info->SignalRelayInfo.connect(this, &CJabber::OnJingleInfo);
  jingle_info->Start();

  // Everything here runs before the worker starts, so nothing in the
  // set-up waits on it.
  call_client_ = {new CallClient(jingle_jid_, sessions), &DeleteJingleObject<CallClient>};
  call_client_->InitPhone();
  call_client_->SetHighQualityAudio(high_quality_sound_);
  // "Disable incoming call" is asked at each incoming call, so a change
  // made in the preferences holds for every account at once.
  JabberHub* hub = hub_;
  call_client_->SetIncomingCallsDisabled([hub] { return hub->IsCallDisabled(); });
  call_client_->SignalCallState.connect(this, &CJabber::OnCallClientState);
  call_client_->SignalFocusChange.connect(this, &CJabber::OnCallClientFocus);
  call_client_->SignalCallNotConnected.connect(this, &CJabber::OnCallNotConnected);
  call_client_->SignalCallEnd.connect(this, &CJabber::OnCallEnd);
  call_client_->SignalCallWithoutSound.connect(this, &CJabber::OnCallWithoutSound);
  call_client_->SignalCallLost.connect(this, &CJabber::OnCallLost);

  file_share_client_ = {new FileShareClient(sessions, xmpp->BoundJid(), this, next_share_id_),
                        &DeleteJingleObject<FileShareClient>};
  file_share_client_->RegisterShareClient();
  file_share_client_->SignalOffer.connect(this, &CJabber::OnShareOffer);
  file_share_client_->SignalProgress.connect(this, &CJabber::OnShareProgress);
  file_share_client_->SignalUpdate.connect(this, &CJabber::OnShareUpdate);
  file_share_client_->SignalState.connect(this, &CJabber::OnShareState);

  SessionPeers::Sessions sessions_told;
  sessions_told.gone = [this](const std::vector<buzz::Jid>& peers) {
    if (file_share_client_) file_share_client_->EndSharesOfPeersGone(peers);
    if (call_client_) call_client_->EndCallsOfPeersGone(peers);
  };
  sessions_told.back = [this](const buzz::Jid& peer) {
    if (call_client_) call_client_->OnPeerBack(peer);
    if (session_stack_) session_stack_->outbox()->PeerAvailable(peer);
  };
  sessions_told.stream_lost = [this](const buzz::Jid& peer) {
    if (session_stack_) session_stack_->outbox()->PeerStreamLost(peer);
  };
  session_peers_ = std::make_unique<SessionPeers>(std::move(sessions_told));

  session_stack_->Start();
}

void CJabber::ResumeJingle() {
  buzz::XmppClient* xmpp = client();
  if (!xmpp) return;
  if (xmpp->BoundJid() != jingle_jid_) {
    // The peers address the sessions at the old JID, which is no longer
    // ours: nothing of theirs will reach them again.
    talk_base::Trace(talk_base::TraceLevel::kInfo, "signed in as " + xmpp->BoundJid().ToString() +
                                                       ", not " + jingle_jid_.ToString() +
                                                       ": the sessions under way end");
    EndSessionsOnServerLoss({});
    DestroyJingle();
    SetupJingle();
    return;
  }
  session_stack_->Attach(xmpp);
  if (file_share_client_) file_share_client_->SetSignalingOpen(true);
  auto* jingle_info = new buzz::JingleInfoTask(xmpp);
  jingle_info->QueryNow();
  jingle_info->SignalRelayInfo.connect(this, &CJabber::OnJingleInfo);
  jingle_info->Start();
}

void CJabber::EndSessionsOnServerLoss(const std::vector<buzz::Jid>& peers) {
  if (file_share_client_) file_share_client_->OnServerLost(peers);
  if (call_client_) call_client_->EndCallsOnServerLoss(peers);
}

void CJabber::OnSessionStanzasGivenUp(const std::vector<buzz::Jid>& peers) {
  if (state_.load() != XmppEngine::STATE_OPEN) {
    EndSessionsOnServerLoss(peers);
    return;
  }
  // Our server took every stanza and could hand none to these peers for
  // the whole wait: each is gone from it, as an unavailable presence would
  // say. A session whose own link is up goes on, watched by that link.
  if (session_peers_) session_peers_->OnStanzasGivenUp(peers);
}

void CJabber::DestroyJingle() {
  // Users before what they use: the clients hold sessions of the session
  // manager, which holds ports of the allocator, which run on the worker.
  if (file_share_client_) next_share_id_ = file_share_client_->next_id();
  session_peers_.reset();
  file_share_client_.reset();
  call_client_.reset();
  allocator_view_.store(nullptr);
  http_allocator_ = nullptr;
  session_stack_.reset();
}

void CJabber::OnJingleInfo(const std::string& relay_token,
                           const std::vector<std::string>& relay_hosts,
                           const std::vector<talk_base::SocketAddress>& stun_addresses) {
  // Accounts with fixed servers have nothing to learn. The allocator takes
  // the lists under its own lock, since sessions copy them on the worker.
  if (http_allocator_ != nullptr) {
    http_allocator_->SetRelayInformation(relay_token, relay_hosts, stun_addresses);
  }
}

// ---------------------------------------------------------------------------
// Slots, XMPP thread.

void CJabber::OnShareOffer(int id, int incoming, std::string&, buzz::Jid& peer, bool single_item,
                           ItemList& items, std::string& folder, FileShareSizes* sizes) {
  FileShareOfferEvent offer;
  offer.account_id = account_id_;
  offer.offer = std::make_shared<FileShareNotifyInfo>(
      id, incoming, peer, single_item, items, folder, std::unique_ptr<FileShareSizes>(sizes));
  offer.offer->by_bot = incoming == 0 && bot_offer_under_way_;
  PostToHub(MakeHubEvent(kMsgFileShareOffer, std::move(offer)));
}

void CJabber::OnShareProgress(int id, int percent, std::string& name, buzz::Jid& peer,
                              ItemList& items) {
  FileShareProgressEvent progress;
  progress.account_id = account_id_;
  progress.progress = std::make_shared<FileShareItemsInfo>(id, percent, name, peer, items);
  PostToHub(MakeHubEvent(kMsgFileShareProgress, std::move(progress)));
}

void CJabber::OnShareUpdate(int id, buzz::Jid& peer, ItemList& items) {
  PostToHub(MakeHubEvent(kMsgFileShareUpdate, FileShareItemsEvent{account_id_, id, peer, items}));
}

void CJabber::OnShareState(int id, int code, buzz::Jid& peer) {
  // Why a failed session ended, and what a receiver kept of it, are known
  // only here, while the client still holds the session.
  FileShareStateEvent event;
  event.account_id = account_id_;
  event.session_id = id;
  event.state = code;
  event.peer = peer;
  if (file_share_client_) {
    event.end = static_cast<int32_t>(file_share_client_->EndOf(id, &event.end_detail));
    event.kept = file_share_client_->KeptOf(id);
  }
  PostToHub(MakeHubEvent(kMsgFileShareState, std::move(event)));
}

std::string CJabber::GetReceiveFolder() { return hub_->GetReceivedFilesFolder(); }

bool CJabber::IsFileTransferDisabled() { return hub_->IsFileTransferDisabled(); }

void CJabber::OnPingTimeout() { OnStateChange(XmppEngine::STATE_CLOSED); }

void CJabber::OnPresence(const buzz::Status& status) {
  // Which calls and shares it concerns, and when they end, is decided
  // there alone.
  if (session_peers_) session_peers_->OnPresence(status.jid, status.available);
  // Gathered until the thread has handled what it read: the flush is
  // queued behind the work under way, so a burst of presences (the whole
  // roster's at sign-in) goes as a few records.
  if (presence_batch_.empty()) {
    if (talk_base::Thread* thread = talk_base::Thread::Current()) {
      thread->Post(&presence_flush_, 0);
    }
  }
  presence_batch_.push_back(status);
  if (presence_batch_.size() >= kPresencesPerEvent) PostPresenceBatch();
}

void CJabber::PostPresenceBatch() {
  if (presence_batch_.empty()) return;
  PresencesEvent batch;
  batch.account_id = account_id_;
  batch.statuses.swap(presence_batch_);
  sink_->PostHubEvent(MakeHubEvent(kMsgPresences, std::move(batch)));
}

void CJabber::PostToHub(HubEvent event) {
  // Whatever the account learnt after the presences gathered so far
  // reaches the hub after them.
  PostPresenceBatch();
  sink_->PostHubEvent(std::move(event));
}

void CJabber::OnRoomPresence(const buzz::Status& status) {
  if (status.available) chat_outbox_.OnOccupantPresence(status.jid, status.room_self, false);
  PostToHub(MakeHubEvent(kMsgRoomPresence, StatusEvent{account_id_, status}));
}

void CJabber::OnInstantRoomOpen(const buzz::Jid& room) { chat_outbox_.OnRoomOpen(room); }

void CJabber::OnRoomError(const buzz::Jid& room, const std::string& text, const std::string& code) {
  // A taken nickname ("409") is asked again under another: the lines wait
  // for that join. Any other refusal ends them, told before the refusal
  // itself so that the room shows why they did not go.
  if (code != "409") {
    chat_outbox_.OnRoomRefused(room, text);
  }
  PostToHub(MakeHubEvent(kMsgRoomError, RoomErrorEvent{account_id_, room, text, code}));
}

void CJabber::OnRoomStatus(const buzz::Status& status, std::string& code) {
  // "201": the join created the room; it opens once its default
  // configuration is accepted.
  if (code == "201") {
    chat_outbox_.OnOccupantPresence(status.jid, status.room_self, true);
    PostRecord(kRequestInstantRoom, status.jid.ToBare());
    return;
  }
  // The user's arrival in a room that was there says the nickname the room
  // knows her by, which need not be the one she asked for (one reserved
  // for her, say).
  if (status.room_self && status.available) {
    PostToHub(MakeHubEvent(kMsgRoomPresence, StatusEvent{account_id_, status}));
  }
  if (status.available) chat_outbox_.OnOccupantPresence(status.jid, status.room_self, false);
  // "303": a participant changed nickname; other codes say nothing the hub
  // shows.
  if (code != "303") return;
  PostToHub(MakeHubEvent(kMsgRoomStatus, StatusEvent{account_id_, status}));
}

void CJabber::OnSubscriptionRequest(const buzz::Jid& jid) {
  if (IsGatewayJid(jid)) {
    AcceptSubscription(jid);
    return;
  }
  PostToHub(MakeHubEvent(kMsgSubscriptionRequest, JidEvent{account_id_, jid}));
}

void CJabber::OnSubscriptionRequestKnown(const buzz::Jid& jid) {
  // Anyone can claim that the user already subscribed to them; only a
  // gateway the user configured is believed without asking.
  if (IsInGatewayDomain(jid)) {
    AcceptSubscription(jid);
    return;
  }
  PostToHub(MakeHubEvent(kMsgSubscriptionRequest, JidEvent{account_id_, jid}));
}

void CJabber::AcceptSubscription(const buzz::Jid& jid) {
  AddBuddy(jid.ToBare().ToString());
  SendSubscriptionReply(jid, true);
}

void CJabber::OnChatMessage(const buzz::Jid& from, const std::string& text,
                            MessageReceivedType kind, bool delayed, int64_t delay_stamp) {
  ChatMessageEvent message;
  message.account_id = account_id_;
  message.sender = from;
  message.text = Utf8ToCString(text);
  message.type = static_cast<int32_t>(kind);
  message.delayed = delayed;
  message.delay_stamp = delay_stamp;
  PostToHub(MakeHubEvent(kMsgChatMessage, std::move(message)));
}

void CJabber::OnNormalMessage(const buzz::Jid&, const std::string& body,
                              const std::string& subject) {
  PostToHub(MakeHubEvent(kMsgNormalMessage,
                         NormalMessageEvent{Utf8ToCString(body), Utf8ToCString(subject)}));
}

namespace {

RosterItemEvent RosterItemOf(int32_t account_id, const buzz::Jid& jid, const std::string& name,
                             const std::string& subscription, const std::string& group) {
  RosterItemEvent item;
  item.account_id = account_id;
  item.jid = jid;
  item.name = name;
  item.subscription = subscription;
  item.group = group;
  return item;
}

}  // namespace

void CJabber::OnRosterItem(const buzz::Jid& jid, const std::string& name,
                           const std::string& subscription, const std::string& group) {
  PostToHub(
      MakeHubEvent(kMsgRosterItem, RosterItemOf(account_id_, jid, name, subscription, group)));
}

void CJabber::OnRosterResultItem(const buzz::Jid& jid, const std::string& name,
                                 const std::string& subscription, const std::string& group) {
  roster_batch_.push_back(RosterItemOf(account_id_, jid, name, subscription, group));
  if (roster_batch_.size() >= kRosterItemsPerEvent) PostRosterBatch();
}

void CJabber::PostRosterBatch() {
  if (roster_batch_.empty()) return;
  RosterItemsEvent batch;
  batch.account_id = account_id_;
  batch.items.swap(roster_batch_);
  sink_->PostHubEvent(MakeHubEvent(kMsgRosterItems, std::move(batch)));
}

void CJabber::OnRosterReceived() {
  PostRosterBatch();
  PostToHub(MakeHubEvent(kMsgRosterReceived, AccountEvent{account_id_}));
}

void CJabber::OnRosterItemRemoved(const buzz::Jid& jid) {
  PostToHub(MakeHubEvent(kMsgRosterItemRemoved, JidEvent{account_id_, jid}));
}

void CJabber::OnRosterFailure() {
  // The hub shows nothing of it: the roster stays as it was.
  talk_base::TraceFormat(talk_base::TraceLevel::kInfo, "account: a roster request failed");
}

void CJabber::OnRosterAddFailed() {
  PostToHub(MakeHubEvent(kMsgRosterAddFailed, AccountEvent{account_id_}));
}

void CJabber::OnRosterItemAccepted(const buzz::Jid& jid, bool added) {
  buzz::XmppClient* xmpp = client();
  if (!xmpp) return;
  auto* task = new buzz::PresenceOutTask(xmpp);
  task->PrepareSubscription(jid.ToBare(), added);
  task->Start();
}

void CJabber::OnGatewayRegistrationInfo(const buzz::Jid& gateway, const std::string& user,
                                        const std::string&) {
  // The registered password is of no use to the hub: it stays behind.
  PostToHub(MakeHubEvent(kMsgGatewayRegistrationInfo,
                         GatewayRegistrationEvent{account_id_, user, gateway}));
}

void CJabber::OnGatewayError(const buzz::Jid& gateway) {
  PostToHub(MakeHubEvent(kMsgGatewayError, JidEvent{account_id_, gateway}));
}

void CJabber::OnGatewayUnregistered(const buzz::Jid& gateway) {
  PostToHub(MakeHubEvent(kMsgGatewayUnregistered, JidEvent{account_id_, gateway}));
}

void CJabber::OnGatewayRegistered(const buzz::Jid& gateway) {
  AddBuddy(gateway.ToBare().ToString());
}

void CJabber::OnGatewayJid(const std::string& jid) { AddBuddy(jid); }

void CJabber::OnGatewayPromptError(const std::string& gateway) {
  PostToHub(MakeHubEvent(kMsgGatewayPromptError,
                         GatewayPromptErrorEvent{account_id_, Utf8ToCString(gateway)}));
}

void CJabber::OnRoomListItem(buzz::Jid& room, std::string& name) {
  PostToHub(MakeHubEvent(kMsgRoomListItem, RoomListItemEvent{room, name}));
}

void CJabber::OnRoomListEnded(bool failed, std::string& text) {
  PostToHub(MakeHubEvent(kMsgRoomListItem, RoomListItemEvent{buzz::Jid(), text, true, failed}));
}

void CJabber::OnFileShareItemRequest(const buzz::Jid& requester, const std::string& path) {
  talk_base::TraceFormat(talk_base::TraceLevel::kInfo, "file-share: %s asked for %s",
                         requester.ToString().c_str(), path.c_str());
}

void CJabber::OnFileShareListRequest(const buzz::Jid& requester, const std::string& path,
                                     std::list<platform::FileFindData>& entries) {
  // Answered at once, on this thread: the hub's listing is thread-safe.
  hub_->ListShare(account_id_, requester, path, &entries);
}

void CJabber::OnFileShareListResult(const buzz::Jid&, std::list<buzz::SharedItemStrt>&,
                                    std::list<std::string>& folders) {
  std::string joined;
  for (const std::string& name : folders) joined += name + "\n";
  PostToHub(MakeHubEvent(kMsgFileShareListResult, FileShareListResultEvent{Utf8ToCString(joined)}));
}

void CJabber::OnFileShareQueryError(const buzz::Jid& buddy, const std::string& text,
                                    const std::string& code) {
  talk_base::TraceFormat(talk_base::TraceLevel::kInfo, "file-share query to %s: %s (%s)",
                         buddy.ToString().c_str(), text.c_str(), code.c_str());
}

void CJabber::OnCallState(const buzz::Jid& peer, int32_t session_state) {
  call_state_.store(session_state);
  uint32_t message = 0;
  switch (session_state) {
    case kCallSentInitiate:
      message = kMsgCallPlaced;
      break;
    case kCallReceivedInitiate:
      message = kMsgIncomingCall;
      break;
    case kCallSentAccept:
      message = kMsgCallAccepted;
      break;
    case kCallReceivedAccept:
      message = kMsgCallAnswered;
      break;
    case kCallSentTerminate:
      message = kMsgCallEnded;
      break;
    case kCallReceivedTerminate:
      message = kMsgCallPeerHungUp;
      break;
    default:
      // A rejected call and one in progress change nothing the hub shows.
      return;
  }
  PostToHub(MakeHubEvent(message, CallStateEvent{account_id_, peer}));
}

void CJabber::OnCallClientState(const buzz::Jid& peer, cricket::Session::State state) {
  OnCallState(peer, static_cast<int32_t>(state));
}

void CJabber::OnCallNotConnected(const buzz::Jid& peer) {
  PostToHub(MakeHubEvent(kMsgCallNotConnected, CallTroubleEvent{account_id_, peer, QString()}));
}

void CJabber::OnCallEnd(const buzz::Jid& peer, CallEnd end) {
  PostToHub(MakeHubEvent(kMsgCallEnd, CallEndEvent{account_id_, peer, end}));
}

void CJabber::OnCallLost(const buzz::Jid& peer, const std::string& text) {
  PostToHub(MakeHubEvent(kMsgCallLost, CallTroubleEvent{account_id_, peer, Utf8ToCString(text)}));
}

void CJabber::OnCallWithoutSound(const buzz::Jid& peer, const std::string& text) {
  PostToHub(
      MakeHubEvent(kMsgCallWithoutSound, CallTroubleEvent{account_id_, peer, Utf8ToCString(text)}));
}

void CJabber::OnCallClientFocus(const buzz::Jid* now, const buzz::Jid* before) {
  OnFocusChange(before, now);
}

void CJabber::OnFocusChange(const buzz::Jid* previous, const buzz::Jid* current) {
  CallFocusEvent focus;
  focus.account_id = account_id_;
  if (previous) focus.previous = *previous;
  if (current) focus.current = *current;
  PostToHub(MakeHubEvent(kMsgCallFocus, std::move(focus)));
}
