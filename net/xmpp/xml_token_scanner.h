// Follows the raw bytes of an XML stream just far enough to know where its
// markup ends and how long tags and names grow, at a fixed cost per byte.
// The parser uses it to decide when expat has something it can finish, and
// to refuse tags and names no server needs.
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
  bool Scan(const char* data, size_t size) {
    // A byte of text, as a peer trickling a long body sends it, changes
    // nothing but the position: no call for it.
    if (size == 1 && state_ == State::kText && *data != '<' && *data != '&') {
      ++position_;
      return true;
    }
    return ScanPieces(data, size);
  }

  // Whether the scan stands outside all markup (between tags, or before
  // the first).
  bool AtText() const { return state_ == State::kText; }
  // Whether |size| bytes, scanned from outside all markup, certainly pass
  // no bound and open no CDATA section: a cheap look at where '<' and '>'
  // stand, which refuses more than it has to. Such bytes may go to expat
  // unscanned; afterwards SkipText passes over the part expat finished.
  static bool CannotPassBounds(const char* data, size_t size);
  // Moves on by |size| bytes of which the scan needs to know nothing: text,
  // and markup that both starts and ends in them.
  void SkipText(size_t size) { position_ += size; }

  // Whether a tag, comment, processing instruction, declaration or CDATA
  // section has ended since the last ClearMarkupEnded: expat can then finish
  // a token, and so report an element or an error.
  bool markup_ended() const { return markup_ended_; }
  void ClearMarkupEnded() { markup_ended_ = false; }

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

  bool ScanPieces(const char* data, size_t size);
  // Moves on by one byte; false when a bound is passed.
  bool Step(char c);
  void StartMarkup() {
    state_ = State::kOpen;
    token_start_ = position_;
  }
  void EndMarkup() {
    state_ = State::kText;
    markup_ended_ = true;
  }
  bool GrowName();

  State state_ = State::kText;
  uint64_t position_ = 0;  // of the byte being scanned
  uint64_t token_start_ = 0;
  size_t name_bytes_ = 0;
  // The quote that opened the attribute value being scanned, or 0.
  char quote_ = 0;
  // Dashes or brackets in a row, the "CDATA[" bytes matched, or whether the
  // last byte was '?', depending on the state.
  size_t run_ = 0;
  bool markup_ended_ = false;
};

}  // namespace buzz

#endif  // QUORVANE_NET_XMPP_XML_TOKEN_SCANNER_H_
