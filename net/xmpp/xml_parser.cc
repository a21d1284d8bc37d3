// The expat-driven parser and its namespace resolution.
#include "net/xmpp/xml_parser.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "net/xmpp/xml_element.h"

namespace buzz {

namespace {

bool StartsWithXmlns(const char* name) { return std::strncmp(name, "xmlns", 5) == 0; }

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsUtf8EncodingName(const char* encoding) {
  static const char kUtf8[] = "utf-8";
  for (int i = 0; i < 5; ++i) {
    if (encoding[i] == '\0' || AsciiLower(encoding[i]) != kUtf8[i]) return false;
  }
  return true;
}

}  // namespace

QName XmlParser::ParseContext::ResolveQName(const char* qname, bool is_attr) {
  // One pass finds both the colon and, for the usual unprefixed name, the
  // length: names are short, and this runs for every element and attribute.
  const char* end = qname;
  while (*end != '\0' && *end != ':') ++end;
  if (*end == ':') {
    // An empty prefix (":a") is no namespace-well-formed name; taken as the
    // default namespace it would let an attribute written ":xmlns" pass for
    // a declaration the parser never made, and print back malformed.
    if (end == qname) return QName();
    const std::string* ns =
        xmlns_stack_.NsForPrefix(std::string_view(qname, static_cast<size_t>(end - qname)));
    if (!ns) return QName();
    return QName::LookUp(*ns, end + 1);
  }
  const std::string_view local(qname, static_cast<size_t>(end - qname));
  if (is_attr) return QName::LookUp(std::string_view(), local);
  return QName::LookUp(*xmlns_stack_.NsForPrefix(std::string_view()), local);
}

void XmlParser::ParseContext::RaiseError(XML_Error code) {
  if (raised_ != XML_ERROR_NONE) return;
  raised_ = code;
  // Nothing after the first error is used; stop expat from working on it.
  if (parser_->expat_) XML_StopParser(parser_->expat_, XML_FALSE);
}

void XmlParser::ParseContext::Reset() {
  xmlns_stack_.Reset();
  raised_ = XML_ERROR_NONE;
}

XmlParser::XmlParser(XmlParseHandler* handler)
    : context_(this), expat_(XML_ParserCreate(nullptr)), handler_(handler) {
  InstallHandlers();
}

XmlParser::~XmlParser() {
  if (expat_) XML_ParserFree(expat_);
}

void XmlParser::InstallHandlers() {
  if (!expat_) return;
  XML_SetUserData(expat_, this);
  XML_SetElementHandler(expat_, &StartElementCallback, &EndElementCallback);
  XML_SetCharacterDataHandler(expat_, &CharacterDataCallback);
  XML_SetXmlDeclHandler(expat_, &XmlDeclCallback);
  XML_SetStartDoctypeDeclHandler(expat_, &StartDoctypeCallback);
}

void XmlParser::Reset() {
  if (expat_ && !XML_ParserReset(expat_, nullptr)) {
    XML_ParserFree(expat_);
    expat_ = nullptr;
  }
  if (!expat_) expat_ = XML_ParserCreate(nullptr);
  InstallHandlers();
  context_.Reset();
  error_sent_ = false;
  depth_ = 0;
  scanner_.Reset();
  given_ = 0;
  fed_ = 0;
  held_.clear();
  expat_pending_ = 0;
}

bool XmlParser::Parse(const char* data, size_t len, bool is_final) {
  if (error_sent_) return false;
  if (!expat_) {
    context_.RaiseError(XML_ERROR_NO_MEMORY);
  } else if (!scanner_.Scan(data, len)) {
    context_.RaiseError(XML_ERROR_AMPLIFICATION_LIMIT_BREACH);
  } else {
    given_ += len;
    const size_t waiting = held_.size() + len;
    const bool feed = is_final || scanner_.markup_ended() ||
                      waiting >= std::max<uint64_t>(kMinFeedBytes, expat_pending_);
    if (!feed) {
      held_.append(data, len);
    } else if (held_.empty()) {
      Feed(data, len, is_final);
    } else {
      std::string pieces;
      pieces.swap(held_);
      pieces.append(data, len);
      Feed(pieces.data(), pieces.size(), is_final);
    }
  }
  if (context_.RaisedError() == XML_ERROR_NONE) return true;
  error_sent_ = true;
  handler_->Error(&context_, context_.RaisedError());
  return false;
}

void XmlParser::Feed(const char* data, size_t len, bool is_final) {
  scanner_.ClearMarkupEnded();
  // expat takes an int length; very large input goes in several pieces.
  do {
    int piece = len > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(len);
    bool last = is_final && static_cast<size_t>(piece) == len;
    if (XML_Parse(expat_, data, piece, last) != XML_STATUS_OK) {
      context_.RaiseError(XML_GetErrorCode(expat_));
    }
    fed_ += static_cast<uint64_t>(piece);
    data += piece;
    len -= static_cast<size_t>(piece);
  } while (len > 0 && context_.RaisedError() == XML_ERROR_NONE);
  if (context_.RaisedError() != XML_ERROR_NONE) return;
  // Between calls expat's position is just past its last finished token.
  const XML_Index done = XML_GetCurrentByteIndex(expat_);
  const bool known = done >= 0 && static_cast<uint64_t>(done) <= fed_;
  expat_pending_ = known ? fed_ - static_cast<uint64_t>(done) : 0;
}

uint64_t XmlParser::BytesAfterCurrentEvent() const {
  const XML_Index start = XML_GetCurrentByteIndex(expat_);
  if (start < 0) return 0;
  // For the end of an empty-element tag expat already stands past the tag
  // and counts nothing.
  const int count = std::max(0, XML_GetCurrentByteCount(expat_));
  const uint64_t end = static_cast<uint64_t>(start) + static_cast<uint64_t>(count);
  return end < given_ ? given_ - end : 0;
}

bool XmlParser::ParseXml(XmlParseHandler* handler, const std::string& text) {
  XmlParser parser(handler);
  return parser.Parse(text.data(), text.size(), true);
}

void XmlParser::OnStartElement(const char* name, const char** atts) {
  if (context_.RaisedError() != XML_ERROR_NONE) return;
  if (depth_ >= kMaxDepth) {
    context_.RaiseError(XML_ERROR_AMPLIFICATION_LIMIT_BREACH);
    return;
  }
  XmlnsStack& stack = context_.Stack();
  stack.PushFrame();
  ++depth_;
  for (const char** att = atts; *att; att += 2) {
    const char* att_name = att[0];
    if (!StartsWithXmlns(att_name)) continue;
    if (att_name[5] == '\0') {
      stack.AddXmlns(std::string(), att[1]);
    } else if (att_name[5] == ':') {
      // Namespaces in XML 1.0 cannot undeclare a prefix.
      if (att[1][0] == '\0') {
        context_.RaiseError(XML_ERROR_SYNTAX);
        return;
      }
      stack.AddXmlns(att_name + 6, att[1]);
    }
  }
  handler_->StartElement(&context_, name, atts);
}

void XmlParser::OnEndElement(const char* name) {
  if (context_.RaisedError() != XML_ERROR_NONE) return;
  context_.Stack().PopFrame();
  --depth_;
  handler_->EndElement(&context_, name);
}

void XmlParser::OnCharacterData(const char* text, int len) {
  if (context_.RaisedError() != XML_ERROR_NONE) return;
  handler_->CharacterData(&context_, text, len);
}

void XmlParser::OnXmlDecl(const char* version, const char* encoding, int standalone) {
  if (context_.RaisedError() != XML_ERROR_NONE) return;
  if (version && std::strcmp(version, "1.0") != 0) {
    context_.RaiseError(XML_ERROR_SYNTAX);
    return;
  }
  if (standalone == 0) {
    context_.RaiseError(XML_ERROR_SYNTAX);
    return;
  }
  if (encoding && !IsUtf8EncodingName(encoding)) {
    context_.RaiseError(XML_ERROR_INCORRECT_ENCODING);
  }
}

void XmlParser::OnStartDoctype() {
  // A stream carries no document type: its internal subset could declare
  // entities, and nothing in XMPP needs one.
  context_.RaiseError(XML_ERROR_SYNTAX);
}

void XmlParser::StartElementCallback(void* user, const char* name, const char** atts) {
  static_cast<XmlParser*>(user)->OnStartElement(name, atts);
}

void XmlParser::EndElementCallback(void* user, const char* name) {
  static_cast<XmlParser*>(user)->OnEndElement(name);
}

void XmlParser::CharacterDataCallback(void* user, const char* text, int len) {
  static_cast<XmlParser*>(user)->OnCharacterData(text, len);
}

void XmlParser::XmlDeclCallback(void* user, const char* version, const char* encoding,
                                int standalone) {
  static_cast<XmlParser*>(user)->OnXmlDecl(version, encoding, standalone);
}

void XmlParser::StartDoctypeCallback(void* user, const char*, const char*, const char*, int) {
  static_cast<XmlParser*>(user)->OnStartDoctype();
}

}  // namespace buzz
