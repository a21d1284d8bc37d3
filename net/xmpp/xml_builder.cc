// Element trees from parser events.
#include "net/xmpp/xml_builder.h"

#include <cstring>

namespace buzz {

namespace {

// ResolveQName's answer for an undeclared prefix.
bool IsEmptyName(const QName& name) { return name.LocalPart().empty() && name.Namespace().empty(); }

// Whether the attribute written |raw| is named |name|, which is in no
// namespace. Read byte by byte up to the first that differs, so that |raw|
// is never read past its terminating null (a local name holds none).
bool IsUnprefixedAttrNamed(const char* raw, const QName& name) {
  if (!name.Namespace().empty()) return false;
  const std::string& local = name.LocalPart();
  size_t i = 0;
  while (i < local.size() && raw[i] == local[i]) ++i;
  return i == local.size() && i != 0 && raw[i] == '\0';
}

}  // namespace

XmlBuilder::~XmlBuilder() { CloseAll(); }

bool XmlBuilder::SetAttributes(XmlParseContext* context, const char** atts, XmlElement* element,
                               XmlAttr* spares) {
  // Only namespaced attributes need the check: expat itself refuses two
  // attributes written alike, but a:id and b:id may name the same attribute.
  std::vector<QName> seen;
  for (const char** att = atts; *att; att += 2) {
    XmlAttr* spare = XmlElement::PopAttr(&spares);
    // An attribute written without a prefix is in no namespace, whatever
    // the declarations in scope: one written as the spare's name was is
    // named alike.
    if (spare && IsUnprefixedAttrNamed(att[0], spare->Name())) {
      spare->SetParsedValue(att[1], std::strlen(att[1]));
      element->LinkReusedAttr(spare);
      continue;
    }
    QName att_name = context->ResolveQName(att[0], true);
    bool fine = !IsEmptyName(att_name);
    if (fine && !att_name.Namespace().empty()) {
      for (const QName& earlier : seen) {
        if (earlier == att_name) fine = false;
      }
      seen.push_back(att_name);
    }
    if (!fine) {
      delete spare;
      XmlElement::FreeAttrs(spares);
      return false;
    }
    if (spare) {
      spare->SetParsed(att_name, att[1], std::strlen(att[1]));
      element->LinkReusedAttr(spare);
    } else {
      element->AddParsedAttr(att_name, att[1], std::strlen(att[1]));
    }
  }
  XmlElement::FreeAttrs(spares);
  return true;
}

std::unique_ptr<XmlElement> XmlBuilder::BuildElement(XmlParseContext* context, const char* name,
                                                     const char** atts) {
  QName element_name = context->ResolveQName(name, false);
  if (IsEmptyName(element_name)) return nullptr;
  auto element = std::make_unique<XmlElement>(element_name);
  if (!SetAttributes(context, atts, element.get(), nullptr)) return nullptr;
  return element;
}

XmlElement* XmlBuilder::TakeSpareElement() {
  if (current_ == nullptr) return spare_root_.release();
  // Texts that stood before the element in the old tree are not taken up
  // again.
  XmlChild** spares = &open_.back().spares;
  while (XmlChild* child = XmlElement::PopChild(spares)) {
    if (!child->IsText()) return child->AsElement();
    delete child;
  }
  return nullptr;
}

void XmlBuilder::StartElement(XmlParseContext* context, const char* name, const char** atts) {
  XmlElement* element = TakeSpareElement();
  XmlChild* spares = nullptr;
  if (element) {
    QName element_name = context->ResolveQName(name, false);
    spares = element->TakeChildren();
    if (IsEmptyName(element_name) || !SetAttributes(context, atts, element, element->TakeAttrs())) {
      XmlElement::FreeChildren(spares);
      delete element;
      context->RaiseError(XML_ERROR_SYNTAX);
      return;
    }
    element->SetName(element_name);
  } else {
    std::unique_ptr<XmlElement> made = BuildElement(context, name, atts);
    if (!made) {
      context->RaiseError(XML_ERROR_SYNTAX);
      return;
    }
    element = made.release();
  }
  if (current_) {
    current_->AddElement(element);
  } else {
    root_.reset(element);
  }
  open_.push_back({current_, spares});
  current_ = element;
}

void XmlBuilder::EndElement(XmlParseContext*, const char*) {
  if (open_.empty()) return;
  // What the old tree had beyond the new one goes.
  XmlElement::FreeChildren(open_.back().spares);
  current_ = open_.back().parent;
  open_.pop_back();
}

void XmlBuilder::CharacterData(XmlParseContext*, const char* text, int len) {
  if (!current_ || len <= 0) return;
  const size_t length = static_cast<size_t>(len);
  // Text that follows text joins it (expat hands on a text in pieces, one
  // for each reference); otherwise a spare text is reused when one comes
  // next.
  XmlChild* last = current_->LastChild();
  if (last && last->IsText()) {
    static_cast<XmlText*>(last)->AddParsedText(text, length);
    return;
  }
  XmlChild*& spares = open_.back().spares;
  if (spares && spares->IsText()) {
    XmlText* reused = static_cast<XmlText*>(XmlElement::PopChild(&spares));
    reused->SetParsedText(text, length);
    current_->AppendReusedText(reused);
    return;
  }
  current_->AddParsedText(text, length);
}

void XmlBuilder::CloseAll() {
  for (Open& open : open_) XmlElement::FreeChildren(open.spares);
  open_.clear();
  current_ = nullptr;
}

void XmlBuilder::Error(XmlParseContext*, XML_Error) {
  CloseAll();
  root_.reset();
}

std::unique_ptr<XmlElement> XmlBuilder::CreateElement() {
  CloseAll();
  return std::move(root_);
}

void XmlBuilder::Recycle(std::unique_ptr<XmlElement> tree) { spare_root_ = std::move(tree); }

}  // namespace buzz
