// JIDs: parsing and preparation edge cases, text form, bare JIDs, equality
// and order, and independence from the process locale.
#include "net/xmpp/jid.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "net/xmpp/constants.h"
#include "net/xmpp/xml_element.h"

namespace buzz {
namespace {

// Checks how Jid turns text, or three separate parts, into a prepared address, and how a default
// or refused one behaves. Rows of a table go through one helper, while the other tests build Jids
// directly and compare text, order and record pointers. Node and domain are folded to lower case
// but the resource keeps its case, an empty domain makes the whole JID invalid, and an invalid JID
// has no record. Copies share one counted record, so the pointer and count checks show when a new
// one is made.
struct ParseCase {
  std::string text;
  bool valid;
  std::string node, domain, resource;
};

// A refused text must leave nothing behind: a null record and an empty text form. The parts of
// such a row are not compared, so their blanks in the table are only fillers.
void ExpectParses(const ParseCase& c) {
  SCOPED_TRACE("'" + c.text + "'");
  Jid jid(c.text);
  EXPECT_EQ(jid.IsValid(), c.valid);
  if (!c.valid) {
    EXPECT_EQ(jid.record(), nullptr);
    EXPECT_EQ(jid.ToString(), "");
    return;
  }
  EXPECT_EQ(jid.node(), c.node);
  EXPECT_EQ(jid.domain(), c.domain);
  EXPECT_EQ(jid.resource(), c.resource);
}

TEST(JidTest, ParsingAndPreparation) {
  const std::string label63(63, 'a');
  const std::string part1023(1023, 'a');
  const std::string part1024(1024, 'a');
  // Fifteen 64-byte "aaa...a." runs, then labels that end the domain at
  // exactly 1023 and 1024 bytes, every label within 63.
  std::string labels;
  for (int i = 0; i < 15; ++i) labels += label63 + ".";
  // 15 * 64 = 960 bytes of runs plus 63 make 1023, the longest domain accepted.
  const std::string domain1023 = labels + std::string(63, 'b');
  // 960 + 62 + 2 = 1024. Lengthening the last label by one byte instead would make it 64 long, and
  // the row would be refused for its label, not for the total.
  const std::string domain1024 = labels + std::string(62, 'b') + ".c";
  const ParseCase cases[] = {
      {"", false, "", "", ""},
      {"/res", false, "", "", ""},
      {"user@", false, "", "", ""},
      {"user@/res", false, "", "", ""},
      {"@example.com", true, "", "example.com", ""},
      {"example.com", true, "", "example.com", ""},
      {"User@Example.COM/Mixed Case", true, "user", "example.com", "Mixed Case"},
      {"a@b@example.com", false, "", "", ""},
      {"a@example.com/r@s/t", true, "a", "example.com", "r@s/t"},
      {"example.com/r@s", true, "", "example.com", "r@s"},
      {"a@example.com/", true, "a", "example.com", ""},
      // The node's table.
      {"a b@example.com", false, "", "", ""},
      {"a:b@example.com", false, "", "", ""},
      {"a\"b@example.com", false, "", "", ""},
      {"a&b@example.com", false, "", "", ""},
      {"a'b@example.com", false, "", "", ""},
      {"a<b@example.com", false, "", "", ""},
      {"a>b@example.com", false, "", "", ""},
      {"a\x7f" "b@example.com", false, "", "", ""},
      {"a\x10" "b@example.com", false, "", "", ""},
      {"a\x1b" "b@example.com", true, "a\x1b" "b", "example.com", ""},
      {"a.b_c+d=e@example.com", true, "a.b_c+d=e", "example.com", ""},
      // Domain labels.
      {"a@exa_mple.com", false, "", "", ""},
      {"a@-example.com", false, "", "", ""},
      {"a@example-.com", false, "", "", ""},
      {"a@ex-ample.com", true, "a", "ex-ample.com", ""},
      {"a@example..com", false, "", "", ""},
      {"a@.example.com", false, "", "", ""},
      {"a@example.com.", false, "", "", ""},
      {"a@" + label63 + ".com", true, "a", label63 + ".com", ""},
      {"a@" + label63 + "a.com", false, "", "", ""},
      {"a@127.0.0.1", true, "a", "127.0.0.1", ""},
      // Length limits.
      {part1023 + "@example.com", true, part1023, "example.com", ""},
      {part1024 + "@example.com", false, "", "", ""},
      {"a@example.com/" + part1023, true, "a", "example.com", part1023},
      {"a@example.com/" + part1024, false, "", "", ""},
      {"a@" + domain1023, true, "a", domain1023, ""},
      {"a@" + domain1024, false, "", "", ""},
      // Bytes 0x80 and above pass unchanged in every part, never folded.
      {"\xC3\x89t\xC3\xA9@\xC3\xA9xample.com/\xC3\x89", true, "\xC3\x89t\xC3\xA9",
       "\xC3\xA9xample.com", "\xC3\x89"},
      // Controls cannot be written into a stanza: a resource holding them is
      // refused.
      {"a@example.com/r\x01", false, "", "", ""},
      {"a@example.com/r\tx", false, "", "", ""},
      {"a@example.com/r\x7fx", false, "", "", ""},
      {"a@example.com/r\x1fx", true, "a", "example.com", "r\x1fx"},
  };
  for (const ParseCase& c : cases) ExpectParses(c);
}

TEST(JidTest, HighBytesIgnoreTheLocale) {
  // In a Latin-1 locale tolower would fold 0xC9 to 0xE9; JIDs never do.
  const char* locales[] = {"en_US.ISO-8859-1", "de_DE.ISO-8859-1", "fr_FR", "en_US.UTF-8",
                           "C.UTF-8"};
  // Copied into a string because later setlocale calls may overwrite the buffer that the returned
  // pointer refers to.
  std::string old = std::setlocale(LC_ALL, nullptr);
  for (const char* locale : locales) {
    // A null result means the machine lacks this locale; the current one stays in force and the
    // name is skipped.
    if (!std::setlocale(LC_ALL, locale)) continue;
    SCOPED_TRACE(locale);
    // A lone 0xC9 before 't' is not valid UTF-8, so this also shows that the node's bytes are not
    // checked as UTF-8.
    Jid jid("\xC9t\xC9@example.com");
    EXPECT_TRUE(jid.IsValid());
    EXPECT_EQ(jid.node(), "\xC9t\xC9");
  }
  // The locale is process-wide, so leaving it changed would leak into tests that run later. The
  // loop uses only EXPECT checks, which do not return early and so cannot skip this line.
  std::setlocale(LC_ALL, old.c_str());
}

TEST(JidTest, FromParts) {
  // Parts given separately get the same preparation as parsed text, with only the resource keeping
  // its capitals.
  Jid jid("Node", "Example.COM", "Res");
  EXPECT_EQ(jid.ToString(), "node@example.com/Res");
  // A node and a resource cannot make up for an empty domain.
  EXPECT_FALSE(Jid("node", "", "res").IsValid());
  EXPECT_FALSE(Jid("no de", "example.com", "").IsValid());
  // Empty parts leave out their separators too, so no stray '@' or '/' appears.
  EXPECT_EQ(Jid("", "example.com", "").ToString(), "example.com");
}

TEST(JidTest, TextFormAndBareJids) {
  EXPECT_EQ(Jid("a@example.com/r").ToString(), "a@example.com/r");
  EXPECT_EQ(Jid("a@example.com/").ToString(), "a@example.com");
  EXPECT_EQ(Jid("example.com/r").ToString(), "example.com/r");
  EXPECT_EQ(Jid().ToString(), "");

  Jid bare("a@example.com");
  EXPECT_FALSE(bare.IsFull());
  // With no resource to strip, ToBare hands back the same record instead of building an equal one.
  EXPECT_EQ(bare.ToBare().record(), bare.record());

  Jid full("a@example.com/r");
  EXPECT_TRUE(full.IsFull());
  Jid from_full = full.ToBare();
  // Dropping a resource needs a record of its own, since the full JID still uses the old one. The
  // next check then shows that equality goes by value, not by record pointer.
  EXPECT_NE(from_full.record(), full.record());
  EXPECT_EQ(from_full, bare);
  EXPECT_FALSE(Jid().ToBare().IsValid());
}

TEST(JidTest, EqualityAndOrder) {
  Jid a("a@example.com/r");
  Jid a2("A@EXAMPLE.com/r");
  Jid a_other("a@example.com/s");
  Jid b("b@example.com");
  // Two ways to be invalid, never set and refused by the parser, must compare as the same value.
  Jid invalid1, invalid2("@");

  EXPECT_EQ(a, a2);
  EXPECT_NE(a, a_other);
  EXPECT_TRUE(a.BareEquals(a_other));
  EXPECT_FALSE(a.BareEquals(b));
  EXPECT_EQ(invalid1, invalid2);
  EXPECT_TRUE(invalid1.BareEquals(invalid2));
  EXPECT_NE(invalid1, a);
  EXPECT_FALSE(a.BareEquals(invalid1));

  EXPECT_EQ(invalid1.Compare(invalid2), 0);
  // An invalid JID sorts before a valid one, and the swapped call must give the opposite sign.
  // Only the sign is checked, not the number.
  EXPECT_LT(invalid1.Compare(Jid("a.b")), 0);
  EXPECT_GT(Jid("a.b").Compare(invalid1), 0);
  EXPECT_EQ(a.Compare(a2), 0);
  EXPECT_LT(a.Compare(a_other), 0);
  EXPECT_LT(a.Compare(b), 0);
  // Node first: an empty node sorts before any other.
  EXPECT_LT(Jid("z.com").Compare(Jid("a@a.com")), 0);
  // Bytes compare unsigned: 0xC3 after 'z'.
  EXPECT_LT(Jid("z@x.com").Compare(Jid("\xC3\xA9@x.com")), 0);
}

TEST(JidTest, CopiesShareTheRecordAndSelfAssignmentIsSafe) {
  Jid jid("a@example.com/r");
  // A borrowed pointer that adds no reference: the count stays 1, and the pointer is good only
  // while some Jid holds the record.
  const JidData* record = jid.record();
  EXPECT_EQ(record->RefCount(), 1u);
  {
    Jid copy(jid);
    Jid assigned;
    assigned = copy;
    EXPECT_EQ(copy.record(), record);
    EXPECT_EQ(assigned.record(), record);
    // One reference each for jid, copy and assigned. The two inner ones go at the end of the
    // block, which the count of 1 further down confirms.
    EXPECT_EQ(record->RefCount(), 3u);
  }
  const Jid& alias = jid;
  // The record has a single owner here, so an assignment that released the old reference before
  // taking the new one would free the record it is about to keep.
  jid = alias;
  EXPECT_EQ(jid.record(), record);
  EXPECT_EQ(record->RefCount(), 1u);
  EXPECT_EQ(jid.ToString(), "a@example.com/r");

  // The heap copy raises the count to 2, and DestroyAndFree must give that reference back.
  Jid* held = new Jid(jid);
  Jid::DestroyAndFree(held);
  EXPECT_EQ(record->RefCount(), 1u);
}

TEST(JidTest, EmptyJidIsInvalid) {
  EXPECT_FALSE(EmptyJid.IsValid());
  EXPECT_EQ(EmptyJid, Jid());
  // Comparing addresses shows that an invalid JID returns a reference to the one shared empty
  // string, not to a string of its own.
  EXPECT_EQ(&EmptyJid.node(), &XmlConstants::EmptyString());
}

}  // namespace
}  // namespace buzz
