// The hub's life and its accounts: construction from the stored preferences,
// the run, attaching and removing accounts, the timer
// table, the collaborators' view of the hub, the preferences and
// destruction.
#include "app/main_app.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <utility>

#include "app/account_images.h"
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
#include "platform/data_protection.h"
#include "platform/hub/screen_saver_inhibitor.h"
#include "platform/registry.h"
#include "platform/shared_library.h"

namespace {

// Path of the executable as the status item starts the program from it.
constexpr size_t kMaxInstallPath = 256;

}  // namespace

// Members are built in the order the class declares them, not the order written here, so clock_ is
// ready before the collaborators whose callbacks go through Now(). Several collaborators receive
// the address of services_ while its pointers are still unset; the body fills them, so a
// constructor of a collaborator must not follow them. The executable path is copied, since two
// members need it.
CMainApp::CMainApp(Options options)
    : windows_(options.windows),
      time_scale_(options.time_scale),
      account_watchdog_ms_(options.account_watchdog_ms),
      account_poll_ms_(options.account_poll_ms),
      notifications_(&services_, this),
      clock_(std::move(options.clock)),
      reconnector_(this, this, std::move(options.connection_manager)),
      gateway_logins_(this, this, [this] { return Now(); }),
      alerts_(std::move(options.sound_backend), options.executable_path,
              [this](const CBuddy* buddy) { return IsInView(buddy); }),
      status_item_(std::move(options.today_library_path)),
      auto_start_(this, this, options.executable_path, [this] { return Now(); }),
      gateway_accounts_(this, &services_, &gateway_logins_),
      rooms_(this, &services_, [this] { return Now(); }),
      typed_lines_(&services_, this),
      file_offers_(this, &services_, &alerts_),
      subscriptions_(&services_),
      disconnect_messages_(&services_),
      calls_(&services_, this, &alerts_) {
  services_.other_instances = options.other_instances;
  // Both callbacks capture the hub by its raw address, which is why the class can be neither
  // copied nor assigned and why the destructor discards pending events itself.
  window_ = std::make_unique<HubWindow>([this](HubEvent event) { WindowProc(std::move(event)); },
                                        [this](uint32_t timer_id) { OnTimer(timer_id); });
  // The scale and the observer go in ahead of the code that starts timers, so that the first timer
  // is already scaled and reported.
  window_->window().SetTimeScale(time_scale_);
  if (options.timer_observer) window_->window().SetTimerObserver(std::move(options.timer_observer));
  buddies_ = std::make_unique<CBuddyCollection>(this);
  registry_ = std::make_unique<CRegistrySettings>();
  // Set before the first read of the preferences, so a save made from here on has its outcome
  // told. It captures the hub, and the destructor takes it off again after its last flush.
  registry_->SetSaveObserver(
      [this](const CRegistrySettings::SaveResult& result) { OnSettingsSaved(result); });
  ChatAppearance::Get().Load(*registry_);
  preferences_ = std::make_unique<HubPreferences>(registry_.get());
  preferences_->Read();
  registry_->GetAlertPreferences(&alerts_.record());
  registry_->GetAutoStart(&auto_start_.record());
  // From here on the collaborators can reach each other through services_. The main window is
  // missing from the list because it exists only during Run, which sets and clears that pointer.
  services_.preferences = preferences_.get();
  services_.accounts = this;
  services_.buddies = buddies_.get();
  services_.commands = this;
  services_.preference_changes = this;
  services_.registry = registry_.get();
  services_.notifications = &notifications_;
  services_.alerts = &alerts_;
  services_.auto_start = &auto_start_;
  services_.status_item = &status_item_;
  services_.gateway_accounts = &gateway_accounts_;
  services_.gateway_logins = &gateway_logins_;
  services_.reconnector = &reconnector_;
  services_.rooms = &rooms_;
  services_.windows = windows_;
  // Comes after the services are filled, since this collaborator was built with their address and
  // a host that is the hub itself.
  gateway_accounts_.Load();
  // The manager may report from any thread; its report becomes a message.
  reconnector_.manager()->RegisterForStatus([sink = window_.get()] {
    // The lambda holds a plain pointer to the window, so listening has to end before window_ is
    // reset; the destructor does that as its first step.
    sink->PostHubEvent(MakeHubEvent(kMsgConnectionStatus));
  });
}

// The order is the point here: first the sources of events stop, then the queue is emptied, then
// the objects those events refer to go, and the window that received them goes at the end. Run may
// have returned early without stopping the accounts, so nothing here relies on its own clean-up.
CMainApp::~CMainApp() {
  reconnector_.StopListening();
  alerts_.Stop();
  // The accounts' threads post to the window and read the hub's settings
  // and share listing: they stop before any of it goes.
  for (auto& account : accounts_) account->Stop();
  // Nothing posts any more; what is still queued is freed while the hub its
  // records reach (a buddy's timers) is whole.
  window_->window().DiscardPending();
  // Cleared before the window is destroyed, so code that runs during its destruction and looks it
  // up through the services finds null and not a half-destroyed object.
  services_.main_window = nullptr;
  if (main_window_) main_window_.reset();
  // Entries are looked up by their informer, a buddy or an account, so the list is emptied while
  // those objects still exist.
  notifications_.Clear();
  buddies_.reset();
  // The accounts go before settings_, because each was built with a plain pointer to its settings,
  // which this list owns.
  accounts_.clear();
  settings_.clear();
  gateway_accounts_.Clear();
  status_item_.Unload();
  reconnector_.Shutdown();
  if (registry_) {
    // The last flush runs with the observer still attached, so a failure at this point is told to
    // the user too. Only then is the callback into the hub removed.
    registry_->Flush();
    registry_->SetSaveObserver(nullptr);
  }
  // The window goes last of all: what is still queued is freed with it.
  window_.reset();
}

// ---------------------------------------------------------------------------
// The run.

void CMainApp::Run() {
  // A refusal is told when the user sets the automatic start; here it only
  // means no automatic start.
  auto_start_.ScheduleStart();
  auto_start_.ScheduleLogout();
  registry_->LoadAccounts(&settings_);
  TellSettingsDamage();
  // Written at every start: a file that cannot be written is told here,
  // before the user enters anything.
  std::string path = platform::ExecutablePath();
  // A path of 256 bytes is still stored; one of 257 is emptied here, which skips the store below
  // and leaves the earlier entry as it was.
  if (path.size() > kMaxInstallPath) path.clear();
  if (!path.empty()) registry_->SetInstallDir(QString::fromStdString(path));
  // Needs settings_ loaded, because the users are matched against that list, and runs before
  // AddAccount, so a password entered in the dialog is in place when the account is made.
  TellUnreadablePasswords();
  if (settings_.empty()) {
    buzz::XmppClientSettings defaults;
    // A newcomer's test server (scripts/run --local-server) names itself here.
    const QByteArray local = qgetenv("QUORVANE_DEFAULT_SERVER");
    if (!local.isEmpty()) {
      // The last colon splits host and port. For example "localhost:5300" gives localhost and
      // 5300, "localhost" alone gives port 5222, and "localhost:abc" also gives 5222, because
      // toInt returns 0 for text that is no number.
      const int colon = local.lastIndexOf(':');
      const std::string host = local.left(colon < 0 ? local.size() : colon).toStdString();
      const int port = colon < 0 ? 5222 : local.mid(colon + 1).toInt();
      defaults.set_server(talk_base::SocketAddress(host, port > 0 ? port : 5222, false));
      const std::string domain = LocalServerDomain();
      if (!domain.empty()) defaults.set_host(domain);
    }
    windows_->RunConfigurationDialog(&services_, &defaults, false);
  } else {
    // The accounts keep the raw pointers. They stay valid while the list changes, since the list
    // holds each settings object through a unique_ptr.
    for (auto& settings : settings_) AddAccount(settings.get());
  }
  registry_->Flush();
  // Still empty means that the dialog ended without an account being appended; the program then
  // ends without a main window.
  if (settings_.empty()) return;

  main_window_ = windows_->CreateMainWindow(&services_);
  if (!main_window_) return;
  // Published before the modal loop starts, because the windows and collaborators look the main
  // window up through the services while it runs. RunModal returns only when the window is done.
  services_.main_window = main_window_.get();
  main_window_->RunModal();
  // No account logs in once the window is gone: stop them while the model
  // they report to is whole.
  reconnector_.StopTimers();
  for (auto& account : accounts_) account->Stop();
  services_.main_window = nullptr;
  main_window_.reset();
  reconnector_.StopListening();
}

// Called after the accounts are loaded and again after each save, so damage met by either is told.
// When there is none to take, it returns without a message.
void CMainApp::TellSettingsDamage() {
  platform::RegistryDamage damage;
  if (!platform::TakeRegistryDamage(&damage)) return;
  const QString file = QString::fromStdString(damage.file);
  const QString reason = QString::fromStdString(damage.reason);
  if (damage.while_running) {
    // Joins the two halves of the sentence. With a kept copy the text reads "(reason). It is kept
    // as X, and the settings Quorvane holds are saved in a fresh file."; without one it reads
    // "(reason); the settings Quorvane holds are saved in a fresh file."
    const QString kept = damage.kept_as.empty() ? QStringLiteral("; ")
                                                : QStringLiteral(". It is kept as %1, and ")
                                                      .arg(QString::fromStdString(damage.kept_as));
    const QString after =
        damage.settings_kept
            ? QStringLiteral("the settings Quorvane holds are saved in a fresh file.")
            : QStringLiteral("Quorvane goes on with fresh settings.");
    windows_->ShowMessage(QStringLiteral("The settings file %1 was damaged while Quorvane ran (%2)")
                                  .arg(file, reason) +
                              kept + after,
                          QStringLiteral("Quorvane"));
    return;
  }
  // This branch is for damage found at the start. An empty kept_as means here that the bad file is
  // still in its place, which is why the text then says that nothing can be saved.
  const QString text =
      damage.kept_as.empty()
          ? QStringLiteral(
                "The settings file %1 is damaged (%2) and could not be moved aside; "
                "settings cannot be saved.")
                .arg(file, reason)
          : QStringLiteral(
                "The settings file %1 was damaged (%2). It is kept as %3, and "
                "Quorvane starts with fresh settings.")
                .arg(file, reason, QString::fromStdString(damage.kept_as));
  windows_->ShowMessage(text, QStringLiteral("Quorvane"));
}

void CMainApp::TellUnreadablePasswords() {
  const std::vector<std::string> users = registry_->TakeUnreadablePasswords();
  if (users.empty()) return;
  QStringList names;
  for (const std::string& user : users) names.append(QString::fromStdString(user));
  const QString key = QString::fromStdString(platform::DataProtectionKeyPath());
  std::string damage;
  QString why;
  QString after = QStringLiteral("Enter them again; they will be protected with a new key.");
  // The state of the key decides both the reason given and the advice. Only a usable key changes
  // the advice, since no new key will be made in that case.
  switch (platform::CheckDataProtectionKey(&damage)) {
    case platform::ProtectionKeyState::kMissing:
      why = QStringLiteral("the key file %1 that protected them is missing").arg(key);
      break;
    case platform::ProtectionKeyState::kDamaged: {
      // Told now, so a new key may take its place; the old one is kept.
      const std::string kept = platform::SetDamagedKeyAside();
      why = QStringLiteral("the key file %1 that protected them is damaged (%2)")
                .arg(key, QString::fromStdString(damage));
      if (!kept.empty())
        why += QStringLiteral("; it is kept as %1").arg(QString::fromStdString(kept));
      break;
    }
    case platform::ProtectionKeyState::kUsable:
      why = QStringLiteral("they were protected with another key than the one in %1").arg(key);
      after = QStringLiteral("Enter them again.");
      break;
  }
  windows_->ShowMessage(QStringLiteral("The stored passwords of %1 cannot be read: %2.\n\n%3")
                            .arg(names.join(QStringLiteral(", ")), why, after),
                        QStringLiteral("Quorvane"));
  // Matching is by user name alone, so of several settings with the same user each one without a
  // password gets a dialog. Settings that hold a password are passed over even if their user is
  // listed.
  for (auto& settings : settings_) {
    if (settings->pass().GetLength() > 0) continue;
    if (std::find(users.begin(), users.end(), settings->user()) == users.end()) continue;
    // Marked before the dialog opens, so a save made while it is up can lift the mark again. Until
    // then LoginIdleAccounts passes the account over.
    password_needed_.insert(settings.get());
    windows_->RunConfigurationDialog(&services_, settings.get(), true);
  }
}

void CMainApp::OnSettingsSaved(const CRegistrySettings::SaveResult& result) {
  // A file found damaged by this save has been replaced: the save went on.
  TellSettingsDamage();
  if (result.ok()) {
    told_save_failure_.clear();
    return;
  }
  // File and reason together make the cause, so the same file failing for a new reason is told
  // again, while a repeat of both stays silent.
  const QString cause = result.file + QLatin1Char('\n') + result.reason;
  if (cause == told_save_failure_) return;
  // Set before the box runs: saves made while it is up are the same news.
  told_save_failure_ = cause;
  windows_->ShowMessage(
      QStringLiteral("Settings cannot be saved to %1: %2.\n\nWhat you change stays in effect "
                     "until Quorvane ends, and is saved as soon as the file can be written "
                     "again.")
          .arg(result.file, result.reason),
      QStringLiteral("Quorvane"));
}

// ---------------------------------------------------------------------------
// Accounts.

void CMainApp::AddAccount(buzz::XmppClientSettings* settings) {
  ::FixServerAddress(settings);
  // The account reports to the hidden window through the pointer given here, so it must be stopped
  // before that window goes.
  auto owned = std::make_unique<CJabber>(this, window_.get(), settings);
  CJabber* account = owned.get();
  // Only a positive value overrides. With a watchdog of 500 and a poll of 0, the account gets 500
  // for the first and keeps its default for the second; with both 0, SetTimings is not called at
  // all.
  if (account_watchdog_ms_ > 0 || account_poll_ms_ > 0) {
    CJabber::Timings timings;
    if (account_watchdog_ms_ > 0) timings.watchdog_ms = account_watchdog_ms_;
    if (account_poll_ms_ > 0) timings.poll_ms = account_poll_ms_;
    account->SetTimings(timings);
  }
  accounts_.push_back(std::move(owned));
  account->SetHighQualitySound(alerts_.record().bandwidth);
}

void CMainApp::AppendAccount(std::unique_ptr<buzz::XmppClientSettings> settings) {
  buzz::XmppClientSettings* raw = settings.get();
  // The list takes ownership first, as AddAccount requires; the raw pointer was read beforehand
  // because the move empties the parameter.
  settings_.push_back(std::move(settings));
  AddAccount(raw);
}

void CMainApp::DeleteAccount(CJabber* account) {
  auto it = std::find_if(accounts_.begin(), accounts_.end(),
                         [account](const auto& held) { return held.get() == account; });
  // An account the hub does not hold is left alone, so a second call with the same pointer does
  // nothing.
  if (it == accounts_.end()) return;
  CloseChatTabs();
  // Its threads stop first: they could still post an event or read the
  // settings.
  account->Stop();
  // The rows go before the buddies they show are removed from the collection.
  if (HubBuddyListView* view = BuddyListView()) view->RemoveAccountBuddies(account);
  buddies_->RemoveAccountBuddies(account);
  // Builds the snapshot again without the removed buddies, so the other accounts' threads no
  // longer list their folders.
  RefreshSharedFolders();
  // Read now, because the account is destroyed before its settings are. Further down the pointer
  // serves only as a key to compare with.
  const buzz::XmppClientSettings* settings = account->GetSettings();
  // Taken out of the list before it is destroyed, so a look-up made during its destruction no
  // longer finds it.
  std::unique_ptr<CJabber> doomed = std::move(*it);
  accounts_.erase(it);
  doomed.reset();
  // Removed while the settings still exist. A mark left behind could match a later settings object
  // at the same address and keep that account from signing in.
  password_needed_.erase(settings);
  settings_.erase(std::remove_if(settings_.begin(), settings_.end(),
                                 [settings](const auto& held) { return held.get() == settings; }),
                  settings_.end());
}

void CMainApp::SaveAccounts() {
  // An account that has a password by now may sign in again; this is where the mark set by
  // TellUnreadablePasswords is lifted.
  std::erase_if(password_needed_, [](const buzz::XmppClientSettings* settings) {
    return settings->pass().GetLength() > 0;
  });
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
    // The comparison is made on the base-class address, which can differ from the address of the
    // CJabber itself. The argument is never dereferenced, so a pointer to an account already
    // deleted simply yields null.
    if (static_cast<const BuddyAccount*>(held.get()) == account) return held.get();
  }
  return nullptr;
}

CJabber* CMainApp::GetAccountOf(const CBuddy* buddy) const {
  return buddy ? FindAccount(buddy->GetAccount()) : nullptr;
}

CJabber* CMainApp::FindAccountByInformer(const NotificationInformer* informer) const {
  for (const auto& held : accounts_) {
    // The hub is an informer as well, for the connection notice; given its own entry, this returns
    // null, as no account matches.
    if (static_cast<const NotificationInformer*>(held.get()) == informer) return held.get();
  }
  return nullptr;
}

HubEventSink* CMainApp::GetEventSink() const { return window_.get(); }

void CMainApp::UpdateBuddyListTab() {
  if (main_window_) main_window_->UpdateBuddyListTab();
}

HubBuddyListView* CMainApp::BuddyListView() const {
  return main_window_ ? main_window_->GetBuddyListView() : nullptr;
}

// ---------------------------------------------------------------------------
// The timer table, UI thread.

std::span<const CMainApp::TimerRow> CMainApp::TimerRoutes() {
  using H = CMainApp;
  // Each row covers the ids from first up to, but not including, first + count, and the handler
  // gets the id's offset in that range, which is the network or the buddy id. OnTimer takes the
  // first row that fits, so ranges must not overlap. The array is static because the returned span
  // only points at it.
  static constexpr TimerRow kRoutes[] = {
      {kTimerFirstLogin, 1, [](H& h, uint32_t id, uint32_t) { h.reconnector_.OnLoginTimer(id); }},
      {kTimerReconnect, 1, [](H& h, uint32_t id, uint32_t) { h.reconnector_.OnLoginTimer(id); }},
      {kTimerStableSession, 1,
       [](H& h, uint32_t, uint32_t) { h.reconnector_.OnStableSessionTimer(); }},
      {kTimerAutoLogout, 1, [](H& h, uint32_t, uint32_t) { h.auto_start_.OnLogoutTimer(); }},
      {kTimerGatewayLogin, kNetworkCount,
       [](H& h, uint32_t, uint32_t n) { h.gateway_logins_.OnLoginTimer(static_cast<int32_t>(n)); }},
      {kTimerGatewayRegister, kNetworkCount,
       [](H& h, uint32_t, uint32_t n) {
         h.gateway_logins_.OnRegisterTimer(static_cast<int32_t>(n));
       }},
      {NotificationInfoStruct::kDisplayTimerBase, NotificationInfoStruct::kIdCount,
       [](H& h, uint32_t id, uint32_t) { h.notifications_.OnDisplayTimer(id); }},
      {HubCalls::kTimerAwake, 1, [](H& h, uint32_t, uint32_t) { h.calls_.OnAwakeTimer(); }},
      // A buddy's time stamp after a silence; buddy ids have no upper bound.
      {CBuddy::kTimeStampTimerBase, UINT32_MAX - CBuddy::kTimeStampTimerBase,
       [](H& h, uint32_t id, uint32_t index) {
         // The timer repeats until killed, and one stamp per silence is wanted. Killing it first
         // also covers a buddy that has gone in the meantime, for which FindById returns null.
         h.KillTimer(id);
         if (index > INT32_MAX) return;
         if (CBuddy* buddy = h.buddies_->FindById(static_cast<int32_t>(index)))
           buddy->AddTimeStamp();
       }},
  };
  return kRoutes;
}

void CMainApp::OnTimer(uint32_t timer_id) {
  for (const TimerRow& row : TimerRoutes()) {
    // With first 100 and count 3, the ids 100 to 102 match and get the offsets 0 to 2, while 103
    // goes on to the next row.
    if (timer_id < row.first || timer_id - row.first >= row.count) continue;
    row.fire(*this, timer_id, timer_id - row.first);
    return;
  }
  // An id that no row claims would go on firing for nothing, so it is stopped.
  KillTimer(timer_id);
}

// ---------------------------------------------------------------------------
// The collaborators' view of the hub.

CJabber* CMainApp::SignedInFirstAccount() const {
  CJabber* first = GetFirstAccount();
  return first && first->GetState() == kAccountSignedIn ? first : nullptr;
}

void CMainApp::LoginIdleAccounts(bool register_on_login) {
  for (const auto& account : accounts_) {
    // Signing in without the password would only earn a refusal.
    if (password_needed_.count(account->GetSettings())) continue;
    // Only an idle account logs in at once. One that is closed is noted in login_after_stop_,
    // where a later request replaces the flag of an earlier one, and an account in another state
    // is left as it is.
    switch (account->GetState()) {
      case kAccountIdle:
        account->Login(register_on_login);
        break;
      case kAccountClosed:
        // Its close is still on the way to this thread, which stops the
        // account first; the login follows there.
        login_after_stop_[account->GetAccountId()] = register_on_login;
        break;
      default:
        break;
    }
  }
}

bool CMainApp::IsAnyAccountSignedIn() {
  for (const auto& account : accounts_) {
    if (account->GetState() == kAccountSignedIn) return true;
  }
  return false;
}

void CMainApp::PingFirstAccount() {
  if (CJabber* first = SignedInFirstAccount()) first->SendPing();
}

void CMainApp::QueryGatewayRegistration(const buzz::Jid& gateway) {
  // Unlike registering, the query is handed to the first account whatever its state.
  if (CJabber* first = GetFirstAccount()) first->QueryGatewayRegistration(gateway);
}

void CMainApp::RegisterWithGateway(const buzz::Jid& gateway, const LegacyAccountInfoStrt& legacy) {
  if (CJabber* first = SignedInFirstAccount()) {
    first->RegisterWithGateway(gateway, CStringToUtf8(legacy.user), CStringToUtf8(legacy.pass));
  }
}

void CMainApp::SendPresence() {
  if (CJabber* first = SignedInFirstAccount()) first->SendPresence();
}

std::optional<GatewayLogins::Contact> CMainApp::FindGatewayContact(int32_t network) {
  CBuddy* contact = buddies_->FindByJid(::GetGatewayJid(network));
  // No value means that the gateway is not among the buddies, which is different from a contact
  // that is known but unavailable.
  if (!contact) return std::nullopt;
  return GatewayLogins::Contact{contact->GetFirstStatus().available, contact->GetLastLineTime()};
}

void CMainApp::LogoutFirstAccountAsUser() {
  CJabber* first = GetFirstAccount();
  if (!first || IsSignedOut(first->GetState())) return;
  // Both flags are set before Logout, so they already hold when the account's thread begins to
  // close the session.
  first->SetNoReconnect(true);
  first->SetUseDefaultStatus(true);
  if (first->HasThread()) first->Logout();
}

bool CMainApp::IsInView(const CBuddy* buddy) const {
  return main_window_ && main_window_->GetChatPageBuddy() == buddy &&
         main_window_->IsChatPageVisible() && main_window_->IsInForeground();
}

bool CMainApp::ApplyAutoStart(const AutoStartRecord& record) {
  std::string error;
  const bool scheduled = auto_start_.Apply(record, &error);
  if (!scheduled) windows_->ShowMessage(QString::fromStdString(error), QStringLiteral("Quorvane"));
  // What is stored is the record the scheduler holds after Apply, not the one passed in, and it is
  // stored after a refusal as well.
  registry_->SetAutoStart(auto_start_.record());
  return scheduled;
}

void CMainApp::OnCommandLineHandOver(const QString& command_line) {
  // Only the main window acts on a hand-over, and only on the one command
  // the run-at-time service gives.
  if (!main_window_) return;
  // The window comes forward for whatever command line was handed over; the check that follows
  // guards only the login.
  main_window_->BringToFront();
  if (command_line != QLatin1String(AutoStartScheduler::kRunAtTimeCommand)) return;
  reconnector_.DoLogin();
}

// ---------------------------------------------------------------------------
// Commands.

void CMainApp::StopReconnecting() {
  reconnector_.StopReconnecting();
  // No login follows: the calls and shares a suspended account kept end,
  // and no buddy shows a call any more.
  bool stopped = false;
  for (auto& account : accounts_) {
    if (!account->IsSuspended()) continue;
    account->Stop();
    stopped = true;
    // Nor does its notice promise a retry any more.
    account->CallOffRetry();
    // Only an account that already has an entry is handled, so calling off the retry raises no
    // notice for the others.
    if (notifications_.Find(account.get())) HandleAccountNotice(account.get());
  }
  if (stopped) buddies_->ClearAllPresences();
  // A login noted for an account whose close is still under way would otherwise start after the
  // user has called reconnecting off.
  login_after_stop_.clear();
  disconnect_messages_.EndOutage();
}

int64_t CMainApp::SendTextToBuddy(CBuddy* buddy, const QString& text) {
  return typed_lines_.Send(buddy, text);
}

void CMainApp::CloseSession(CBuddy* buddy) {
  if (!buddy) return;
  // The windows let go of it before it goes.
  if (main_window_) {
    if (HubTabStrip* tabs = main_window_->GetTabStrip()) tabs->ForgetBuddy(buddy);
  }
  if (HubBuddyListView* view = BuddyListView()) view->RemoveBuddyRow(buddy);
  RemoveNotification(buddy);
  // A plain pointer that the removal below would leave dangling.
  if (current_chat_buddy_ == buddy) current_chat_buddy_ = nullptr;
  // Read before RemoveBuddy, after which the buddy may no longer be touched. The folder snapshot
  // is rebuilt only for a buddy that is not a room.
  const bool room = buddy->IsChatRoom();
  buddies_->RemoveBuddy(buddy);
  if (!room) RefreshSharedFolders();
}

// ---------------------------------------------------------------------------
// Preferences.

void CMainApp::SetNickname(const QString& nickname) {
  preferences_->SetNickname(nickname);
  if (CJabber* first = GetFirstAccount()) first->SetNickname(CStringToUtf8(nickname));
}

void CMainApp::SetCallDisabled(bool disabled) {
  if (!preferences_->SetCallDisabled(disabled)) return;
  if (CJabber* first = GetFirstAccount()) {
    // The preferences say what is disabled and the account wants what it can do, hence the
    // negations: calls disabled with file transfer allowed gives false, true.
    first->SetCapabilities(!disabled, !preferences_->file_transfer_disabled());
  }
}

void CMainApp::SetCompactBuddyList(bool compact) {
  if (!preferences_->SetCompactBuddyList(compact)) return;
  if (HubBuddyListView* view = BuddyListView()) {
    view->SetRowHeight();
    view->RefillBuddyList();
  }
}

void CMainApp::SetMultipleTabs(bool multiple) {
  if (preferences_->SetMultipleTabs(multiple)) CloseChatTabs();
}

void CMainApp::SetGlobalFileSharePath(bool file_transfer_disabled, const QString& folder) {
  preferences_->SetFileTransferDisabled(file_transfer_disabled);
  preferences_->SetGlobalFileSharePath(folder);
  // Must follow both setters, as the snapshot is made from the stored folder.
  RefreshSharedFolders();
  if (CJabber* first = GetFirstAccount()) {
    first->SetCapabilities(!preferences_->call_disabled(), !file_transfer_disabled);
  }
}

QString CMainApp::GetNickname() {
  // An empty nickname becomes the first account's user name.
  CJabber* first = GetFirstAccount();
  return preferences_->GetNickname(first ? Utf8ToCString(first->GetUserName()) : QString());
}

JingleServerNames CMainApp::GetJingleServerNames() {
  // The store keeps no state, so the XMPP thread may read it directly.
  JingleServerNames names;
  // The names start out as the built-in defaults and the registry replaces what it holds; without
  // a registry the defaults are returned as they are.
  if (registry_) registry_->GetJingleServerNames(&names);
  return names;
}

void CMainApp::SetTimer(uint32_t timer_id, uint32_t period_ms) {
  // The collaborators are members and outlive window_, which the destructor resets explicitly, so
  // a call made during their destruction finds no window and is dropped.
  if (window_) window_->window().SetTimer(timer_id, period_ms);
}

void CMainApp::KillTimer(uint32_t timer_id) {
  if (window_) window_->window().KillTimer(timer_id);
}

void CMainApp::CloseChatTabs() {
  if (main_window_) {
    if (HubTabStrip* tabs = main_window_->GetTabStrip()) tabs->CloseChatTabs();
  }
}

void CMainApp::RemoveNotification(CBuddy* buddy) {
  if (NotificationInfoStruct* entry = notifications_.Find(buddy)) notifications_.Remove(entry);
}

std::string CMainApp::GetAccountNickname(BuddyAccount* account) {
  CJabber* jabber = FindAccount(account);
  // An account the hub no longer holds falls back to the nickname from the preferences.
  return jabber ? jabber->GetNickname() : CStringToUtf8(GetNickname());
}

void CMainApp::LeaveChatRoom(BuddyAccount* account, const buzz::Jid& room_with_nick) {
  if (CJabber* jabber = FindAccount(account)) jabber->LeaveChatRoom(room_with_nick);
}

void CMainApp::SetAlertPreferences(const AlertRecord& alerts) {
  // The record in use changes first, so the next alert follows the new choice even if saving it
  // fails.
  alerts_.record() = alerts;
  registry_->SetAlertPreferences(alerts);
}

void CMainApp::SetChatFontSize(int32_t index) {
  if (index < 0 || index > 2) return;
  ChatAppearance& look = ChatAppearance::Get();
  if (look.font_size == index) return;
  // The size is stored before the fonts are rebuilt, and the conversations are laid out after
  // that, since their measurements depend on the new fonts. The list's row height and name column
  // follow last.
  look.font_size = index;
  GetRegistrySettings()->SetSelectFont(index);
  if (look.rebuild_fonts) look.rebuild_fonts();
  GetBuddyCollection()->RelayoutAll();
  if (HubMainWindow* window = GetMainWindow()) {
    if (HubBuddyListView* list = window->GetBuddyListView()) {
      list->SetRowHeight();
      list->FitNameColumn();
    }
  }
  // The message list makes its back buffer anew at its next paint.
  look.fonts_changed = true;
}

