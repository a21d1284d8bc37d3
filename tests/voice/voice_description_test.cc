// The voice description on the wire: the offer as written, the reading of a
// peer's description with its defaults and malformed inputs, the answer to
// an offer, and the media engine's codec list and high-quality preference.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/base/thread.h"
#include "net/p2p/session_manager.h"
#include "net/xmpp/xml_printer.h"
#include "tests/support/jingle_stand_ins.h"
#include "tests/support/stanza_text.h"
#include "voice/phone_session_client.h"
#include "voice/win_rtp_media_engine.h"

namespace voice_test {
namespace {

using cricket::Codec;
using cricket::PhoneSessionDescription;

// Checks a phone session client from both ends of the wire, then the media engine's own codec list
// and choice. The fixture stacks an allocator, a session manager and a client; one helper turns
// the client's offer into text, the other turns text into the codec list the client reads from it.
// The tests compare exact strings, codec lists or ids, so a change in order or in a default shows
// up as a failure. The engine test at the end uses no fixture and goes from an engine before its
// initialisation to one after it.
class VoiceDescriptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manager_ = std::make_unique<cricket::SessionManager>(&allocator_);
    client_ = std::make_unique<cricket::PhoneSessionClient>(buzz::Jid("alice@localhost/test"),
                                                           manager_.get());
  }
  // The client was given a raw pointer to the manager, so it goes first; the other order would
  // leave it holding a dangling pointer while it is destroyed.
  void TearDown() override {
    client_.reset();
    manager_.reset();
  }

  std::string WrittenOffer() {
    // The client hands back raw pointers for both the description and the element, and the test
    // takes ownership of each; writing only borrows the description.
    std::unique_ptr<PhoneSessionDescription> offer(client_->CreateOfferSessionDescription());
    std::unique_ptr<buzz::XmlElement> element(client_->WriteSessionDescription(offer.get()));
    return buzz::XmlToString(*element);
  }

  // Parses the text and passes the element through the client's reader. Text that does not parse
  // yields an empty list, which a row expecting no codecs would accept, so the check on the
  // element is what makes such a row fail.
  std::vector<Codec> Read(const std::string& text) {
    std::unique_ptr<buzz::XmlElement> element = testing_support::ParseStanza(text);
    EXPECT_TRUE(element) << text;
    if (!element) return {};
    std::unique_ptr<cricket::SessionDescription> description(
        client_->CreateSessionDescription(element.get()));
    EXPECT_TRUE(description);
    return static_cast<PhoneSessionDescription*>(description.get())->codecs();
  }

  // Declared before the manager, which keeps its address: members are destroyed in reverse order,
  // so the allocator goes last.
  testing_support::NoPortAllocator allocator_;
  std::unique_ptr<cricket::SessionManager> manager_;
  std::unique_ptr<cricket::PhoneSessionClient> client_;
};

TEST_F(VoiceDescriptionTest, OfferIsWrittenInPreferenceAndAttributeOrder) {
  const std::string speex =
      "<payload-type xmlns=\"http://www.google.com/session/phone\" id=\"98\" name=\"speex\" "
      "clockrate=\"8000\" bitrate=\"11000\"/>";
  const std::string pcmu =
      "<payload-type xmlns=\"http://www.google.com/session/phone\" id=\"0\" name=\"PCMU\" "
      "clockrate=\"8000\" bitrate=\"64000\"/>";
  const std::string pcma =
      "<payload-type xmlns=\"http://www.google.com/session/phone\" id=\"8\" name=\"PCMA\" "
      "clockrate=\"8000\" bitrate=\"64000\"/>";
  const std::string open = "<description xmlns=\"http://www.google.com/session/phone\">";
  const std::string close = "</description>";
  // Both ends run with the last codec they know: without high quality
  // that is speex, with the 64 kbit/s codecs as the fallback ...
  EXPECT_EQ(WrittenOffer(), open + pcmu + pcma + speex + close);
  // ... and with it, A-law or mu-law, with speex as the fallback.
  client_->SetHighQualityAudio(true);
  // Only speex moves, from last to first. This agrees with the preferences in the engine test
  // below, highest first: 2, 1, 1 gives PCMU, PCMA, speex, and raising speex to 5 puts it ahead of
  // both.
  EXPECT_EQ(WrittenOffer(), open + speex + pcmu + pcma + close);
  client_->SetHighQualityAudio(false);
  // Switching back must restore the first order exactly, so the setting leaves nothing behind.
  EXPECT_EQ(WrittenOffer(), open + pcmu + pcma + speex + close);
}

TEST_F(VoiceDescriptionTest, OptionalAttributesAreWrittenOnlyWhenMeaningful) {
  PhoneSessionDescription description;
  // A clock rate of 0 and a bitrate of -1 are both left out, while two channels are written. The
  // id and name always appear here, even when the name is empty.
  description.AddCodec(Codec(96, "", 0, -1, 2, 0));
  // The mirror case: a bitrate of 0 and a single channel are left out, the latter being what a
  // reader assumes anyway, and a negative id is written unchanged.
  description.AddCodec(Codec(-3, "x", 16000, 0, 1, 0));
  std::unique_ptr<buzz::XmlElement> element(client_->WriteSessionDescription(&description));
  EXPECT_EQ(buzz::XmlToString(*element),
            "<description xmlns=\"http://www.google.com/session/phone\">"
            "<payload-type xmlns=\"http://www.google.com/session/phone\" id=\"96\" name=\"\" "
            "channels=\"2\"/>"
            "<payload-type xmlns=\"http://www.google.com/session/phone\" id=\"-3\" name=\"x\" "
            "clockrate=\"16000\"/>"
            "</description>");
}

TEST_F(VoiceDescriptionTest, ReadingTable) {
  const std::string ns = "xmlns='http://www.google.com/session/phone'";
  auto description = [&](const std::string& children) {
    return "<description " + ns + ">" + children + "</description>";
  };
  struct Row {
    const char* name;
    std::string text;
    std::vector<Codec> codecs;
  };
  // Absent and malformed differ: a missing channels attribute reads as 1, but an empty one reads
  // as 0. The ISAC and PCMU pair appears only when no payload type of this namespace is present;
  // one without an id is skipped yet still prevents that fallback, so the list stays empty. The
  // lowest int is spelled as a subtraction because 2147483648 does not fit an int literal.
  const std::vector<Row> rows = {
      {"full codec", description("<payload-type id='98' name='speex' clockrate='8000' "
                                 "bitrate='11000' channels='1'/>"),
       {Codec(98, "speex", 8000, 11000, 1, 0)}},
      {"absent fields take their defaults", description("<payload-type id='0'/>"),
       {Codec(0, "", 0, 0, 1, 0)}},
      {"document order kept", description("<payload-type id='8' name='PCMA'/>"
                                          "<payload-type id='0' name='PCMU'/>"),
       {Codec(8, "PCMA", 0, 0, 1, 0), Codec(0, "PCMU", 0, 0, 1, 0)}},
      {"no payload type: the older dialect's codecs", description(""),
       {Codec(103, "ISAC", 16000, -1, 1, 1), Codec(0, "PCMU", 8000, 64000, 1, 0)}},
      {"other children do not count as payload types",
       description("<other id='5'/><payload-type xmlns='q:other' id='6'/>"),
       {Codec(103, "ISAC", 16000, -1, 1, 1), Codec(0, "PCMU", 8000, 64000, 1, 0)}},
      {"a payload type without id is skipped",
       description("<payload-type name='PCMA'/><payload-type id='0' name='PCMU'/>"),
       {Codec(0, "PCMU", 0, 0, 1, 0)}},
      {"only payload types without id: no codec", description("<payload-type name='PCMU'/>"), {}},
      {"malformed numbers read as the C library reads them",
       description("<payload-type id=' 12abc' clockrate='x' bitrate='-5' channels=''/>"),
       {Codec(12, "", 0, -5, 0, 0)}},
      {"signs and blanks", description("<payload-type id='+7' clockrate='\t8000 Hz'/>"),
       {Codec(7, "", 8000, 0, 1, 0)}},
      {"out-of-range numbers are held at the ends of the range",
       description("<payload-type id='99999999999999' bitrate='-99999999999999'/>"),
       {Codec(2147483647, "", 0, -2147483647 - 1, 1, 0)}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Read(row.text), row.codecs);
  }
}

TEST_F(VoiceDescriptionTest, AnswerKeepsTheOfferOrderAndOnlyKnownPayloadTypes) {
  struct Row {
    const char* name;
    std::vector<Codec> offer;
    // Only ids are compared, so these rows do not pin which side's name, rate or bitrate the
    // answer carries.
    std::vector<int> answer_ids;
  };
  const std::vector<Row> rows = {
      {"mu-law and A-law", {Codec(0, "PCMU", 8000, 64000, 1, 0), Codec(8, "PCMA", 8000, 64000, 1, 0)},
       {0, 8}},
      {"ids only are compared", {Codec(8, "whatever", 1, 1, 1, 0), Codec(98, "SPEEX", 0, 0, 1, 0)},
       {8, 98}},
      {"unknown codecs dropped", {Codec(103, "ISAC", 16000, -1, 1, 0), Codec(0, "PCMU", 0, 0, 1, 0),
                                  Codec(102, "iLBC", 8000, 13300, 1, 0)},
       {0}},
      {"nothing in common", {Codec(103, "ISAC", 16000, -1, 1, 0)}, {}},
      {"empty offer", {}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PhoneSessionDescription offer(row.offer);
    std::unique_ptr<PhoneSessionDescription> answer(client_->CreateAcceptSessionDescription(&offer));
    std::vector<int> ids;
    for (const Codec& codec : answer->codecs()) ids.push_back(codec.id);
    EXPECT_EQ(ids, row.answer_ids);
  }
}

TEST(WinRTPMediaEngineTest, CodecListPreferenceAndChoice) {
  cricket::WinRTPMediaEngine engine;
  // Before initialisation the engine offers no codecs and creates no channel.
  EXPECT_TRUE(engine.GetCodecs().empty());
  EXPECT_EQ(engine.CreateChannel(), nullptr);
  ASSERT_TRUE(engine.Init());
  const std::vector<Codec> plain = {Codec(0, "PCMU", 8000, 64000, 1, 2),
                                    Codec(8, "PCMA", 8000, 64000, 1, 1),
                                    Codec(98, "speex", 8000, 11000, 1, 1)};
  EXPECT_EQ(engine.GetCodecs(), plain);
  // The lookup goes by id: 8 is found despite a foreign name and a clock rate of 0.
  EXPECT_TRUE(engine.FindCodec(Codec(8, "other", 0, 0, 1, 0)));
  EXPECT_FALSE(engine.FindCodec(Codec(102, "iLBC", 8000, 13300, 1, 0)));

  // The order of the list never changes; only speex's preference does.
  engine.SetHighQualityAudio(true);
  // Index 2 is speex in the list above; everything else must stay equal.
  std::vector<Codec> high = plain;
  high[2].preference = 5;
  EXPECT_EQ(engine.GetCodecs(), high);
  engine.SetHighQualityAudio(false);
  EXPECT_EQ(engine.GetCodecs(), plain);

  // Both ends hold the negotiated list in the offer's order and run with
  // its last codec they know.
  struct Row {
    const char* name;
    std::vector<int> negotiated;
    int chosen;
  };
  // The scan's result is the last known id, not the first or the most preferred: 98, 0, 8 gives 8,
  // and in 8, 103, 102 the two unknown ids at the end are passed over, which gives 8 again.
  const std::vector<Row> rows = {
      {"offer without high quality", {0, 8, 98}, 98},
      {"offer with high quality", {98, 0, 8}, 8},
      {"a peer without A-law", {98, 0}, 0},
      {"a peer with speex only", {98}, 98},
      {"unknown codecs skipped", {8, 103, 102}, 8},
      {"nothing known: mu-law", {103}, 0},
      {"empty list: mu-law", {}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<Codec> negotiated;
    // Name and rates are left blank so that the choice can rest on the id alone.
    for (int id : row.negotiated) negotiated.emplace_back(id, "", 0, 0, 1, 0);
    std::optional<Codec> chosen = engine.ChooseCodec(negotiated);
    // Must stop the test here, since the next line dereferences the optional.
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->id, row.chosen);
  }
  // The mu-law fallback needs an initialised engine: without that even an offered PCMU yields no
  // codec, whereas the initialised engine above answers an empty list with id 0.
  cricket::WinRTPMediaEngine uninitialised;
  EXPECT_FALSE(uninitialised.ChooseCodec({Codec(0, "PCMU", 0, 0, 1, 0)}).has_value());
}

}  // namespace
}  // namespace voice_test
