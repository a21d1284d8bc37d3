// Text items: what is recognised as a link or an emoticon, how a text is
// broken into lines, how a tap or the keys select a link and what
// activating it hands on. Measured with a fixed width of 6 pixels per
// character and 12-pixel lines, so layouts do not depend on fonts.
#include <cmath>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/buddy.h"
#include "app/chat_appearance.h"
#include "app/chat_room.h"
#include "app/emoticon_list.h"
#include "app/message.h"
#include "tests/support/fake_buddy_hub.h"
#include "tests/support/temp_config_home.h"

namespace {

constexpr int kCharWidth = 6;
constexpr int kLineHeight = 12;

class TextItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ChatAppearance::Get().SetMeasure(
        [](const QString& text) { return static_cast<int32_t>(text.size()) * kCharWidth; },
        kLineHeight);
  }
};

// Records what activation hands on.
struct RecordingActions : MessageActions {
  void OpenUrl(const QString& label) override { urls.push_back(label); }
  void DialNumber(const QString& label) override { numbers.push_back(label); }
  std::vector<QString> urls;
  std::vector<QString> numbers;
};

const char* TypeName(int32_t type) {
  switch (type) {
    case TextSegment::kPlain: return "plain";
    case TextSegment::kEmoticon: return "emoticon";
    case TextSegment::kUrl: return "url";
    case TextSegment::kEmail: return "email";
    case TextSegment::kPhone: return "phone";
  }
  return "?";
}

// "type:text" of every segment of every line, in order.
std::vector<std::string> Describe(const CStringMessage& item) {
  std::vector<std::string> out;
  for (const TextLine& line : item.lines()) {
    for (const TextSegment& segment : line.segments) {
      out.push_back(std::string(TypeName(segment.type)) + ":" +
                    item.text.mid(segment.start, segment.end - segment.start).toStdString());
    }
  }
  return out;
}

TEST_F(TextItemTest, LinksPhoneNumbersAndEmoticonsAreRecognised) {
  using Segments = std::vector<std::string>;
  const std::pair<const char*, Segments> cases[] = {
      // Phone numbers: 7 digits, or 10 and more; never starting with 0.
      {"call 555-1234 now", {"plain:call ", "phone:555-1234", "plain: now"}},
      {"12345678", {"plain:12345678"}},
      {"123456789", {"plain:123456789"}},
      {"5551234", {"phone:5551234"}},
      {"555 1234", {"plain:555 1234"}},
      {"0123456", {"plain:0123456"}},
      {"+15551234567 ok", {"phone:+15551234567", "plain: ok"}},
      {"(555)123-4567", {"phone:(555)123-4567"}},
      // Web addresses run to the first blank; a comma stays in.
      {"see www.example.com/a,b now", {"plain:see ", "url:www.example.com/a,b", "plain: now"}},
      {"http://x.org/p", {"url:http://x.org/p"}},
      {"https://x.org/?q=1", {"url:https://x.org/?q=1"}},
      {"web.site", {"url:web.site"}},
      // What lies inside an address belongs to it.
      {"www.x.com/5551234", {"url:www.x.com/5551234"}},
      {"www.x.com/:)", {"url:www.x.com/:)"}},
      // E-mail: two characters before the at sign and a dot after it.
      {"mail ab@cd.org", {"plain:mail ", "email:ab@cd.org"}},
      {"a@cd.org", {"plain:a@cd.org"}},
      {"a.b@cd", {"plain:a.b@cd"}},
      // Emoticons: only the exact texts.
      {":P", {"emoticon::P"}},
      {":p", {"plain::p"}},
      {":) :)", {"emoticon::)", "emoticon::)"}},
      {"x:)y", {"plain:x", "emoticon::)", "plain:y"}},
      {"(H):'(", {"emoticon:(H)", "emoticon::'("}},
  };
  for (const auto& [text, expected] : cases) {
    CStringMessage item(nullptr, QString::fromUtf8(text), 1000, CMessage::kReceived, false, 0);
    EXPECT_EQ(Describe(item), expected) << text;
  }
}

TEST_F(TextItemTest, LinesBreakAtBlanksBeforeEmoticonsAndInsideLongWords) {
  // 10 characters fit in 60 pixels.
  CStringMessage words(nullptr, QStringLiteral("aaaa bbbb cccc"), 60, 0, false, 0);
  ASSERT_EQ(words.lines().size(), 2u);
  EXPECT_EQ(words.lines()[0].end, 10);  // "aaaa bbbb " keeps its blank
  EXPECT_FALSE(words.lines()[0].hard_break);
  EXPECT_EQ(words.height, 2 * kLineHeight);

  // A newline ends a line.
  CStringMessage lines(nullptr, QStringLiteral("a\nb"), 60, 0, false, 0);
  EXPECT_EQ(lines.lines().size(), 2u);

  // An emoticon that would overflow starts the next line, which is as high
  // as the picture.
  CStringMessage smile(nullptr, QStringLiteral("aaaaaaaa:)"), 60, 0, false, 0);
  ASSERT_EQ(smile.lines().size(), 2u);
  EXPECT_EQ(smile.lines()[1].start, 8);
  EXPECT_EQ(smile.lines()[1].height, 16);
  EXPECT_EQ(smile.height, kLineHeight + 16);

  // A character outside the BMP is never split by a line end.
  QString faces;
  for (int i = 0; i < 25; ++i) faces += QString::fromUtf8("\xF0\x9F\x98\x80");
  CStringMessage wide(nullptr, faces, 40, 0, false, 0);
  ASSERT_GT(wide.lines().size(), 1u);
  for (const TextLine& line : wide.lines()) {
    EXPECT_FALSE(faces[line.start].isLowSurrogate()) << line.start;
    EXPECT_EQ(line.end % 2, 0) << line.end;
  }
  EXPECT_EQ(wide.lines().back().end, faces.size());

  // Narrower than one emoticon: each line still holds it whole.
  CStringMessage narrow(nullptr, QStringLiteral(":):)"), 10, 0, false, 0);
  ASSERT_EQ(narrow.lines().size(), 2u);
  EXPECT_EQ(narrow.lines()[0].end, 2);
}

TEST_F(TextItemTest, AWrappedUrlIsOneLinkForTapsKeysAndActivation) {
  const QString text = QStringLiteral("go www.example.com/a/very/long/path,b ok 555-1234");
  CStringMessage item(nullptr, text, 60, CMessage::kReceived, false, 0);
  ASSERT_GE(item.lines().size(), 3u);
  // Every piece of the cut address is a link.
  int url_pieces = 0;
  for (const TextLine& line : item.lines())
    for (const TextSegment& segment : line.segments) url_pieces += segment.type == TextSegment::kUrl;
  EXPECT_GE(url_pieces, 3);

  int line = -1;
  int selected = 0;
  int count = 0;
  item.GetSelectionInfo(&line, &selected, &count);
  EXPECT_EQ(count, 2);  // the address and the number
  EXPECT_EQ(selected, 0);

  // A tap on the third line's piece selects the whole address.
  item.SelectAt(2 + 3 * kCharWidth, 2 * kLineHeight + 1);
  EXPECT_EQ(item.SelectedLabel(), QStringLiteral("www.example.com/a/very/long/path,b"));
  RecordingActions actions;
  item.Activate(actions);
  ASSERT_EQ(actions.urls.size(), 1u);
  EXPECT_EQ(actions.urls[0], QStringLiteral("www.example.com/a/very/long/path,b"));

  // The keys walk the links: the number, then past the end.
  EXPECT_TRUE(item.SelectNext(&line));
  EXPECT_EQ(item.SelectedLabel(), QStringLiteral("555-1234"));
  item.Activate(actions);
  ASSERT_EQ(actions.numbers.size(), 1u);
  EXPECT_EQ(actions.numbers[0], QStringLiteral("555-1234"));
  EXPECT_FALSE(item.SelectNext(&line));
  EXPECT_FALSE(item.HasSelection());
  EXPECT_TRUE(item.SelectPrevious(&line));
  EXPECT_EQ(item.SelectedLabel(), QStringLiteral("555-1234"));
  EXPECT_TRUE(item.SelectPrevious(&line));
  EXPECT_EQ(line, 1);  // "go " fills the first line; the address starts on the second

  // Taps on plain text select nothing; nothing selected opens nothing.
  item.ClearSelection();
  item.SelectAt(2 + 1, 1);
  EXPECT_FALSE(item.HasSelection());
  item.Activate(actions);
  EXPECT_EQ(actions.urls.size(), 1u);
}

TEST_F(TextItemTest, AThousandLineMessageAndA64KiBMessageAreLaidOutOnce) {
  QString many;
  for (int i = 0; i < 1000; ++i) many += QStringLiteral("line %1\n").arg(i);
  CStringMessage tall(nullptr, many, 200, 0, false, 0);
  EXPECT_EQ(tall.lines().size(), 1000u);
  EXPECT_EQ(tall.height, 1000 * kLineHeight);

  const QString big(64 * 1024, QLatin1Char('x'));
  CStringMessage huge(nullptr, big, 200, 0, false, 0);
  // 200 pixels hold 33 characters before the 34th reaches the width.
  EXPECT_EQ(huge.lines().front().end, 33);
  EXPECT_EQ(huge.lines().back().end, big.size());
  huge.SetWidth(0);
  EXPECT_EQ(huge.height, 0);
  EXPECT_TRUE(huge.lines().empty());
}

// Records what an item draws.
struct RecordingPainter : MessagePainter {
  void FillRect(int, int, int, int, uint32_t colour) override { fills.push_back(colour); }
  void DrawText(const QString& text, int x, int, int, int, uint32_t colour) override {
    texts.push_back({text, colour, x});
  }
  void DrawEmoticon(int number, int, int) override { emoticons.push_back(number); }
  uint32_t HighlightColour() const override { return 0xFF0000; }
  uint32_t HighlightTextColour() const override { return 0xFFFFFF; }
  uint32_t WindowTextColour() const override { return 0; }
  int ClipTop() const override { return 0; }
  int ClipBottom() const override { return 1 << 20; }
  struct Text {
    QString text;
    uint32_t colour;
    int x;
  };
  std::vector<Text> texts;
  std::vector<uint32_t> fills;
  std::vector<int> emoticons;
};

TEST_F(TextItemTest, TextIsColouredByKindParticipantAndLink) {
  testing_support::TempConfigHome home;
  testing_support::FakeBuddyHub hub;
  CBuddy buddy(&hub, buzz::Jid("bob@example.org"), "bob", nullptr);
  CChatRoom room(&hub, buzz::Jid("room@conference.example.org"), nullptr);
  ChatAppearance& look = ChatAppearance::Get();
  look.buddy_text = 0x000080;
  look.select_text = 0x008000;

  RecordingPainter received;
  CStringMessage(&buddy, QStringLiteral("hi www.x.org :) ok"), 1000, CMessage::kReceived, false, 0)
      .Draw(received, 0, 1000);
  ASSERT_EQ(received.texts.size(), 3u);
  EXPECT_EQ(received.texts[0].colour, 0x000080u);
  EXPECT_EQ(received.texts[1].text, QStringLiteral("www.x.org"));
  EXPECT_EQ(received.texts[1].colour, 0xFF0000u);  // links in the highlight colour
  EXPECT_EQ(received.emoticons, std::vector<int>{0});
  // The blank between the link and the emoticon is drawn as the link's
  // trailing blank: the text after the emoticon starts 16 pixels on.
  EXPECT_EQ(received.texts[2].x, 2 + 3 * kCharWidth + 10 * kCharWidth + 16);

  RecordingPainter own;
  CStringMessage(&buddy, QStringLiteral("mine"), 1000, CMessage::kSent, false, 0).Draw(own, 0, 1000);
  EXPECT_EQ(own.texts.at(0).colour, 0x008000u);

  // In a room, plain text takes the participant's colour (7: 191, 11, 139).
  RecordingPainter participant;
  CStringMessage(&room, QStringLiteral("ann: hi"), 1000, CMessage::kReceived, true, 7)
      .Draw(participant, 0, 1000);
  EXPECT_EQ(participant.texts.at(0).colour, 191u | (11u << 8) | (139u << 16));

  // A selected link is drawn on the highlight colour.
  CStringMessage link(&buddy, QStringLiteral("www.x.org"), 1000, CMessage::kReceived, false, 0);
  int line = 0;
  ASSERT_TRUE(link.SelectNext(&line));
  RecordingPainter selected;
  link.Draw(selected, 0, 1000);
  EXPECT_EQ(selected.fills, std::vector<uint32_t>{0xFF0000});
  EXPECT_EQ(selected.texts.at(0).colour, 0xFFFFFFu);
  look.buddy_text = 0;
  look.select_text = 0;
}

TEST(ParticipantColourTest, EveryParticipantColourReadsOnBothBandsAndDarkOnesStay) {
  // Yellow (16) on the grey band of received lines was all but invisible.
  auto contrast = [](uint32_t a, uint32_t b) {
    auto lum = [](uint32_t c) {
      auto ch = [](uint32_t v) {
        const double x = v / 255.0;
        return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
      };
      return 0.2126 * ch(c & 0xFF) + 0.7152 * ch((c >> 8) & 0xFF) + 0.0722 * ch((c >> 16) & 0xFF);
    };
    const double la = lum(a), lb = lum(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
  };
  for (uint32_t band : {0xFFFFFFu, 0xBEBEBEu}) {
    for (int32_t number = 0; number < 23; ++number) {
      SCOPED_TRACE(number);
      const uint32_t colour = CStringMessage::ParticipantColour(number);
      const uint32_t shown = CStringMessage::ReadableOn(colour, band);
      EXPECT_GE(contrast(shown, band), 3.0);
      if (contrast(colour, band) >= 3.0) {
        EXPECT_EQ(shown, colour);
      }
    }
  }
}

TEST_F(TextItemTest, EmoticonListHoldsTwelveTextsInPickerOrder) {
  ASSERT_EQ(EmoticonList().size(), 12);
  EXPECT_EQ(EmoticonList()[0], QStringLiteral(":)"));
  EXPECT_EQ(EmoticonList()[5], QStringLiteral("(H)"));
  EXPECT_EQ(EmoticonList()[11], QStringLiteral(":|"));
}

}  // namespace
