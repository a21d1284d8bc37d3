// Splits the endless stream document into its start element and the
// top-level stanzas, each built as a whole tree before it is handed on.
#ifndef QUORVANE_NET_XMPP_XMPP_STANZA_PARSER_H_
#define QUORVANE_NET_XMPP_XMPP_STANZA_PARSER_H_

#include <cstddef>
#include <cstdint>

#include "net/xmpp/xml_builder.h"
#include "net/xmpp/xml_element.h"
#include "net/xmpp/xml_parser.h"

namespace buzz {

// What the stanza parser reports. The elements live only during the call.
class XmppStanzaParseHandler {
 public:
  virtual ~XmppStanzaParseHandler() = default;
  virtual void StartStream(const XmlElement* stream) = 0;
  virtual void Stanza(const XmlElement* stanza) = 0;
  virtual void EndStream() = 0;
  virtual void XmlError() = 0;
};

class XmppStanzaParser {
 public:
  explicit XmppStanzaParser(XmppStanzaParseHandler* handler);
  XmppStanzaParser(const XmppStanzaParser&) = delete;
  XmppStanzaParser& operator=(const XmppStanzaParser&) = delete;

  // False once the input is not well-formed; the handler's XmlError has then
  // been called, and everything is refused until Reset.
  bool Parse(const char* data, size_t length, bool is_final) {
    return parser_.Parse(data, length, is_final);
  }
  // Ready for a new stream document.
  void Reset();
  // During a handler call: the bytes given so far that come after the
  // markup being reported.
  uint64_t BytesAfterCurrentEvent() const { return parser_.BytesAfterCurrentEvent(); }

 private:
  class ParseHandler : public XmlParseHandler {
   public:
    explicit ParseHandler(XmppStanzaParser* outer) : outer_(outer) {}
    void StartElement(XmlParseContext* context, const char* name, const char** atts) override {
      outer_->IncomingStartElement(context, name, atts);
    }
    void EndElement(XmlParseContext* context, const char* name) override {
      outer_->IncomingEndElement(context, name);
    }
    void CharacterData(XmlParseContext* context, const char* text, int len) override {
      outer_->IncomingCharacterData(context, text, len);
    }
    void Error(XmlParseContext* context, XML_Error code) override {
      outer_->IncomingError(context, code);
    }

   private:
    XmppStanzaParser* outer_;
  };

  void IncomingStartElement(XmlParseContext* context, const char* name, const char** atts);
  void IncomingEndElement(XmlParseContext* context, const char* name);
  void IncomingCharacterData(XmlParseContext* context, const char* text, int len);
  void IncomingError(XmlParseContext* context, XML_Error code);

  XmppStanzaParseHandler* handler_;
  ParseHandler parse_handler_;
  XmlParser parser_;
  // Open elements, the stream element included.
  int depth_ = 0;
  XmlBuilder builder_;
};

}  // namespace buzz

#endif  // QUORVANE_NET_XMPP_XMPP_STANZA_PARSER_H_
