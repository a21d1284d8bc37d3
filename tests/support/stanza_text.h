// Stanzas for tests written as text: parses a fragment in jabber:client into
// an element tree, and prints a tree the way the engine puts it on the wire.
#ifndef QUORVANE_TESTS_SUPPORT_STANZA_TEXT_H_
#define QUORVANE_TESTS_SUPPORT_STANZA_TEXT_H_

#include <memory>
#include <sstream>
#include <string>

#include "net/xmpp/constants.h"
#include "net/xmpp/xml_builder.h"
#include "net/xmpp/xml_element.h"
#include "net/xmpp/xml_parser.h"
#include "net/xmpp/xml_printer.h"

namespace testing_support {

// |text| is one element whose default namespace is jabber:client unless it
// declares another; null when it does not parse.
inline std::unique_ptr<buzz::XmlElement> ParseStanza(const std::string& text) {
  buzz::XmlBuilder builder;
  if (!buzz::XmlParser::ParseXml(&builder, "<s xmlns='jabber:client'>" + text + "</s>")) {
    return nullptr;
  }
  std::unique_ptr<buzz::XmlElement> wrapper = builder.CreateElement();
  if (!wrapper || !wrapper->FirstElement()) return nullptr;
  return std::make_unique<buzz::XmlElement>(*wrapper->FirstElement());
}

// As printed inside the stream: jabber:client needs no declaration.
inline std::string WireText(const buzz::XmlElement& element) {
  std::ostringstream out;
  buzz::XmlPrinter::PrintXml(&out, &element, buzz::XMPP_STREAM_PREFIXES,
                             buzz::XMPP_STREAM_PREFIX_COUNT);
  return out.str();
}

}  // namespace testing_support

#endif  // QUORVANE_TESTS_SUPPORT_STANZA_TEXT_H_
