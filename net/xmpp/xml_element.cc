// XML element trees and the strings the XML code shares.
#include "net/xmpp/xml_element.h"

namespace buzz {

// Each accessor builds its string inside the function on the first call, so initialisers in other
// source files can use it in any order. Lookups here that find nothing return a reference to this
// one string instead of a temporary.
const std::string& XmlConstants::EmptyString() {
  static const std::string value;
  return value;
}

const std::string& XmlConstants::NsXml() {
  static const std::string value("http://www.w3.org/XML/1998/namespace");
  return value;
}

const std::string& XmlConstants::NsXmlns() {
  static const std::string value("http://www.w3.org/2000/xmlns/");
  return value;
}

const std::string& XmlConstants::StrXmlns() {
  static const std::string value("xmlns");
  return value;
}

const std::string& XmlConstants::StrVersion() {
  static const std::string value("version");
  return value;
}

const std::string& XmlConstants::StrEncoding() {
  static const std::string value("encoding");
  return value;
}

namespace {

// The default-namespace declaration's name; the same interned record as the
// protocol constant, but safe to use from any start-up initialiser.
const QName& DefaultNsDeclName() {
  static const QName name(true, XmlConstants::EmptyString(), XmlConstants::StrXmlns());
  return name;
}

}  // namespace

XmlElement::XmlElement(const QName& name) : name_(name) {}

XmlElement::XmlElement(const QName& name, bool use_default_ns) : name_(name) {
  if (use_default_ns) AddAttr(DefaultNsDeclName(), name.Namespace());
}

// The base copy constructor leaves the sibling link null, so the copy stands alone even when
// |other| sits in a parent's list.
XmlElement::XmlElement(const XmlElement& other) : XmlChild(other), name_(other.name_) {
  // AddAttr does not look for an equal name, so repeated attributes are copied too, in order.
  for (const XmlAttr* attr = other.first_attr_; attr; attr = attr->next_attr_) {
    AddAttr(attr->name_, attr->value_);
  }
  for (const XmlChild* child = other.first_child_; child; child = child->next_child_) {
    if (child->IsText()) {
      AppendChild(new XmlText(*child->AsText()));
    } else {
      // Copies the whole subtree by recursion, one stack level for each level of nesting.
      AppendChild(new XmlElement(*child->AsElement()));
    }
  }
}

XmlElement::~XmlElement() {
  ClearAttrs();
  ClearChildren();
}

void XmlElement::ClearAttrs() {
  FreeAttrs(first_attr_);
  // Head and tail are cleared together: LinkAttr decides by the tail whether the list is empty,
  // and would otherwise write through a freed node.
  first_attr_ = last_attr_ = nullptr;
}

void XmlElement::ClearChildren() {
  FreeChildren(first_child_);
  first_child_ = last_child_ = nullptr;
}

void XmlElement::FreeAttrList(XmlAttr* list) {
  while (list) {
    // The link is read first, since it goes with the node.
    XmlAttr* next = list->next_attr_;
    delete list;
    list = next;
  }
}

// Siblings are freed in a loop, but deleting an element runs its destructor, which comes back here
// for its own children. Stack use thus grows with depth, not with the number of siblings.
void XmlElement::FreeChildList(XmlChild* list) {
  while (list) {
    XmlChild* next = list->next_child_;
    delete list;
    list = next;
  }
}

// An absent attribute and one with an empty value give the same answer; HasAttr tells them apart.
const std::string& XmlElement::GetAttr(const QName& name) const {
  for (const XmlAttr* attr = first_attr_; attr; attr = attr->next_attr_) {
    if (attr->name_ == name) return attr->value_;
  }
  return XmlConstants::EmptyString();
}

bool XmlElement::HasAttr(const QName& name) const {
  for (const XmlAttr* attr = first_attr_; attr; attr = attr->next_attr_) {
    if (attr->name_ == name) return true;
  }
  return false;
}

namespace {

// One template serves const and mutable callers, the result type following the AsElement overload.
// |child| itself is tested first, so a search for later siblings must start from NextChild().
template <typename Child>
auto FirstElementFrom(Child* child) -> decltype(child->AsElement()) {
  for (; child; child = child->NextChild()) {
    if (!child->IsText()) return child->AsElement();
  }
  return nullptr;
}

template <typename Child>
auto FirstNamedFrom(Child* child, const QName& name) -> decltype(child->AsElement()) {
  for (; child; child = child->NextChild()) {
    if (!child->IsText() && child->AsElement()->Name() == name) return child->AsElement();
  }
  return nullptr;
}

}  // namespace

XmlElement* XmlElement::FirstElement() { return FirstElementFrom(first_child_); }

const XmlElement* XmlElement::FirstElement() const {
  // In a const method only the pointer is const, not the child it points to; the cast makes the
  // template walk const nodes.
  return FirstElementFrom(static_cast<const XmlChild*>(first_child_));
}

XmlElement* XmlElement::NextElement() { return FirstElementFrom(NextChild()); }

const XmlElement* XmlElement::NextElement() const { return FirstElementFrom(NextChild()); }

XmlElement* XmlElement::FirstNamed(const QName& name) { return FirstNamedFrom(first_child_, name); }

const XmlElement* XmlElement::FirstNamed(const QName& name) const {
  return FirstNamedFrom(static_cast<const XmlChild*>(first_child_), name);
}

XmlElement* XmlElement::NextNamed(const QName& name) { return FirstNamedFrom(NextChild(), name); }

const XmlElement* XmlElement::NextNamed(const QName& name) const {
  return FirstNamedFrom(NextChild(), name);
}

// Mixed content has no body text: with "x" followed by an element, head and tail differ and the
// result is empty.
const std::string& XmlElement::BodyText() const {
  if (first_child_ && first_child_ == last_child_ && first_child_->IsText()) {
    return first_child_->AsText()->Text();
  }
  return XmlConstants::EmptyString();
}

// Only the first match counts: if its body is empty, later children of that name are not tried.
const std::string& XmlElement::TextNamed(const QName& name) const {
  const XmlElement* child = FirstNamed(name);
  return child ? child->BodyText() : XmlConstants::EmptyString();
}

void XmlElement::AddAttr(const QName& name, const std::string& value) {
  // The explicit temporary selects the overload that moves; passing |value| itself would call this
  // function again without end.
  AddAttr(name, std::string(value));
}

void XmlElement::AddAttr(const QName& name, std::string&& value) {
  LinkAttr(new XmlAttr(name, std::move(value)));
}

void XmlElement::AddParsedAttr(const QName& name, const char* data, size_t length) {
  LinkAttr(new XmlAttr(name, data, length));
}

void XmlElement::SetAttr(const QName& name, const std::string& value) {
  for (XmlAttr* attr = first_attr_; attr; attr = attr->next_attr_) {
    if (attr->name_ == name) {
      attr->value_ = value;
      return;
    }
  }
  AddAttr(name, value);
}

// With level 2 on an element whose only child is a childless element, the first step reaches that
// child, the second finds no last child, and the child is returned. A level of zero or less
// returns this element.
XmlElement* XmlElement::DescendToLevel(int level) {
  XmlElement* element = this;
  for (; level > 0; --level) {
    XmlChild* last = element->last_child_;
    if (!last || last->IsText()) break;
    element = last->AsElement();
  }
  return element;
}

void XmlElement::AddElementAtLevel(XmlElement* child, int level) {
  DescendToLevel(level)->AddElement(child);
}

void XmlElement::AddAttrAtLevel(const QName& name, const std::string& value, int level) {
  DescendToLevel(level)->AddAttr(name, value);
}

void XmlElement::AddTextAtLevel(const std::string& text, int level) {
  DescendToLevel(level)->AddText(text);
}

void XmlElement::AddText(const std::string& text) {
  AddParsedText(text.data(), text.size());
}

void XmlElement::AddParsedText(const char* data, size_t length) {
  // Empty text creates no node, so an element given only empty text stays childless.
  if (length == 0) return;
  if (last_child_ && last_child_->IsText()) {
    // Adding "a" and then "b" leaves one node "ab", which BodyText needs, as it accepts a single
    // text child only.
    last_child_->AsText()->AddParsedText(data, length);
    return;
  }
  AppendChild(new XmlText(data, length));
}

void XmlElement::SetBodyText(const std::string& text) {
  // An empty body is stored as no children at all, which BodyText also reads as empty.
  if (text.empty()) {
    ClearChildren();
    return;
  }
  // A lone text child keeps its node and only its string changes; any other content, elements
  // included, is freed and replaced below.
  if (first_child_ && first_child_ == last_child_ && first_child_->IsText()) {
    first_child_->AsText()->SetText(text);
    return;
  }
  ClearChildren();
  AppendChild(new XmlText(text));
}

}  // namespace buzz
