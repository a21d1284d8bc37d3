// The messages the hub's slots post to its window, with the records they
// carry. Records name accounts by id; texts from the network are plain text.
#ifndef QUORVANE_APP_HUB_MESSAGES_H_
#define QUORVANE_APP_HUB_MESSAGES_H_

#include <QString>

#include <cstdint>
#include <memory>
#include <string>

#include "app/hub_event.h"
#include "fileshare/file_share_manifest.h"
#include "net/xmpp/jid.h"
#include "net/xmpp/status.h"

class CBuddy;
struct FileShareItemsInfo;
struct FileShareNotifyInfo;

enum HubMessage : uint32_t {
  kMsgNormalMessage = kWmUser + 197,
  kMsgRosterReceived = kWmUser + 200,
  kMsgLoggedIn = kWmUser + 201,
  kMsgLoggedOut = kWmUser + 202,
  kMsgChatMessage = kWmUser + 203,
  kMsgPresence = kWmUser + 204,
  kMsgRosterItem = kWmUser + 205,
  kMsgSubscriptionRequest = kWmUser + 206,
  kMsgStateChange = kWmUser + 208,
  kMsgGatewayRegistrationInfo = kWmUser + 219,
  kMsgGatewayError = kWmUser + 220,
  kMsgGatewayUnregistered = kWmUser + 221,
  kMsgGatewayPromptError = kWmUser + 222,
  kMsgRosterAddFailed = kWmUser + 223,
  kMsgFileShareOffer = kWmUser + 224,
  kMsgFileShareProgress = kWmUser + 225,
  kMsgFileShareState = kWmUser + 226,
  kMsgFileShareUpdate = kWmUser + 227,
  kMsgRoomListItem = kWmUser + 230,
  kMsgRoomPresence = kWmUser + 231,
  kMsgRoomStatus = kWmUser + 233,
  kMsgRoomError = kWmUser + 234,
  // A network thread asks the UI thread to start the reconnect timer; it is
  // posted before the disconnection it belongs to.
  kMsgStartReconnectTimer = kWmUser + 240,
  // The connection manager's status changed.
  kMsgConnectionStatus = kWmUser + 241,
  // A buddy's answer to a folder listing request, to be shown.
  kMsgFileShareListResult = kWmUser + 242,
  // A roster push took a contact off the account's roster.
  kMsgRosterItemRemoved = kWmUser + 243,
};

// 200, 201, 208, 223.
struct AccountEvent {
  int32_t account_id = 0;
};

// 202.
struct LoggedOutEvent {
  int32_t account_id = 0;
  int32_t error = 0;
  int32_t subcode = 0;
};

// 204, 231, 233.
struct StatusEvent {
  int32_t account_id = 0;
  buzz::Status status;
};

// 205: the buddy built on the account's thread; whoever handles the event
// takes it, else it goes with the event.
struct RosterItemEvent {
  int32_t account_id = 0;
  mutable std::unique_ptr<CBuddy> buddy;
};

// 203.
struct ChatMessageEvent {
  int32_t account_id = 0;
  buzz::Jid sender;
  QString text;
  int32_t type = 0;
  bool delayed = false;
};

// 197.
struct NormalMessageEvent {
  QString body;
  QString subject;
};

// 206, 220, 221, 243.
struct JidEvent {
  int32_t account_id = 0;
  buzz::Jid jid;
};

// 222.
struct GatewayPromptErrorEvent {
  int32_t account_id = 0;
  QString gateway;
};

// 219.
struct GatewayRegistrationEvent {
  int32_t account_id = 0;
  std::string user;
  buzz::Jid gateway;
};

// 224: |offer| is shared only so that the event stays movable.
struct FileShareOfferEvent {
  int32_t account_id = 0;
  std::shared_ptr<FileShareNotifyInfo> offer;
};

// 225.
struct FileShareProgressEvent {
  int32_t account_id = 0;
  std::shared_ptr<FileShareItemsInfo> progress;
};

// 226.
struct FileShareStateEvent {
  int32_t account_id = 0;
  int32_t session_id = 0;
  int32_t state = 0;
  buzz::Jid peer;
};

// 227.
struct FileShareItemsEvent {
  int32_t account_id = 0;
  int32_t session_id = 0;
  buzz::Jid peer;
  cricket::FileShareManifest::ItemList items;
};

// 230.
struct RoomListItemEvent {
  buzz::Jid room;
  std::string name;
};

// 234.
struct RoomErrorEvent {
  int32_t account_id = 0;
  buzz::Jid room;
  std::string text;
  std::string code;
};

// 242: the folder names, one per line, plain text.
struct FileShareListResultEvent {
  QString text;
};

// 240.
struct ReconnectTimerRequest {
  uint32_t period_ms = 0;
};

#endif  // QUORVANE_APP_HUB_MESSAGES_H_
