// Element trees: body text rules, text merging, attribute lookups, deep copies
// and the level operations.
#include "net/xmpp/xml_element.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "net/xmpp/constants.h"
#include "net/xmpp/xml_printer.h"

namespace buzz {
namespace {

// Builds small element trees by hand, without a parser, and checks them through the getters or by
// comparing their printed form. Children made with new go to AddElement and are never deleted
// here: the parent owns them, and the raw pointers the tests keep serve only to reach or compare
// nodes. Each test makes its own elements and shares just these constant names, so the tests can
// run in any order.
const QName kA(false, "urn:t", "a");
const QName kB(false, "urn:t", "b");

TEST(XmlElementTest, BodyTextOnlyForASingleTextChild) {
  XmlElement none(kA);
  EXPECT_EQ(none.BodyText(), "");

  XmlElement element_child(kA);
  element_child.AddElement(new XmlElement(kB));
  EXPECT_EQ(element_child.BodyText(), "");

  XmlElement mixed(kA);
  mixed.AddText("x");
  mixed.AddElement(new XmlElement(kB));
  // The element between them keeps "x" and "y" apart, so there are three children and the result
  // is empty, not "xy".
  mixed.AddText("y");
  EXPECT_EQ(mixed.BodyText(), "");

  XmlElement text(kA);
  text.AddText("hello");
  EXPECT_EQ(text.BodyText(), "hello");
  // Both lookups read as empty for different reasons: mixed has a kB child without text, while
  // element_child has no QN_BODY child at all.
  EXPECT_EQ(mixed.TextNamed(kB), "");
  EXPECT_EQ(element_child.TextNamed(QN_BODY), "");
}

TEST(XmlElementTest, AdjacentTextMergesAndEmptyTextAddsNothing) {
  XmlElement element(kA);
  element.AddText("");
  EXPECT_EQ(element.FirstChild(), nullptr);
  element.AddText("ab");
  element.AddParsedText("cd", 2);
  // The length argument decides what is added, so a count of 0 adds nothing even though the
  // pointer holds "zz".
  element.AddParsedText("zz", 0);
  element.AddText("ef");
  ASSERT_NE(element.FirstChild(), nullptr);
  EXPECT_EQ(element.FirstChild()->NextChild(), nullptr);
  EXPECT_EQ(element.BodyText(), "abcdef");
}

TEST(XmlElementTest, SetBodyText) {
  XmlElement element(kA);
  element.AddText("old");
  const XmlChild* node = element.FirstChild();
  element.SetBodyText("new");
  EXPECT_EQ(element.FirstChild(), node);  // the text node is kept
  EXPECT_EQ(element.BodyText(), "new");

  element.AddElement(new XmlElement(kB));
  element.SetBodyText("only");
  EXPECT_EQ(element.FirstElement(), nullptr);
  EXPECT_EQ(element.BodyText(), "only");

  element.AddElement(new XmlElement(kB));
  // Empty text leaves no child at all, not a text node holding "".
  element.SetBodyText("");
  EXPECT_EQ(element.FirstChild(), nullptr);
}

TEST(XmlElementTest, DuplicateAttributesAndMissingOnes) {
  XmlElement element(kA);
  element.AddAttr(QN_ID, "1");
  // AddAttr appends without looking for the name, so both values stay in the list. Lookups and
  // SetAttr act on the first match, which is why "2" survives below.
  element.AddAttr(QN_ID, "2");
  EXPECT_EQ(element.GetAttr(QN_ID), "1");
  element.SetAttr(QN_ID, "3");
  EXPECT_EQ(element.FirstAttr()->Value(), "3");
  EXPECT_EQ(element.FirstAttr()->NextAttr()->Value(), "2");
  element.SetAttr(QN_TO, "x");
  EXPECT_TRUE(element.HasAttr(QN_TO));
  EXPECT_FALSE(element.HasAttr(QN_FROM));
  // A missing attribute reads as the shared empty string, not a temporary.
  EXPECT_EQ(&element.GetAttr(QN_FROM), &XmlConstants::EmptyString());
}

TEST(XmlElementTest, DefaultNamespaceFlag) {
  XmlElement with_ns(QN_ROSTER_QUERY, true);
  EXPECT_EQ(with_ns.GetAttr(QN_XMLNS), NS_ROSTER);
  XmlElement empty_ns(QName(false, "", "x"), true);
  // GetAttr gives "" for a missing attribute too, so only HasAttr shows that the declaration was
  // really added.
  EXPECT_TRUE(empty_ns.HasAttr(QN_XMLNS));
  EXPECT_EQ(empty_ns.GetAttr(QN_XMLNS), "");
}

TEST(XmlElementTest, NamedChildrenInDocumentOrder) {
  XmlElement parent(kA);
  parent.AddText("t");
  auto* first = new XmlElement(kB);
  first->AddText("1");
  parent.AddElement(first);
  parent.AddElement(new XmlElement(QN_BODY));
  auto* second = new XmlElement(kB);
  parent.AddElement(second);
  parent.AddElement(nullptr);

  EXPECT_EQ(parent.FirstElement(), first);
  EXPECT_EQ(parent.FirstNamed(kB), first);
  // The QN_BODY sibling in between is skipped.
  EXPECT_EQ(first->NextNamed(kB), second);
  EXPECT_EQ(second->NextNamed(kB), nullptr);
  EXPECT_EQ(first->NextElement()->Name(), QN_BODY);
  EXPECT_EQ(parent.TextNamed(kB), "1");
}

TEST(XmlElementTest, CopyIsDeepAndIndependent) {
  // Held by pointer so that the source can be destroyed before the copy is printed again; a node
  // shared by the two would then dangle.
  auto source = std::make_unique<XmlElement>(kA);
  source->AddAttr(QN_ID, "1");
  source->AddAttr(QN_TO, "2");
  source->AddText("x");
  auto* child = new XmlElement(kB);
  child->AddText("inner");
  source->AddElement(child);
  const std::string printed = XmlToString(*source);

  XmlElement copy(*source);
  EXPECT_EQ(XmlToString(copy), printed);
  copy.SetAttr(QN_ID, "changed");
  copy.FirstNamed(kB)->SetBodyText("changed");
  copy.AddElement(new XmlElement(kB));
  EXPECT_EQ(XmlToString(*source), printed);

  const std::string copied = XmlToString(copy);
  source.reset();
  EXPECT_EQ(XmlToString(copy), copied);
}

TEST(XmlElementTest, LevelOperationsFollowTheLastChildChain) {
  XmlElement iq(QN_IQ);
  iq.AddElement(new XmlElement(QN_ROSTER_QUERY, true));
  // Level 0 is iq itself, and each further level steps into the last child: 1 is the query, 2 the
  // item added here.
  iq.AddElementAtLevel(new XmlElement(QN_ROSTER_ITEM), 1);
  iq.AddAttrAtLevel(QN_JID, "a@b", 2);
  iq.AddTextAtLevel("t", 2);
  iq.AddAttrAtLevel(QN_ID, "0", 0);
  std::ostringstream out;
  XmlPrinter::PrintXml(&out, &iq, XMPP_STREAM_PREFIXES, XMPP_STREAM_PREFIX_COUNT);
  EXPECT_EQ(out.str(),
            "<iq id=\"0\"><query xmlns=\"jabber:iq:roster\">"
            "<item jid=\"a@b\">t</item></query></iq>");
  // A level deeper than the chain stops at the deepest element.
  iq.AddTextAtLevel("u", 9);
  // The new text merges with the item's existing "t".
  EXPECT_EQ(iq.FirstElement()->FirstElement()->BodyText(), "tu");
}

TEST(XmlElementTest, RenameKeepsContent) {
  XmlElement element(QN_SESSION_CANDIDATE);
  element.AddAttr(QN_NAME, "rtp");
  element.SetName(QN_P2P_CANDIDATE);
  EXPECT_EQ(element.Name(), QN_P2P_CANDIDATE);
  EXPECT_EQ(element.GetAttr(QN_NAME), "rtp");
}

}  // namespace
}  // namespace buzz
