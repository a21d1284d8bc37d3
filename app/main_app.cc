// The hub's life and its accounts: construction from the stored preferences,
// the run, attaching and removing accounts, the slots that carry the
// accounts' signals to the UI thread, the legacy accounts and destruction.
#include "app/main_app.h"

#include <QStandardPaths>

#include <QCoreApplication>

#include <algorithm>
#include <utility>

#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/chat_appearance.h"
#include "app/chat_room.h"
#include "app/gateway_jids.h"
#include "app/hub_event.h"
#include "app/hub_window.h"
#include "app/hub_windows.h"
#include "app/jabber.h"
#include "app/maker_defaults.h"
#include "app/notification_info.h"
#include "app/registry_settings.h"
#include "app/text_conversion.h"
#include "net/xmpp/constants.h"
#include "platform/connection_manager.h"
#include "platform/hub/desktop_notifier.h"
#include "platform/shared_library.h"
#include "platform/sound_player.h"
#include "platform/socket_error.h"

namespace {

// Path of the executable as the status item starts the program from it.
constexpr size_t kMaxInstallPath = 256;

}  // namespace

CMainApp::CMainApp(Options options)
    : windows_(options.windows),
      connection_manager_(std::move(options.connection_manager)),
      time_scale_(options.time_scale),
      account_watchdog_ms_(options.account_watchdog_ms) {
  if (!connection_manager_) connection_manager_ = std::make_unique<platform::DesktopConnectionManager>();
  sound_backend_ = std::move(options.sound_backend);
  executable_path_ = std::move(options.executable_path);
  today_library_path_ = std::move(options.today_library_path);
  clock_ = std::move(options.clock);
  window_ = std::make_unique<HubWindow>([this](HubEvent event) { WindowProc(std::move(event)); },
                                        [this](uint32_t timer_id) { OnTimer(timer_id); });
  window_->window().SetTimeScale(time_scale_);
  if (options.timer_observer) window_->window().SetTimerObserver(std::move(options.timer_observer));
  buddies_ = std::make_unique<CBuddyCollection>(this);
  registry_ = std::make_unique<CRegistrySettings>();
  ChatAppearance::Get().Load(*registry_);
  ReadPreferences();
  LoadLegacyAccounts();
  // The manager may report from any thread; its report becomes a message.
  connection_manager_->RegisterForStatus([sink = window_.get()] {
    sink->PostHubEvent(MakeHubEvent(kMsgConnectionStatus));
  });
}

CMainApp::~CMainApp() {
  connection_manager_->RegisterForStatus(nullptr);
  StopAlerts();
  // The accounts' threads reach the settings, the collection and the window
  // through their slots: they stop before any of it goes.
  for (auto& account : accounts_) account->Stop();
  // Nothing posts any more; what is still queued is freed while the hub its
  // records reach (a buddy's timers) is whole.
  window_->window().DiscardPending();
  if (main_window_) main_window_.reset();
  notifications_.clear();
  buddies_.reset();
  accounts_.clear();
  settings_.clear();
  legacy_accounts_.clear();
  last_removed_notification_.reset();
  today_library_.reset();
  if (connection_handle_ != 0) {
    connection_manager_->Release(connection_handle_, true);
    connection_handle_ = 0;
  }
  if (registry_) registry_->Flush();
  // The window goes last of all: what is still queued is freed with it.
  window_.reset();
}

void CMainApp::ReadPreferences() {
  registry_->GetAlertPreferences(&alerts_);
  {
    QString text;
    int32_t show = buzz::Status::SHOW_ONLINE;
    registry_->GetDefaultStatus(&text, &show);
    std::lock_guard<std::mutex> lock(preferences_mutex_);
    default_status_text_ = text;
    default_status_type_ = show;
  }
  registry_->GetServiceAddress(&service_address_);
  {
    QString nickname;
    registry_->GetNickname(&nickname);
    std::lock_guard<std::mutex> lock(preferences_mutex_);
    nickname_ = nickname;
  }
  if (service_address_.isEmpty()) {
    // A newcomer's test server (scripts/run --local-server) has its own.
    const QByteArray local = qgetenv("QUORVANE_DEFAULT_CONFERENCE");
    service_address_ = local.isEmpty() ? QString::fromUtf8(kDefaultConferenceService) : QString::fromUtf8(local);
  }
  registry_->GetAutoStart(&auto_start_);
  registry_->GetShowOnline(&show_online_only_);
  registry_->GetReceivedFilesPath(&received_files_path_);
  {
    std::lock_guard<std::mutex> lock(received_files_mutex_);
    received_files_utf8_ = ReceivedFilesFolderOrDownloads(received_files_path_);
  }
  registry_->GetGlobalFileSharePath(&global_file_share_path_);
  file_transfer_disabled_.store(registry_->GetFileTransferDisabled());
  registry_->GetMultipleTabs(&multiple_tabs_);
  registry_->GetCompactBuddyList(&compact_buddy_list_);
  call_disabled_.store(registry_->GetCallDisabled());
  registry_->GetShowSender(&show_sender_);
  registry_->GetShowTimeStamp(&show_time_stamp_);
}

// ---------------------------------------------------------------------------
// The run.

void CMainApp::Run() {
  // A refusal is told when the user sets the automatic start; here it only
  // means no automatic start.
  ScheduleAutoStart();
  ScheduleAutoLogout();
  std::string path = platform::ExecutablePath();
  if (path.size() > kMaxInstallPath) path.clear();
  if (!path.empty()) registry_->SetInstallDir(QString::fromStdString(path));

  registry_->LoadAccounts(&settings_);
  if (settings_.empty()) {
    buzz::XmppClientSettings defaults;
    // A newcomer's test server (scripts/run --local-server) names itself here.
    const QByteArray local = qgetenv("QUORVANE_DEFAULT_SERVER");
    if (!local.isEmpty()) {
      const int colon = local.lastIndexOf(':');
      const std::string host = local.left(colon < 0 ? local.size() : colon).toStdString();
      const int port = colon < 0 ? 5222 : local.mid(colon + 1).toInt();
      defaults.set_server(talk_base::SocketAddress(host, port > 0 ? port : 5222, false));
      const QByteArray domain = qgetenv("QUORVANE_DEFAULT_DOMAIN");
      if (!domain.isEmpty()) defaults.set_host(domain.toStdString());
    }
    windows_->RunConfigurationDialog(this, &defaults, false);
  } else {
    for (auto& settings : settings_) AddAccount(settings.get());
  }
  registry_->Flush();
  if (settings_.empty()) return;

  main_window_ = windows_->CreateMainWindow(this);
  if (!main_window_) return;
  main_window_->RunModal();
  // No account logs in once the window is gone: stop them while the model
  // they report to is whole.
  KillTimer(kTimerReconnect);
  KillTimer(kTimerFirstLogin);
  for (auto& account : accounts_) account->Stop();
  main_window_.reset();
  connection_manager_->RegisterForStatus(nullptr);
}

// ---------------------------------------------------------------------------
// Accounts.

void CMainApp::AddAccount(buzz::XmppClientSettings* settings) {
  FixServerAddress(settings);
  auto owned = std::make_unique<CJabber>(this, window_.get(), settings);
  CJabber* account = owned.get();
  if (account_watchdog_ms_ > 0) {
    CJabber::Timings timings;
    timings.watchdog_ms = account_watchdog_ms_;
    account->SetTimings(timings);
  }
  accounts_.push_back(std::move(owned));
  // The slots run on the account's XMPP thread; every connection is made
  // here, before that thread exists.
  account->SignalLoggedIn.connect(this, &CMainApp::OnLoggedIn);
  account->SignalStateChange.connect(this, &CMainApp::OnStateChange);
  account->SignalPresence.connect(this, &CMainApp::OnPresence);
  account->SignalRosterItem.connect(this, &CMainApp::OnRosterItem);
  account->SignalRosterReceived.connect(this, &CMainApp::OnRosterReceived);
  account->SignalRosterItemRemoved.connect(this, &CMainApp::OnRosterItemRemoved);
  account->SignalLoggedOut.connect(this, &CMainApp::OnLoggedOut);
  account->SignalMessage.connect(this, &CMainApp::OnMessage);
  account->SignalNormalMessage.connect(this, &CMainApp::OnNormalMessage);
  account->SignalSubscriptionRequest.connect(this, &CMainApp::OnSubscriptionRequest);
  account->SignalGatewayRegistrationInfo.connect(this, &CMainApp::OnGatewayRegistrationInfo);
  account->SignalGatewayError.connect(this, &CMainApp::OnGatewayError);
  account->SignalGatewayUnregistered.connect(this, &CMainApp::OnGatewayUnregistered);
  account->SignalGatewayPromptError.connect(this, &CMainApp::OnGatewayPromptError);
  account->SignalRosterAddFailed.connect(this, &CMainApp::OnRosterAddFailed);
  account->SignalRoomListItem.connect(this, &CMainApp::OnRoomListItem);
  account->SignalRoomListEnded.connect(this, &CMainApp::OnRoomListEnded);
  account->SetHighQualitySound(alerts_.bandwidth);
  account->SignalRoomPresence.connect(this, &CMainApp::OnRoomPresence);
  account->SignalRoomError.connect(this, &CMainApp::OnRoomError);
  account->SignalRoomStatus.connect(this, &CMainApp::OnRoomStatus);
  account->SignalFileShareListRequest.connect(this, &CMainApp::OnFileShareListRequest);
  account->SignalFileShareListResult.connect(this, &CMainApp::OnFileShareListResult);
  account->SignalFileShareOffer.connect(this, &CMainApp::OnFileShareOffer);
  account->SignalFileShareProgress.connect(this, &CMainApp::OnFileShareProgress);
  account->SignalFileShareUpdate.connect(this, &CMainApp::OnFileShareUpdate);
  account->SignalFileShareState.connect(this, &CMainApp::OnFileShareState);
}

void CMainApp::AppendAccount(std::unique_ptr<buzz::XmppClientSettings> settings) {
  buzz::XmppClientSettings* raw = settings.get();
  settings_.push_back(std::move(settings));
  AddAccount(raw);
}

void CMainApp::DeleteAccount(CJabber* account) {
  auto it = std::find_if(accounts_.begin(), accounts_.end(),
                         [account](const auto& held) { return held.get() == account; });
  if (it == accounts_.end()) return;
  CloseChatTabs();
  // Its threads stop first: a slot running now could still post a buddy or
  // reach the settings.
  account->Stop();
  if (HubBuddyListView* view = BuddyListView()) view->RemoveAccountBuddies(account);
  buddies_->RemoveAccountBuddies(account);
  RefreshSharedFolders();
  const buzz::XmppClientSettings* settings = account->GetSettings();
  std::unique_ptr<CJabber> doomed = std::move(*it);
  accounts_.erase(it);
  doomed.reset();
  settings_.erase(std::remove_if(settings_.begin(), settings_.end(),
                                 [settings](const auto& held) { return held.get() == settings; }),
                  settings_.end());
}

void CMainApp::SaveAccounts() {
  registry_->SaveAccounts(settings_);
  registry_->Flush();
}

CJabber* CMainApp::GetFirstAccount() const {
  return accounts_.empty() ? nullptr : accounts_.front().get();
}

CJabber* CMainApp::FindAccountById(int32_t account_id) const {
  for (const auto& account : accounts_) {
    if (account->GetAccountId() == account_id) return account.get();
  }
  return nullptr;
}

CJabber* CMainApp::FindAccount(const BuddyAccount* account) const {
  for (const auto& held : accounts_) {
    if (static_cast<const BuddyAccount*>(held.get()) == account) return held.get();
  }
  return nullptr;
}

CJabber* CMainApp::GetAccountOf(const CBuddy* buddy) const {
  return buddy ? FindAccount(buddy->GetAccount()) : nullptr;
}

CJabber* CMainApp::FindAccountByInformer(const NotificationInformer* informer) const {
  for (const auto& held : accounts_) {
    if (static_cast<const NotificationInformer*>(held.get()) == informer) return held.get();
  }
  return nullptr;
}

HubEventSink* CMainApp::GetEventSink() const { return window_.get(); }

namespace {

bool Contains(const std::string& text, const std::string& part) {
  return !part.empty() && text.find(part) != std::string::npos;
}

}  // namespace

void CMainApp::FixServerAddress(buzz::XmppClientSettings* settings) {
  const buzz::ServiceNames& service = buzz::GetServiceNames();
  const std::string& domain = settings->host();
  const talk_base::SocketAddress& server = settings->server();
  const int port = server.GetPort() == 0 ? 5222 : server.GetPort();
  if (!server.hostname().empty()) {
    if (Contains(domain, service.mail_domain)) {
      settings->set_server(talk_base::SocketAddress(service.xmpp_hosts[0], port, false));
    }
    return;
  }
  const bool service_domain = Contains(domain, service.mail_domain) ||
                              Contains(domain, service.company_domain) ||
                              Contains(domain, service.alt_mail_domain);
  if (!service_domain && !domain.empty()) {
    settings->set_server(talk_base::SocketAddress(domain, port, false));
  } else {
    settings->set_server(talk_base::SocketAddress(service.xmpp_hosts[0], 5222, false));
  }
}

void CMainApp::FixDomain(buzz::XmppClientSettings* settings) {
  if (!settings->host().empty()) return;
  const buzz::ServiceNames& service = buzz::GetServiceNames();
  const std::string& host = settings->server().hostname();
  settings->set_host(Contains(host, service.xmpp_hosts[0]) ? service.mail_domain : host);
}

// ---------------------------------------------------------------------------
// Legacy accounts.

void CMainApp::LoadLegacyAccounts() {
  legacy_accounts_.clear();
  for (int32_t network = 0; network < kNetworkCount; ++network) {
    auto record = std::make_unique<LegacyAccountInfoStrt>();
    record->index = network;
    registry_->LoadLegacyAccount(record.get());
    if (!record->transport.isEmpty()) {
      SetGatewayJid(network, buzz::Jid(CStringToUtf8(record->transport)));
    } else {
      record->transport = QString::fromStdString(DefaultGatewayJidText(network));
    }
    legacy_accounts_.push_back(std::move(record));
  }
}

void CMainApp::SaveLegacyAccounts() {
  for (int32_t network = 0; network < kNetworkCount; ++network) {
    LegacyAccountInfoStrt* record = GetLegacyAccount(network);
    if (!record) continue;
    registry_->SaveLegacyAccount(*record);
    if (record->transport.isEmpty()) {
      record->transport = QString::fromStdString(DefaultGatewayJidText(network));
    } else {
      SetGatewayJid(network, buzz::Jid(CStringToUtf8(record->transport)));
    }
  }
}

LegacyAccountInfoStrt* CMainApp::GetLegacyAccount(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= legacy_accounts_.size()) return nullptr;
  return legacy_accounts_[static_cast<size_t>(index)].get();
}

buzz::Jid CMainApp::GetGatewayJid(int32_t network) { return ::GetGatewayJid(network); }

int32_t CMainApp::GetLegacyNetwork(const buzz::Jid& jid) { return GetGatewayNetwork(jid); }

int32_t CMainApp::CountOnlineGateways() const {
  int32_t online = 0;
  for (int32_t network = 0; network < kNetworkCount; ++network) {
    CBuddy* gateway = buddies_->FindByJid(::GetGatewayJid(network));
    if (gateway && gateway->GetFirstStatus().available) ++online;
  }
  return online;
}

void CMainApp::UpdateBuddyListTab() {
  if (main_window_) main_window_->UpdateBuddyListTab();
}

HubBuddyListView* CMainApp::BuddyListView() const {
  return main_window_ ? main_window_->GetBuddyListView() : nullptr;
}

void CMainApp::OnTimer(uint32_t timer_id) {
  switch (timer_id) {
    case kTimerFirstLogin:
    case kTimerReconnect:
      KillTimer(timer_id);
      DoLogin(register_on_login_.load());
      return;
    case kTimerAutoLogout:
      KillTimer(timer_id);
      LogoutFirstAccountAsUser();
      return;
    case kTimerStableSession:
      KillTimer(timer_id);
      for (const auto& account : accounts_) {
        if (account->GetState() == kAccountSignedIn) {
          reconnect_counter_.store(0);
          return;
        }
      }
      return;
    default:
      break;
  }
  if (timer_id >= kTimerGatewayLogin && timer_id < kTimerGatewayLogin + kNetworkCount) {
    KillTimer(timer_id);
    const int32_t network = static_cast<int32_t>(timer_id - kTimerGatewayLogin);
    CJabber* first = GetFirstAccount();
    if (!first || first->GetState() != kAccountSignedIn) return;
    CBuddy* gateway = buddies_->FindByJid(::GetGatewayJid(network));
    if (gateway && gateway->GetFirstStatus().available) {
      gateway_logins_[network].attempts = 0;
      first->SendPresence();
    } else {
      ++gateway_logins_[network].attempts;
      GatewayLogin(network);
    }
    return;
  }
  if (timer_id >= kTimerGatewayRegister && timer_id < kTimerGatewayRegister + kNetworkCount) {
    KillTimer(timer_id);
    const int32_t network = static_cast<int32_t>(timer_id - kTimerGatewayRegister);
    LegacyAccountInfoStrt* legacy = GetLegacyAccount(network);
    CJabber* first = GetFirstAccount();
    if (!legacy || legacy->user.isEmpty() || legacy->disable || !first ||
        first->GetState() != kAccountSignedIn) {
      return;
    }
    first->RegisterWithGateway(::GetGatewayJid(network), CStringToUtf8(legacy->user),
                               CStringToUtf8(legacy->pass));
    return;
  }
  const uint32_t display_first = NotificationInfoStruct::kDisplayTimerBase;
  if (timer_id >= display_first && timer_id < display_first + NotificationInfoStruct::kIdCount) {
    KillTimer(timer_id);
    // Ids repeat after 200 entries: every entry with this one goes.
    std::vector<NotificationInfoStruct*> expired;
    for (const auto& entry : notifications_) {
      if (entry->GetDisplayTimerId() == timer_id) expired.push_back(entry.get());
    }
    for (NotificationInfoStruct* entry : expired) RemoveNotification(entry);
    return;
  }
  if (timer_id == kTimerCallAwake) {
    // The desktop does not suspend during a call on its own account; the
    // timer only keeps running while the call does.
    SetTimer(kTimerCallAwake, 8000);
    return;
  }
  KillTimer(timer_id);
  // A buddy's time stamp after a silence; buddy ids have no upper bound.
  if (timer_id >= CBuddy::kTimeStampTimerBase) {
    const auto id = static_cast<int64_t>(timer_id - CBuddy::kTimeStampTimerBase);
    if (id <= INT32_MAX) {
      if (CBuddy* buddy = buddies_->FindById(static_cast<int32_t>(id))) buddy->AddTimeStamp();
    }
  }
}

// ---------------------------------------------------------------------------
// Gateways.

void CMainApp::LoginGateway(int32_t network) {
  CJabber* first = GetFirstAccount();
  if (!first || first->GetState() != kAccountSignedIn) return;
  if (network == kNetworkCount) {
    for (int32_t n = 0; n < kNetworkCount; ++n) GatewayLogin(n);
  } else if (network >= 0 && network < kNetworkCount) {
    GatewayLogin(network);
  }
}

void CMainApp::GatewayLogin(int32_t network) {
  gateway_logins_[network].last_attempt = time(nullptr);
  const buzz::Jid gateway = ::GetGatewayJid(network);
  if (!gateway.IsValid()) return;
  SetTimer(kTimerGatewayLogin + static_cast<uint32_t>(network), 60000);
  if (CJabber* first = GetFirstAccount()) first->QueryGatewayRegistration(gateway);
}

void CMainApp::CheckGatewayPresence(const buzz::Status& status) {
  if (status.available) return;
  if (!IsGatewayJid(status.jid)) return;
  const int32_t network = GetLegacyNetwork(status.jid);
  if (network < 0 || network >= kNetworkCount) return;
  CBuddy* contact = buddies_->FindByJid(::GetGatewayJid(network));
  if (!contact) return;
  GatewayLoginRecord& record = gateway_logins_[network];
  const time_t now = time(nullptr);
  const int64_t since_attempt = static_cast<int64_t>(now - record.last_attempt);
  const int64_t since_contact = static_cast<int64_t>(now) - contact->GetLastLineTime();
  // The gateway's own wait is 60000 seconds, not milliseconds.
  constexpr int64_t kLongWait = 60000;
  if (since_contact >= 30) {
    if (since_attempt >= kLongWait) {
      ++record.attempts;
      LoginGateway(network);
      return;
    }
  } else if (since_attempt >= kLongWait) {
    return;
  }
  if (record.attempts < 6) SetTimer(kTimerGatewayLogin + static_cast<uint32_t>(network), 60000);
}

// ---------------------------------------------------------------------------
// Status views.

int32_t CMainApp::GetAccountState() const {
  CJabber* first = GetFirstAccount();
  if (!first) return 1;
  const buzz::Status status = first->GetStatus();
  if (!status.available) return 1;
  switch (status.show) {
    case buzz::Status::SHOW_OFFLINE:
      return 1;
    case buzz::Status::SHOW_XA:
    case buzz::Status::SHOW_DND:
      return 2;
    case buzz::Status::SHOW_AWAY:
      return 3;
    case buzz::Status::SHOW_CHAT:
      return 6;
    default:
      return 0;
  }
}

void CMainApp::GetAccountStatusText(QString* text, int32_t client_width,
                                    const TextMeasure& measure) const {
  CJabber* first = GetFirstAccount();
  QString line = QStringLiteral("Offline");
  if (first) {
    const buzz::Status status = first->GetStatus();
    if (status.available) line = Utf8ToCString(status.status);
  }
  if (measure && client_width > 0) {
    const int32_t width = multiple_tabs_ ? client_width / 3 : client_width;
    if (measure(line) > width - 32) {
      QString cut;
      for (const QChar c : line) {
        if (measure(cut + c) >= width - 48) break;
        cut += c;
      }
      line = cut + QStringLiteral("...");
    }
  }
  *text = line;
}

int32_t CMainApp::GetSessionIconIndex(const CBuddy* buddy) const {
  const CallState call = buddy->GetCallState();
  if (call == kCallHeld) return 11;
  if (call == kCallCalling) return 10;
  if (call != kCallNone) return 9;
  if (!buddy->IsChatRoom()) return buddy->IsUnread() ? 7 : 6;
  if (buddy->IsUnread()) return 39;
  return buddy->GetFirstStatus().available ? 37 : 38;
}

int32_t CMainApp::GetBuddyIconIndex(const CBuddy* buddy) const {
  const buzz::Status& status = buddy->GetFirstStatus();
  const int32_t network = GetLegacyNetwork(buddy->GetCurrentJid());
  // Offline, busy, away and available images by network: MSN, AIM, ICQ,
  // Yahoo!, none.
  static constexpr int32_t kOffline[] = {13, 25, 30, 19, 1};
  static constexpr int32_t kBusy[] = {14, 26, 31, 20, 2};
  static constexpr int32_t kAway[] = {15, 26, 32, 21, 3};
  static constexpr int32_t kAvailable[] = {12, 24, 29, 18, 0};
  const size_t row = network >= 0 && network < kNetworkCount ? static_cast<size_t>(network) : 4;
  if (!status.available) return buddy->IsChatRoom() ? 38 : kOffline[row];
  const CallState call = buddy->GetCallState();
  if (call == kCallActive || call == kCallMuted) return 9;
  if (call == kCallCalling) return 10;
  if (call == kCallHeld) return 11;
  if (buddy->IsChatRoom()) return 37;
  switch (status.show) {
    case buzz::Status::SHOW_OFFLINE:
      return kOffline[row];
    case buzz::Status::SHOW_XA:
    case buzz::Status::SHOW_DND:
      return kBusy[row];
    case buzz::Status::SHOW_AWAY:
      return kAway[row];
    case buzz::Status::SHOW_CHAT:
      return 6;
    default:
      return kAvailable[row];
  }
}

void CMainApp::SendTextToBuddy(CBuddy* buddy, const QString& text) {
  CJabber* account = GetAccountOf(buddy);
  if (!account) return;
  const std::string utf8 = CStringToUtf8(text);
  // The server picks the resources; a room is addressed without nickname.
  const buzz::Jid destination = buddy->GetCurrentJid().ToBare();
  if (buddy->IsChatRoom()) {
    account->SendGroupMessage(destination, utf8);
  } else {
    account->SendChatMessage(destination, utf8);
  }
}

void CMainApp::CloseSession(CBuddy* buddy) {
  if (!buddy) return;
  // The windows let go of it before it goes.
  if (main_window_) {
    if (HubTabStrip* tabs = main_window_->GetTabStrip()) tabs->ForgetBuddy(buddy);
  }
  if (HubBuddyListView* view = BuddyListView()) view->RemoveBuddyRow(buddy);
  RemoveNotification(buddy);
  if (current_chat_buddy_ == buddy) current_chat_buddy_ = nullptr;
  const bool room = buddy->IsChatRoom();
  buddies_->RemoveBuddy(buddy);
  if (!room) RefreshSharedFolders();
}

// ---------------------------------------------------------------------------
// Preferences.

void CMainApp::SetNickname(const QString& nickname) {
  {
    std::lock_guard<std::mutex> lock(preferences_mutex_);
    nickname_ = nickname;
  }
  if (CJabber* first = GetFirstAccount()) first->SetNickname(CStringToUtf8(nickname));
  registry_->SetNickname(nickname);
}

void CMainApp::SetDefaultStatus(const QString& text, int32_t show) {
  {
    std::lock_guard<std::mutex> lock(preferences_mutex_);
    default_status_text_ = text;
    default_status_type_ = show;
  }
  registry_->SetDefaultStatus(text, show);
}

void CMainApp::SetCallDisabled(bool disabled) {
  if (call_disabled_.exchange(disabled) == disabled) return;
  registry_->SetCallDisabled(disabled);
  if (CJabber* first = GetFirstAccount()) {
    first->SetCapabilities(!disabled, !file_transfer_disabled_.load());
  }
}

void CMainApp::SetCompactBuddyList(bool compact) {
  if (compact_buddy_list_ == compact) return;
  compact_buddy_list_ = compact;
  registry_->SetCompactBuddyList(compact);
  if (HubBuddyListView* view = BuddyListView()) {
    view->SetRowHeight();
    view->RefillBuddyList();
  }
}

void CMainApp::SetMultipleTabs(bool multiple) {
  if (multiple_tabs_ == multiple) return;
  multiple_tabs_ = multiple;
  registry_->SetMultipleTabs(multiple);
  CloseChatTabs();
}

void CMainApp::SetGlobalFileSharePath(bool file_transfer_disabled, const QString& folder) {
  file_transfer_disabled_.store(file_transfer_disabled);
  global_file_share_path_ = folder;
  registry_->SetFileTransferDisabled(file_transfer_disabled);
  registry_->SetGlobalFileSharePath(folder);
  RefreshSharedFolders();
  if (CJabber* first = GetFirstAccount()) {
    first->SetCapabilities(!call_disabled_.load(), !file_transfer_disabled);
  }
}

void CMainApp::SetShowOnlineOnly(bool on) {
  show_online_only_ = on;
  registry_->SetShowOnline(on);
}

void CMainApp::GetDefaultStatus(QString* text, int32_t* show) {
  std::lock_guard<std::mutex> lock(preferences_mutex_);
  *text = default_status_text_;
  *show = default_status_type_;
}

QString CMainApp::GetNickname() {
  CJabber* first = GetFirstAccount();
  std::lock_guard<std::mutex> lock(preferences_mutex_);
  // An empty nickname becomes the first account's user name the first time
  // it is asked for, and stays that (in memory; the stored one stays empty).
  if (nickname_.isEmpty() && first) nickname_ = Utf8ToCString(first->GetUserName());
  return nickname_;
}

std::string CMainApp::ReceivedFilesFolderOrDownloads(const QString& folder) {
  if (!folder.isEmpty()) return folder.toStdString();
  return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation).toStdString();
}

std::string CMainApp::GetReceivedFilesFolder() {
  std::lock_guard<std::mutex> lock(received_files_mutex_);
  return received_files_utf8_;
}

JingleServerNames CMainApp::GetJingleServerNames() {
  // The store keeps no state, so the XMPP thread may read it directly.
  JingleServerNames names;
  if (registry_) registry_->GetJingleServerNames(&names);
  return names;
}

int32_t CMainApp::GetParticipantColorIndex(const std::string& nickname) {
  std::lock_guard<std::mutex> lock(colour_mutex_);
  auto it = participant_colours_.find(nickname);
  if (it != participant_colours_.end()) return it->second;
  const int32_t colour = next_participant_colour_;
  next_participant_colour_ = colour >= 20 ? 1 : colour + 1;
  participant_colours_[nickname] = colour;
  return colour;
}

void CMainApp::SetTimer(uint32_t timer_id, uint32_t period_ms) {
  if (timer_id == kTimerReconnect) reconnect_pending_ = true;
  if (window_) window_->window().SetTimer(timer_id, period_ms);
}

void CMainApp::KillTimer(uint32_t timer_id) {
  if (timer_id == kTimerReconnect) reconnect_pending_ = false;
  if (window_) window_->window().KillTimer(timer_id);
}

void CMainApp::CloseChatTabs() {
  if (main_window_) {
    if (HubTabStrip* tabs = main_window_->GetTabStrip()) tabs->CloseChatTabs();
  }
}

void CMainApp::RemoveNotification(CBuddy* buddy) {
  if (NotificationInfoStruct* entry = FindNotification(0, buddy)) RemoveNotification(entry);
}

void CMainApp::CreateOrJoinRoom(const QString& room, const QString& nickname, bool rejoin) {
  CJabber* first = GetFirstAccount();
  if (!first) return;
  const buzz::Jid room_with_nick(CStringToUtf8(room) + "/" + CStringToUtf8(nickname));
  if (!room_with_nick.IsValid() || room_with_nick.resource().empty()) return;
  CChatRoom* held = nullptr;
  if (rejoin) {
    held = dynamic_cast<CChatRoom*>(buddies_->FindByJid(room_with_nick));
    if (!held) return;
  } else {
    // Through the window, as a roster item: the room joins the collection
    // and its chat opens on the UI thread's next turn.
    RosterItemEvent item;
    item.account_id = first->GetAccountId();
    item.buddy = std::make_unique<CChatRoom>(this, room_with_nick, first);
    window_->PostHubEvent(MakeHubEvent(kMsgRosterItem, std::move(item)));
  }
  // The room shows as available at once. Posted before the join leaves:
  // the room's refusal, which the account's thread may post any moment
  // after, finds the room by this presence.
  buzz::Status own;
  own.jid = room_with_nick;
  own.show = buzz::Status::SHOW_ONLINE;
  own.available = true;
  window_->PostHubEvent(MakeHubEvent(kMsgPresence, StatusEvent{first->GetAccountId(), own}));
  if (held) {
    const int64_t seconds = std::max<int64_t>(0, time(nullptr) - held->GetLastRoomMessageTime());
    first->RejoinChatRoom(room_with_nick, std::to_string(seconds));
  } else {
    first->JoinChatRoom(room_with_nick);
  }
}

std::string CMainApp::GetAccountNickname(BuddyAccount* account) {
  CJabber* jabber = FindAccount(account);
  return jabber ? jabber->GetNickname() : CStringToUtf8(GetNickname());
}

void CMainApp::LeaveChatRoom(BuddyAccount* account, const buzz::Jid& room_with_nick) {
  if (CJabber* jabber = FindAccount(account)) jabber->LeaveChatRoom(room_with_nick);
}
