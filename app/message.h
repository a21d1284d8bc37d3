// The items of a conversation as data: text lines and file-transfer items,
// owned by the history of a buddy. Drawing them belongs to the chat window.
//
// Every text here that came from the network (a buddy's line, a nickname, a
// file name in an offer) is plain text: it is shown as typed and never
// interpreted as markup (rich text, HTML, links) by whoever draws it.
#ifndef QUORVANE_APP_MESSAGE_H_
#define QUORVANE_APP_MESSAGE_H_

#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>

#include "fileshare/file_share_manifest.h"

class CBuddy;

class CMessage {
 public:
  // The kinds of line.
  enum Type : int32_t {
    kReceived = 0,  // a line received from the buddy
    kSent = 1,      // a line the user sent
    kStatus = 2,    // time stamps, status changes, join and leave notes
  };

  virtual ~CMessage() = default;
  CMessage(const CMessage&) = delete;
  CMessage& operator=(const CMessage&) = delete;

  // Lays the item out again for |width| pixels; here only the width is kept.
  virtual void Relayout(int32_t width) { message_width = width; }

  // Plain text, never markup (see above).
  QString text;
  int32_t message_type = kReceived;
  // The text already begins with its sender's name.
  bool prefixed = false;
  // The item is a CFileTransferMessage.
  bool file_transfer = false;
  int32_t message_width = 0;
  // The buddy whose history holds the item; not owned.
  CBuddy* owner = nullptr;
  // 0, or a room participant's colour 1-20.
  int32_t color_index = 0;

 protected:
  CMessage(CBuddy* owner, const QString& text, int32_t message_type, bool prefixed,
           int32_t color_index);
};

// One line of text.
class CStringMessage : public CMessage {
 public:
  // With a |width| other than 0 the item is laid out at once.
  CStringMessage(CBuddy* owner, const QString& text, int32_t width, int32_t message_type,
                 bool prefixed, int32_t color_index);
};

// One file-share session with the buddy: the offer, its progress and its
// outcome, with the action labels the user can pick.
class CFileTransferMessage : public CMessage {
 public:
  // Session states: the two initial ones, then the file-share client's codes.
  enum State : int32_t {
    kStateOfferMade = 0,
    kStateOfferReceived = 1,
    kStateStarted = 2,
    kStateFailed = 3,
    kStateProgress = 4,
    kStateEndedByUser = 5,
    kStateEndedByPeer = 6,
    kStateCompleted = 7,
  };

  // |direction| is the message type: 0 an offer received, 1 one made here.
  // The item starts active with the single action "Cancel", its progress
  // text built from |items|.
  CFileTransferMessage(CBuddy* owner, const QString& text, int32_t session_id, int32_t state,
                       int32_t width, int32_t direction, bool single_item,
                       const cricket::FileShareManifest::ItemList& items, const QString& folder);

  // The progress text from the items: every name followed by a blank when
  // there are fewer than 3, else the first name, "..." and the last name.
  void BuildItemsText();

  int32_t session_id = 0;
  int32_t state = kStateOfferMade;
  // Percentage of the last progress report.
  int32_t number = 0;
  // The action labels can be picked.
  bool active = true;
  // The item in transfer, or the offered items; plain text.
  QString progress_text;
  // Exactly one file or picture and no folder.
  bool single_item = false;
  cricket::FileShareManifest::ItemList items;
  // The session's local folder.
  QString folder;
  // Replaced as a whole on every state change.
  QStringList action_labels;
};

#endif  // QUORVANE_APP_MESSAGE_H_
