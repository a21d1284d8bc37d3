// Element trees from parser events.
#include "net/xmpp/xml_builder.h"

#include <cstring>

namespace buzz {

namespace {

// ResolveQName's answer for an undeclared prefix.
bool IsEmptyName(const QName& name) { return name.LocalPart().empty() && name.Namespace().empty(); }

}  // namespace

std::unique_ptr<XmlElement> XmlBuilder::BuildElement(XmlParseContext* context, const char* name,
                                                     const char** atts) {
  QName element_name = context->ResolveQName(name, false);
  if (IsEmptyName(element_name)) return nullptr;
  auto element = std::make_unique<XmlElement>(element_name);
  // Only namespaced attributes need the check: expat itself refuses two
  // attributes written alike, but a:id and b:id may name the same attribute.
  std::vector<QName> seen;
  for (const char** att = atts; *att; att += 2) {
    QName att_name = context->ResolveQName(att[0], true);
    if (IsEmptyName(att_name)) return nullptr;
    if (!att_name.Namespace().empty()) {
      for (const QName& earlier : seen) {
        if (earlier == att_name) return nullptr;
      }
      seen.push_back(att_name);
    }
    element->AddParsedAttr(att_name, att[1], std::strlen(att[1]));
  }
  return element;
}

void XmlBuilder::StartElement(XmlParseContext* context, const char* name, const char** atts) {
  std::unique_ptr<XmlElement> element = BuildElement(context, name, atts);
  if (!element) {
    context->RaiseError(XML_ERROR_SYNTAX);
    return;
  }
  XmlElement* raw = element.get();
  if (current_) {
    current_->AddElement(element.release());
    parents_.push_back(current_);
  } else {
    root_ = std::move(element);
    parents_.push_back(nullptr);
  }
  current_ = raw;
}

void XmlBuilder::EndElement(XmlParseContext*, const char*) {
  if (parents_.empty()) return;
  current_ = parents_.back();
  parents_.pop_back();
}

void XmlBuilder::CharacterData(XmlParseContext*, const char* text, int len) {
  if (current_ && len > 0) current_->AddParsedText(text, static_cast<size_t>(len));
}

void XmlBuilder::Error(XmlParseContext*, XML_Error) {
  root_.reset();
  current_ = nullptr;
  parents_.clear();
}

std::unique_ptr<XmlElement> XmlBuilder::CreateElement() {
  current_ = nullptr;
  parents_.clear();
  return std::move(root_);
}

}  // namespace buzz
