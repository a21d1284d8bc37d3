// Follows the raw bytes of an XML stream just far enough to know where its
// markup ends, how deep the elements nest, and how long tags and names grow,
// at a fixed cost per byte. The parser uses it to decide when expat has
// something it can finish, and to refuse tags and names no server needs.
#ifndef QUORVANE_NET_XMPP_XML_TOKEN_SCANNER_H_
#define QUORVANE_NET_XMPP_XML_TOKEN_SCANNER_H_

#include <cstddef>
#include <cstdint>

namespace buzz {

class XmlTokenScanner {
 public:
  // A name (of an element, an attribute or an entity) longer than this is
  // refused. Protocol names are a few dozen bytes.
  static constexpr size_t kMaxNameBytes = 1024;
  // So is a tag, comment, processing instruction or declaration longer than
  // this, from its '<' to its '>'. Stanza text, however large, is not markup.
  static constexpr size_t kMaxMarkupBytes = 64 * 1024;

  // Scans |size| bytes that follow everything scanned before. False when a
  // name or a piece of markup has grown past its bound; the scanner is then
  // of no further use until Reset.
  bool Scan(const char* data, size_t size);

  // Whether, since the last ClearBoundary, a piece of markup has ended that
  // leaves at most the outermost element open: the stream's start, a whole
  // stanza, or the stream's end.
  bool boundary_seen() const { return boundary_seen_; }
  void ClearBoundary() { boundary_seen_ = false; }

  // Ready for a new document.
  void Reset() { *this = XmlTokenScanner(); }

 private:
  enum class State : uint8_t {
    kText,         // character data, or nothing yet
    kReference,    // after '&' in text
    kOpen,         // after '<'
    kStartTag,     // in a start or empty-element tag
    kEndTag,
    kBang,         // after "<!"
    kBangDash,     // after "<!-"
    kComment,
    kCdataOpen,    // in "<![CDATA["
    kCdata,        // in a CDATA section's text
    kInstruction,  // "<?" up to "?>"
    kDeclaration,  // any other "<!" up to '>'
  };

  // Moves on by one byte; false when a bound is passed.
  bool Step(char c);
  void StartMarkup() {
    state_ = State::kOpen;
    token_start_ = position_;
  }
  void EndStartTag();
  void EndEndTag();
  bool GrowName();

  State state_ = State::kText;
  uint64_t position_ = 0;  // of the byte being scanned
  uint64_t token_start_ = 0;
  // Open elements, by this scanner's count.
  uint64_t depth_ = 0;
  size_t name_bytes_ = 0;
  // The quote that opened the attribute value being scanned, or 0.
  char quote_ = 0;
  // In a start tag: the last byte outside values was '/'.
  bool slash_ = false;
  // Dashes or brackets in a row, the "CDATA[" bytes matched, or whether the
  // last byte was '?', depending on the state.
  size_t run_ = 0;
  bool boundary_seen_ = false;
};

}  // namespace buzz

#endif  // QUORVANE_NET_XMPP_XML_TOKEN_SCANNER_H_
