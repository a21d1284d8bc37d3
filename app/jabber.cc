// The account's life: login on its XMPP thread, the engine's state changes
// with their error classification, the set-up once the stream is open, the
// requests the UI thread posts, and the task signals turned into the
// account's own.
#include "app/jabber.h"

#include <cstdio>
#include <utility>

#include "app/disconnect_policy.h"
#include "app/gateway_jids.h"
#include "app/hub_event.h"
#include "app/jabber_hub.h"
#include "app/jabber_requests.h"
#include "app/text_conversion.h"
#include "net/base/physical_socket_server.h"
#include "net/base/random.h"
#include "net/base/thread.h"
#include "net/xmpp/disco_info_task.h"
#include "net/xmpp/gateway_info_task.h"
#include "net/xmpp/message_out_task.h"
#include "net/xmpp/message_push_task.h"
#include "net/xmpp/muc_info_task.h"
#include "net/xmpp/ping_out_task.h"
#include "net/xmpp/presence_out_task.h"
#include "net/xmpp/presence_push_task.h"
#include "net/xmpp/roster_out_task.h"
#include "net/xmpp/subscription_push_task.h"
#include "net/xmpp/xmpp_client.h"
#include "net/xmpp/xmpp_pump.h"
#include "net/xmpp/xmpp_socket.h"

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
const char kCapsVersion[] = "1.0.0.66";

template <class T>
const T* RecordOf(talk_base::MessageData* data) {
  auto* typed = dynamic_cast<talk_base::TypedMessageData<T>*>(data);
  return typed ? &typed->data() : nullptr;
}

// A bare JID that one of the four configured gateways has.
bool IsGatewayJid(const buzz::Jid& jid) {
  for (int32_t network = 0; network < kNetworkCount; ++network) {
    if (jid.BareEquals(GetGatewayJid(network))) return true;
  }
  return false;
}

// A JID in the domain of one of the configured gateways: the only senders
// whose word on an existing subscription the account takes.
bool IsInGatewayDomain(const buzz::Jid& jid) {
  if (!jid.IsValid()) return false;
  for (int32_t network = 0; network < kNetworkCount; ++network) {
    const buzz::Jid gateway = GetGatewayJid(network);
    if (gateway.IsValid() && gateway.domain() == jid.domain()) return true;
  }
  return false;
}

}  // namespace

CJabber::CJabber(JabberHub* hub, HubEventSink* sink, const buzz::XmppClientSettings* settings)
    : hub_(hub), sink_(sink), settings_(settings), account_id_(g_next_account_id.fetch_add(1)) {}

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
  call_client_ = nullptr;
  file_share_client_ = nullptr;
  call_state_.store(0);
}

void CJabber::Login(bool register_account) {
  // A second login while one runs would leave a thread and a connection
  // nobody stops.
  if (HasThread()) return;
  register_account_ = register_account;
  CreateClient();
  xmpp_thread_owner_->Start();
  PostRequest(kRequestLogin);
}

void CJabber::Stop() {
  talk_base::Thread* thread = xmpp_thread_.exchange(nullptr);
  if (thread) {
    thread->Clear(this);
    thread->Send(this, kRequestStop);
    xmpp_thread_owner_.reset();
  }
  socket_server_.reset();
  state_.store(0);
}

// ---------------------------------------------------------------------------
// State, any thread.

QString CJabber::GetStateText() const {
  std::lock_guard<std::mutex> lock(status_mutex_);
  return state_text_;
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
  StatusChangeStrt change{show, CStringToUtf8(text)};
  {
    // Stored at once, so that the windows show the new status as soon as
    // they ask; without a thread the next login starts from it.
    std::lock_guard<std::mutex> lock(status_mutex_);
    status_.show = change.show;
    status_.status = change.text;
  }
  if (!HasThread()) return;
  PostRecord(kRequestSendPresence, std::move(change));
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

void CJabber::SendChatMessage(const buzz::Jid& to, const std::string& text) {
  PostRecord(kRequestChat, MessageSend{to, text});
}

void CJabber::SendBotMessage(const buzz::Jid& to, const std::string& text) {
  PostRecord(kRequestBotChat, MessageSend{to, text});
}

void CJabber::SendGroupMessage(const buzz::Jid& room, const std::string& text) {
  PostRecord(kRequestGroupChat, MessageSend{room, text});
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
  if (!HasThread()) {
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
// The request switch, XMPP thread.

buzz::XmppClient* CJabber::client() const { return pump_ ? pump_->client() : nullptr; }

void CJabber::OnMessage(talk_base::Message* msg) {
  // The record is ours from here on, whatever the request does with it.
  std::unique_ptr<talk_base::MessageData> data(msg->pdata);
  msg->pdata = nullptr;
  switch (msg->message_id) {
    case kRequestLogin:
      if (pump_) {
        pump_->Login(*settings_, std::make_unique<XmppSocket>(*settings_), nullptr,
                     register_account_);
      }
      return;
    case kRequestStop:
      DestroyJingle();
      // The account has said all it will about this connection: deleting the
      // client must not report its close a second time.
      if (buzz::XmppClient* xmpp = client()) xmpp->SignalStateChange.disconnect(this);
      pump_.reset();
      return;
    case kRequestLogout:
      if (pump_) pump_->Disconnect();
      return;
    case kRequestPollTimeouts:
      if (pump_) pump_->PollTimeouts();
      if (xmpp_thread_.load()) {
        talk_base::Thread::Current()->PostDelayed(timings_.poll_ms, this, kRequestPollTimeouts);
      }
      return;
    case kRequestLoginWatchdog:
      OnStateChange(XmppEngine::STATE_CLOSED);
      return;
    case kRequestHighQualitySound:
      if (const bool* flag = RecordOf<bool>(data.get())) high_quality_sound_ = *flag;
      // The phone session client takes the flag once calls exist.
      return;
    case kRequestAcceptCall:
    case kRequestRejectCall:
    case kRequestMakeCall:
    case kRequestHangUp:
    case kRequestMuteCall:
    case kRequestUnmuteCall:
      // The call client acts on these; until the Jingle set-up has made
      // one they do nothing.
      return;
    case kRequestSendFiles:
    case kRequestAcceptFileShare:
    case kRequestDeclineFileShare:
    case kRequestCancelFileShare:
    case kRequestSendImage:
      // Likewise for the file-share client.
      return;
    default:
      HandleTaskRequest(msg->message_id, data.get());
      return;
  }
}

void CJabber::ApplyStatusChange(talk_base::MessageData* data) {
  std::lock_guard<std::mutex> lock(status_mutex_);
  if (const auto* change = RecordOf<StatusChangeStrt>(data)) {
    status_.show = change->show;
    status_.status = change->text;
  } else if (const auto* caps = RecordOf<CapabilitiesChangeStrt>(data)) {
    status_.voice_capable = caps->voice;
    status_.share_capable = caps->file_share;
  }
}

void CJabber::SendOwnPresence() {
  buzz::XmppClient* xmpp = client();
  if (!xmpp) return;
  auto* task = new buzz::PresenceOutTask(xmpp);
  task->PrepareStatus(GetStatus());
  task->Start();
}

// Requests that start an XMPP task on the client; without a client (before
// login, or once the stream has closed) they do nothing.
void CJabber::HandleTaskRequest(uint32_t id, talk_base::MessageData* data) {
  if (id == kRequestSendPresence) ApplyStatusChange(data);
  buzz::XmppClient* xmpp = client();
  if (!xmpp) return;
  const MessageSend* send = RecordOf<MessageSend>(data);
  const buzz::Jid* jid = RecordOf<buzz::Jid>(data);
  switch (id) {
    case kRequestSendPresence:
    case kRequestResendPresence:
      SendOwnPresence();
      return;
    case kRequestChat:
    case kRequestBotChat:
    case kRequestGroupChat: {
      if (!send) return;
      auto* task = new buzz::MessageOutTask(xmpp);
      if (id == kRequestChat) task->PrepareChat(send->jid, send->text);
      if (id == kRequestBotChat) task->PrepareBotChat(send->jid, send->text);
      if (id == kRequestGroupChat) task->PrepareGroupChat(send->jid, send->text);
      task->Start();
      return;
    }
    case kRequestAddBuddy: {
      if (!send) return;
      auto* task = new buzz::RosterOutTask(xmpp);
      task->SignalRosterItem.connect(this, &CJabber::OnRosterItem);
      task->SignalItemUpdated.connect(this, &CJabber::OnRosterItemAccepted);
      task->SignalAddFailed.connect(this, &CJabber::OnRosterAddFailed);
      task->PrepareItemUpdate(buzz::Jid(send->text), true);
      task->Start();
      return;
    }
    case kRequestAddLegacyBuddy: {
      const auto* legacy = RecordOf<MessageAddLegacyBuddy>(data);
      if (!legacy) return;
      auto* task = new buzz::GatewayInfoTask(xmpp);
      task->SignalPromptResult.connect(this, &CJabber::OnGatewayJid);
      task->SignalPromptError.connect(this, &CJabber::OnGatewayPromptError);
      task->PreparePrompt(legacy->gateway, legacy->legacy_id);
      task->Start();
      return;
    }
    case kRequestRemoveBuddy: {
      if (!send) return;
      auto* task = new buzz::RosterOutTask(xmpp);
      task->SignalRosterItem.connect(this, &CJabber::OnRosterItem);
      task->SignalRequestFailed.connect(this, &CJabber::OnRosterFailure);
      task->PrepareItemUpdate(send->jid, false);
      task->Start();
      return;
    }
    case kRequestSubscriptionReply: {
      if (!send) return;
      auto* task = new buzz::PresenceOutTask(xmpp);
      task->PrepareSubscriptionAnswer(send->jid, send->text != "0");
      task->Start();
      return;
    }
    case kRequestQueryGatewayRegistration:
    case kRequestRemoveGatewayRegistration: {
      if (!jid) return;
      auto* task = new buzz::DiscoInfoTask(xmpp);
      task->SignalRegistrationError.connect(this, &CJabber::OnGatewayError);
      if (id == kRequestQueryGatewayRegistration) {
        task->SignalRegistrationFields.connect(this, &CJabber::OnGatewayRegistrationInfo);
        task->PrepareRegistrationQuery(*jid);
      } else {
        task->SignalUnregistered.connect(this, &CJabber::OnGatewayUnregistered);
        task->PrepareUnregister(*jid);
      }
      task->Start();
      return;
    }
    case kRequestRegisterWithGateway: {
      const auto* query = RecordOf<RegisterQueryStrt>(data);
      if (!query) return;
      auto* task = new buzz::DiscoInfoTask(xmpp);
      task->SignalRegistered.connect(this, &CJabber::OnGatewayRegistered);
      task->PrepareRegister(query->gateway, query->user, query->password);
      task->Start();
      return;
    }
    case kRequestPing: {
      auto* task = new buzz::PingOutTask(xmpp);
      task->SignalTimeout.connect(this, &CJabber::OnPingTimeout);
      task->PreparePing();
      task->Start();
      return;
    }
    case kRequestRoomInfo:
    case kRequestBrowseRooms:
    case kRequestInstantRoom: {
      if (!jid) return;
      auto* task = new buzz::MucInfoTask(xmpp);
      if (id == kRequestRoomInfo) task->PrepareInfoQuery(*jid);
      if (id == kRequestBrowseRooms) {
        task->SignalRoomFound.connect(this, &CJabber::OnRoomListItem);
        task->PrepareItemsQuery(*jid);
      }
      if (id == kRequestInstantRoom) task->PrepareInstantRoom(*jid);
      task->Start();
      return;
    }
    case kRequestJoinRoom:
    case kRequestJoinRoomAgain:
    case kRequestLeaveRoom: {
      if (!jid) return;
      auto* task = new buzz::PresenceOutTask(xmpp);
      if (id == kRequestLeaveRoom) {
        task->PrepareRoomLeave(*jid);
      } else {
        task->PrepareRoomJoin(*jid);
      }
      task->Start();
      return;
    }
    case kRequestRejoinRoom: {
      const auto* rejoin = RecordOf<RejoinConfStruct>(data);
      if (!rejoin) return;
      auto* task = new buzz::PresenceOutTask(xmpp);
      task->PrepareRoomJoinWithHistory(rejoin->room, rejoin->seconds);
      task->Start();
      return;
    }
    default:
      // The share-query requests (39 to 41) need the file-share tasks, and
      // any other id is nothing.
      return;
  }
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
      SignalStateChange(this);
      return;
    case XmppEngine::STATE_OPENING:
      SetStateText(kLoggingIn);
      SignalStateChange(this);
      thread->PostDelayed(timings_.watchdog_ms, this, kRequestLoginWatchdog);
      return;
    case XmppEngine::STATE_OPEN:
      thread->Clear(this, kRequestLoginWatchdog);
      SetStateText(kLoggedIn);
      OnLoggedIn();
      SignalStateChange(this);
      SignalLoggedIn(this);
      SetupJingle();
      use_default_status_.store(true);
      return;
    case XmppEngine::STATE_CLOSED:
      OnClosed(old_state);
      return;
    default:
      return;
  }
}

void CJabber::OnClosed(int32_t old_state) {
  int subcode = 0;
  buzz::XmppClient* xmpp = client();
  int error = xmpp ? xmpp->GetError(&subcode) : XmppEngine::ERROR_NONE;
  QString text = kLoggedOut;
  std::printf("%s%s\n", kLoggedOut, GetErrorText(error));
  if (!no_reconnect_.load()) {
    const DisconnectVerdict verdict = ClassifyDisconnect(error, subcode, old_state);
    error = verdict.error;
    if (verdict.final) {
      no_reconnect_.store(true);
    } else {
      use_default_status_.store(false);
      text += kWillRetry;
    }
  }
  SetStateText(text);
  SignalStateChange(this);
  SignalLoggedOut(this, error, subcode);
  std::lock_guard<std::mutex> lock(status_mutex_);
  status_.available = false;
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

  auto* roster_push = new buzz::SubscriptionPushTask(xmpp);
  roster_push->SignalRosterItem.connect(this, &CJabber::OnRosterItem);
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
    status_.caps_version = kCapsVersion;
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
  roster->SignalRosterItem.connect(this, &CJabber::OnRosterItem);
  roster->SignalRosterComplete.connect(this, &CJabber::OnRosterReceived);
  roster->SignalRequestFailed.connect(this, &CJabber::OnRosterFailure);
  roster->PrepareRosterRequest();
  roster->Start();

  auto* presence = new buzz::PresenceOutTask(xmpp);
  presence->PrepareStatus(status);
  presence->Start();
}

void CJabber::SetupJingle() {
  buzz::XmppClient* xmpp = client();
  if (!xmpp) return;
  const std::string seed = xmpp->BoundJid().ToString();
  talk_base::InitRandom(seed.data(), seed.size());
  // The session worker thread, the port allocator, the session manager with
  // its task, the call client and the file-share client are made here once
  // the peer-to-peer, voice and file-sharing code is part of the program.
}

void CJabber::DestroyJingle() {
  if (worker_thread_) worker_thread_->Stop();
  worker_thread_.reset();
  port_allocator_ = nullptr;
  session_manager_ = nullptr;
  session_manager_task_ = nullptr;
  call_client_ = nullptr;
  file_share_client_ = nullptr;
}

// ---------------------------------------------------------------------------
// Slots, XMPP thread.

void CJabber::OnPingTimeout() { OnStateChange(XmppEngine::STATE_CLOSED); }

void CJabber::OnPresence(const buzz::Status& status) { SignalPresence(this, status); }

void CJabber::OnRoomPresence(const buzz::Status& status) { SignalRoomPresence(this, status); }

void CJabber::OnRoomError(const buzz::Jid& room, const std::string& text, const std::string& code) {
  SignalRoomError(this, room, text, code);
}

void CJabber::OnRoomStatus(const buzz::Status& status, std::string& code) {
  // "201": the join created the room; it opens once its default
  // configuration is accepted.
  if (code == "201") {
    PostRecord(kRequestInstantRoom, status.jid.ToBare());
    return;
  }
  SignalRoomStatus(this, status, code);
}

void CJabber::OnSubscriptionRequest(const buzz::Jid& jid) {
  if (IsGatewayJid(jid)) {
    AcceptSubscription(jid);
    return;
  }
  SignalSubscriptionRequest(this, jid);
}

void CJabber::OnSubscriptionRequestKnown(const buzz::Jid& jid) {
  // Anyone can claim that the user already subscribed to them; only a
  // gateway the user configured is believed without asking.
  if (IsInGatewayDomain(jid)) {
    AcceptSubscription(jid);
    return;
  }
  SignalSubscriptionRequest(this, jid);
}

void CJabber::AcceptSubscription(const buzz::Jid& jid) {
  AddBuddy(jid.ToBare().ToString());
  SendSubscriptionReply(jid, true);
}

void CJabber::OnChatMessage(const buzz::Jid& from, const std::string& text,
                            MessageReceivedType kind, bool delayed) {
  SignalMessage(this, from, text, kind, delayed);
}

void CJabber::OnNormalMessage(const buzz::Jid& from, const std::string& body,
                              const std::string& subject) {
  SignalNormalMessage(this, from, body, subject);
}

void CJabber::OnRosterItem(const buzz::Jid& jid, const std::string& name,
                           const std::string& subscription, const std::string& group) {
  SignalRosterItem(this, jid, subscription, name, group);
}

void CJabber::OnRosterReceived() { SignalRosterReceived(this); }

void CJabber::OnRosterFailure() { SignalRosterFailure(this); }

void CJabber::OnRosterAddFailed() { SignalRosterAddFailed(this); }

void CJabber::OnRosterItemAccepted(const buzz::Jid& jid, bool added) {
  buzz::XmppClient* xmpp = client();
  if (!xmpp) return;
  auto* task = new buzz::PresenceOutTask(xmpp);
  task->PrepareSubscription(jid.ToBare(), added);
  task->Start();
}

void CJabber::OnGatewayRegistrationInfo(const buzz::Jid& gateway, const std::string& user,
                                        const std::string& password) {
  SignalGatewayRegistrationInfo(this, gateway, user, password);
}

void CJabber::OnGatewayError(const buzz::Jid& gateway) { SignalGatewayError(this, gateway); }

void CJabber::OnGatewayUnregistered(const buzz::Jid& gateway) {
  SignalGatewayUnregistered(this, gateway);
}

void CJabber::OnGatewayRegistered(const buzz::Jid& gateway) {
  AddBuddy(gateway.ToBare().ToString());
}

void CJabber::OnGatewayJid(const std::string& jid) { AddBuddy(jid); }

void CJabber::OnGatewayPromptError(const std::string& gateway) {
  SignalGatewayPromptError(this, gateway);
}

void CJabber::OnRoomListItem(buzz::Jid& room, std::string& name) {
  SignalRoomListItem(this, room, name);
}

void CJabber::OnCallState(const buzz::Jid& peer, int32_t session_state) {
  call_state_.store(session_state);
  uint32_t message = 0;
  switch (session_state) {
    case 1:  // sent initiate
      message = kMsgCallPlaced;
      break;
    case 2:  // received initiate
      message = kMsgIncomingCall;
      break;
    case 3:  // sent accept
      message = kMsgCallAccepted;
      break;
    case 4:  // received accept
      message = kMsgCallAnswered;
      break;
    case 10:  // sent terminate
      message = kMsgCallEnded;
      break;
    case 11:  // received terminate
      message = kMsgCallPeerHungUp;
      break;
    default:
      return;
  }
  sink_->PostHubEvent(MakeHubEvent(message, CallStateEvent{account_id_, peer}));
}

void CJabber::OnFocusChange(const buzz::Jid* previous, const buzz::Jid* current) {
  CallFocusEvent focus;
  if (previous) focus.previous = *previous;
  if (current) focus.current = *current;
  sink_->PostHubEvent(MakeHubEvent(kMsgCallFocus, std::move(focus)));
}
