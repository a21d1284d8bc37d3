// XML element trees: every stanza the client sends or receives. Attributes and
// children are singly linked lists kept in insertion order, each with a tail
// pointer so that appending is constant time. An element owns its attributes
// and children.
#ifndef QUORVANE_NET_XMPP_XML_ELEMENT_H_
#define QUORVANE_NET_XMPP_XML_ELEMENT_H_

#include <cstddef>
#include <string>
#include <utility>

#include "net/xmpp/qname.h"
#include "net/xmpp/xml_node_cache.h"
#include "net/xmpp/xml_string_pool.h"

namespace buzz {

// Strings shared by the XML code, made on first use.
class XmlConstants {
 public:
  static const std::string& EmptyString();
  static const std::string& NsXml();
  static const std::string& NsXmlns();
  static const std::string& StrXmlns();
  static const std::string& StrVersion();
  static const std::string& StrEncoding();
};

class XmlElement;
class XmlText;

// A node of an element's child list: an element or a run of text.
class XmlChild {
 public:
  virtual ~XmlChild() = default;
  virtual bool IsText() const = 0;
  virtual XmlElement* AsElement() { return nullptr; }
  virtual const XmlElement* AsElement() const { return nullptr; }
  virtual XmlText* AsText() { return nullptr; }
  virtual const XmlText* AsText() const { return nullptr; }

  XmlChild* NextChild() { return next_child_; }
  const XmlChild* NextChild() const { return next_child_; }

 protected:
  XmlChild() = default;
  XmlChild(const XmlChild&) : next_child_(nullptr) {}
  XmlChild& operator=(const XmlChild&) = delete;

 private:
  friend class XmlElement;
  XmlChild* next_child_ = nullptr;
};

// Character data, UTF-8, unescaped.
class XmlText : public XmlChild {
 public:
  explicit XmlText(const std::string& text) : text_(text) {}
  XmlText(const XmlText& other) : XmlChild(other), text_(other.text_) {}
  XmlText(const char* data, size_t length) : text_(XmlStringPool::Take(data, length)) {}
  ~XmlText() override { XmlStringPool::Give(text_); }
  QUORVANE_XML_NODE_CACHED(XmlText)

  bool IsText() const override { return true; }
  XmlText* AsText() override { return this; }
  const XmlText* AsText() const override { return this; }

  const std::string& Text() const { return text_; }
  void SetText(const std::string& text) { text_ = text; }
  void AddText(const std::string& text) { text_ += text; }
  void AddParsedText(const char* data, size_t length) { text_.append(data, length); }
  // Replaces the text with |length| bytes at |data|, in the buffer it has
  // unless that is much larger than the text needs.
  void SetParsedText(const char* data, size_t length) { AssignParsed(&text_, data, length); }

  // The same for any string of the tree: a buffer is kept for a shorter
  // value while it is no more than twice the size the value needs, or
  // small.
  static void AssignParsed(std::string* value, const char* data, size_t length) {
    if (value->capacity() > kMaxKeptBytes && value->capacity() / 2 > length) {
      std::string fresh = XmlStringPool::Take(data, length);
      value->swap(fresh);
    } else {
      value->assign(data, length);
    }
  }

 private:
  static constexpr size_t kMaxKeptBytes = 256;

  std::string text_;
};

// One attribute: a name and an unescaped value.
class XmlAttr {
 public:
  XmlAttr(const QName& name, const std::string& value) : name_(name), value_(value) {}
  XmlAttr(const QName& name, std::string&& value) : name_(name), value_(std::move(value)) {}
  XmlAttr(const XmlAttr& other) : name_(other.name_), value_(other.value_) {}
  XmlAttr& operator=(const XmlAttr&) = delete;
  // The value copied straight from the parser's buffer onto a pooled one.
  XmlAttr(const QName& name, const char* data, size_t length)
      : name_(name), value_(XmlStringPool::Take(data, length)) {}
  ~XmlAttr() { XmlStringPool::Give(value_); }
  QUORVANE_XML_NODE_CACHED(XmlAttr)

  // Gives the attribute another name and value, parsed, for reuse.
  void SetParsed(const QName& name, const char* data, size_t length) {
    name_ = name;
    SetParsedValue(data, length);
  }
  void SetParsedValue(const char* data, size_t length) {
    XmlText::AssignParsed(&value_, data, length);
  }

  XmlAttr* NextAttr() const { return next_attr_; }
  const QName& Name() const { return name_; }
  const std::string& Value() const { return value_; }

 private:
  friend class XmlElement;
  XmlAttr* next_attr_ = nullptr;
  QName name_;
  std::string value_;
};

class XmlElement : public XmlChild {
 public:
  explicit XmlElement(const QName& name);
  // With |use_default_ns| the element starts with an xmlns attribute holding
  // its own namespace (empty or not), so that it prints its own declaration.
  XmlElement(const QName& name, bool use_default_ns);
  // Deep copy: attributes and children in the same order.
  XmlElement(const XmlElement& other);
  XmlElement& operator=(const XmlElement&) = delete;
  ~XmlElement() override;
  QUORVANE_XML_NODE_CACHED(XmlElement)

  bool IsText() const override { return false; }
  XmlElement* AsElement() override { return this; }
  const XmlElement* AsElement() const override { return this; }

  const QName& Name() const { return name_; }
  // Renames the element; attributes and children stay.
  void SetName(const QName& name) { name_ = name; }

  const XmlAttr* FirstAttr() const { return first_attr_; }
  // Value of the first attribute with |name|, or the shared empty string.
  const std::string& GetAttr(const QName& name) const;
  bool HasAttr(const QName& name) const;

  XmlChild* FirstChild() { return first_child_; }
  const XmlChild* FirstChild() const { return first_child_; }
  XmlElement* FirstElement();
  const XmlElement* FirstElement() const;
  // The next sibling of this element that is an element, or null.
  XmlElement* NextElement();
  const XmlElement* NextElement() const;
  XmlElement* FirstNamed(const QName& name);
  const XmlElement* FirstNamed(const QName& name) const;
  XmlElement* NextNamed(const QName& name);
  const XmlElement* NextNamed(const QName& name) const;

  // The text of the only child when that child is text, else empty.
  const std::string& BodyText() const;
  // BodyText of the first child element with |name|, else empty.
  const std::string& TextNamed(const QName& name) const;

  // Appends without looking for an attribute of the same name.
  void AddAttr(const QName& name, const std::string& value);
  // The same, taking the value over instead of copying it.
  void AddAttr(const QName& name, std::string&& value);
  // Changes the first attribute with |name|, or appends one.
  void SetAttr(const QName& name, const std::string& value);
  // Takes ownership of |child| and appends it; null is ignored.
  void AddElement(XmlElement* child) {
    if (child) AppendChild(child);
  }
  // The level operations act on the element |level| steps down the chain of
  // last children (0 is this element). A step that finds no element as last
  // child stops there and acts on the deepest element reached.
  void AddElementAtLevel(XmlElement* child, int level);
  void AddAttrAtLevel(const QName& name, const std::string& value, int level);
  void AddTextAtLevel(const std::string& text, int level);
  // Text is merged into a last child that is text, else appended as new text.
  void AddText(const std::string& text);
  void AddParsedText(const char* data, size_t length);
  void SetBodyText(const std::string& text);
  void ClearChildren();

 private:
  friend class XmlBuilder;
  // The builder's AddAttr: the value is copied once, from the parser's
  // buffer into the attribute.
  void AddParsedAttr(const QName& name, const char* data, size_t length);
  void LinkAttr(XmlAttr* attr) {
    if (last_attr_) {
      last_attr_->next_attr_ = attr;
    } else {
      first_attr_ = attr;
    }
    last_attr_ = attr;
  }
  // For the builder's reuse of a tree: detach all attributes or children
  // as a list, which the caller then owns; take the first node off such a
  // list; free what is left of one.
  XmlAttr* TakeAttrs() {
    XmlAttr* list = first_attr_;
    first_attr_ = last_attr_ = nullptr;
    return list;
  }
  XmlChild* TakeChildren() {
    XmlChild* list = first_child_;
    first_child_ = last_child_ = nullptr;
    return list;
  }
  static XmlAttr* PopAttr(XmlAttr** list) {
    XmlAttr* attr = *list;
    if (attr) {
      *list = attr->next_attr_;
      attr->next_attr_ = nullptr;
    }
    return attr;
  }
  static XmlChild* PopChild(XmlChild** list) {
    XmlChild* child = *list;
    if (child) {
      *list = child->next_child_;
      child->next_child_ = nullptr;
    }
    return child;
  }
  static void FreeAttrs(XmlAttr* list) {
    if (list) FreeAttrList(list);
  }
  static void FreeChildren(XmlChild* list) {
    if (list) FreeChildList(list);
  }
  // Appends |attr|, or |text|, taken off such a list.
  void LinkReusedAttr(XmlAttr* attr) { LinkAttr(attr); }
  XmlChild* LastChild() { return last_child_; }
  void AppendReusedText(XmlText* text) { AppendChild(text); }
  XmlElement* DescendToLevel(int level);
  void AppendChild(XmlChild* child) {
    child->next_child_ = nullptr;
    if (last_child_) {
      last_child_->next_child_ = child;
    } else {
      first_child_ = child;
    }
    last_child_ = child;
  }
  void ClearAttrs();
  static void FreeAttrList(XmlAttr* list);
  static void FreeChildList(XmlChild* list);

  QName name_;
  XmlAttr* first_attr_ = nullptr;
  XmlAttr* last_attr_ = nullptr;
  XmlChild* first_child_ = nullptr;
  XmlChild* last_child_ = nullptr;
};

}  // namespace buzz

#endif  // QUORVANE_NET_XMPP_XML_ELEMENT_H_
