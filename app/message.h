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
#include <vector>

#include "app/chat_line_state.h"
#include "app/text_line.h"
#include "fileshare/file_share_manifest.h"

class CBuddy;

// What an item draws with; the message list implements it over its back
// buffer. Coordinates are the list's; colours COLORREF.
class MessagePainter {
 public:
  virtual ~MessagePainter() = default;
  virtual void FillRect(int x, int y, int width, int height, uint32_t colour) = 0;
  // One line, no prefix processing, never markup.
  virtual void DrawText(const QString& text, int x, int y, int width, int height,
                        uint32_t colour) = 0;
  virtual void DrawEmoticon(int number, int x, int y) = 0;
  virtual uint32_t HighlightColour() const = 0;
  virtual uint32_t HighlightTextColour() const = 0;
  virtual uint32_t WindowTextColour() const = 0;
  // The band of list coordinates that needs painting; lines outside it are
  // skipped, so a very long item costs only what shows.
  virtual int ClipTop() const = 0;
  virtual int ClipBottom() const = 0;
};

// What activating a link does; the windows implement it (the shell, the
// phone helper).
class MessageActions {
 public:
  virtual ~MessageActions() = default;
  virtual void OpenUrl(const QString& label) = 0;
  virtual void DialNumber(const QString& label) = 0;
  // A received file (|folder| false) or the folder holding received items,
  // by its absolute path; false when nothing could be started.
  virtual bool OpenReceived(const QString& path, bool folder) {
    (void)path;
    (void)folder;
    return false;
  }
  // A note for the user in a message box.
  virtual void ShowNote(const QString& text) { (void)text; }
};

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

  // Paints the content at top |y|, laid out for |width|; the list has
  // filled the background band.
  virtual void Draw(MessagePainter& painter, int y, int width) const = 0;
  // Selects the link under a tap at (|x|, |y|) inside the item.
  virtual void SelectAt(int x, int y) = 0;
  // Lays the item out anew for |width| pixels; 0 leaves it unlaid.
  virtual void SetWidth(int32_t width);
  virtual void ReleaseLayout() {}
  virtual void ClearSelection() {}
  // Move the selection one link back (on); without a selection they take
  // the last (first) link. False when the selection moved past the end;
  // |line| is the line of the new selection, from 0.
  virtual bool SelectPrevious(int* line) { (void)line; return false; }
  virtual bool SelectNext(int* line) { (void)line; return false; }
  // |line| and |selected| count from 1; |selected| is 0 without a selection.
  virtual void GetSelectionInfo(int* line, int* selected, int* count) const;
  virtual bool HasSelection() const { return false; }
  virtual void Activate(MessageActions& actions) { (void)actions; }
  // Top (from the item's top) and height of line |line|; lines may differ
  // in height (a line with an emoticon is taller).
  virtual void GetLineSpan(int line, int* top, int* line_height) const;

  void Relayout(int32_t width) { SetWidth(width); }
  // A typed line's next step; a laid-out item is laid out again, since a
  // line that has not left shows a note under its text.
  void SetLineState(ChatLineState state, const QString& room_reason = QString());

  // Plain text, never markup (see above).
  QString text;
  int32_t message_type = kReceived;
  // The text already begins with its sender's name.
  bool prefixed = false;
  // The item is a CFileTransferMessage.
  bool file_transfer = false;
  // A time stamp rather than a note: a notification entry passes over it.
  bool time_stamp = false;
  // A room's echo of a line the user typed: the user sent it.
  bool own_echo = false;
  // When the line was received, or left for the server (seconds since 1970
  // by the hub's clock): the time its stamp gives.
  int64_t said_at = 0;
  int32_t message_width = 0;
  // Pixels, the sum of the line heights; 0 until laid out.
  int32_t height = 0;
  // ChatAppearance::generation of the layout.
  uint32_t layout_generation = 0;
  // The buddy whose history holds the item; not owned.
  CBuddy* owner = nullptr;
  // 0, or a room participant's colour 1-20.
  int32_t color_index = 0;
  // A line the user typed: the id under which its account tells how far it
  // got (0 for any other item), and how far that is.
  int64_t line_id = 0;
  ChatLineState line_state = ChatLineState::kSent;
  // The room's words for a refused join (kRoomRefused).
  QString line_room_reason;

 protected:
  CMessage(CBuddy* owner, const QString& text, int32_t message_type, bool prefixed,
           int32_t color_index);
};

// A line of text: broken into lines for the list's width, each line split
// into plain text, emoticons and links (URLs, e-mail addresses, phone
// numbers) that can be selected and opened.
class CStringMessage : public CMessage {
 public:
  // With a |width| other than 0 the item is laid out at once.
  CStringMessage(CBuddy* owner, const QString& text, int32_t width, int32_t message_type,
                 bool prefixed, int32_t color_index);

  void Draw(MessagePainter& painter, int y, int width) const override;
  void SelectAt(int x, int y) override;
  void SetWidth(int32_t width) override;
  void ReleaseLayout() override;
  void ClearSelection() override;
  bool SelectPrevious(int* line) override;
  bool SelectNext(int* line) override;
  void GetSelectionInfo(int* line, int* selected, int* count) const override;
  bool HasSelection() const override;
  void Activate(MessageActions& actions) override;
  void GetLineSpan(int line, int* top, int* line_height) const override;

  const std::vector<TextLine>& lines() const { return lines_; }
  // The note's lines as laid out; empty for a line that left.
  const QStringList& note_lines() const { return note_lines_; }
  // The text of the selected link, pieces of a wrapped link joined; empty
  // without a selection.
  QString SelectedLabel(int32_t* type = nullptr) const;
  // Width of |text|[start, end) as measured for layout (emoticons count as
  // pictures).
  static int32_t MeasureText(const QString& text, qsizetype start, qsizetype end);

  // The participant colour table, by colour number.
  static uint32_t ParticipantColour(int32_t number);
  // The colour itself, or a darker shade of it that reads on the background.
  static uint32_t ReadableOn(uint32_t colour, uint32_t background);

 private:
  struct SegmentRef {
    int line;
    int segment;
  };
  using Link = std::vector<SegmentRef>;

  void LayoutLines();
  bool FitsOnOneLine(qsizetype pos) const;
  // Characters from |pos| that go on one line; |hard_break| is set when the
  // line is cut inside a word.
  qsizetype FindLineBreak(qsizetype pos, bool* hard_break) const;
  void AddLine(qsizetype start, qsizetype end, bool hard_break);
  int LineAt(int y) const;
  // The links of the item; a link wrapped over hard-broken lines is one.
  std::vector<Link> Links() const;
  int SelectedLink(const std::vector<Link>& links) const;
  void SelectLink(const Link& link);
  TextSegment& Segment(const SegmentRef& ref) { return lines_[ref.line].segments[ref.segment]; }
  const TextSegment& Segment(const SegmentRef& ref) const {
    return lines_[ref.line].segments[ref.segment];
  }

  std::vector<TextLine> lines_;
  QStringList note_lines_;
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

  // Headline lines, then the description row (with a progress bar while
  // items move) and the row of action labels.
  void Draw(MessagePainter& painter, int y, int width) const override;
  void SelectAt(int x, int y) override;
  void SetWidth(int32_t width) override;
  void ClearSelection() override { selected_label = -1; }
  bool SelectPrevious(int* line) override;
  bool SelectNext(int* line) override;
  void GetSelectionInfo(int* line, int* selected, int* count) const override;
  bool HasSelection() const override { return selected_label >= 0; }
  // "Cancel" asks the buddy's account to cancel; "Open" opens the received
  // file, "Open containing folder" its folder; closing texts do nothing.
  void Activate(MessageActions& actions) override;

  // Where the first item of a completed download is: the folder and the
  // name it was stored under.
  QString ReceivedPath() const;

  // A received offer ended (its closing text the one label) with |kept|
  // stored whole: the description names what was kept, the closing text
  // stands on lines of its own and "Open" (one file) and "Open containing
  // folder" follow it as actions.
  void ShowKept(const cricket::FileShareManifest::ItemList& kept);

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
  // The first label is a closing text shown above the actions that follow
  // it, never picked itself.
  bool closing_first = false;
  // Index into action_labels, -1 for none.
  int32_t selected_label = -1;
  // The headline cut into lines for the laid-out width.
  QStringList headline_lines;
  // An ended item's closing text cut into lines the same way.
  QStringList closing_lines;

 private:
  // Index of the first label that can be picked.
  int32_t FirstAction() const { return closing_first ? 1 : 0; }
};

#endif  // QUORVANE_APP_MESSAGE_H_
