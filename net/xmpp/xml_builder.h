// Builds element trees from the parser's events; the XMPP stanza parser takes
// each finished stanza from it.
#ifndef QUORVANE_NET_XMPP_XML_BUILDER_H_
#define QUORVANE_NET_XMPP_XML_BUILDER_H_

#include <memory>
#include <vector>

#include "net/xmpp/xml_element.h"
#include "net/xmpp/xml_parser.h"

namespace buzz {

class XmlBuilder : public XmlParseHandler {
 public:
  XmlBuilder() = default;
  ~XmlBuilder() override;
  XmlBuilder(const XmlBuilder&) = delete;
  XmlBuilder& operator=(const XmlBuilder&) = delete;

  // The element of one start tag with its attributes (declarations included),
  // or null when a prefix is undeclared or a namespaced attribute repeats.
  static std::unique_ptr<XmlElement> BuildElement(XmlParseContext* context, const char* name,
                                                  const char** atts);

  void StartElement(XmlParseContext* context, const char* name, const char** atts) override;
  void EndElement(XmlParseContext* context, const char* name) override;
  void CharacterData(XmlParseContext* context, const char* text, int len) override;
  // Drops the tree under construction; also resets the builder for a new
  // stream.
  void Error(XmlParseContext* context, XML_Error code) override;

  // Hands over the tree built so far; null when there is none. The builder
  // forgets the tree entirely, so later events never touch it.
  std::unique_ptr<XmlElement> CreateElement();

  // Takes back a tree handed over by CreateElement once nothing refers to
  // it any more: the next tree is built on its nodes, in document order,
  // where they fit, so that a stream of stanzas of like shape neither
  // frees nor allocates nodes, and values are copied into buffers they
  // fit in. Nodes that do not fit are freed.
  void Recycle(std::unique_ptr<XmlElement> tree);

 private:
  struct Open {
    XmlElement* parent;  // null for the root
    // The recycled children the element had, not yet reused.
    XmlChild* spares;
  };
  // Gives |element| the attributes of a start tag, reusing in order the
  // |spares| (the rest are freed); false when a prefix is undeclared or a
  // namespaced attribute repeats.
  static bool SetAttributes(XmlParseContext* context, const char** atts, XmlElement* element,
                            XmlAttr* spares);
  // The spare element for the next start tag, or null.
  XmlElement* TakeSpareElement();
  void CloseAll();

  XmlElement* current_ = nullptr;
  std::unique_ptr<XmlElement> root_;
  // For each open element its parent and spares.
  std::vector<Open> open_;
  std::unique_ptr<XmlElement> spare_root_;
};

}  // namespace buzz

#endif  // QUORVANE_NET_XMPP_XML_BUILDER_H_
