// The parser and builder: namespace resolution, the errors it raises (each
// reported once, input refused until Reset), piecewise input, the bounds on
// names and tags, input trickled in a byte at a time, and the round trip
// parse -> print -> parse over real stanzas.
#include "net/xmpp/xml_parser.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "net/xmpp/constants.h"
#include "net/xmpp/xml_builder.h"
#include "net/xmpp/xml_printer.h"
#include "net/xmpp/xmpp_stanza_parser.h"
#include "tests/support/build_paths.h"

namespace buzz {
namespace {

// A builder that also counts the errors it is told of.
class CountingBuilder : public XmlBuilder {
 public:
  void Error(XmlParseContext* context, XML_Error code) override {
    ++errors;
    last_error = code;
    XmlBuilder::Error(context, code);
  }
  int errors = 0;
  XML_Error last_error = XML_ERROR_NONE;
};

std::unique_ptr<XmlElement> ParseWhole(const std::string& text) {
  XmlBuilder builder;
  if (!XmlParser::ParseXml(&builder, text)) return nullptr;
  return builder.CreateElement();
}

std::unique_ptr<XmlElement> ParseByteByByte(const std::string& text) {
  XmlBuilder builder;
  XmlParser parser(&builder);
  for (char c : text) {
    if (!parser.Parse(&c, 1, false)) return nullptr;
  }
  if (!parser.Parse(nullptr, 0, true)) return nullptr;
  return builder.CreateElement();
}

// Names, attributes (in order) and children (in order) all equal.
::testing::AssertionResult SameTree(const XmlElement& a, const XmlElement& b) {
  if (!(a.Name() == b.Name())) {
    return ::testing::AssertionFailure() << a.Name().Merged() << " vs " << b.Name().Merged();
  }
  const XmlAttr* x = a.FirstAttr();
  const XmlAttr* y = b.FirstAttr();
  for (; x && y; x = x->NextAttr(), y = y->NextAttr()) {
    if (!(x->Name() == y->Name()) || x->Value() != y->Value()) {
      return ::testing::AssertionFailure() << "attribute " << x->Name().Merged() << " vs "
                                           << y->Name().Merged() << " in " << a.Name().Merged();
    }
  }
  if (x || y) return ::testing::AssertionFailure() << "attribute count in " << a.Name().Merged();
  const XmlChild* c = a.FirstChild();
  const XmlChild* d = b.FirstChild();
  for (; c && d; c = c->NextChild(), d = d->NextChild()) {
    if (c->IsText() != d->IsText()) return ::testing::AssertionFailure() << "child kinds";
    if (c->IsText()) {
      if (c->AsText()->Text() != d->AsText()->Text()) {
        return ::testing::AssertionFailure()
               << "text '" << c->AsText()->Text() << "' vs '" << d->AsText()->Text() << "'";
      }
      continue;
    }
    ::testing::AssertionResult same = SameTree(*c->AsElement(), *d->AsElement());
    if (!same) return same;
  }
  if (c || d) return ::testing::AssertionFailure() << "child count in " << a.Name().Merged();
  return ::testing::AssertionSuccess();
}

// Records the parser's events as "<name" and "/name+N", N being the bytes
// given after the markup that ended the element.
class EventLog : public XmlParseHandler {
 public:
  void StartElement(XmlParseContext*, const char* name, const char**) override {
    events.push_back(std::string("<") + name);
  }
  void EndElement(XmlParseContext*, const char* name) override {
    events.push_back("/" + std::string(name) + "+" +
                     std::to_string(parser->BytesAfterCurrentEvent()));
  }
  void CharacterData(XmlParseContext*, const char*, int) override {}
  void Error(XmlParseContext*, XML_Error code) override { errors.push_back(code); }

  XmlParser* parser = nullptr;
  std::vector<std::string> events;
  std::vector<XML_Error> errors;
};

std::string Repeat(const std::string& piece, size_t count) {
  std::string text;
  text.reserve(piece.size() * count);
  for (size_t i = 0; i < count; ++i) text += piece;
  return text;
}

// Attributes a0='v' a1='v' ...: |count| of them, or as many as make at
// least |bytes| bytes.
std::string NumberedAttributes(size_t count, size_t bytes = 0) {
  std::string text;
  for (size_t i = 0; i < count || text.size() < bytes; ++i) {
    text += " a" + std::to_string(i) + "='v'";
  }
  return text;
}

// A roster result of |items| entries, each with a group.
std::string RosterResult(int items) {
  std::string text =
      "<iq xmlns='jabber:client' type='result' id='r1'><query xmlns='jabber:iq:roster'>";
  for (int i = 0; i < items; ++i) {
    const std::string n = std::to_string(i);
    text += "<item jid='contact" + n + "@example.net' name='Contact &amp; " + n +
            "' subscription='both'><group>Friends</group></item>";
  }
  return text + "</query></iq>";
}

std::vector<std::pair<std::string, std::string>> Corpus() {
  std::vector<std::pair<std::string, std::string>> files;
  std::filesystem::path dir =
      std::filesystem::path(testing_support::SourcePath("tests/fuzz/corpus/xml_parser"));
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    files.emplace_back(entry.path().filename().string(), text.str());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(XmlParserTest, NamespaceResolution) {
  auto root = ParseWhole(
      "<a xmlns='urn:d' xmlns:p='urn:p' at='1' p:at='2'>"
      "<b/><p:c/><p:d:e/><f xmlns=''/></a>");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->Name(), QName(false, "urn:d", "a"));
  // An unprefixed attribute is in no namespace, even under a default.
  EXPECT_EQ(root->GetAttr(QName(false, "", "at")), "1");
  EXPECT_EQ(root->GetAttr(QName(false, "urn:p", "at")), "2");
  // Declarations come out as attributes, which the printer reads back.
  EXPECT_EQ(root->GetAttr(QN_XMLNS), "urn:d");
  EXPECT_EQ(root->GetAttr(QName(false, XmlConstants::NsXmlns(), "p")), "urn:p");

  const XmlElement* b = root->FirstElement();
  EXPECT_EQ(b->Name(), QName(false, "urn:d", "b"));
  const XmlElement* c = b->NextElement();
  EXPECT_EQ(c->Name(), QName(false, "urn:p", "c"));
  // Two colons: the prefix ends at the first.
  const XmlElement* de = c->NextElement();
  EXPECT_EQ(de->Name(), QName(false, "urn:p", "d:e"));
  EXPECT_EQ(de->NextElement()->Name(), QName(false, "", "f"));

  auto plain = ParseWhole("<a b='1'/>");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->Name(), QName(false, "", "a"));
}

TEST(XmlParserTest, NamesFollowDeclarationsThatChangeBetweenSiblings) {
  // The same names (short, medium, long and past any cache) under a default
  // and a prefix rebound from one sibling to the next.
  const char* const locals[] = {"n", "nm", "name", "longname", "sixteen-bytes-xx",
                                "a-name-longer-than-sixteen"};
  std::string text = "<s>";
  for (int i = 0; i < 6; ++i) {
    text += "<x xmlns='urn:d" + std::to_string(i % 2) + "' xmlns:p='urn:p" +
            std::to_string(i % 3) + "'>";
    for (const char* local : locals) {
      text += std::string("<") + local + " " + local + "='1' p:" + local + "='2'/><p:" + local +
              "/>";
    }
    text += "</x>";
  }
  text += "</s>";
  std::unique_ptr<XmlElement> trees[] = {ParseWhole(text), ParseByteByByte(text)};
  for (const auto& tree : trees) {
    ASSERT_TRUE(tree);
    int i = 0;
    for (const XmlElement* x = tree->FirstElement(); x; x = x->NextElement(), ++i) {
      SCOPED_TRACE(i);
      const std::string d = "urn:d" + std::to_string(i % 2);
      const std::string p = "urn:p" + std::to_string(i % 3);
      const XmlElement* child = x->FirstElement();
      for (const char* local : locals) {
        ASSERT_TRUE(child);
        EXPECT_EQ(child->Name(), QName(false, d, local));
        EXPECT_EQ(child->GetAttr(QName(false, "", local)), "1");
        EXPECT_EQ(child->GetAttr(QName(false, p, local)), "2");
        child = child->NextElement();
        ASSERT_TRUE(child);
        EXPECT_EQ(child->Name(), QName(false, p, local));
        child = child->NextElement();
      }
    }
    EXPECT_EQ(i, 6);
  }

  // A new document after Reset binds the prefix afresh.
  XmlBuilder builder;
  XmlParser parser(&builder);
  const std::string first = "<a xmlns:p='urn:first'><p:n/></a>";
  ASSERT_TRUE(parser.Parse(first.data(), first.size(), true));
  builder.CreateElement();
  parser.Reset();
  const std::string second = "<a xmlns:p='urn:second'><p:n/></a>";
  ASSERT_TRUE(parser.Parse(second.data(), second.size(), true));
  auto tree = builder.CreateElement();
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->FirstElement()->Name(), QName(false, "urn:second", "n"));
}

// Resolves, during the root's start tag, names the test placed anywhere in
// memory: at each address alignment, followed by stray bytes, and ending
// on the last byte before a page that cannot be read.
class PlacedNames : public XmlParseHandler {
 public:
  struct Placed {
    const char* name;
    bool is_attr;
    QName expected;
  };
  void StartElement(XmlParseContext* context, const char*, const char**) override {
    for (const Placed& placed : names) {
      QName first = context->ResolveQName(placed.name, placed.is_attr);
      QName again = context->ResolveQName(placed.name, placed.is_attr);
      if (!(first == placed.expected) || !(again == placed.expected)) {
        wrong.push_back(std::string(placed.name) + (placed.is_attr ? " (attribute)" : ""));
      }
    }
  }
  void EndElement(XmlParseContext*, const char*) override {}
  void CharacterData(XmlParseContext*, const char*, int) override {}
  void Error(XmlParseContext*, XML_Error) override { wrong.push_back("parse error"); }

  std::vector<Placed> names;
  std::vector<std::string> wrong;
};

TEST(XmlParserTest, NamesAreReadWhereverTheyLieInMemory) {
  // Readable pages, then one that is not.
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t readable = 16 * 1024 / page * page + page;
  void* pages =
      mmap(nullptr, readable + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  char* const base = static_cast<char*>(pages);
  ASSERT_EQ(mprotect(base + readable, page, PROT_NONE), 0);
  std::memset(base, 0xff, readable);
  const std::string document = "<a xmlns='urn:d' xmlns:p='urn:p'/>";

  // Each name as an element and as an attribute, without and with a prefix.
  auto add = [](PlacedNames* handler, const char* plain, const char* prefixed,
                const std::string& local) {
    handler->names.push_back({plain, false, QName(false, "urn:d", local)});
    handler->names.push_back({plain, true, QName(false, "", local)});
    handler->names.push_back({prefixed, false, QName(false, "urn:p", local)});
    handler->names.push_back({prefixed, true, QName(false, "urn:p", local)});
  };

  // At every alignment, each followed by a colon, a letter and 0xff bytes,
  // none of which may become part of the name.
  PlacedNames middle;
  size_t next = 0;
  auto place = [&](const std::string& text) {
    char* at = base + next;
    std::memcpy(at, text.c_str(), text.size() + 1);
    at[text.size() + 1] = ':';
    at[text.size() + 2] = 'z';
    next += text.size() + 11;
    return at;
  };
  for (size_t length = 1; length <= 24; ++length) {
    const std::string local(length, static_cast<char>('a' + length));
    for (size_t shift = 0; shift < 8; ++shift) {
      next += shift;
      const char* plain = place(local);
      add(&middle, plain, place("p:" + local), local);
    }
  }
  ASSERT_LT(next, readable - 64);
  {
    XmlParser parser(&middle);
    EXPECT_TRUE(parser.Parse(document.data(), document.size(), true));
  }
  EXPECT_TRUE(middle.wrong.empty())
      << middle.wrong.size() << " wrong, first: " << (middle.wrong.empty() ? "" : middle.wrong[0]);

  // Ending on the last byte before the unreadable page, one name at a time.
  for (size_t length = 1; length <= 24; ++length) {
    const std::string local(length, static_cast<char>('a' + length));
    for (bool prefixed : {false, true}) {
      const std::string text = prefixed ? "p:" + local : local;
      char* at = base + readable - text.size() - 1;
      std::memcpy(at, text.c_str(), text.size() + 1);
      PlacedNames end;
      end.names.push_back({at, false, QName(false, prefixed ? "urn:p" : "urn:d", local)});
      end.names.push_back({at, true, QName(false, prefixed ? "urn:p" : "", local)});
      XmlParser parser(&end);
      EXPECT_TRUE(parser.Parse(document.data(), document.size(), true));
      EXPECT_TRUE(end.wrong.empty()) << text;
    }
  }
  munmap(pages, readable + page);
}

// Resolves, at the n-th start tag, the n-th list of names.
class NamesByTag : public XmlParseHandler {
 public:
  void StartElement(XmlParseContext* context, const char*, const char**) override {
    if (step >= lists.size()) return;
    for (const PlacedNames::Placed& placed : lists[step]) {
      if (!(context->ResolveQName(placed.name, placed.is_attr) == placed.expected)) {
        wrong.push_back(std::string(placed.name) + (placed.is_attr ? " (attribute)" : ""));
      }
    }
    ++step;
  }
  void EndElement(XmlParseContext*, const char*) override {}
  void CharacterData(XmlParseContext*, const char*, int) override {}
  void Error(XmlParseContext*, XML_Error) override { wrong.push_back("parse error"); }

  std::vector<std::vector<PlacedNames::Placed>> lists;
  size_t step = 0;
  std::vector<std::string> wrong;
};

// A name is first matched against the one asked for at the same place in
// the last top-level element; where it ends on the last byte before a page
// that cannot be read, the match reads no further, whether the name is the
// same as that one, shorter or longer.
TEST(XmlParserTest, NamesMatchedAgainstTheLastElementsAreReadNoFurtherThanTheirEnd) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* pages = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  char* const base = static_cast<char*>(pages);
  ASSERT_EQ(mprotect(base + page, page, PROT_NONE), 0);
  const std::string document = "<a xmlns='urn:d'><b/><b/></a>";
  for (size_t length = 1; length <= 20; ++length) {
    const std::string last(length, static_cast<char>('a' + length));
    for (const std::string& now : {last, last.substr(0, length - 1), last + "q"}) {
      if (now.empty()) continue;
      std::string first_copy = last;
      char* at = base + page - now.size() - 1;
      std::memcpy(at, now.c_str(), now.size() + 1);
      NamesByTag handler;
      handler.lists.push_back({});  // the root
      handler.lists.push_back({{first_copy.c_str(), false, QName(false, "urn:d", last)},
                               {first_copy.c_str(), true, QName(false, "", last)}});
      handler.lists.push_back(
          {{at, false, QName(false, "urn:d", now)}, {at, true, QName(false, "", now)}});
      XmlParser parser(&handler);
      EXPECT_TRUE(parser.Parse(document.data(), document.size(), true));
      EXPECT_EQ(handler.step, 3u);
      EXPECT_TRUE(handler.wrong.empty()) << last << " then " << now;
    }
  }
  munmap(pages, 2 * page);
}

// Writes a new name over the last one at the same place before each start
// tag, and resolves it there.
class RewrittenName : public XmlParseHandler {
 public:
  void StartElement(XmlParseContext* context, const char*, const char**) override {
    if (step >= texts.size()) return;
    const std::string& text = texts[step++];
    std::memcpy(place, text.data(), text.size());
    const std::string local(text.c_str());  // up to its terminator
    if (!(context->ResolveQName(place, false) == QName(false, "urn:d", local)) ||
        !(context->ResolveQName(place, true) == QName(false, "", local))) {
      wrong.push_back(local);
    }
  }
  void EndElement(XmlParseContext*, const char*) override {}
  void CharacterData(XmlParseContext*, const char*, int) override {}
  void Error(XmlParseContext*, XML_Error) override { wrong.push_back("parse error"); }

  char* place = nullptr;
  std::vector<std::string> texts;
  size_t step = 0;
  std::vector<std::string> wrong;
};

TEST(XmlParserTest, ANameWrittenOverAnotherAtItsPlaceIsReadAfresh) {
  using namespace std::string_literals;
  alignas(16) char buffer[32];
  std::memset(buffer, 'x', sizeof(buffer));
  RewrittenName handler;
  handler.place = buffer + 3;
  // The same length with other letters, the same name before other bytes,
  // a shorter name over a longer one, and back.
  handler.texts = {"body\0ab"s,  "bodx\0ab"s, "body\0cd"s,  "bod\0\0cd"s, "body\0ab"s,
                   "thread\0a"s, "active\0"s, "thread\0a"s, "threax\0a"s};
  std::string document = "<a xmlns='urn:d'>";
  for (size_t i = 1; i < handler.texts.size(); ++i) document += "<b/>";
  document += "</a>";
  XmlParser parser(&handler);
  EXPECT_TRUE(parser.Parse(document.data(), document.size(), true));
  EXPECT_EQ(handler.step, handler.texts.size());
  EXPECT_TRUE(handler.wrong.empty()) << handler.wrong[0];
}

TEST(XmlParserTest, ParsedConstantsShareTheirRecords) {
  auto stanza = ParseWhole("<message xmlns='jabber:client' type='chat'><body>x</body></message>");
  ASSERT_TRUE(stanza);
  EXPECT_EQ(stanza->Name().record(), QN_MESSAGE.record());
  EXPECT_EQ(stanza->FirstAttr()->Name().record(), QN_XMLNS.record());
  EXPECT_EQ(stanza->FirstElement()->Name().record(), QN_BODY.record());
}

TEST(XmlParserTest, ErrorsAreReportedOnceAndInputIsRefusedUntilReset) {
  struct Case {
    const char* what;
    std::string input;
    XML_Error error;
  };
  std::string too_deep;
  for (int i = 0; i <= XmlParser::kMaxDepth; ++i) too_deep += "<a>";
  const Case cases[] = {
      {"undeclared element prefix", "<p:a/>", XML_ERROR_SYNTAX},
      {"undeclared attribute prefix", "<a p:b='1'/>", XML_ERROR_SYNTAX},
      {"reserved prefix", "<xmlfoo:a xmlns:xmlfoo='urn:x'/>", XML_ERROR_SYNTAX},
      {"upper-case XML prefix", "<a XML:b='1'/>", XML_ERROR_SYNTAX},
      {"empty element prefix", "<:a/>", XML_ERROR_SYNTAX},
      {"empty attribute prefix posing as a declaration", "<a :xmlns='urn:x'/>",
       XML_ERROR_SYNTAX},
      {"one namespaced attribute twice",
       "<a xmlns:p='urn:x' xmlns:q='urn:x' p:id='1' q:id='2'/>", XML_ERROR_SYNTAX},
      {"prefix declared empty", "<a xmlns:p=''/>", XML_ERROR_SYNTAX},
      {"version other than 1.0", "<?xml version='1.1'?><a/>", XML_ERROR_SYNTAX},
      {"standalone no", "<?xml version='1.0' standalone='no'?><a/>", XML_ERROR_SYNTAX},
      {"Latin-1", "<?xml version='1.0' encoding='ISO-8859-1'?><a/>",
       XML_ERROR_INCORRECT_ENCODING},
      {"document type", "<!DOCTYPE a [<!ENTITY e 'x'>]><a>&e;</a>", XML_ERROR_SYNTAX},
      {"tag mismatch", "<a></b>", XML_ERROR_TAG_MISMATCH},
      {"two unprefixed attributes alike", "<a b='1' b='2'/>", XML_ERROR_DUPLICATE_ATTRIBUTE},
      {"nesting deeper than the limit", too_deep, XML_ERROR_AMPLIFICATION_LIMIT_BREACH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CountingBuilder builder;
    XmlParser parser(&builder);
    EXPECT_FALSE(parser.Parse(c.input.data(), c.input.size(), false));
    EXPECT_EQ(builder.errors, 1);
    EXPECT_EQ(builder.last_error, c.error);
    EXPECT_EQ(builder.CreateElement(), nullptr);

    const std::string good = "<ok/>";
    EXPECT_FALSE(parser.Parse(good.data(), good.size(), true));
    EXPECT_EQ(builder.errors, 1);

    parser.Reset();
    EXPECT_TRUE(parser.Parse(good.data(), good.size(), true));
    auto element = builder.CreateElement();
    ASSERT_TRUE(element);
    EXPECT_EQ(element->Name(), QName(false, "", "ok"));
  }
}

TEST(XmlParserTest, AcceptedDeclarationsAndDepth) {
  EXPECT_TRUE(ParseWhole("<?xml version='1.0' encoding='utf-8'?><a/>"));
  EXPECT_TRUE(ParseWhole("<?xml version='1.0' encoding='UTF-8' standalone='yes'?><a/>"));
  std::string deepest;
  for (int i = 0; i < XmlParser::kMaxDepth; ++i) deepest += "<a>";
  for (int i = 0; i < XmlParser::kMaxDepth; ++i) deepest += "</a>";
  EXPECT_TRUE(ParseWhole(deepest));
}

TEST(XmlParserTest, ResetForgetsDeclarationsOfTheOldDocument) {
  XmlBuilder builder;
  XmlParser parser(&builder);
  const std::string first = "<s xmlns:p='urn:p'><p:a/>";
  ASSERT_TRUE(parser.Parse(first.data(), first.size(), false));
  parser.Reset();
  const std::string second = "<p:a/>";
  EXPECT_FALSE(parser.Parse(second.data(), second.size(), true));
}

TEST(XmlParserTest, TextOutsideTheTreeIsDropped) {
  XmlBuilder builder;
  builder.CharacterData(nullptr, "stray", 5);
  EXPECT_EQ(builder.CreateElement(), nullptr);
}

TEST(XmlParserTest, WholeAndByteByByteGiveTheSameTree) {
  for (const auto& [name, text] : Corpus()) {
    SCOPED_TRACE(name);
    auto whole = ParseWhole(text);
    ASSERT_TRUE(whole);
    auto bytes = ParseByteByByte(text);
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(SameTree(*whole, *bytes));
  }
}

// Keeps a copy of every stanza it is handed.
class KeptStanzas : public XmppStanzaParseHandler {
 public:
  void StartStream(const XmlElement*) override {}
  void Stanza(const XmlElement* stanza) override {
    kept.push_back(std::make_unique<XmlElement>(*stanza));
  }
  void EndStream() override {}
  void XmlError() override { ++errors; }

  std::vector<std::unique_ptr<XmlElement>> kept;
  int errors = 0;
};

// Each stanza of a stream is built on the nodes of the one before: whatever
// the shapes that follow one another, the stanza handed on (and a copy kept
// after the parser has moved on) is the one a parser of its own builds, and
// trees cut off by an error, a Reset or the parser's end leave nothing
// behind.
TEST(XmlParserTest, StanzasBuiltOnTheLastOnesNodesAreAsIfNew) {
  const std::string header =
      "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams'>";
  const std::string long_value(300, 'v');
  const std::string long_text(1000, 't');
  const std::vector<std::string> stanzas = {
      "<message from='a@b/c' id='1' type='chat'><body>hi &lt;3</body><thread>t1</thread></message>",
      "<message from='d@e/f' id='22' type='chat'><body>again &amp; again</body>"
      "<thread>t2</thread></message>",
      // Fewer attributes and children, then more.
      "<message id='3'><body>x</body></message>",
      "<message from='a' id='4' to='b' type='chat' xml:lang='en'><body>more</body><thread>t"
      "</thread><active xmlns='http://jabber.org/protocol/chatstates'/></message>",
      // Text where elements stood, and elements where text stood.
      "<message>text first<body/>between<thread>t</thread>tail</message>",
      "<message><body><b>deeper</b>and<i>x</i></body><thread/></message>",
      "<presence/>",
      "<message><body>a</body><body>b</body><body>c</body></message>",
      // Values and text larger than what a reused buffer holds, then small.
      "<iq type='get' id='" + long_value + "'><query xmlns='jabber:iq:roster'>" + long_text +
          "</query></iq>",
      "<iq type='set' id='s'><query xmlns='jabber:iq:roster'>short</query></iq>",
      // Attribute names that extend or cut short those at the same place.
      "<message i='1' typ='a'/>",
      "<message id='2' type='b'/>",
      "<message i='3' ty='c'/>",
      // Namespaced attributes and elements.
      "<message xmlns:x='urn:x' x:a='1' a='2'><x:body x:b='3'>p</x:body></message>",
      "<message a='2'><body xmlns='urn:y'>q</body></message>",
  };
  std::vector<std::unique_ptr<XmlElement>> alone;
  for (const std::string& stanza : stanzas) {
    KeptStanzas handler;
    XmppStanzaParser parser(&handler);
    const std::string text = header + stanza;
    ASSERT_TRUE(parser.Parse(text.data(), text.size(), false)) << stanza;
    ASSERT_EQ(handler.kept.size(), 1u) << stanza;
    alone.push_back(std::move(handler.kept[0]));
  }

  KeptStanzas handler;
  XmppStanzaParser parser(&handler);
  // Forwards, backwards (every shape after every other one that differs),
  // and in small reads.
  std::string stream = header;
  for (const std::string& stanza : stanzas) stream += stanza;
  for (auto it = stanzas.rbegin(); it != stanzas.rend(); ++it) stream += *it;
  for (const std::string& stanza : stanzas) stream += stanza;
  for (size_t at = 0; at < stream.size(); at += 5) {
    ASSERT_TRUE(parser.Parse(stream.data() + at, std::min<size_t>(5, stream.size() - at), false));
  }
  ASSERT_EQ(handler.kept.size(), 3 * stanzas.size());
  for (size_t i = 0; i < handler.kept.size(); ++i) {
    const size_t round = i / stanzas.size();
    const size_t place = i % stanzas.size();
    const size_t which = round == 1 ? stanzas.size() - 1 - place : place;
    EXPECT_TRUE(SameTree(*handler.kept[i], *alone[which])) << stanzas[which];
  }

  // An error partway through a stanza built on spare nodes, then a new
  // stream after Reset.
  const std::string bad = "<message from='x' id='y'><body>z</body><p:thread/></message>";
  EXPECT_FALSE(parser.Parse(bad.data(), bad.size(), false));
  EXPECT_EQ(handler.errors, 1);
  parser.Reset();
  handler.kept.clear();
  const std::string again = header + stanzas[1] + stanzas[0];
  ASSERT_TRUE(parser.Parse(again.data(), again.size(), false));
  ASSERT_EQ(handler.kept.size(), 2u);
  EXPECT_TRUE(SameTree(*handler.kept[0], *alone[1]));
  EXPECT_TRUE(SameTree(*handler.kept[1], *alone[0]));
  // The parser goes with a stanza half built on the last one's nodes.
  const std::string cut = stanzas[3].substr(0, stanzas[3].find("<thread>"));
  ASSERT_TRUE(parser.Parse(cut.data(), cut.size(), false));
}

TEST(XmlParserTest, OversizedNamesAndMarkupAreRefused) {
  struct Case {
    const char* what;
    std::string input;
    bool trickle;  // also fed a byte at a time
  };
  const std::string name(XmlTokenScanner::kMaxNameBytes + 1, 'n');
  const Case cases[] = {
      {"a 100,000-byte element name", "<s><" + std::string(100000, 'n') + "/>", true},
      {"20,000 attributes", "<s><a" + NumberedAttributes(20000) + "/>", true},
      {"an attribute name", "<s><a " + name + "='1'/>", false},
      {"a name after a value holding '>'", "<s><a v='>' " + name + "='1'/>", false},
      {"an end tag's name", "<s><a></" + name + ">", false},
      {"an entity reference's name", "<s>&" + name + ";</s>", false},
      {"a start tag", "<s><a" + NumberedAttributes(0, XmlTokenScanner::kMaxMarkupBytes) + "/>",
       false},
      {"one attribute value",
       "<s><a v='" + std::string(XmlTokenScanner::kMaxMarkupBytes, 'v') + "'/>", true},
      {"a comment", "<s><!--" + std::string(XmlTokenScanner::kMaxMarkupBytes, 'c') + "-->",
       false},
      {"a processing instruction",
       "<s><?pi " + std::string(XmlTokenScanner::kMaxMarkupBytes, 'p') + "?>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CountingBuilder builder;
    XmlParser parser(&builder);
    ASSERT_FALSE(parser.Parse(c.input.data(), c.input.size(), false));
    EXPECT_EQ(builder.errors, 1);
    EXPECT_EQ(builder.last_error, XML_ERROR_AMPLIFICATION_LIMIT_BREACH);
    if (!c.trickle) continue;

    // A byte at a time it is refused as soon as it passes the bound.
    parser.Reset();
    size_t given = 0;
    while (given < c.input.size() && parser.Parse(&c.input[given], 1, false)) ++given;
    EXPECT_LT(given, c.input.size());
    EXPECT_LE(given, 3 + XmlTokenScanner::kMaxMarkupBytes);
    EXPECT_EQ(builder.errors, 2);
  }
}

// A server's stream in reads of |read| bytes: false once a read is refused.
bool ParseInReads(XmlParser& parser, const std::string& text, size_t read) {
  for (size_t at = 0; at < text.size(); at += read) {
    if (!parser.Parse(text.data() + at, std::min(read, text.size() - at), false)) return false;
  }
  return true;
}

// |text| parsed in reads of |read| bytes gives the tree it gives parsed whole.
void ExpectSameTreeInReads(const std::string& text, size_t read) {
  XmlBuilder builder;
  XmlParser parser(&builder);
  ASSERT_TRUE(ParseInReads(parser, text, read));
  ASSERT_TRUE(parser.Parse(nullptr, 0, true));
  auto tree = builder.CreateElement();
  ASSERT_TRUE(tree);
  auto whole = ParseWhole(text);
  ASSERT_TRUE(whole);
  EXPECT_TRUE(SameTree(*whole, *tree));
}

// Stanzas before |tail|, with |shift| bytes of text moving |tail| across the
// boundaries between reads.
std::string AfterChatStanzas(const std::string& tail, size_t shift) {
  return "<s>" +
         Repeat("<message from='a@b.c/d' id='m1' type='chat'><body>Hello &lt;3</body></message>",
                120) +
         "<p>" + std::string(shift, ' ') + "</p>" + tail;
}

TEST(XmlParserTest, ServerSizedReadsKeepTheBounds) {
  const std::string name(XmlTokenScanner::kMaxNameBytes + 1, 'n');
  const std::pair<const char*, std::string> oversized[] = {
      {"an element name", "<" + std::string(100000, 'n') + "/>"},
      {"an attribute name", "<a " + name + "='1'/>"},
      {"a name after a value holding '>'", "<a v='>' " + name + "='1'/>"},
      {"an end tag's name", "<a></" + name + ">"},
      {"an entity reference's name", "&" + name + ";"},
      {"a start tag", "<a" + NumberedAttributes(0, XmlTokenScanner::kMaxMarkupBytes) + "/>"},
      {"one attribute value", "<a v='" + std::string(XmlTokenScanner::kMaxMarkupBytes, 'v') + "'/>"},
      {"a comment", "<!--" + std::string(XmlTokenScanner::kMaxMarkupBytes, 'c') + "-->"},
  };
  for (const auto& [what, tail] : oversized) {
    for (size_t read : {size_t{4096}, size_t{5000}, size_t{16384}}) {
      for (size_t shift = 0; shift < 4096; shift += 683) {
        SCOPED_TRACE(::testing::Message() << what << ", reads of " << read << ", shift " << shift);
        CountingBuilder builder;
        XmlParser parser(&builder);
        EXPECT_FALSE(ParseInReads(parser, AfterChatStanzas(tail, shift), read));
        EXPECT_EQ(builder.errors, 1);
        EXPECT_EQ(builder.last_error, XML_ERROR_AMPLIFICATION_LIMIT_BREACH);
      }
    }
  }

  const std::string longest_name(XmlTokenScanner::kMaxNameBytes, 'n');
  const std::pair<const char*, std::string> kept[] = {
      {"the longest names",
       "<" + longest_name + " " + longest_name + "='1'>&amp;</" + longest_name + ">"},
      {"markup characters in values, comments and CDATA",
       "<m a='>' b=\"/>\" c='&gt;'><!-- <a> - --><b><![CDATA[ <a> ]] > ]]]></b>"
       "<?pi <a> ?" "?></m>"},
      {"a CDATA section over several reads",
       "<m><![CDATA[" + Repeat("<a b='c'>", 1500) + "<" + std::string(5000, 'n') + "]]></m>"},
      {"long text", "<m>" + Repeat("x > y ", 3000) + "</m>"},
  };
  for (const auto& [what, tail] : kept) {
    for (size_t read : {size_t{4096}, size_t{5000}}) {
      for (size_t shift = 0; shift < 4096; shift += 683) {
        SCOPED_TRACE(::testing::Message() << what << ", reads of " << read << ", shift " << shift);
        ExpectSameTreeInReads(AfterChatStanzas(tail, shift) + "</s>", read);
      }
    }
  }
}

TEST(XmlParserTest, ACdataSectionOpenedAcrossTheScansBlocksIsFollowed) {
  // A server read of 4 KiB passes unscanned when every 512 bytes hold a '<'
  // and a '>' and no "<!". Here "<![CDATA[" starts on the last byte of the
  // first 512 and runs on into the next read, where '<' and a name longer
  // than any allowed are character data, not markup.
  const size_t kRead = 4096;
  for (size_t opening : {size_t{511}, size_t{1023}, size_t{3583}}) {
    SCOPED_TRACE(::testing::Message() << "CDATA opening at " << opening);
    std::string text = "<s><m>";
    while (text.size() + 10 <= opening) text += "<p>x</p>";
    text += std::string(opening - text.size(), ' ');
    text += "<![CDATA[";
    while (text.size() < kRead + 100) text += "<a b='c'>";
    text += "<" + std::string(5000, 'n') + "]]></m></s>";
    ASSERT_EQ(text.compare(opening, 2, "<!"), 0);
    ExpectSameTreeInReads(text, kRead);
  }
}

TEST(XmlParserTest, LargeStanzasWithinTheBoundsAreKept) {
  const std::string longest_name(XmlTokenScanner::kMaxNameBytes, 'n');
  const std::pair<const char*, std::string> stanzas[] = {
      {"a 64 KiB message body",
       "<message type='chat'><body>" + Repeat("0123456789abcdef&lt;", 64 * 1024 / 20 + 1) +
           "</body></message>"},
      {"a roster of 3,000 contacts", RosterResult(3000)},
      {"a start tag just within the bound",
       "<presence" + NumberedAttributes(0, XmlTokenScanner::kMaxMarkupBytes - 100) + "/>"},
      {"the longest name",
       "<" + longest_name + " " + longest_name + "='1'></" + longest_name + ">"},
      {"markup characters in values, comments and CDATA",
       "<message a='>' b=\"/>\" c='&gt;'><!-- > - --><body><![CDATA[ ]] > ]]]></body>"
       "<?pi > ?" "?></message>"},
  };
  for (const auto& [what, stanza] : stanzas) {
    SCOPED_TRACE(what);
    auto whole = ParseWhole(stanza);
    ASSERT_TRUE(whole);
    auto bytes = ParseByteByByte(stanza);
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(SameTree(*whole, *bytes));
  }
}

TEST(XmlParserTest, TrickledInputIsHandedOnWithTheByteThatEndsItsMarkup) {
  const std::string start =
      "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams'>";
  const std::string stanzas[] = {
      "<presence/>",
      "<message a='>' b=\"/>\"><!-- > --><body><![CDATA[ ]] > ]]></body>&amp;</message>",
      "<iq type='result' id='1'><query xmlns='jabber:iq:roster'><item jid='a@b'/></query></iq>",
      "<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'></proceed>",
  };
  EventLog log;
  XmlParser parser(&log);
  log.parser = &parser;
  for (size_t i = 0; i < start.size(); ++i) ASSERT_TRUE(parser.Parse(&start[i], 1, false));
  ASSERT_EQ(log.events.size(), 1u);
  EXPECT_EQ(log.events[0], "<stream:stream");

  for (const std::string& stanza : stanzas) {
    SCOPED_TRACE(stanza);
    log.events.clear();
    const std::string name = stanza.substr(1, stanza.find_first_of(" />") - 1);
    for (size_t i = 0; i + 1 < stanza.size(); ++i) {
      ASSERT_TRUE(parser.Parse(&stanza[i], 1, false));
    }
    for (const std::string& event : log.events) EXPECT_NE(event.rfind("/" + name + "+", 0), 0u);
    ASSERT_TRUE(parser.Parse(&stanza.back(), 1, false));
    ASSERT_FALSE(log.events.empty());
    EXPECT_EQ(log.events.back(), "/" + name + "+0");
  }
  EXPECT_TRUE(log.errors.empty());
}

TEST(XmlParserTest, BytesAfterAnElementAreCountedFromItsEnd) {
  const std::pair<std::string, std::string> cases[] = {
      {"<s><a/>", "/a+0"},
      {"<s><a/>xy", "/a+2"},
      {"<s><a></a> <b", "/a+3"},
      {"<s><a>text</a>", "/a+0"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EventLog log;
    XmlParser parser(&log);
    log.parser = &parser;
    ASSERT_TRUE(parser.Parse(input.data(), input.size(), false));
    ASSERT_FALSE(log.events.empty());
    EXPECT_EQ(log.events.back(), expected);
  }
}

TEST(XmlParserTest, PrintThenParseGivesTheSameTree) {
  auto corpus = Corpus();
  ASSERT_GE(corpus.size(), 5u);
  for (const auto& [name, text] : corpus) {
    SCOPED_TRACE(name);
    auto parsed = ParseWhole(text);
    ASSERT_TRUE(parsed);
    const std::string printed = XmlToString(*parsed);
    auto reparsed = ParseWhole(printed);
    ASSERT_TRUE(reparsed) << printed;
    EXPECT_TRUE(SameTree(*parsed, *reparsed)) << printed;
    EXPECT_EQ(XmlToString(*reparsed), printed);
  }
}

TEST(XmlParserTest, StanzasPrintBackAsTheEngineSendsThem) {
  // Under the stream's own declarations a jabber:client stanza needs none.
  const std::string text =
      "<message to='romeo@example.net' type='chat'><body>a&amp;b</body></message>";
  auto wrapped = ParseWhole(
      "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams'>" +
      text + "</stream:stream>");
  ASSERT_TRUE(wrapped);
  std::ostringstream out;
  XmlPrinter::PrintXml(&out, wrapped->FirstElement(), XMPP_STREAM_PREFIXES,
                       XMPP_STREAM_PREFIX_COUNT);
  EXPECT_EQ(out.str(),
            "<message to=\"romeo@example.net\" type=\"chat\"><body>a&amp;b</body></message>");
}

}  // namespace
}  // namespace buzz
