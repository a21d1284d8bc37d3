// A document made of a fuzzer's bytes, for the targets that read stanzas.
#ifndef QUORVANE_TESTS_FUZZ_FUZZ_XML_H_
#define QUORVANE_TESTS_FUZZ_FUZZ_XML_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "net/xmpp/xml_builder.h"
#include "net/xmpp/xml_element.h"
#include "net/xmpp/xml_parser.h"

namespace fuzzing {

// The root element, or null when the text is not one well-formed document.
inline std::unique_ptr<buzz::XmlElement> ParseXml(std::string_view text) {
  buzz::XmlBuilder builder;
  if (!buzz::XmlParser::ParseXml(&builder, std::string(text))) return nullptr;
  return builder.CreateElement();
}

inline std::unique_ptr<buzz::XmlElement> ParseXml(const uint8_t* data, size_t size) {
  return ParseXml(std::string_view(reinterpret_cast<const char*>(data), size));
}

}  // namespace fuzzing

#endif  // QUORVANE_TESTS_FUZZ_FUZZ_XML_H_
