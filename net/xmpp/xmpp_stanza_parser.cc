// The stream document cut into its start element and stanzas.
#include "net/xmpp/xmpp_stanza_parser.h"

#include <memory>
#include <utility>

namespace buzz {

XmppStanzaParser::XmppStanzaParser(XmppStanzaParseHandler* handler)
    : handler_(handler), parse_handler_(this), parser_(&parse_handler_) {}

void XmppStanzaParser::Reset() {
  parser_.Reset();
  depth_ = 0;
  builder_.Error(nullptr, XML_ERROR_NONE);
}

void XmppStanzaParser::IncomingStartElement(XmlParseContext* context, const char* name,
                                            const char** atts) {
  if (depth_++ == 0) {
    std::unique_ptr<XmlElement> stream = XmlBuilder::BuildElement(context, name, atts);
    if (!stream) {
      context->RaiseError(XML_ERROR_SYNTAX);
      return;
    }
    handler_->StartStream(stream.get());
    return;
  }
  builder_.StartElement(context, name, atts);
}

void XmppStanzaParser::IncomingEndElement(XmlParseContext* context, const char* name) {
  if (--depth_ == 0) {
    handler_->EndStream();
    return;
  }
  builder_.EndElement(context, name);
  if (depth_ != 1) return;
  std::unique_ptr<XmlElement> stanza = builder_.CreateElement();
  if (!stanza) return;
  handler_->Stanza(stanza.get());
  // The handler keeps nothing of the stanza past the call: the next one
  // is built on its nodes.
  builder_.Recycle(std::move(stanza));
}

void XmppStanzaParser::IncomingCharacterData(XmlParseContext* context, const char* text,
                                             int len) {
  // Text between stanzas (white-space keep-alives) belongs to no stanza.
  if (depth_ > 1) builder_.CharacterData(context, text, len);
}

void XmppStanzaParser::IncomingError(XmlParseContext*, XML_Error) { handler_->XmlError(); }

}  // namespace buzz
