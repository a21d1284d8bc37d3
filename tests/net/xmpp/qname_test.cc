// Qualified names: the intern table's hash and probe, sharing of records,
// equality, order and text form.
#include "net/xmpp/qname.h"

#include <gtest/gtest.h>

#include <string>

#include "net/xmpp/constants.h"
#include "net/xmpp/xml_builder.h"
#include "net/xmpp/xml_parser.h"
#include "tests/support/fresh_process.h"

namespace buzz {
namespace {

TEST(QNameTest, HashAndProbeValues) {
  struct Case {
    std::string ns;
    std::string local;
    uint32_t hash;
    int first_slot;
    int step;
  };
  const Case cases[] = {
      {"", "a", 97, 97, 1},
      {"", "xmlns", 0x00FAA950, 336, 169},
      {"jabber:client", "message", 0x84B4FDF6, 502, 253},
      // Bytes above 0x7F count as negative: the UTF-8 of e-acute is C3 A9.
      {"urn:x", "\xC3\xA9", 0x0002C343, 323, 195},
      {"", "", 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ns + " " + c.local);
    uint32_t hash = QNameData::Hash(c.ns, c.local);
    EXPECT_EQ(hash, c.hash);
    EXPECT_EQ(QNameData::FirstSlot(hash), c.first_slot);
    EXPECT_EQ(QNameData::ProbeStep(hash), c.step);
  }
}

TEST(QNameTest, ConstantsSitWhereTheProbeSendsThem) {
  // The empty name and "xmlns" are the first two names interned, so each sits
  // in its first slot.
  EXPECT_EQ(QNameData::SlotOf(QN_EMPTY.record()), 0);
  EXPECT_EQ(QNameData::SlotOf(QN_XMLNS.record()), 336);
  EXPECT_TRUE(QN_MESSAGE.record()->IsInterned());
  // Some 270 constants: about half the table. Other cases intern names of
  // their own, so the count is taken where only the constants are in.
  EXPECT_IN_FRESH_PROCESS({
    EXPECT_GT(QNameData::UsedSlots(), 200);
    EXPECT_LT(QNameData::UsedSlots(), 320);
  });
}

TEST(QNameTest, NamesHashingAlikeAreToldApart) {
  // Same namespace length, same local name: same hash, different names.
  ASSERT_EQ(QNameData::Hash("urn:aaa", "x"), QNameData::Hash("urn:bbb", "x"));
  QName a(true, "urn:aaa", "x");
  QName b(true, "urn:bbb", "x");
  EXPECT_NE(a.record(), b.record());
  EXPECT_FALSE(a == b);
  EXPECT_EQ(QName("urn:bbb", "x").record(), b.record());
}

// Interned records live as long as the process: handles to them count
// nothing, and outlive every handle.
TEST(QNameTest, InterningTwiceSharesOneUncountedRecord) {
  const QNameData* record;
  {
    QName first(true, "urn:test:intern", "twice");
    record = first.record();
    EXPECT_TRUE(record->IsInterned());
    QName second(true, "urn:test:intern", "twice");
    EXPECT_EQ(second.record(), record);
    QName copy(second);
    copy = first;
    EXPECT_EQ(record->RefCount(), 1u);
  }
  EXPECT_EQ(record->RefCount(), 1u);
  EXPECT_EQ(record->LocalPart(), "twice");
  EXPECT_EQ(QName(std::string("urn:test:intern"), "twice").record(), record);
}

TEST(QNameTest, LookupSharesConstantsAndNeverAddsToTheTable) {
  int used = QNameData::UsedSlots();
  QName constant(NS_CLIENT, "message");
  EXPECT_EQ(constant.record(), QN_MESSAGE.record());

  QName one(false, std::string("urn:test:private"), "name");
  QName two(false, std::string("urn:test:private"), std::string("name"));
  EXPECT_FALSE(one.record()->IsInterned());
  EXPECT_NE(one.record(), two.record());
  EXPECT_TRUE(one == two);
  EXPECT_EQ(one.record()->RefCount(), 1u);

  XmlBuilder builder;
  ASSERT_TRUE(XmlParser::ParseXml(
      &builder, "<a xmlns='urn:test:parsed' xmlns:p='urn:test:other' p:b='1'><c/><p:d/></a>"));
  EXPECT_EQ(QNameData::UsedSlots(), used);
}

TEST(QNameTest, EmptyNameAndTextForm) {
  QName empty;
  EXPECT_EQ(empty.record(), QN_EMPTY.record());
  EXPECT_TRUE(empty == QName(false, std::string(), std::string()));
  EXPECT_EQ(empty.Merged(), "");
  EXPECT_EQ(QName(false, "", "x").Merged(), "x");
  EXPECT_EQ(QName(false, "urn:a", "x").Merged(), "urn:a:x");
}

TEST(QNameTest, OrderComparesLocalNamesFirst) {
  QName a_in_z(false, "urn:z", "a");
  QName b_in_a(false, "urn:a", "b");
  EXPECT_LT(a_in_z.Compare(b_in_a), 0);
  EXPECT_GT(b_in_a.Compare(a_in_z), 0);
  EXPECT_LT(QName(false, "urn:a", "x").Compare(QName(false, "urn:b", "x")), 0);
  EXPECT_LT(QName(false, "", "ab").Compare(QName(false, "", "abc")), 0);
  EXPECT_EQ(QName(false, "urn:a", "x").Compare(QName(false, "urn:a", "x")), 0);
  EXPECT_EQ(QN_BODY.Compare(QN_BODY), 0);
}

TEST(QNameTest, AssignmentKeepsCountsRight) {
  QName name(false, "urn:test:assign", "n");
  const QNameData* record = name.record();
  const QName& alias = name;
  name = alias;
  EXPECT_EQ(name.record(), record);
  EXPECT_EQ(record->RefCount(), 1u);
  QName other = QN_BODY;
  other = name;
  EXPECT_EQ(record->RefCount(), 2u);
  EXPECT_EQ(other, name);
}

}  // namespace
}  // namespace buzz
