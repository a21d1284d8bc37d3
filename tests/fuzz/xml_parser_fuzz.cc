// Parses the input whole and in small pieces, prints the tree and parses the
// printed text again. The pieces must not change the outcome, the printer's
// output must parse, and printing that again must give the same text.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "net/xmpp/xml_builder.h"
#include "net/xmpp/xml_parser.h"
#include "net/xmpp/xml_printer.h"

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

// A second colon in a name is outside Namespaces in XML; such a local name
// cannot always be printed back under the same namespace.
bool HasColonInLocalName(const buzz::XmlElement& element) {
  if (element.Name().LocalPart().find(':') != std::string::npos) return true;
  for (const buzz::XmlAttr* attr = element.FirstAttr(); attr; attr = attr->NextAttr()) {
    if (attr->Name().LocalPart().find(':') != std::string::npos) return true;
  }
  for (const buzz::XmlElement* child = element.FirstElement(); child;
       child = child->NextElement()) {
    if (HasColonInLocalName(*child)) return true;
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const char* data = reinterpret_cast<const char*>(bytes);
  bool whole_ok = false;
  std::unique_ptr<buzz::XmlElement> whole = Parse(data, size, size ? size : 1, &whole_ok);
  bool pieces_ok = false;
  size_t piece = size ? 1 + bytes[0] % 7 : 1;
  std::unique_ptr<buzz::XmlElement> pieces = Parse(data, size, piece, &pieces_ok);

  if (whole_ok != pieces_ok) __builtin_trap();
  if (!whole_ok || !whole) return 0;
  if (!pieces) __builtin_trap();
  const std::string printed = buzz::XmlToString(*whole);
  if (buzz::XmlToString(*pieces) != printed) __builtin_trap();
  if (HasColonInLocalName(*whole)) return 0;

  bool again_ok = false;
  std::unique_ptr<buzz::XmlElement> again = Parse(printed.data(), printed.size(), printed.size(), &again_ok);
  if (!again_ok || !again) __builtin_trap();
  if (buzz::XmlToString(*again) != NormaliseLineEnds(printed)) __builtin_trap();
  return 0;
}
