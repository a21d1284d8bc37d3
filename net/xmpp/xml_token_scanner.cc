// The byte-level scan behind the parser's input gathering and bounds.
#include "net/xmpp/xml_token_scanner.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace buzz {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Byte classes for the names passed over at once: a byte with the class's
// bit set ends the run. A name in a start tag ends at '>', a quote, '=',
// '/' or a space; a name in an end tag at '>' or a space.
constexpr uint8_t kEndsStartTagName = 1;
constexpr uint8_t kEndsEndTagName = 2;

struct ByteClasses {
  uint8_t bits[256] = {};
  constexpr ByteClasses() {
    for (char c : {'>', '"', '\'', '=', '/', ' ', '\t', '\r', '\n'}) {
      bits[static_cast<uint8_t>(c)] |= kEndsStartTagName;
    }
    for (char c : {'>', ' ', '\t', '\r', '\n'}) bits[static_cast<uint8_t>(c)] |= kEndsEndTagName;
  }
};
constexpr ByteClasses kByteClasses;

const char* RunEnd(const char* data, const char* end, uint8_t ending) {
  while (data != end && (kByteClasses.bits[static_cast<uint8_t>(*data)] & ending) == 0) ++data;
  return data;
}

constexpr char kCdataOpening[] = "CDATA[";
constexpr size_t kCdataOpeningBytes = sizeof(kCdataOpening) - 1;

}  // namespace

bool XmlTokenScanner::Scan(const char* data, size_t size) {
  const char* end = data + size;
  while (data != end) {
    if (state_ == State::kText) {
      // Most of a stream is text; skip it without the state machine.
      // Two vectorised searches beat a byte loop on all but the shortest
      // texts, and a stream's long texts (file data, avatars) are base64.
      const void* open = std::memchr(data, '<', static_cast<size_t>(end - data));
      const char* limit = open != nullptr ? static_cast<const char*>(open) : end;
      const void* amp = std::memchr(data, '&', static_cast<size_t>(limit - data));
      const char* special = amp != nullptr ? static_cast<const char*>(amp) : limit;
      position_ += static_cast<uint64_t>(special - data);
      data = special;
      if (data == end) break;
    } else if (state_ == State::kStartTag && quote_ != 0) {
      // An attribute value: nothing in it but its closing quote matters,
      // and the markup bound, which the last byte skipped would be the
      // first to pass.
      const void* quote = std::memchr(data, quote_, static_cast<size_t>(end - data));
      const char* stop = quote != nullptr ? static_cast<const char*>(quote) : end;
      const uint64_t skipped = static_cast<uint64_t>(stop - data);
      if (skipped > 0) {
        if (position_ + skipped - 1 - token_start_ >= kMaxMarkupBytes) return false;
        position_ += skipped;
        data = stop;
        if (data == end) break;
      }
    } else if ((state_ == State::kStartTag && quote_ == 0) || state_ == State::kEndTag) {
      // A run of name bytes only grows the name, whose bound, like the
      // markup's, the run's last byte would be the first to pass.
      const char* stop = RunEnd(data, end,
                                state_ == State::kStartTag ? kEndsStartTagName : kEndsEndTagName);
      const uint64_t run = static_cast<uint64_t>(stop - data);
      if (run > 0) {
        name_bytes_ += run;
        if (name_bytes_ > kMaxNameBytes) return false;
        if (position_ + run - 1 - token_start_ >= kMaxMarkupBytes) return false;
        position_ += run;
        data = stop;
        if (data == end) break;
      }
    }
    if (!Step(*data)) return false;
    ++data;
    ++position_;
  }
  return true;
}

bool XmlTokenScanner::Step(char c) {
  switch (state_) {
    case State::kText:
      if (c == '<') {
        StartMarkup();
      } else if (c == '&') {
        state_ = State::kReference;
        token_start_ = position_;
        name_bytes_ = 0;
      }
      return true;

    case State::kReference:
      if (c == ';') {
        state_ = State::kText;
        return true;
      }
      if (c == '<' || c == '&' || IsSpace(c)) {
        // Not a reference expat will take; what follows is read as text.
        state_ = State::kText;
        return Step(c);
      }
      return GrowName();

    case State::kOpen:
      if (c == '/') {
        state_ = State::kEndTag;
        name_bytes_ = 0;
      } else if (c == '!') {
        state_ = State::kBang;
      } else if (c == '?') {
        state_ = State::kInstruction;
        run_ = 0;
      } else {
        state_ = State::kStartTag;
        quote_ = 0;
        name_bytes_ = 0;
        return Step(c);
      }
      break;

    case State::kStartTag:
      if (quote_ != 0) {
        if (c == quote_) quote_ = 0;
        break;
      }
      if (c == '>') {
        EndMarkup();
        return true;
      }
      if (c == '"' || c == '\'') {
        quote_ = c;
        name_bytes_ = 0;
      } else if (IsSpace(c) || c == '=' || c == '/') {
        name_bytes_ = 0;
      } else if (!GrowName()) {
        return false;
      }
      break;

    case State::kEndTag:
      if (c == '>') {
        EndMarkup();
        return true;
      }
      if (IsSpace(c)) {
        name_bytes_ = 0;
      } else if (!GrowName()) {
        return false;
      }
      break;

    case State::kBang:
      if (c == '-') {
        state_ = State::kBangDash;
      } else if (c == '[') {
        state_ = State::kCdataOpen;
        run_ = 0;
      } else if (c == '>') {
        EndMarkup();
        return true;
      } else {
        state_ = State::kDeclaration;
      }
      break;

    case State::kBangDash:
      if (c == '-') {
        state_ = State::kComment;
        run_ = 0;
      } else if (c == '>') {
        EndMarkup();
        return true;
      } else {
        state_ = State::kDeclaration;
      }
      break;

    case State::kComment:
      if (c == '-') {
        ++run_;
      } else if (c == '>' && run_ >= 2) {
        EndMarkup();
        return true;
      } else {
        run_ = 0;
      }
      break;

    case State::kCdataOpen:
      if (c == kCdataOpening[run_]) {
        if (++run_ == kCdataOpeningBytes) {
          state_ = State::kCdata;
          run_ = 0;
        }
      } else if (c == '>') {
        EndMarkup();
        return true;
      } else {
        state_ = State::kDeclaration;
      }
      break;

    case State::kCdata:
      // Text to expat, which hands it on as it comes: no bound.
      if (c == ']') {
        ++run_;
      } else if (c == '>' && run_ >= 2) {
        EndMarkup();
      } else {
        run_ = 0;
      }
      return true;

    case State::kInstruction:
      if (c == '>' && run_ != 0) {
        EndMarkup();
        return true;
      }
      run_ = c == '?' ? 1 : 0;
      break;

    case State::kDeclaration:
      // A document type is refused by the parser once expat reads its name;
      // a '>' in a quoted literal only ends the wait a little early.
      if (c == '>') {
        EndMarkup();
        return true;
      }
      break;
  }
  return position_ - token_start_ < kMaxMarkupBytes;
}

bool XmlTokenScanner::GrowName() {
  if (++name_bytes_ > kMaxNameBytes) return false;
  return position_ - token_start_ < kMaxMarkupBytes;
}

}  // namespace buzz
