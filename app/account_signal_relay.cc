// One account's signals, copied into hub events on the account's thread.
#include "app/account_signal_relay.h"

#include <memory>
#include <utility>

#include "app/buddy.h"
#include "app/hub_event.h"
#include "app/hub_reconnector.h"
#include "app/jabber.h"
#include "app/notification_info.h"
#include "app/share_listing.h"
#include "app/text_conversion.h"

// Turns the signals of one account into hub events, on the thread that raises them. The
// constructor connects the slots; after that a slot packs what the handler needs into a record,
// with the account's id where the record has one, and posts it through the sink. Some slots do
// more: OnLoggedOut decides about reconnection and updates shared flags, and
// OnFileShareListRequest fills in its answer before it returns. The Context pointers are used
// without a null check, so whoever constructs the relay must set them all.
AccountSignalRelay::AccountSignalRelay(CJabber* account, Context context)
    : account_id_(account->GetAccountId()), context_(context) {
  account->SignalLoggedIn.connect(this, &AccountSignalRelay::OnLoggedIn);
  account->SignalStateChange.connect(this, &AccountSignalRelay::OnStateChange);
  account->SignalPresence.connect(this, &AccountSignalRelay::OnPresence);
  account->SignalRosterItem.connect(this, &AccountSignalRelay::OnRosterItem);
  account->SignalRosterReceived.connect(this, &AccountSignalRelay::OnRosterReceived);
  account->SignalRosterItemRemoved.connect(this, &AccountSignalRelay::OnRosterItemRemoved);
  account->SignalLoggedOut.connect(this, &AccountSignalRelay::OnLoggedOut);
  account->SignalMessage.connect(this, &AccountSignalRelay::OnMessage);
  account->SignalNormalMessage.connect(this, &AccountSignalRelay::OnNormalMessage);
  account->SignalSubscriptionRequest.connect(this, &AccountSignalRelay::OnSubscriptionRequest);
  account->SignalGatewayRegistrationInfo.connect(this,
                                                 &AccountSignalRelay::OnGatewayRegistrationInfo);
  account->SignalGatewayError.connect(this, &AccountSignalRelay::OnGatewayError);
  account->SignalGatewayUnregistered.connect(this, &AccountSignalRelay::OnGatewayUnregistered);
  account->SignalGatewayPromptError.connect(this, &AccountSignalRelay::OnGatewayPromptError);
  account->SignalRosterAddFailed.connect(this, &AccountSignalRelay::OnRosterAddFailed);
  account->SignalRoomListItem.connect(this, &AccountSignalRelay::OnRoomListItem);
  account->SignalRoomListEnded.connect(this, &AccountSignalRelay::OnRoomListEnded);
  account->SignalRoomPresence.connect(this, &AccountSignalRelay::OnRoomPresence);
  account->SignalRoomError.connect(this, &AccountSignalRelay::OnRoomError);
  account->SignalRoomStatus.connect(this, &AccountSignalRelay::OnRoomStatus);
  account->SignalFileShareListRequest.connect(this, &AccountSignalRelay::OnFileShareListRequest);
  account->SignalFileShareListResult.connect(this, &AccountSignalRelay::OnFileShareListResult);
  account->SignalFileShareOffer.connect(this, &AccountSignalRelay::OnFileShareOffer);
  account->SignalFileShareProgress.connect(this, &AccountSignalRelay::OnFileShareProgress);
  account->SignalFileShareUpdate.connect(this, &AccountSignalRelay::OnFileShareUpdate);
  account->SignalFileShareState.connect(this, &AccountSignalRelay::OnFileShareState);
}

// Clears the reconnector's register-on-login flag before posting, so it is already off when the UI
// thread handles the login.
void AccountSignalRelay::OnLoggedIn(const CJabber*) {
  // The back-off is reset only once the session has lasted (the UI thread
  // times that), so a server that takes the login and then drops the
  // stream is not hammered.
  context_.reconnector->SetRegisterOnLogin(false);
  context_.sink->PostHubEvent(MakeHubEvent(kMsgLoggedIn, AccountEvent{account_id_}));
}

// The event names only the account, not its new state. The handler has to ask the account, which
// may have moved on by then.
void AccountSignalRelay::OnStateChange(const CJabber*) {
  context_.sink->PostHubEvent(MakeHubEvent(kMsgStateChange, AccountEvent{account_id_}));
}

void AccountSignalRelay::OnPresence(const CJabber*, const buzz::Status& status) {
  context_.sink->PostHubEvent(MakeHubEvent(kMsgPresence, StatusEvent{account_id_, status}));
}

// Builds the buddy here and moves it along with the event, so the object made on this thread is
// the one the UI thread receives. Subscription and group are dropped. The const_cast is needed
// because CBuddy takes a mutable account, while the signal offers a const one.
void AccountSignalRelay::OnRosterItem(const CJabber* account, const buzz::Jid& jid,
                                      const std::string&, const std::string& name,
                                      const std::string&) {
  RosterItemEvent item;
  item.account_id = account_id_;
  item.buddy =
      std::make_unique<CBuddy>(context_.buddy_hub, jid, name, const_cast<CJabber*>(account));
  context_.sink->PostHubEvent(MakeHubEvent(kMsgRosterItem, std::move(item)));
}

void AccountSignalRelay::OnRosterItemRemoved(const CJabber*, const buzz::Jid& jid) {
  context_.sink->PostHubEvent(MakeHubEvent(kMsgRosterItemRemoved, JidEvent{account_id_, jid}));
}

void AccountSignalRelay::OnRosterReceived(const CJabber*) {
  context_.sink->PostHubEvent(MakeHubEvent(kMsgRosterReceived, AccountEvent{account_id_}));
}

void AccountSignalRelay::OnLoggedOut(const CJabber* account, const int& error, const int& subcode) {
  auto* owner = const_cast<CJabber*>(account);
  // The no-reconnect flag works once: it is cleared as soon as it has been honoured, so a later
  // drop of the same account reconnects again. This branch also switches file sharing off; a drop
  // that will be retried leaves sharing as it was.
  if (owner->GetNoReconnect()) {
    owner->SetNoReconnect(false);
    context_.file_share_on->store(false);
  } else {
    // The back-off is asked for a period only on this path, so a logout without reconnection does
    // not touch it.
    const uint32_t period = context_.reconnector->NextReconnectPeriod();
    // Timers belong to the UI thread: ask it, before the disconnection
    // message, so the timer runs by the time the account is stopped.
    context_.sink->PostHubEvent(
        MakeHubEvent(kMsgStartReconnectTimer, ReconnectTimerRequest{period}));
  }
  // Stored before the logout event is posted, so the shared subcode is already up to date when the
  // handler runs. The event carries the same subcode, together with the stream error condition,
  // which is read from the account here on its own thread.
  context_.last_disconnect_subcode->store(subcode);
  context_.sink->PostHubEvent(
      MakeHubEvent(kMsgLoggedOut, LoggedOutEvent{account_id_, error, subcode, account->GetStreamErrorCondition()}));
}

// The text is converted from UTF-8 before it crosses threads, and the kind travels as a plain
// int32_t that the handler must map back to MessageReceivedType.
void AccountSignalRelay::OnMessage(const CJabber*, const buzz::Jid& from, const std::string& text,
                                   MessageReceivedType kind, bool delayed, int64_t delay_stamp) {
  ChatMessageEvent message;
  message.account_id = account_id_;
  message.sender = from;
  message.text = Utf8ToCString(text);
  message.type = static_cast<int32_t>(kind);
  message.delayed = delayed;
  message.delay_stamp = delay_stamp;
  context_.sink->PostHubEvent(MakeHubEvent(kMsgChatMessage, std::move(message)));
}

// Neither the sender nor the account id is passed on, so the handler cannot tell who sent the
// message or which account received it.
void AccountSignalRelay::OnNormalMessage(const CJabber*, const buzz::Jid&, const std::string& body,
                                         const std::string& subject) {
  context_.sink->PostHubEvent(MakeHubEvent(
      kMsgNormalMessage, NormalMessageEvent{Utf8ToCString(body), Utf8ToCString(subject)}));
}

void AccountSignalRelay::OnSubscriptionRequest(const CJabber*, const buzz::Jid& jid) {
  context_.sink->PostHubEvent(MakeHubEvent(kMsgSubscriptionRequest, JidEvent{account_id_, jid}));
}

void AccountSignalRelay::OnGatewayRegistrationInfo(const CJabber*, const buzz::Jid& gateway,
                                                   const std::string& user, const std::string&) {
  // The registered password is of no use to the handler: it stays behind.
  context_.sink->PostHubEvent(MakeHubEvent(kMsgGatewayRegistrationInfo,
                                           GatewayRegistrationEvent{account_id_, user, gateway}));
}

// JidEvent also serves roster removals and subscription requests; only the message id tells the
// handler that the address is a gateway's.
void AccountSignalRelay::OnGatewayError(const CJabber*, const buzz::Jid& gateway) {
  context_.sink->PostHubEvent(MakeHubEvent(kMsgGatewayError, JidEvent{account_id_, gateway}));
}

void AccountSignalRelay::OnGatewayUnregistered(const CJabber*, const buzz::Jid& gateway) {
  context_.sink->PostHubEvent(
      MakeHubEvent(kMsgGatewayUnregistered, JidEvent{account_id_, gateway}));
}

void AccountSignalRelay::OnGatewayPromptError(const CJabber*, const std::string& gateway) {
  context_.sink->PostHubEvent(MakeHubEvent(
      kMsgGatewayPromptError, GatewayPromptErrorEvent{account_id_, Utf8ToCString(gateway)}));
}

void AccountSignalRelay::OnRosterAddFailed(const CJabber*) {
  context_.sink->PostHubEvent(MakeHubEvent(kMsgRosterAddFailed, AccountEvent{account_id_}));
}

// The end of the list travels under the same message id as a room, with an empty Jid, |text| in
// the place of the name and the third value true. A handler must check that value before it treats
// the record as a room. The record holds no account id.
void AccountSignalRelay::OnRoomListEnded(CJabber*, bool failed, std::string& text) {
  context_.sink->PostHubEvent(MakeHubEvent(kMsgRoomListItem, RoomListItemEvent{buzz::Jid(), text, true, failed}));
}

// Leaves out the last two values that OnRoomListEnded sets, so they take the record's defaults.
void AccountSignalRelay::OnRoomListItem(CJabber*, buzz::Jid& room, std::string& name) {
  context_.sink->PostHubEvent(MakeHubEvent(kMsgRoomListItem, RoomListItemEvent{room, name}));
}

void AccountSignalRelay::OnRoomPresence(const CJabber*, const buzz::Status& status) {
  context_.sink->PostHubEvent(MakeHubEvent(kMsgRoomPresence, StatusEvent{account_id_, status}));
}

// Text and code are passed as std::string, without the conversion that chat text gets in
// OnMessage.
void AccountSignalRelay::OnRoomError(const CJabber*, const buzz::Jid& room, const std::string& text,
                                     const std::string& code) {
  context_.sink->PostHubEvent(
      MakeHubEvent(kMsgRoomError, RoomErrorEvent{account_id_, room, text, code}));
}

void AccountSignalRelay::OnRoomStatus(const CJabber*, const buzz::Status& status,
                                      std::string& code) {
  // 303: a participant changed nickname; other codes say nothing the hub shows.
  if (code != "303") return;
  context_.sink->PostHubEvent(MakeHubEvent(kMsgRoomStatus, StatusEvent{account_id_, status}));
}

// Answers in place instead of posting: |entries| is the signal's output and must be filled before
// this returns, so the listing runs on the account's thread. The sharing flag is read at each
// request, so switching it takes effect with the next one.
void AccountSignalRelay::OnFileShareListRequest(CJabber*, const buzz::Jid& requester,
                                                const std::string& path,
                                                std::list<platform::FileFindData>& entries) {
  context_.shares->List(account_id_, requester, path, context_.file_share_on->load(), &entries);
}

// Only the folder names are kept; the buddy and the files are dropped. Each name is followed by a
// newline, the last one too, and an empty list still posts an event with empty text.
void AccountSignalRelay::OnFileShareListResult(CJabber*, const buzz::Jid&,
                                               const std::list<buzz::SharedItemStrt>&,
                                               const std::list<std::string>& folders) {
  std::string joined;
  for (const std::string& name : folders) joined += name + "\n";
  // Shown on the UI thread: the account's thread goes on with its stream.
  context_.sink->PostHubEvent(
      MakeHubEvent(kMsgFileShareListResult, FileShareListResultEvent{Utf8ToCString(joined)}));
}

// Takes ownership of |sizes|: the raw pointer goes into a unique_ptr held by the offer, so the
// code raising the signal must not delete it or use it after the offer is gone. A null pointer
// gives an empty unique_ptr. The signal's text argument is not passed on.
void AccountSignalRelay::OnFileShareOffer(CJabber*, int session_id, int state, std::string&, buzz::Jid& peer,
                                          bool single_item, ItemList& items, std::string& folder,
                                          FileShareSizes* sizes) {
  FileShareOfferEvent offer;
  offer.account_id = account_id_;
  offer.offer = std::make_shared<FileShareNotifyInfo>(
      session_id, state, peer, single_item, items, folder, std::unique_ptr<FileShareSizes>(sizes));
  context_.sink->PostHubEvent(MakeHubEvent(kMsgFileShareOffer, std::move(offer)));
}

// The progress data sits behind a shared_ptr, as the offer's does, so copying the event does not
// copy the item list.
void AccountSignalRelay::OnFileShareProgress(CJabber*, int session_id, int percent,
                                             std::string& text, buzz::Jid& peer, ItemList& items) {
  FileShareProgressEvent progress;
  progress.account_id = account_id_;
  progress.progress = std::make_shared<FileShareItemsInfo>(session_id, percent, text, peer, items);
  context_.sink->PostHubEvent(MakeHubEvent(kMsgFileShareProgress, std::move(progress)));
}

void AccountSignalRelay::OnFileShareUpdate(CJabber*, int session_id, buzz::Jid& peer,
                                           ItemList& items) {
  context_.sink->PostHubEvent(
      MakeHubEvent(kMsgFileShareUpdate, FileShareItemsEvent{account_id_, session_id, peer, items}));
}

// The event carries how the session ended as well as its state, so the account is asked here, on
// its own thread, whatever |state| is.
void AccountSignalRelay::OnFileShareState(CJabber* account, int session_id, int state,
                                          buzz::Jid& peer) {
  std::string detail;
  // Kept as a statement of its own: the call fills |detail|, which the next line moves into the
  // event.
  const int32_t end = account->GetFileShareEnd(session_id, &detail);
  FileShareStateEvent event{account_id_, session_id, state, peer, end, std::move(detail)};
  context_.sink->PostHubEvent(MakeHubEvent(kMsgFileShareState, std::move(event)));
}
