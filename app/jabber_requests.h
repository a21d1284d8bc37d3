// The numbered requests that an account's UI side posts to its XMPP thread,
// and the records they carry. A record travels inside the message and is
// deleted with it, whether or not the request runs.
#ifndef QUORVANE_APP_JABBER_REQUESTS_H_
#define QUORVANE_APP_JABBER_REQUESTS_H_

#include <cstdint>
#include <list>
#include <string>

#include "net/xmpp/jid.h"
#include "platform/file_find_data.h"

enum JabberRequest : uint32_t {
  kRequestLogin = 0,
  kRequestStop = 1,
  kRequestLogout = 2,
  kRequestSendPresence = 3,
  kRequestChat = 4,
  kRequestBotChat = 5,
  kRequestGroupChat = 6,
  kRequestAddBuddy = 7,
  kRequestAddLegacyBuddy = 8,
  kRequestRemoveBuddy = 9,
  kRequestSubscriptionReply = 10,
  kRequestPollTimeouts = 11,
  kRequestAcceptCall = 12,
  kRequestRejectCall = 13,
  kRequestMakeCall = 14,
  kRequestHangUp = 15,
  kRequestMuteCall = 16,
  kRequestUnmuteCall = 17,
  kRequestHighQualitySound = 18,
  kRequestQueryGatewayRegistration = 19,
  kRequestRegisterWithGateway = 20,
  kRequestRemoveGatewayRegistration = 21,
  kRequestResendPresence = 22,
  kRequestPing = 23,
  kRequestSuspend = 24,
  kRequestSendFiles = 26,
  kRequestAcceptFileShare = 27,
  kRequestDeclineFileShare = 28,
  kRequestCancelFileShare = 29,
  kRequestSendImage = 30,
  kRequestRoomInfo = 31,
  kRequestBrowseRooms = 32,
  kRequestJoinRoom = 33,
  kRequestRejoinRoom = 34,
  kRequestJoinRoomAgain = 35,
  kRequestInstantRoom = 36,
  kRequestLeaveRoom = 37,
  kRequestLoginWatchdog = 38,
  kRequestShareList = 39,
  kRequestShareItem = 40,
  kRequestSendShareList = 41,
};

// A JID and a UTF-8 text: a message, a roster JID, a subscription answer
// ("0" refuses, anything else approves), a call peer.
struct MessageSend {
  buzz::Jid jid;
  std::string text;
  // A chat or room line (4, 6): the id under which the hub hears what
  // became of it; 0 for a line nobody follows.
  int64_t line = 0;
};

struct MessageAddLegacyBuddy {
  std::string gateway;
  std::string legacy_id;
};

struct RegisterQueryStrt {
  std::string user;
  buzz::Jid gateway;
  std::string password;
};

struct RejoinConfStruct {
  // The room with the nickname as resource.
  buzz::Jid room;
  // Decimal seconds of history to ask for.
  std::string seconds;
};

struct SendFileStrt {
  buzz::Jid peer;
  std::string base_folder;
  std::list<std::string> files;
  std::list<std::string> folders;
  // Made by the file-share bot, not by the user.
  bool by_bot = false;
};

struct SendImageStrt {
  buzz::Jid peer;
  std::string path;
  int32_t width = 0;
  int32_t height = 0;
};

struct AcceptFileStrt {
  int32_t session_id = 0;
  std::string target_folder;
};

struct ShareListStrt {
  buzz::Jid peer;
  std::string unused;
  std::list<platform::FileFindData> entries;
};

// The account's own capability flags, for request 3.
struct CapabilitiesChangeStrt {
  bool voice = false;
  bool file_share = false;
};

#endif  // QUORVANE_APP_JABBER_REQUESTS_H_
