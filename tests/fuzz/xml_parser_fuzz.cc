// Parses the input whole and in small pieces, prints the tree and parses the
// printed text again. The pieces must not change the outcome, the printer's
// output must parse, and printing that again must give the same text. The
// input twice over, as the stanzas of a stream, must give the stanza parser
// (which builds each stanza on the last one's nodes) the trees the builder
// gives the same stream parsed whole.
#include <expat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/xmpp/xml_builder.h"
#include "net/xmpp/xml_parser.h"
#include "net/xmpp/xml_printer.h"
#include "net/xmpp/xmpp_stanza_parser.h"

namespace {

std::unique_ptr<buzz::XmlElement> Parse(const char* data, size_t size, size_t piece, bool* ok) {
  buzz::XmlBuilder builder;
  buzz::XmlParser parser(&builder);
  *ok = true;
  for (size_t at = 0; at < size && *ok; at += piece) {
    size_t len = size - at < piece ? size - at : piece;
    *ok = parser.Parse(data + at, len, false);
  }
  if (*ok) *ok = parser.Parse(nullptr, 0, true);
  return builder.CreateElement();
}

// Whether |local| is a name of its own without a colon. Names outside
// Namespaces in XML (":a", "p:1", "p:a:b") are accepted as written, but their
// local part may not print back as a name; the round trip skips them.
bool IsNcName(const std::string& local) {
  if (local.empty() || local.find(':') != std::string::npos) return false;
  auto plain_start = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  auto plain = [&](char c) { return plain_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; };
  bool all_plain = plain_start(local[0]);
  for (size_t i = 1; all_plain && i < local.size(); ++i) all_plain = plain(local[i]);
  if (all_plain) return true;
  XML_Parser parser = XML_ParserCreate(nullptr);
  const std::string doc = "<" + local + "/>";
  bool ok = XML_Parse(parser, doc.data(), static_cast<int>(doc.size()), XML_TRUE) == XML_STATUS_OK;
  XML_ParserFree(parser);
  return ok;
}

bool HasNameOutsideNamespaces(const buzz::XmlElement& element) {
  if (!IsNcName(element.Name().LocalPart())) return true;
  for (const buzz::XmlAttr* attr = element.FirstAttr(); attr; attr = attr->NextAttr()) {
    // "xmlns" itself is an attribute with no namespace and a proper name.
    if (!IsNcName(attr->Name().LocalPart())) return true;
  }
  for (const buzz::XmlElement* child = element.FirstElement(); child;
       child = child->NextElement()) {
    if (HasNameOutsideNamespaces(*child)) return true;
  }
  return false;
}

// expat turns CR LF and lone CR in text into LF.
std::string NormaliseLineEnds(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out.push_back(text[i]);
      continue;
    }
    out.push_back('\n');
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

// Prints every stanza it is handed.
class PrintedStanzas : public buzz::XmppStanzaParseHandler {
 public:
  void StartStream(const buzz::XmlElement*) override {}
  void Stanza(const buzz::XmlElement* stanza) override {
    printed.push_back(buzz::XmlToString(*stanza));
  }
  void EndStream() override {}
  void XmlError() override {}
  std::vector<std::string> printed;
};

void CheckStanzasBuiltOnSpareNodes(const char* data, size_t size) {
  const std::string input(data, size);
  const std::string stream =
      "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams'>" +
      input + input + "</stream:stream>";
  bool whole_ok = false;
  std::unique_ptr<buzz::XmlElement> whole =
      Parse(stream.data(), stream.size(), stream.size(), &whole_ok);
  if (!whole_ok || !whole) return;
  PrintedStanzas handler;
  buzz::XmppStanzaParser parser(&handler);
  if (!parser.Parse(stream.data(), stream.size(), true)) __builtin_trap();
  size_t i = 0;
  for (const buzz::XmlElement* child = whole->FirstElement(); child;
       child = child->NextElement(), ++i) {
    if (i >= handler.printed.size() || handler.printed[i] != buzz::XmlToString(*child)) {
      __builtin_trap();
    }
  }
  if (i != handler.printed.size()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const char* data = reinterpret_cast<const char*>(bytes);
  bool whole_ok = false;
  std::unique_ptr<buzz::XmlElement> whole = Parse(data, size, size ? size : 1, &whole_ok);
  bool pieces_ok = false;
  size_t piece = size ? 1 + bytes[0] % 7 : 1;
  std::unique_ptr<buzz::XmlElement> pieces = Parse(data, size, piece, &pieces_ok);

  if (whole_ok != pieces_ok) __builtin_trap();
  CheckStanzasBuiltOnSpareNodes(data, size);
  if (!whole_ok || !whole) return 0;
  if (!pieces) __builtin_trap();
  const std::string printed = buzz::XmlToString(*whole);
  if (buzz::XmlToString(*pieces) != printed) __builtin_trap();
  if (HasNameOutsideNamespaces(*whole)) return 0;

  bool again_ok = false;
  std::unique_ptr<buzz::XmlElement> again = Parse(printed.data(), printed.size(), printed.size(), &again_ok);
  if (!again_ok || !again) __builtin_trap();
  if (buzz::XmlToString(*again) != NormaliseLineEnds(printed)) __builtin_trap();
  return 0;
}
