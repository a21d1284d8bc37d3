// The hub's events: every id that reaches the hub's window, each bound to the
// record it carries, and the records. Accounts build the records on their
// XMPP threads and post them; the hub's event table decodes them on the UI
// thread. Records name accounts by id,
// never by pointer (the account may be gone by the time the UI thread
// handles them); texts from the network are plain text.
#ifndef QUORVANE_APP_HUB_EVENT_H_
#define QUORVANE_APP_HUB_EVENT_H_

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/chat_line_state.h"
#include "app/hub_event_data.h"
#include "fileshare/file_share_manifest.h"
#include "net/xmpp/jid.h"
#include "net/xmpp/status.h"

struct FileShareItemsInfo;
struct FileShareNotifyInfo;
// voice/call_client.h
enum class CallEnd : int;

// The hub's window-message numbers are WM_USER-based.
inline constexpr uint32_t kWmUser = 1024;

// ---------------------------------------------------------------------------
// Records.

struct AccountEvent {
  int32_t account_id = 0;
};

struct LoggedOutEvent {
  int32_t account_id = 0;
  int32_t error = 0;
  int32_t subcode = 0;
  // A stream error's condition (and text), empty for other ends.
  std::string stream_condition = {};
};

struct StatusEvent {
  int32_t account_id = 0;
  buzz::Status status;
};

// Contacts' presences the account read one after another, in the order it
// read them: the burst that follows a sign-in reaches the hub in a few
// records, not one per contact.
struct PresencesEvent {
  int32_t account_id = 0;
  std::vector<buzz::Status> statuses;
};

// A contact as the roster names it, or a chat room the user joins (|jid|
// with the nickname as its resource). The hub makes its buddy on the UI
// thread.
struct RosterItemEvent {
  int32_t account_id = 0;
  buzz::Jid jid;
  std::string name;
  std::string subscription;
  std::string group;
  bool room = false;
};

// Consecutive items of the roster the server sent at sign-in, in its order:
// a roster of thousands reaches the hub in a few records, not one per
// contact.
struct RosterItemsEvent {
  int32_t account_id = 0;
  std::vector<RosterItemEvent> items;
};

struct ChatMessageEvent {
  int32_t account_id = 0;
  buzz::Jid sender;
  QString text;
  int32_t type = 0;
  bool delayed = false;
  // Seconds since 1970 (UTC) a delayed message was stamped with; 0: none.
  int64_t delay_stamp = 0;
};

struct NormalMessageEvent {
  QString body;
  QString subject;
};

struct JidEvent {
  int32_t account_id = 0;
  buzz::Jid jid;
};

struct GatewayPromptErrorEvent {
  int32_t account_id = 0;
  QString gateway;
};

struct GatewayRegistrationEvent {
  int32_t account_id = 0;
  std::string user;
  buzz::Jid gateway;
};

// |offer| is shared only so that the event stays movable.
struct FileShareOfferEvent {
  int32_t account_id = 0;
  std::shared_ptr<FileShareNotifyInfo> offer;
};

struct FileShareProgressEvent {
  int32_t account_id = 0;
  std::shared_ptr<FileShareItemsInfo> progress;
};

struct FileShareStateEvent {
  int32_t account_id = 0;
  int32_t session_id = 0;
  int32_t state = 0;
  buzz::Jid peer;
  // A failure's reason (cricket::FileShareEnd) and its detail.
  int32_t end = 0;
  std::string end_detail;
  // What a receiver stored whole of a share that did not complete.
  cricket::FileShareManifest::ItemList kept;
};

struct FileShareItemsEvent {
  int32_t account_id = 0;
  int32_t session_id = 0;
  buzz::Jid peer;
  cricket::FileShareManifest::ItemList items;
};

struct RoomListItemEvent {
  buzz::Jid room;
  std::string name;
  // The list's end: no room; |failed| with the error's text in |name|.
  bool end = false;
  bool failed = false;
};

struct RoomErrorEvent {
  int32_t account_id = 0;
  buzz::Jid room;
  std::string text;
  std::string code;
};

// The folder names, one per line, plain text.
struct FileShareListResultEvent {
  QString text;
};

// The state of a call with |peer| changed on the account |account_id|.
struct CallStateEvent {
  int32_t account_id = 0;
  buzz::Jid peer;
};

// Something the user must hear of a call with |peer|: it could not be
// connected, or it runs without sound (|text| says why).
struct CallTroubleEvent {
  int32_t account_id = 0;
  buzz::Jid peer;
  QString text;
};

// A call with |peer| ended before it was ever heard, as |end| says.
struct CallEndEvent {
  int32_t account_id = 0;
  buzz::Jid peer;
  CallEnd end{};
};

// A step of a line typed for a buddy or a room (CJabber::SendChatMessage,
// SendGroupMessage), named by the id the hub gave it.
struct ChatLineEvent {
  int32_t account_id = 0;
  int64_t line = 0;
  ChatLineState state = ChatLineState::kSending;
  // The room's own word when it refused the join the line waited for
  // (UTF-8); empty otherwise.
  std::string room_reason;
};

// The call in focus on the account |account_id| moved; either side may be
// no call at all.
struct CallFocusEvent {
  int32_t account_id = 0;
  std::optional<buzz::Jid> previous;
  std::optional<buzz::Jid> current;
};

// ---------------------------------------------------------------------------
// Ids. The numbers are the program's window messages and stay as they are.

template <uint32_t Offset, class Record>
using HubMessage = HubEventKind<kWmUser + Offset, Record>;

// What an account posts of its connection, roster, presences, messages,
// rooms, gateways and file shares.
inline constexpr HubMessage<197, NormalMessageEvent> kMsgNormalMessage{};
inline constexpr HubMessage<200, AccountEvent> kMsgRosterReceived{};
inline constexpr HubMessage<201, AccountEvent> kMsgLoggedIn{};
inline constexpr HubMessage<202, LoggedOutEvent> kMsgLoggedOut{};
inline constexpr HubMessage<203, ChatMessageEvent> kMsgChatMessage{};
inline constexpr HubMessage<204, StatusEvent> kMsgPresence{};
inline constexpr HubMessage<205, RosterItemEvent> kMsgRosterItem{};
inline constexpr HubMessage<206, JidEvent> kMsgSubscriptionRequest{};
inline constexpr HubMessage<208, AccountEvent> kMsgStateChange{};
inline constexpr HubMessage<219, GatewayRegistrationEvent> kMsgGatewayRegistrationInfo{};
inline constexpr HubMessage<220, JidEvent> kMsgGatewayError{};
inline constexpr HubMessage<221, JidEvent> kMsgGatewayUnregistered{};
inline constexpr HubMessage<222, GatewayPromptErrorEvent> kMsgGatewayPromptError{};
inline constexpr HubMessage<223, AccountEvent> kMsgRosterAddFailed{};
inline constexpr HubMessage<224, FileShareOfferEvent> kMsgFileShareOffer{};
inline constexpr HubMessage<225, FileShareProgressEvent> kMsgFileShareProgress{};
inline constexpr HubMessage<226, FileShareStateEvent> kMsgFileShareState{};
inline constexpr HubMessage<227, FileShareItemsEvent> kMsgFileShareUpdate{};
inline constexpr HubMessage<230, RoomListItemEvent> kMsgRoomListItem{};
inline constexpr HubMessage<231, StatusEvent> kMsgRoomPresence{};
inline constexpr HubMessage<233, StatusEvent> kMsgRoomStatus{};
inline constexpr HubMessage<234, RoomErrorEvent> kMsgRoomError{};
// The connection manager's status changed.
inline constexpr HubMessage<241, NoRecord> kMsgConnectionStatus{};
// A buddy's answer to a folder listing request, to be shown.
inline constexpr HubMessage<242, FileShareListResultEvent> kMsgFileShareListResult{};
// A roster push took a contact off the account's roster.
inline constexpr HubMessage<243, JidEvent> kMsgRosterItemRemoved{};
// Items of the roster the server sent at sign-in.
inline constexpr HubMessage<244, RosterItemsEvent> kMsgRosterItems{};
// Presences of contacts, read one after another.
inline constexpr HubMessage<245, PresencesEvent> kMsgPresences{};
// A typed line waits, went, or will not go.
inline constexpr HubMessage<249, ChatLineEvent> kMsgChatLine{};

// What an account posts of its calls.
inline constexpr HubMessage<207, CallStateEvent> kMsgIncomingCall{};
inline constexpr HubMessage<210, CallFocusEvent> kMsgCallFocus{};
inline constexpr HubMessage<211, CallStateEvent> kMsgCallEnded{};
inline constexpr HubMessage<212, CallStateEvent> kMsgCallPeerHungUp{};
inline constexpr HubMessage<216, CallStateEvent> kMsgCallPlaced{};
inline constexpr HubMessage<217, CallStateEvent> kMsgCallAccepted{};
inline constexpr HubMessage<218, CallStateEvent> kMsgCallAnswered{};
inline constexpr HubMessage<250, CallTroubleEvent> kMsgCallNotConnected{};
inline constexpr HubMessage<251, CallTroubleEvent> kMsgCallWithoutSound{};
// A call that was up ended for the reason in the event's text.
inline constexpr HubMessage<252, CallTroubleEvent> kMsgCallLost{};
// A call ended unheard: turned down, not answered or missed.
inline constexpr HubMessage<253, CallEndEvent> kMsgCallEnd{};

// Whether |message| is one of the ids that carry a CallStateEvent.
constexpr bool IsCallStateMessage(uint32_t message) {
  for (uint32_t id : {kMsgIncomingCall.kId, kMsgCallEnded.kId, kMsgCallPeerHungUp.kId,
                      kMsgCallPlaced.kId, kMsgCallAccepted.kId, kMsgCallAnswered.kId}) {
    if (id == message) return true;
  }
  return false;
}

// A call-state event whose id is chosen at run time (the account maps its
// session states onto the ids). Any other id gives an event nobody handles.
inline HubEvent MakeHubEvent(uint32_t message, CallStateEvent value) {
  if (!IsCallStateMessage(message)) return HubEvent{};
  return HubEvent{message, std::make_unique<HubEventData<CallStateEvent>>(std::move(value))};
}

#endif  // QUORVANE_APP_HUB_EVENT_H_
