// The file-transfer item: its rows and height for a width, the progress
// bar, which label a tap or the keys select, and what activating a label
// does. Measured with a fixed width of 6 pixels per character and 12-pixel
// lines, so layouts do not depend on fonts.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/buddy.h"
#include "app/chat_appearance.h"
#include "app/message.h"
#include "fileshare/file_share_session.h"
#include "tests/support/fake_buddy_hub.h"
#include "tests/support/temp_config_home.h"

namespace {

constexpr int kTransferCharWidth = 6;
constexpr int kTransferLineHeight = 12;

struct Fill {
  int x, y, width, height;
  uint32_t colour;
};

class TransferPainter : public MessagePainter {
 public:
  void FillRect(int x, int y, int width, int height, uint32_t colour) override {
    fills.push_back({x, y, width, height, colour});
  }
  void DrawText(const QString& text, int x, int y, int, int, uint32_t colour) override {
    texts.push_back({text.toStdString(), x, y, colour});
  }
  void DrawEmoticon(int, int, int) override {}
  uint32_t HighlightColour() const override { return 0x00FF0000; }
  uint32_t HighlightTextColour() const override { return 0x00FFFFFF; }
  uint32_t WindowTextColour() const override { return 0x00000001; }
  int ClipTop() const override { return 0; }
  int ClipBottom() const override { return 100000; }
  struct Text {
    std::string text;
    int x, y;
    uint32_t colour;
  };
  std::vector<Fill> fills;
  std::vector<Text> texts;
};

struct TransferActions : MessageActions {
  void OpenUrl(const QString&) override {}
  void DialNumber(const QString&) override {}
  bool OpenReceived(const QString& path, bool folder) override {
    opened.push_back((folder ? "folder " : "file ") + path.toStdString());
    return shell_works;
  }
  void ShowNote(const QString& text) override { notes.push_back(text.toStdString()); }
  bool shell_works = true;
  std::vector<std::string> opened;
  std::vector<std::string> notes;
};

class TransferItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ChatAppearance::Get().SetMeasure(
        [](const QString& text) { return static_cast<int32_t>(text.size()) * kTransferCharWidth; },
        kTransferLineHeight);
  }
  // A received offer of |items| to the folder /home/u/Downloads.
  CFileTransferMessage* Offer(const cricket::FileShareManifest::ItemList& items, int width,
                              const QString& headline = QStringLiteral("bob is sharing a file")) {
    buddy_.AddFileTransferMessage(headline, 7, 1, 0, items.size() == 1, items,
                                  QStringLiteral("/home/u/Downloads"));
    auto* item = static_cast<CFileTransferMessage*>(buddy_.GetHistory().back().get());
    item->SetWidth(width);
    return item;
  }

  testing_support::TempConfigHome home_;
  testing_support::FakeBuddyHub hub_;
  testing_support::FakeBuddyAccount account_{"alice@example.org"};
  CBuddy buddy_{&hub_, buzz::Jid("bob@example.org"), "", &account_};
};

TEST_F(TransferItemTest, TheHeadlineWrapsAtBlanksAndTheItemIsTwoRowsTaller) {
  // 20 characters fit in 120 pixels.
  CFileTransferMessage* item =
      Offer({{0, "a.txt", 10, 0, 0}}, 120, QStringLiteral("bob is sharing a file with you (10.0 Bytes)"));
  ASSERT_EQ(3, item->headline_lines.size());
  EXPECT_EQ("bob is sharing a", item->headline_lines[0].toStdString());
  EXPECT_EQ("file with you (10.0", item->headline_lines[1].toStdString());
  EXPECT_EQ((3 + 2) * kTransferLineHeight, item->height);
  // A word longer than the line is cut where it overflows.
  item = Offer({{0, "a.txt", 10, 0, 0}}, 60, QStringLiteral("abcdefghijklmnop"));
  ASSERT_EQ(2, item->headline_lines.size());
  EXPECT_EQ("abcdefghij", item->headline_lines[0].toStdString());
}

TEST_F(TransferItemTest, TheDescriptionNamesTwoItemsOrTheFirstAndLastOfMore) {
  EXPECT_EQ("a b ", Offer({{0, "a", 1, 0, 0}, {0, "b", 1, 0, 0}}, 200)->progress_text.toStdString());
  EXPECT_EQ("a...e", Offer({{0, "a", 1, 0, 0}, {0, "b", 1, 0, 0}, {0, "c", 1, 0, 0},
                            {0, "d", 1, 0, 0}, {2, "e", 1, 0, 0}},
                           200)
                         ->progress_text.toStdString());
}

TEST_F(TransferItemTest, HalfwayTheBarFillsHalfOfTheRightHalf) {
  CFileTransferMessage* item = Offer({{0, "a.txt", 10, 0, 0}}, 200);
  buddy_.UpdateTransferState(QStringLiteral("a.txt"), 7, CFileTransferMessage::kStateProgress, 50);
  TransferPainter painter;
  item->Draw(painter, 0, 200);
  bool bar = false;
  for (const Fill& fill : painter.fills) {
    if (fill.colour == painter.HighlightColour()) {
      EXPECT_EQ(104, fill.x);
      EXPECT_EQ(152, fill.x + fill.width);
      bar = true;
    }
  }
  EXPECT_TRUE(bar);
}

// Why a transfer ended can be longer than the row: it is shown whole, on
// as many lines as it takes, and the item grows by them; a short closing
// text keeps the one row.
TEST_F(TransferItemTest, AClosingTextWiderThanTheRowIsShownWhole) {
  // 20 characters fit in 120 pixels.
  CFileTransferMessage* item = Offer({{0, "a.bin", 10, 0, 0}}, 120, QStringLiteral("a file"));
  buddy_.UpdateTransferState(QStringLiteral("bob"), 7, CFileTransferMessage::kStateFailed, 0,
                             static_cast<int32_t>(cricket::FileShareEnd::kDiskFull),
                             QStringLiteral("needs 96 MB, 8 MB free in ~/Downloads"));
  item->SetWidth(120);
  EXPECT_EQ(
      (QStringList{QStringLiteral("could not be"), QStringLiteral("stored: disk full"),
                   QStringLiteral("(needs 96 MB, 8 MB"), QStringLiteral("free in ~/Downloads)")}),
      item->closing_lines);
  EXPECT_EQ((1 + 1 + 4) * kTransferLineHeight, item->height);
  TransferPainter painter;
  item->Draw(painter, 0, 120);
  ASSERT_EQ(6u, painter.texts.size());
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(item->closing_lines[i].toStdString(), painter.texts[2 + i].text);
    EXPECT_EQ((2 + i) * kTransferLineHeight, painter.texts[2 + i].y);
  }

  CFileTransferMessage short_end(&buddy_, QStringLiteral("a file"), 8,
                                 CFileTransferMessage::kStateFailed, 0, 0, true,
                                 {{0, "b.bin", 10, 0, 0}}, QStringLiteral("/home/u/Downloads"));
  short_end.active = false;
  short_end.action_labels = {QStringLiteral("bob went offline")};
  short_end.SetWidth(120);
  EXPECT_EQ(QStringList{QStringLiteral("bob went offline")}, short_end.closing_lines);
  EXPECT_EQ((1 + 2) * kTransferLineHeight, short_end.height);
}

TEST_F(TransferItemTest, TapsAndKeysSelectOnlyTheLabelsOfAnActiveItem) {
  CFileTransferMessage* item = Offer({{0, "a.txt", 10, 0, 0}}, 240);
  buddy_.UpdateTransferState(QString(), 7, CFileTransferMessage::kStateCompleted, 0);
  ASSERT_EQ(2, item->action_labels.size());  // "Open", "Open containing folder"
  const int action_row = item->height - kTransferLineHeight;
  item->SelectAt(4, 0);  // the headline
  EXPECT_FALSE(item->HasSelection());
  item->SelectAt(4, action_row - kTransferLineHeight);  // the description row
  EXPECT_FALSE(item->HasSelection());
  item->SelectAt(2 + 4 * 6 + 9, action_row + 2);  // on the bar between the labels
  EXPECT_FALSE(item->HasSelection());
  item->SelectAt(2 + 4 * 6 + 18 + 3, action_row + 2);  // inside the second label
  EXPECT_EQ(1, item->selected_label);
  int line = -1, selected = 0, count = 0;
  item->GetSelectionInfo(&line, &selected, &count);
  EXPECT_EQ(2, selected);
  EXPECT_EQ(2, count);
  EXPECT_FALSE(item->SelectNext(&line));  // past the last label
  EXPECT_FALSE(item->HasSelection());
  EXPECT_TRUE(item->SelectNext(&line));
  EXPECT_EQ(0, item->selected_label);
  EXPECT_EQ(item->height / kTransferLineHeight - 1, line);

  // A sent offer's closing text is plain and cannot be picked.
  buddy_.AddFileTransferMessage(QStringLiteral("sent"), 8, 0, 1, true, {{0, "b", 1, 0, 0}},
                                QStringLiteral("/out"));
  auto* sent = static_cast<CFileTransferMessage*>(buddy_.GetHistory().back().get());
  sent->SetWidth(240);
  buddy_.UpdateTransferState(QString(), 8, CFileTransferMessage::kStateCompleted, 0);
  EXPECT_EQ("Transfer complete", sent->action_labels[0].toStdString());
  sent->SelectAt(4, sent->height - kTransferLineHeight + 2);
  EXPECT_FALSE(sent->HasSelection());
  EXPECT_FALSE(sent->SelectNext(&line));
  TransferPainter painter;
  sent->Draw(painter, 0, 240);
  EXPECT_EQ(painter.WindowTextColour(), painter.texts.back().colour);
}

// "Open" and "Open containing folder" are two actions: a bar stands between
// them, never a single blank that reads "Open Open containing folder".
TEST_F(TransferItemTest, TheActionsOfAReceivedFileAreSetApart) {
  CFileTransferMessage* item = Offer({{0, "a.txt", 10, 0, 0}}, 240);
  buddy_.UpdateTransferState(QString(), 7, CFileTransferMessage::kStateCompleted, 0);
  TransferPainter painter;
  item->Draw(painter, 0, 240);
  const int action_row = item->height - kTransferLineHeight;
  std::vector<std::pair<std::string, int>> row;
  for (const auto& text : painter.texts) {
    if (text.y == action_row) row.emplace_back(text.text, text.x);
  }
  EXPECT_EQ(row,
            (std::vector<std::pair<std::string, int>>{
                {"Open", 2}, {"|", 2 + 4 * 6 + 6}, {"Open containing folder", 2 + 4 * 6 + 18}}));
  EXPECT_EQ(painter.texts[painter.texts.size() - 2].colour, painter.WindowTextColour());
}

TEST_F(TransferItemTest, ActivationCancelsOpensTheStoredNameOrTheFolder) {
  CFileTransferMessage* item = Offer({{0, "report.pdf", 10, 0, 0}}, 240);
  TransferActions actions;
  item->SelectNext(nullptr);  // "Cancel"
  item->Activate(actions);
  EXPECT_EQ(std::vector<int32_t>{7}, account_.cancelled);

  // Stored under a numbered name: Open follows the update.
  buddy_.UpdateTransferItems(7, {{0, "report-1.pdf", 10, 0, 0}});
  buddy_.UpdateTransferState(QString(), 7, CFileTransferMessage::kStateCompleted, 0);
  item->SelectNext(nullptr);
  item->Activate(actions);
  item->SelectNext(nullptr);
  item->Activate(actions);
  actions.shell_works = false;
  item->Activate(actions);
  EXPECT_EQ((std::vector<std::string>{"file /home/u/Downloads/report-1.pdf",
                                      "folder /home/u/Downloads", "folder /home/u/Downloads"}),
            actions.opened);
  EXPECT_EQ(std::vector<std::string>{"Files are stored in /home/u/Downloads"}, actions.notes);
}

// A received offer that ended with a file stored whole: the description
// names what was kept, the closing text stands plain on lines of its own,
// and the row below holds "Open" and "Open containing folder", which a tap
// or the keys pick and which open the kept file; the closing text is never
// picked.
TEST_F(TransferItemTest, WhatWasKeptOpensFromTheRowBelowTheClosingText) {
  CFileTransferMessage* item =
      Offer({{0, "a.txt", 10, 0, 0}, {2, "project", 0, 0, 0}}, 120, QStringLiteral("a file"));
  buddy_.UpdateTransferState(QStringLiteral("bob"), 7, CFileTransferMessage::kStateEndedByPeer, 0,
                             0, QString(), {{0, "a-1.txt", 10, 0, 0}});
  item->SetWidth(120);
  EXPECT_EQ("Kept: a-1.txt ", item->progress_text.toStdString());
  // 20 characters fit in 120 pixels.
  EXPECT_EQ((QStringList{QStringLiteral("bob withdrew the"), QStringLiteral("offer")}),
            item->closing_lines);
  EXPECT_EQ((1 + 1 + 2 + 1) * kTransferLineHeight, item->height);
  TransferPainter painter;
  item->Draw(painter, 0, 120);
  std::vector<std::tuple<std::string, int, int, bool>> drawn;
  for (const auto& text : painter.texts) {
    drawn.emplace_back(text.text, text.x, text.y, text.colour == painter.WindowTextColour());
  }
  EXPECT_EQ(drawn,
            (std::vector<std::tuple<std::string, int, int, bool>>{
                {"a file", 2, 0, true},
                {"Kept: a-1.txt ", 2, kTransferLineHeight, true},
                {"bob withdrew the", 2, 2 * kTransferLineHeight, true},
                {"offer", 2, 3 * kTransferLineHeight, true},
                {"Open", 2, 4 * kTransferLineHeight, false},
                {"|", 2 + 4 * 6 + 6, 4 * kTransferLineHeight, true},
                {"Open containing folder", 2 + 4 * 6 + 18, 4 * kTransferLineHeight, false}}));

  // A tap on the closing text picks nothing; one on "Open" picks it.
  item->SelectAt(4, 2 * kTransferLineHeight + 2);
  EXPECT_FALSE(item->HasSelection());
  item->SelectAt(4, 4 * kTransferLineHeight + 2);
  ASSERT_TRUE(item->HasSelection());
  EXPECT_EQ("Open", item->action_labels[item->selected_label].toStdString());
  int line = -1, selected = 0, count = 0;
  item->GetSelectionInfo(&line, &selected, &count);
  EXPECT_EQ(1, selected);
  EXPECT_EQ(2, count);
  TransferActions actions;
  item->Activate(actions);
  // The keys go from "Open" to "Open containing folder" and off the item,
  // and back from the last action, never onto the closing text.
  EXPECT_TRUE(item->SelectNext(&line));
  item->Activate(actions);
  EXPECT_FALSE(item->SelectNext(&line));
  EXPECT_TRUE(item->SelectPrevious(&line));
  EXPECT_EQ("Open containing folder", item->action_labels[item->selected_label].toStdString());
  EXPECT_TRUE(item->SelectPrevious(&line));
  EXPECT_FALSE(item->SelectPrevious(&line));
  EXPECT_FALSE(item->HasSelection());
  EXPECT_EQ(
      (std::vector<std::string>{"file /home/u/Downloads/a-1.txt", "folder /home/u/Downloads"}),
      actions.opened);
}

}  // namespace
