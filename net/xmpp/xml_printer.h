// Writes an element tree as XML text: no declaration, no line breaks, prefixes
// chosen from the declarations in scope and invented where none is.
#ifndef QUORVANE_NET_XMPP_XML_PRINTER_H_
#define QUORVANE_NET_XMPP_XML_PRINTER_H_

#include <ostream>
#include <string>

#include "net/xmpp/xml_element.h"

namespace buzz {

class XmlPrinter {
 public:
  // |xmlns| holds |xmlns_count| strings, pairs of prefix then namespace, that
  // the surrounding document has declared already: names in those namespaces
  // use those prefixes and the declarations are not written again.
  static void PrintXml(std::ostream* out, const XmlElement* element,
                       const std::string* xmlns = nullptr, int xmlns_count = 0);

  // Attribute-value escaping (also used for namespace declarations): <, >, &
  // and " become entities, tab, LF and CR character references so that they
  // survive attribute-value normalisation, other C0 controls are dropped.
  static void PrintQuotedValue(std::ostream* out, const std::string& text);
  // Text escaping: <, > and & become entities, C0 controls other than tab,
  // LF and CR are dropped.
  static void PrintBodyText(std::ostream* out, const std::string& text);
};

// The tree as printed with no declarations in scope; handy for logs and tests.
std::string XmlToString(const XmlElement& element);

}  // namespace buzz

#endif  // QUORVANE_NET_XMPP_XML_PRINTER_H_
