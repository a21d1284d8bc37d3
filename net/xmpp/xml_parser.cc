// The expat-driven parser and its namespace resolution.
#include "net/xmpp/xml_parser.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "net/xmpp/xml_element.h"

namespace buzz {

namespace {

bool StartsWithXmlns(const char* name) {
  // Byte by byte: most attribute names differ at the first, and a library
  // call per attribute costs more than the test.
  return name[0] == 'x' && name[1] == 'm' && name[2] == 'l' && name[3] == 'n' && name[4] == 's';
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsUtf8EncodingName(const char* encoding) {
  static const char kUtf8[] = "utf-8";
  for (int i = 0; i < 5; ++i) {
    if (encoding[i] == '\0' || AsciiLower(encoding[i]) != kUtf8[i]) return false;
  }
  return true;
}

}  // namespace

namespace {

uint64_t Load64(const char* data) {
  uint64_t word;
  std::memcpy(&word, data, sizeof(word));
  return word;
}

uint32_t Load32(const char* data) {
  uint32_t word;
  std::memcpy(&word, data, sizeof(word));
  return word;
}

// Whether any byte of |word| is zero.
bool HasZeroByte(uint64_t word) {
  return ((word - 0x0101010101010101u) & ~word & 0x8080808080808080u) != 0;
}

constexpr uint64_t kColons = 0x3a3a3a3a3a3a3a3au;

}  // namespace

bool XmlParser::ParseContext::MakeNameKey(const char* name, size_t length, uint64_t key[2]) {
  // Two loads that may overlap cover every byte of a name of up to 16, so
  // that the name, its length given, is told apart by them alone.
  if (length >= 8) {
    if (length > kCachedNameBytes) return false;
    key[0] = Load64(name);
    key[1] = Load64(name + length - 8);
  } else if (length >= 4) {
    key[0] = Load32(name);
    key[1] = Load32(name + length - 4);
  } else {
    key[0] = static_cast<uint64_t>(static_cast<uint8_t>(name[0])) |
             static_cast<uint64_t>(static_cast<uint8_t>(name[length / 2])) << 8 |
             static_cast<uint64_t>(static_cast<uint8_t>(name[length - 1])) << 16;
    key[1] = 0;
  }
  return true;
}

inline QName XmlParser::ParseContext::CachedLookUp(uint64_t ns_id, const std::string* ns,
                                                   std::string_view local,
                                                   const uint64_t key[2]) {
  if (local.empty() || local.size() > kCachedNameBytes) return LookUpUncached(ns, local);
  // Independent multiplications, so that the lookup waits for one.
  const uint64_t mix = key[0] * 0x9e3779b97f4a7c15u + key[1] * 0xc2b2ae3d27d4eb4fu +
                       ns_id * 0x165667b19e3779f9u + local.size() * 0x27d4eb2f165667c5u;
  static_assert(kCachedWays == 2, "a miss shifts the set by one");
  CachedName* set = names_[mix >> (64 - kCachedNameSetBits)];
  for (int way = 0; way < kCachedWays; ++way) {
    const CachedName& slot = set[way];
    if (slot.length == local.size() && slot.ns_id == ns_id && slot.local[0] == key[0] &&
        slot.local[1] == key[1]) {
      return slot.name;
    }
  }
  return CacheMiss(set, ns_id, ns, local, key);
}

QName XmlParser::ParseContext::LookUpUncached(const std::string* ns, std::string_view local) {
  return QName::LookUp(ns != nullptr ? std::string_view(*ns) : std::string_view(), local);
}

QName XmlParser::ParseContext::CacheMiss(CachedName* set, uint64_t ns_id, const std::string* ns,
                                         std::string_view local, const uint64_t key[2]) {
  // The newest name goes first; the one it pushes out of the set is the
  // one used less lately.
  QName name = LookUpUncached(ns, local);
  set[1] = set[0];
  CachedName& slot = set[0];
  slot.ns_id = ns_id;
  slot.local[0] = key[0];
  slot.local[1] = key[1];
  slot.length = local.size();
  slot.name = name;
  return name;
}

QName XmlParser::ParseContext::ResolveQName(const char* qname, bool is_attr) {
  // An unprefixed attribute is in no namespace; an unprefixed element in
  // the default one.
  uint64_t ns_id = XmlnsStack::kEmptyNsId;
  const std::string* ns = is_attr ? nullptr : xmlns_stack_.DefaultNs(&ns_id);
  if (next_recent_ == kRecentNames) {
    size_t unprefixed_length;
    return ResolveUnrecent(qname, ns, ns_id, &unprefixed_length);
  }
  RecentName& recent = recent_[next_recent_++];
  if (recent.ns_id == ns_id && recent.length != 0) {
    // Byte by byte, stopping at the first that differs: |qname| is read no
    // further than its terminating null, which differs from every byte of
    // a name.
    size_t i = 0;
    while (i < recent.length && qname[i] == recent.text[i]) ++i;
    if (i == recent.length && qname[i] == '\0') return recent.name;
  }
  size_t unprefixed_length = 0;
  QName name = ResolveUnrecent(qname, ns, ns_id, &unprefixed_length);
  if (unprefixed_length != 0 && unprefixed_length <= kCachedNameBytes) {
    recent.ns_id = ns_id;
    recent.length = unprefixed_length;
    std::memcpy(recent.text, qname, unprefixed_length);
    recent.name = name;
  } else {
    recent.length = 0;
  }
  return name;
}

QName XmlParser::ParseContext::ResolveUnrecent(const char* qname, const std::string* ns,
                                               uint64_t ns_id, size_t* unprefixed_length) {
  // Names are short, and this runs for every element and attribute: the
  // words of the cache key also tell whether there is a colon.
  const size_t length = std::strlen(qname);
  uint64_t key[2] = {0, 0};
  bool colon;
  if (length == 0 || !MakeNameKey(qname, length, key)) {
    colon = std::memchr(qname, ':', length) != nullptr;
  } else if (length >= 4) {
    const uint64_t mask = length >= 8 ? ~uint64_t{0} : 0xffffffffu;
    colon = HasZeroByte((key[0] ^ kColons) | ~mask) || HasZeroByte((key[1] ^ kColons) | ~mask);
  } else {
    colon = qname[0] == ':' || qname[length / 2] == ':' || qname[length - 1] == ':';
  }
  if (colon) {
    *unprefixed_length = 0;
    return ResolvePrefixed(qname, std::strchr(qname, ':'));
  }
  *unprefixed_length = length;
  return CachedLookUp(ns_id, ns, std::string_view(qname, length), key);
}

QName XmlParser::ParseContext::ResolvePrefixed(const char* qname, const char* colon) {
  // An empty prefix (":a") is no namespace-well-formed name; taken as the
  // default namespace it would let an attribute written ":xmlns" pass for
  // a declaration the parser never made, and print back malformed.
  if (colon == qname) return QName();
  uint64_t ns_id;
  const std::string* ns = xmlns_stack_.NsForPrefix(
      std::string_view(qname, static_cast<size_t>(colon - qname)), &ns_id);
  if (!ns) return QName();
  const std::string_view local(colon + 1);
  uint64_t key[2] = {0, 0};
  if (!local.empty()) MakeNameKey(local.data(), local.size(), key);
  return CachedLookUp(ns_id, ns, local, key);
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
  next_recent_ = 0;
  for (RecentName& recent : recent_) recent = RecentName();
  for (CachedName(&set)[kCachedWays] : names_) {
    for (CachedName& slot : set) slot = CachedName();
  }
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
  } else if (held_.empty() && !is_final && len >= kMinFeedBytes && len >= expat_pending_) {
    // Goes to expat whatever the scan finds, when it passes no bound.
    ScanAndFeed(data, len);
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

void XmlParser::ScanAndFeed(const char* data, size_t len) {
  // Markup left open by the last piece is followed to its end; from there
  // on the scan may wait until expat has finished what it can.
  size_t head = 0;
  if (!scanner_.AtText()) {
    const void* close = std::memchr(data, '>', len);
    head = close != nullptr ? static_cast<size_t>(static_cast<const char*>(close) - data) + 1 : len;
    if (!scanner_.Scan(data, head)) {
      context_.RaiseError(XML_ERROR_AMPLIFICATION_LIMIT_BREACH);
      return;
    }
  }
  const bool unscanned = head < len && scanner_.AtText() &&
                         XmlTokenScanner::CannotPassBounds(data + head, len - head);
  if (!unscanned && !scanner_.Scan(data + head, len - head)) {
    context_.RaiseError(XML_ERROR_AMPLIFICATION_LIMIT_BREACH);
    return;
  }
  given_ += len;
  Feed(data, len, false);
  if (!unscanned || context_.RaisedError() != XML_ERROR_NONE) return;
  // expat stands at the start of its unfinished token. When that is markup
  // or a reference after |head|, everything between is text and finished
  // markup; otherwise all after |head| is scanned.
  const XML_Index done = XML_GetCurrentByteIndex(expat_);
  const uint64_t start = fed_ - len + head;
  size_t finished = 0;
  if (done >= 0 && static_cast<uint64_t>(done) >= start && static_cast<uint64_t>(done) <= fed_) {
    const size_t at = static_cast<size_t>(static_cast<uint64_t>(done) - start) + head;
    if (at == len || data[at] == '<' || data[at] == '&') finished = at - head;
  }
  scanner_.SkipText(finished);
  const bool scanned = scanner_.Scan(data + head + finished, len - head - finished);
  // As after Feed: expat has seen all markup that ended.
  scanner_.ClearMarkupEnded();
  if (!scanned) context_.RaiseError(XML_ERROR_AMPLIFICATION_LIMIT_BREACH);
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
  if (depth_ <= 1) context_.BeginTopLevelElement();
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
