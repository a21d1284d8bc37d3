// The printer's golden output: prefixes in scope and invented, collisions,
// declarations, escaping.
#include "net/xmpp/xml_printer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "net/xmpp/constants.h"
#include "net/xmpp/xmlns_stack.h"

namespace buzz {
namespace {

// Spells out names that have no QN_ constant. An empty ns gives a name in no namespace, which the
// cases with Name("", ...) depend on.
QName Name(const std::string& ns, const char* local) { return QName(false, ns, local); }

// Returns the pointer it was given, so an element and its text can be written inside one
// AddElement call. Ownership stays with whoever takes the result.
XmlElement* WithText(XmlElement* element, const std::string& text) {
  element->AddText(text);
  return element;
}

// With stream_prefixes the printer starts with XMPP_STREAM_PREFIXES in scope, so jabber:client
// names print bare. Without it a tree starts with no such bindings, and its namespaces have to be
// declared in the output.
std::string Print(const XmlElement& element, bool stream_prefixes) {
  std::ostringstream out;
  if (stream_prefixes) {
    XmlPrinter::PrintXml(&out, &element, XMPP_STREAM_PREFIXES, XMPP_STREAM_PREFIX_COUNT);
  } else {
    XmlPrinter::PrintXml(&out, &element);
  }
  return out.str();
}

struct GoldenCase {
  const char* what;
  // A function rather than a finished tree, so each tree is built when its case runs and is freed
  // right after the comparison.
  std::function<std::unique_ptr<XmlElement>()> build;
  bool stream_prefixes;
  const char* expected;
};

TEST(XmlPrinterTest, GoldenOutput) {
  const GoldenCase cases[] = {
      {"a stanza in jabber:client needs no declaration",
       [] {
         auto message = std::make_unique<XmlElement>(QN_MESSAGE);
         message->AddAttr(QN_TO, "juliet@example.com");
         message->AddAttr(QN_TYPE, "chat");
         message->AddElement(WithText(new XmlElement(QN_BODY), "hi"));
         return message;
       },
       true, "<message to=\"juliet@example.com\" type=\"chat\"><body>hi</body></message>"},
      {"an element carrying its own declaration, and its descendants",
       [] {
         // The second argument makes the element declare its namespace as the default. That
         // replaces jabber:client for the subtree, so the item below needs neither prefix nor
         // declaration.
         auto query = std::make_unique<XmlElement>(QN_ROSTER_QUERY, true);
         query->AddElement(new XmlElement(QN_ROSTER_ITEM));
         return query;
       },
       true, "<query xmlns=\"jabber:iq:roster\"><item/></query>"},
      {"invented prefix from a long last run of letters",
       [] { return std::make_unique<XmlElement>(QN_ROSTER_QUERY); }, false,
       "<ros:query xmlns:ros=\"jabber:iq:roster\"/>"},
      {"invented prefix from a short last run",
       [] { return std::make_unique<XmlElement>(QN_DISCO_INFO_QUERY); }, false,
       "<info:query xmlns:info=\"http://jabber.org/protocol/disco#info\"/>"},
      {"a dot and a short extension are cut first",
       [] { return std::make_unique<XmlElement>(Name("http://example.com/stanza.dtd", "x")); },
       false, "<sta:x xmlns:sta=\"http://example.com/stanza.dtd\"/>"},
      {"no letters at all",
       [] { return std::make_unique<XmlElement>(Name("1:2:3", "x")); }, false,
       "<ns:x xmlns:ns=\"1:2:3\"/>"},
      {"a suggestion starting with xml is not used",
       [] { return std::make_unique<XmlElement>(Name("urn:xmlstuff", "x")); }, false,
       "<ns:x xmlns:ns=\"urn:xmlstuff\"/>"},
      {"collisions get 2, then 3",
       [] {
         // All three namespaces end in "roster", so each suggests "ros". The elements are nested,
         // so the outer prefixes are still in scope further down: b finds ros taken and gets ros2,
         // c finds both taken and gets ros3.
         auto root = std::make_unique<XmlElement>(Name("urn:one:roster", "a"));
         auto* child = new XmlElement(Name("urn:two:roster", "b"));
         child->AddElement(new XmlElement(Name("urn:three:roster", "c")));
         root->AddElement(child);
         return root;
       },
       false,
       "<ros:a xmlns:ros=\"urn:one:roster\"><ros2:b xmlns:ros2=\"urn:two:roster\">"
       "<ros3:c xmlns:ros3=\"urn:three:roster\"/></ros2:b></ros:a>"},
      {"a prefix declared as an attribute collides too",
       [] {
         auto root = std::make_unique<XmlElement>(Name("", "r"));
         // An attribute in the xmlns namespace is itself a declaration, here binding ros to
         // urn:other. The roster item would also be given ros, so it has to move on to ros2.
         root->AddAttr(Name(XmlConstants::NsXmlns(), "ros"), "urn:other");
         root->AddElement(new XmlElement(QN_ROSTER_ITEM));
         return root;
       },
       false, "<r xmlns:ros=\"urn:other\"><ros2:item xmlns:ros2=\"jabber:iq:roster\"/></r>"},
      {"descendants reuse a declaration until its element ends",
       [] {
         auto root = std::make_unique<XmlElement>(Name("", "r"));
         auto* first = new XmlElement(QN_ROSTER_QUERY);
         first->AddElement(new XmlElement(QN_ROSTER_ITEM));
         root->AddElement(first);
         // This query is a sibling of the first, not a descendant. The first one's declaration
         // ended with its element, so the namespace is declared again, and since ros is free again
         // the prefix is ros and not ros2.
         root->AddElement(new XmlElement(QN_ROSTER_QUERY));
         return root;
       },
       false,
       "<r><ros:query xmlns:ros=\"jabber:iq:roster\"><ros:item/></ros:query>"
       "<ros:query xmlns:ros=\"jabber:iq:roster\"/></r>"},
      {"a namespaced attribute never uses the default namespace",
       [] {
         auto element = std::make_unique<XmlElement>(Name("urn:a", "e"), true);
         // In XML an attribute without a prefix is in no namespace, so the default declaration on
         // the element cannot serve it. A prefix is invented for the same namespace, and its
         // declaration follows the attributes. The xml prefix is bound by the XML standard and
         // needs no declaration.
         element->AddAttr(Name("urn:a", "att"), "v");
         element->AddAttr(QN_XML_LANG, "en");
         return element;
       },
       false, "<e xmlns=\"urn:a\" a:att=\"v\" xml:lang=\"en\" xmlns:a=\"urn:a\"/>"},
      {"an element in no namespace under a default gets xmlns=\"\"",
       [] {
         auto message = std::make_unique<XmlElement>(QN_MESSAGE);
         // Printed bare, this element would fall into the jabber:client default, so the default
         // has to be undone with xmlns="". The inner element inherits that and repeats nothing.
         auto* plain = new XmlElement(Name("", "plain"));
         plain->AddElement(new XmlElement(Name("", "inner")));
         message->AddElement(plain);
         return message;
       },
       true, "<message><plain xmlns=\"\"><inner/></plain></message>"},
      {"generated declarations are escaped like attribute values",
       [] { return std::make_unique<XmlElement>(Name("urn:\"x\"&<", "e")); }, false,
       "<x:e xmlns:x=\"urn:&quot;x&quot;&amp;&lt;\"/>"},
      {"escaping of values and text",
       [] {
         auto body = std::make_unique<XmlElement>(QN_BODY);
         // Values and text get the same input to show the difference: the double quote is escaped
         // only in the value, where it would end the attribute, and the apostrophe in neither.
         body->AddAttr(QN_ID, "<&\"'>");
         body->AddText("<&\"'>");
         return body;
       },
       true, "<body id=\"&lt;&amp;&quot;'&gt;\">&lt;&amp;\"'&gt;</body>"},
      {"control characters",
       [] {
         auto body = std::make_unique<XmlElement>(QN_BODY);
         // The literal is split after \x01 because the b would otherwise be read as another hex
         // digit. Tab, line feed and carriage return become character references, since a parser
         // turns raw ones in a value into spaces; \x01 and \x1f are dropped.
         body->AddAttr(QN_ID, std::string("a\x01" "b\tc\nd\re\x1f", 10));
         // The explicit length of 10 keeps the final zero byte in the string; without it the
         // string would end at the e. In text the tab and line ends stay raw, while \x01 and the
         // zero byte are dropped.
         body->AddText(std::string("a\x01" "b\tc\nd\re\x00", 10));
         return body;
       },
       true, "<body id=\"ab&#9;c&#10;d&#13;e\">ab\tc\nd\re</body>"},
  };
  for (const GoldenCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Print(*c.build(), c.stream_prefixes), c.expected);
  }
}

TEST(XmlnsStackTest, PrefixResolution) {
  XmlnsStack stack;
  // The result is a pointer so that an empty namespace differs from no binding: the empty prefix
  // points to "", the unbound p gives null.
  EXPECT_EQ(*stack.NsForPrefix(""), "");
  EXPECT_EQ(stack.NsForPrefix("p"), nullptr);
  EXPECT_EQ(*stack.NsForPrefix("xml"), XmlConstants::NsXml());
  EXPECT_EQ(*stack.NsForPrefix("xmlns"), XmlConstants::NsXmlns());
  // The reserved names match exactly: neither another case nor a longer name starting with xml is
  // bound.
  EXPECT_EQ(stack.NsForPrefix("XML"), nullptr);
  EXPECT_EQ(stack.NsForPrefix("xmlfoo"), nullptr);

  stack.PushFrame();
  stack.AddXmlns("p", "urn:outer");
  stack.PushFrame();
  stack.AddXmlns("p", "urn:inner");
  EXPECT_EQ(*stack.NsForPrefix("p"), "urn:inner");
  // The outer binding is shadowed: it no longer stands for urn:outer.
  EXPECT_FALSE(stack.PrefixForNs("urn:outer", false).second);
  stack.PopFrame();
  EXPECT_EQ(*stack.NsForPrefix("p"), "urn:outer");
  // Popping the inner frame uncovers the outer binding in both directions, prefix to namespace and
  // namespace to prefix.
  EXPECT_EQ(stack.PrefixForNs("urn:outer", true), std::make_pair(std::string("p"), true));
  stack.PopFrame();
  EXPECT_EQ(stack.NsForPrefix("p"), nullptr);
}

}  // namespace
}  // namespace buzz
