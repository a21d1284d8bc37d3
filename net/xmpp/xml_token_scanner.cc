// The byte-level scan behind the parser's input gathering and bounds.
#include "net/xmpp/xml_token_scanner.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

// The first byte in [data, limit) equal to one of |a|, |b| and |c| (repeat
// one to look for fewer), or null. Tag pieces are short: a library call per
// piece costs more than the search.
const char* FindAnyOf(const char* data, const char* limit, char a, char b, char c) {
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi8(a);
  const __m128i vb = _mm_set1_epi8(b);
  const __m128i vc = _mm_set1_epi8(c);
  while (limit - data >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
    const __m128i hits = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, va), _mm_cmpeq_epi8(bytes, vb)),
        _mm_cmpeq_epi8(bytes, vc));
    const int mask = _mm_movemask_epi8(hits);
    if (mask != 0) return data + __builtin_ctz(static_cast<unsigned>(mask));
    data += 16;
  }
#endif
  for (; data != limit; ++data) {
    if (*data == a || *data == b || *data == c) return data;
  }
  return nullptr;
}

// Markup that ends within this many bytes of its '<' cannot hold a name
// longer than the bound, nor pass the markup bound: its bytes need no
// counting.
constexpr size_t kShortMarkupBytes = XmlTokenScanner::kMaxNameBytes;

// From |data|, the '>' that ends a start tag before |limit|, found a value
// at a time; null when the tag does not end there.
const char* StartTagEndByValues(const char* data, const char* limit) {
  // A quote opens a value wherever it stands; a '>' in a value ends nothing.
  while (const char* stop = FindAnyOf(data, limit, '>', '"', '\'')) {
    if (*stop == '>') return stop;
    const char* closing = FindAnyOf(stop + 1, limit, *stop, *stop, *stop);
    if (closing == nullptr) return nullptr;
    data = closing + 1;
  }
  return nullptr;
}

// For the '>' at |close| of a start tag whose bytes before it hold |quotes|
// quotes: whether it ends the tag. A tag that uses one kind of quote is in
// a value exactly when an odd number of quotes came before; with both kinds
// the values are followed one by one from |data|.
const char* SettleStartTagEnd(const char* data, const char* limit, const char* close,
                              bool singles, bool doubles, bool odd) {
  if (singles && doubles) return StartTagEndByValues(data, limit);
  return odd ? StartTagEndByValues(data, limit) : close;
}

// For the '<' at |open|: the '>' that ends the start or end tag opening there
// when it lies within kShortMarkupBytes and before |end|; otherwise (other
// markup, a longer tag, a tag the input does not finish) null.
const char* ShortTagEnd(const char* open, const char* end) {
  const char* data = open + 1;
  if (data == end || *data == '!' || *data == '?') return nullptr;
  const char* limit =
      static_cast<size_t>(end - data) > kShortMarkupBytes ? data + kShortMarkupBytes : end;
  if (*data == '/') return FindAnyOf(data, limit, '>', '>', '>');
  // The first '>' ends the tag unless it stands in a value: find it and
  // count the quotes before it, without a branch per value.
  bool singles = false;
  bool doubles = false;
  bool odd = false;
  const char* at = data;
#if defined(__SSE2__)
  const __m128i gt = _mm_set1_epi8('>');
  const __m128i single_quote = _mm_set1_epi8('\'');
  const __m128i double_quote = _mm_set1_epi8('"');
  for (; limit - at >= 16; at += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const unsigned closes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, gt)));
    unsigned single_bits =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, single_quote)));
    unsigned double_bits =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, double_quote)));
    if (closes != 0) {
      const unsigned before = (closes & (0u - closes)) - 1;
      single_bits &= before;
      double_bits &= before;
    }
    singles = singles || single_bits != 0;
    doubles = doubles || double_bits != 0;
    odd ^= __builtin_parity(single_bits | double_bits) != 0;
    if (closes != 0) {
      const char* close = at + __builtin_ctz(closes);
      return SettleStartTagEnd(data, limit, close, singles, doubles, odd);
    }
  }
#endif
  for (; at != limit; ++at) {
    const char c = *at;
    if (c == '>') return SettleStartTagEnd(data, limit, at, singles, doubles, odd);
    if (c == '\'') {
      singles = true;
      odd = !odd;
    } else if (c == '"') {
      doubles = true;
      odd = !odd;
    }
  }
  return nullptr;
}

// For the '&' at |amp|: the ';' that ends a short reference, or null.
const char* ShortReferenceEnd(const char* amp, const char* end) {
  const char* limit = static_cast<size_t>(end - amp) > kShortMarkupBytes ? amp + kShortMarkupBytes
                                                                          : end;
  for (const char* data = amp + 1; data != limit; ++data) {
    const char c = *data;
    if (c == ';') return data;
    if (c == '<' || c == '&' || IsSpace(c)) return nullptr;
  }
  return nullptr;
}

constexpr char kCdataOpening[] = "CDATA[";
constexpr size_t kCdataOpeningBytes = sizeof(kCdataOpening) - 1;

// What one block of bytes holds, for CannotPassBounds.
struct BlockMarks {
  bool opens = false;   // a '<'
  bool closes = false;  // a '>'
  bool bang = false;    // a '!', perhaps after a '<'
};

// The plain loop, for the tail of a block and for processors without
// vector instructions.
void MarkBytes(const char* at, const char* end, BlockMarks* marks) {
  for (; at != end; ++at) {
    marks->opens |= *at == '<';
    marks->closes |= *at == '>';
    marks->bang |= *at == '!';
  }
}

#if defined(__SSE2__)
// Returns where it stopped: fewer than 64 bytes before |end|.
const char* MarkBlocksSse2(const char* at, const char* end, BlockMarks* marks) {
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i gt = _mm_set1_epi8('>');
  const __m128i exclamation = _mm_set1_epi8('!');
  __m128i seen_lt = _mm_setzero_si128();
  __m128i seen_gt = _mm_setzero_si128();
  __m128i seen_exclamation = _mm_setzero_si128();
  for (; end - at >= 64; at += 64) {
    for (int i = 0; i < 64; i += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + i));
      seen_lt = _mm_or_si128(seen_lt, _mm_cmpeq_epi8(bytes, lt));
      seen_gt = _mm_or_si128(seen_gt, _mm_cmpeq_epi8(bytes, gt));
      seen_exclamation = _mm_or_si128(seen_exclamation, _mm_cmpeq_epi8(bytes, exclamation));
    }
  }
  marks->opens |= _mm_movemask_epi8(seen_lt) != 0;
  marks->closes |= _mm_movemask_epi8(seen_gt) != 0;
  marks->bang |= _mm_movemask_epi8(seen_exclamation) != 0;
  return at;
}
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUORVANE_SCANNER_AVX2 1
// Twice the width where the processor has it; the scan runs over every
// byte received.
__attribute__((target("avx2"))) const char* MarkBlocksAvx2(const char* at, const char* end,
                                                           BlockMarks* marks) {
  const __m256i lt = _mm256_set1_epi8('<');
  const __m256i gt = _mm256_set1_epi8('>');
  const __m256i exclamation = _mm256_set1_epi8('!');
  __m256i seen_lt = _mm256_setzero_si256();
  __m256i seen_gt = _mm256_setzero_si256();
  __m256i seen_exclamation = _mm256_setzero_si256();
  for (; end - at >= 64; at += 64) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32));
    seen_lt = _mm256_or_si256(
        seen_lt, _mm256_or_si256(_mm256_cmpeq_epi8(low, lt), _mm256_cmpeq_epi8(high, lt)));
    seen_gt = _mm256_or_si256(
        seen_gt, _mm256_or_si256(_mm256_cmpeq_epi8(low, gt), _mm256_cmpeq_epi8(high, gt)));
    seen_exclamation = _mm256_or_si256(
        seen_exclamation,
        _mm256_or_si256(_mm256_cmpeq_epi8(low, exclamation), _mm256_cmpeq_epi8(high, exclamation)));
  }
  marks->opens |= _mm256_movemask_epi8(seen_lt) != 0;
  marks->closes |= _mm256_movemask_epi8(seen_gt) != 0;
  marks->bang |= _mm256_movemask_epi8(seen_exclamation) != 0;
  return at;
}

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

BlockMarks MarkBlock(const char* block, const char* end) {
  BlockMarks marks;
  const char* at = block;
#if defined(QUORVANE_SCANNER_AVX2)
  if (HasAvx2()) {
    at = MarkBlocksAvx2(at, end, &marks);
  } else
#endif
  {
#if defined(__SSE2__)
    at = MarkBlocksSse2(at, end, &marks);
#endif
  }
  MarkBytes(at, end, &marks);
  return marks;
}

}  // namespace

bool XmlTokenScanner::CannotPassBounds(const char* data, size_t size) {
  if (size >= kMaxMarkupBytes) return false;
  // Every full block holds a '<' and a '>', so a run of bytes without one
  // of them spans parts of two blocks at most and stays shorter than a
  // name may be. Names grow only in such runs: a tag's names end at '>'
  // (or earlier), a reference's at '<' (or earlier). Markup that starts
  // and ends in fewer than kMaxMarkupBytes cannot pass that bound either.
  constexpr size_t kBlock = kMaxNameBytes / 2;
  static_assert(2 * (kBlock - 1) <= kMaxNameBytes, "two partial blocks hold no whole name");
  static_assert(kBlock % 64 == 0, "the vector loops take 64 bytes at a time");
  const char* const end = data + size;
  for (const char* block = data; block != end;) {
    const size_t length = static_cast<size_t>(end - block) < kBlock
                              ? static_cast<size_t>(end - block)
                              : kBlock;
    const char* const block_end = block + length;
    const BlockMarks marks = MarkBlock(block, block_end);
    // "<!" may open a CDATA section, inside which expat stops between
    // calls; the scan could not take up from there. Text has '!' now and
    // then; only then are the pairs looked at, from the last byte of the
    // block before, since a pair may straddle two.
    if (marks.bang) {
      for (const char* c = block == data ? block : block - 1; c != block_end; ++c) {
        if (*c == '<' && c + 1 != end && c[1] == '!') return false;
      }
    }
    if (length == kBlock && !(marks.opens && marks.closes)) return false;
    block = block_end;
  }
  return true;
}

bool XmlTokenScanner::ScanPieces(const char* data, size_t size) {
  const char* end = data + size;
  while (data != end) {
    if (state_ == State::kText) {
      // Most of a stream is text; skip it without the state machine. Tags
      // mostly follow one another with no text between.
      const char* special = *data == '<' ? data : FindAnyOf(data, end, '<', '&', '&');
      if (special == nullptr) special = end;
      position_ += static_cast<uint64_t>(special - data);
      data = special;
      if (data == end) break;
      // Tags and references that end close by are passed over whole; the
      // rest go through the state machine a byte at a time.
      const char* last = *data == '<' ? ShortTagEnd(data, end) : ShortReferenceEnd(data, end);
      if (last != nullptr) {
        if (*data == '<') markup_ended_ = true;
        position_ += static_cast<uint64_t>(last + 1 - data);
        data = last + 1;
        continue;
      }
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
