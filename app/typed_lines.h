// The lines the user types for buddies and rooms, from the Enter key to
// their end: each gets an id and its item in the conversation, goes to the
// buddy's account, and every step the account tells shows on its item. A
// chat line's item stands from the start; a room's line shows through the
// room's echo once it has left, so its own item stands only while it waits
// or when it will not go. UI thread.
#ifndef QUORVANE_APP_TYPED_LINES_H_
#define QUORVANE_APP_TYPED_LINES_H_

#include <QString>

#include <cstdint>
#include <map>

#include "app/chat_line_state.h"
#include "app/hub_event.h"

class BuddyHub;
class CBuddy;
struct HubServices;

class TypedLines {
 public:
  // |services| and |hub| outlive the lines.
  TypedLines(const HubServices* services, BuddyHub* hub) : services_(services), hub_(hub) {}

  // Sends |text| to |buddy| through its account, addressed to the bare JID
  // of its first presence (a room gets a groupchat line), and shows it.
  // Returns the line's id, or 0 when it cannot go at all: no account, or
  // one not signed in (the line shows as not sent at once).
  int64_t Send(CBuddy* buddy, const QString& text);
  // The account told a step of one of the lines.
  void OnStep(const ChatLineEvent& step);

 private:
  // The line's item in |buddy|'s conversation as of |state|.
  void Show(CBuddy* buddy, int64_t line, ChatLineState state, const QString& text,
            const QString& room_reason);
  void AddChatItem(CBuddy* buddy, int64_t line, ChatLineState state, const QString& text);
  void ShowRoomItem(CBuddy* room, int64_t line, ChatLineState state, const QString& text,
                    const QString& room_reason);

  const HubServices* services_;
  BuddyHub* hub_;
  // The lines whose end the accounts have not told yet, by id: the buddy
  // they were typed for (which may close meanwhile, its items with it),
  // and the text a room shows while the line has not left.
  struct OpenLine {
    int32_t buddy_id = 0;
    QString text;
  };
  std::map<int64_t, OpenLine> open_;
  int64_t next_id_ = 1;
};

#endif  // QUORVANE_APP_TYPED_LINES_H_
