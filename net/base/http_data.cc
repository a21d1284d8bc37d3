// HTTP message model: tables, header operations, leaders, attributes, dates.
#include "net/base/http_data.h"

#include <cstdint>
#include <cstring>

#include "net/base/stream.h"
#include "net/base/stringutils.h"

namespace talk_base {
namespace {

// Converts between the text of HTTP/1.x messages and their in-memory form: start lines, a header
// multimap, attribute lists and dates. The tables below are indexed by the enumerators, so lookup
// by name and by id both depend on their order. Parsers read through small cursor helpers that
// move a position past what they accepted, and results are stored in the message once the whole
// start line has proved valid. Formatting goes the other way, into a caller's bounded buffer. The
// file-local helpers keep no state, so everything that persists lives in the message object.
const char* const kVersions[] = {"1.0", "1.1"};
const char* const kMethods[] = {"GET", "POST", "PUT", "DELETE", "CONNECT",
                                "HEAD"};
// An entry's position is its HeaderId: ToString indexes this table and FromString casts the index
// it finds back to the enumeration. A header added here needs its enumerator at the same place, or
// every later name shifts to a wrong id.
const char* const kHeaders[HEADER_COUNT] = {
    "Age",           "Cache-Control",      "Connection",
    "Content-Length", "Content-Range",     "Content-Type",
    "Cookie",        "Date",               "ETag",
    "Expires",       "Host",               "If-Modified-Since",
    "If-None-Match", "Keep-Alive",         "Last-Modified",
    "Location",      "Proxy-Authenticate", "Proxy-Authorization",
    "Proxy-Connection", "Range",           "Set-Cookie",
    "TE",            "Trailers",           "Transfer-Encoding",
    "Upgrade",       "User-Agent",         "WWW-Authenticate",
};

// Changes A to Z alone and ignores the locale, so header names compare the same way on every
// system and bytes above 127 pass unchanged.
char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' ||
         c == '\f';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// N is deduced from the array itself, so the search covers the whole table when entries are added.
// *index is written on a match alone.
template <size_t N>
bool LookUp(const char* const (&table)[N], const std::string& text,
            size_t* index) {
  for (size_t i = 0; i < N; ++i) {
    if (EqualsIgnoreCase(text, table[i])) {
      *index = i;
      return true;
    }
  }
  return false;
}

// Reads an unsigned decimal of at most nine digits at |*pos| (after optional
// white space when |skip_space|), so that it never overflows.
bool ReadDecimal(const char* text, size_t length, size_t* pos, bool skip_space,
                 uint32_t* value) {
  size_t i = *pos;
  if (skip_space) {
    while (i < length && IsSpace(text[i])) ++i;
  }
  size_t start = i;
  uint32_t result = 0;
  // Nine digits give at most 999999999, which fits in 32 bits, so the multiplication cannot wrap.
  while (i < length && IsDigit(text[i]) && i - start < 9) {
    result = result * 10 + static_cast<uint32_t>(text[i] - '0');
    ++i;
  }
  // Fails without a digit, and also when a tenth digit follows: "1234567890" is refused rather
  // than read as 123456789. *pos and *value are untouched on failure.
  if (i == start || (i < length && IsDigit(text[i]))) return false;
  *pos = i;
  *value = result;
  return true;
}

// "HTTP/1.0" or "HTTP/1.1" at |*pos|; other versions are protocol errors.
bool ReadVersion(const char* text, size_t length, size_t* pos,
                 HttpVersion* version) {
  static const char kPrefix[] = "HTTP/";
  const size_t prefix_length = sizeof(kPrefix) - 1;
  // The subtraction is unsigned, so *pos must not exceed length. The callers' scans stop at length
  // at the latest, which keeps this true even for an empty line.
  if (length - *pos < prefix_length ||
      std::memcmp(text + *pos, kPrefix, prefix_length) != 0) {
    return false;
  }
  size_t i = *pos + prefix_length;
  uint32_t major = 0, minor = 0;
  // White space is skipped before the number, so "HTTP/ 1.1" reads as 1.1 too.
  if (!ReadDecimal(text, length, &i, true, &major)) return false;
  if (i >= length || text[i] != '.') return false;
  ++i;
  if (!ReadDecimal(text, length, &i, true, &minor)) return false;
  if (major != 1 || minor > 1) return false;
  *version = minor == 0 ? HTTP_VERSION_1_0 : HTTP_VERSION_1_1;
  *pos = i;
  return true;
}

// Names whose entries must stay separate. Their values may hold commas of their own, such as the
// date in a cookie's expiry, so joining two with a comma would make them impossible to split
// again.
bool IsMultiValued(const std::string& name) {
  return EqualsIgnoreCase(name, kHeaders[HEADER_PROXY_AUTHENTICATE]) ||
         EqualsIgnoreCase(name, kHeaders[HEADER_SET_COOKIE]) ||
         EqualsIgnoreCase(name, kHeaders[HEADER_WWW_AUTHENTICATE]);
}

}  // namespace

const char* ToString(HttpVersion version) {
  return kVersions[version == HTTP_VERSION_1_0 ? 0 : 1];
}

const char* ToString(HttpMethod method) {
  // An enumeration variable can hold a number outside the table, so the range is checked before
  // indexing.
  if (method < HTTP_GET || method > HTTP_HEAD) return "";
  return kMethods[method];
}

const char* ToString(HeaderId header) {
  if (header < 0 || header >= HEADER_COUNT) return "";
  return kHeaders[header];
}

// Accepts any letter case, so "get" gives HTTP_GET. |method| keeps its value when the text is
// unknown.
bool FromString(HttpMethod& method, const std::string& text) {
  size_t index = 0;
  if (!LookUp(kMethods, text, &index)) return false;
  method = static_cast<HttpMethod>(index);
  return true;
}

bool FromString(HeaderId& header, const std::string& text) {
  size_t index = 0;
  if (!LookUp(kHeaders, text, &index)) return false;
  header = static_cast<HeaderId>(index);
  return true;
}

bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    // Compared as unsigned so that bytes above 127 sort after ASCII whether or not char is signed
    // on the platform.
    unsigned char ca = static_cast<unsigned char>(LowerAscii(a[i]));
    unsigned char cb = static_cast<unsigned char>(LowerAscii(b[i]));
    if (ca != cb) return ca < cb;
  }
  // With equal beginnings the shorter name comes first, so "Content" sorts before "Content-Type".
  // Two names are equivalent exactly when neither is less, which is what the map and HasHeader
  // rely on.
  return a.size() < b.size();
}

bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

//
// HttpData
//

HttpData::HttpData() = default;
HttpData::~HttpData() = default;

void HttpData::ChangeHeader(const std::string& name, const std::string& value,
                            HeaderCombine combine) {
  if (combine == HeaderCombine::Auto) {
    // Auto is settled before the switch, so its case label there serves only to complete the
    // enumeration.
    combine = IsMultiValued(name) ? HeaderCombine::Add : HeaderCombine::Append;
  }
  switch (combine) {
    case HeaderCombine::Append: {
      auto it = headers_.find(name);
      if (it != headers_.end()) {
        // The separator is a bare comma: "a" followed by "b" becomes "a,b".
        it->second.append(",").append(value);
        return;
      }
      // The name is absent, so control goes on to the insertion after the switch, as it does for
      // every case that does not return.
      break;
    }
    case HeaderCombine::Replace:
      // Erasing by key removes all entries of the name, so exactly one remains after the
      // insertion.
      headers_.erase(name);
      break;
    case HeaderCombine::AddIfAbsent:
      if (headers_.count(name) != 0) return;
      break;
    case HeaderCombine::Add:
    case HeaderCombine::Auto:
      break;
  }
  // multimap::insert places an equal key after the existing ones.
  headers_.insert(std::make_pair(name, value));
}

void HttpData::SetHeader(HeaderId id, const std::string& value,
                         bool overwrite) {
  // Without |overwrite| an existing value wins and the new one is dropped silently.
  ChangeHeader(ToString(id), value,
               overwrite ? HeaderCombine::Replace : HeaderCombine::AddIfAbsent);
}

bool HttpData::HasHeader(const std::string& name, std::string* value) const {
  // find() may return any of several equal keys; lower_bound is the first.
  auto it = headers_.lower_bound(name);
  // lower_bound gives the first name not less than the one sought, which may be a different, later
  // name, hence the comparison.
  if (it == headers_.end() || !EqualsIgnoreCase(it->first, name)) return false;
  if (value) *value = it->second;
  return true;
}

bool HttpData::HasHeader(HeaderId id, std::string* value) const {
  // The table's names, looked up as they stand: a header asked about on
  // every message costs no string.
  const std::string_view name = ToString(id);
  auto it = headers_.lower_bound(name);
  // The entry found is already known not to be less than the name, so testing the other direction
  // is enough to prove them equal.
  if (it == headers_.end() || CaseInsensitiveLess()(name, it->first)) return false;
  if (value) *value = it->second;
  return true;
}

size_t HttpData::ClearHeader(const std::string& name) {
  // Gives the number of entries removed, 0 when the name was absent.
  return headers_.erase(name);
}

size_t HttpData::ClearHeader(HeaderId id) { return ClearHeader(ToString(id)); }

void HttpData::Clear(bool release_document) {
  // The version is not reset here or in the derived classes' overrides, so a reused message keeps
  // the one it had.
  headers_.clear();
  if (release_document) document.reset();
}

void HttpData::SetContent(const std::string& content_type,
                          std::unique_ptr<StreamInterface> body) {
  // The body is moved in first because the size is then asked of the stored document. A previous
  // document is destroyed at this point.
  document = std::move(body);
  SetHeader(HEADER_CONTENT_TYPE, content_type);
  size_t size = 0;
  if (!document) {
    // No body at all: announce an empty one rather than touch a null stream.
    SetHeader(HEADER_CONTENT_LENGTH, "0");
  } else if (document->GetSize(&size)) {
    SetHeader(HEADER_CONTENT_LENGTH, std::to_string(size));
  } else {
    // A stream that cannot tell its size has to be sent in chunks, since no length can be
    // announced before the body.
    SetHeader(HEADER_TRANSFER_ENCODING, "chunked");
  }
}

//
// HttpRequestData
//

size_t HttpRequestData::FormatLeader(char* buffer, size_t size) const {
  // The path is passed with its length as the precision, which printf-style formats take as an
  // int.
  return SprintfBounded(buffer, size, "%s %.*s HTTP/%s", ToString(method),
                        static_cast<int>(path.size()), path.data(),
                        ToString(version));
}

HttpError HttpRequestData::ParseLeader(const char* line, size_t length) {
  // <method> <path> HTTP/1.<0|1>; anything after the version is ignored.
  size_t i = 0;
  while (i < length && IsSpace(line[i])) ++i;
  size_t method_start = i;
  while (i < length && !IsSpace(line[i])) ++i;
  std::string method_text(line + method_start, i - method_start);
  while (i < length && IsSpace(line[i])) ++i;
  size_t path_start = i;
  while (i < length && !IsSpace(line[i])) ++i;
  std::string path_text(line + path_start, i - path_start);
  while (i < length && IsSpace(line[i])) ++i;

  HttpVersion parsed_version = HTTP_VERSION_1_1;
  HttpMethod parsed_method = HTTP_GET;
  // The path is whatever stands second, so "GET HTTP/1.1" takes "HTTP/1.1" as its path and then
  // fails for want of a version. A lone "GET" fails on the empty path.
  if (path_text.empty() || !ReadVersion(line, length, &i, &parsed_version) ||
      !FromString(parsed_method, method_text)) {
    return HTTP_ERROR_PROTOCOL;
  }
  // Nothing is stored before all three parts are valid, so a rejected line leaves the request as
  // it was.
  method = parsed_method;
  path = std::move(path_text);
  version = parsed_version;
  return HTTP_ERROR_NONE;
}

void HttpRequestData::Clear(bool release_document) {
  HttpData::Clear(release_document);
  method = HTTP_GET;
  path.clear();
}

//
// HttpResponseData
//

std::string_view ReasonPhrase(uint32_t status_code) {
  // The views refer to string literals and stay valid for the life of the program.
  switch (status_code) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 407: return "Proxy Authentication Required";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return std::string_view();
  }
}

size_t HttpResponseData::FormatLeader(char* buffer, size_t size) const {
  // Written by hand: it is the start of every response a server sends.
  char digits[10];
  size_t digit_count = 0;
  uint32_t code = status_code;
  // Digits come out lowest first and are copied back in reverse: 404 is stored as 4, 0, 4 and 503
  // as 3, 0, 5. The loop runs once even for code 0. Ten places hold the largest 32-bit value, and
  // the leader then needs 20 of its 32 bytes.
  do {
    digits[digit_count++] = static_cast<char>('0' + code % 10);
    code /= 10;
  } while (code != 0);
  char leader[32] = "HTTP/";
  size_t length = 5;
  const char* version_text = ToString(version);
  const size_t version_length = std::strlen(version_text);
  std::memcpy(leader + length, version_text, version_length);
  length += version_length;
  leader[length++] = ' ';
  while (digit_count > 0) leader[length++] = digits[--digit_count];
  // A status line always has the space after the code, and a reason phrase
  // (possibly empty) after it; without a message of its own, the code's.
  leader[length++] = ' ';
  if (buffer == nullptr || size == 0) return 0;
  // One byte is kept for the terminator. With size 15 and code 200 the 13 characters of "HTTP/1.1
  // 200 " fit, one place remains, "O" is copied from "OK" and the result is 14.
  size_t written = length < size - 1 ? length : size - 1;
  std::memcpy(buffer, leader, written);
  const std::string_view phrase = message.empty() ? ReasonPhrase(status_code) : message;
  // A phrase is added only after a complete leader; after a truncated one it would land in the
  // middle of the status code.
  if (written == length) {
    size_t room = size - 1 - written;
    size_t copied = phrase.size() < room ? phrase.size() : room;
    if (copied > 0) std::memcpy(buffer + written, phrase.data(), copied);
    written += copied;
  }
  buffer[written] = '\0';
  return written;
}

HttpError HttpResponseData::ParseLeader(const char* line, size_t length) {
  // HTTP/1.<0|1> <code>[ <reason phrase>]
  size_t i = 0;
  HttpVersion parsed_version = HTTP_VERSION_1_1;
  uint32_t code = 0;
  if (!ReadVersion(line, length, &i, &parsed_version) ||
      !ReadDecimal(line, length, &i, true, &code)) {
    return HTTP_ERROR_PROTOCOL;
  }
  while (i < length && IsSpace(line[i])) ++i;
  version = parsed_version;
  status_code = code;
  // Takes the rest of the line, inner spaces included. "HTTP/1.1 200" leaves the message empty.
  message.assign(line + i, length - i);
  return HTTP_ERROR_NONE;
}

void HttpResponseData::Clear(bool release_document) {
  HttpData::Clear(release_document);
  // Returns to the initial value, so a response that was never filled in reads as a server error
  // and not as a success.
  status_code = 500;
  message.clear();
}

void HttpResponseData::SetSuccess(const std::string& content_type,
                                  std::unique_ptr<StreamInterface> body,
                                  uint32_t code) {
  status_code = code;
  // An old message would take precedence over the standard phrase in FormatLeader, so it must go
  // when the code changes.
  message.clear();
  SetContent(content_type, std::move(body));
}

void HttpResponseData::SetError(uint32_t code) {
  status_code = code;
  message.clear();
  SetHeader(HEADER_CONTENT_LENGTH, "0");
}

//
// Classifications
//

bool StatusCodeHasBody(uint32_t code) {
  // These responses end at their headers. A reader that expected a body would wait for bytes that
  // never come.
  return !((code >= 100 && code < 200) || code == 204 || code == 304);
}

bool StatusCodeIsCacheable(uint32_t code) {
  // Codes outside this list, 302 and 404 among them, count as not cacheable.
  switch (code) {
    case 200:
    case 203:
    case 206:
    case 300:
    case 301:
    case 410:
      return true;
    default:
      return false;
  }
}

bool HeaderIsEndToEnd(HeaderId id) {
  // The listed headers describe a single connection, not the message, so they mean nothing once it
  // is stored or passed on. A header not listed counts as end-to-end.
  switch (id) {
    case HEADER_CONNECTION:
    case HEADER_KEEP_ALIVE:
    case HEADER_PROXY_AUTHENTICATE:
    case HEADER_PROXY_AUTHORIZATION:
    case HEADER_TE:
    case HEADER_TRAILERS:
    case HEADER_TRANSFER_ENCODING:
    case HEADER_UPGRADE:
      return false;
    default:
      return true;
  }
}

bool WantsKeepAlive(const HttpData& message) {
  std::string value;
  // "Proxy-Connection" is asked first and, when present, decides alone. Whichever header is found,
  // a value other than "Keep-Alive", such as "close", gives false.
  if (message.HasHeader(HEADER_PROXY_CONNECTION, &value) ||
      message.HasHeader(HEADER_CONNECTION, &value)) {
    return EqualsIgnoreCase(value, "Keep-Alive");
  }
  // Without either header the version decides: 1.1 connections persist by default, 1.0 connections
  // do not.
  return message.version == HTTP_VERSION_1_1;
}

//
// Attributes
//

void ParseHeaderAttributes(const char* data, size_t length,
                           AttributeList& attributes) {
  // For Digest realm="a b", nonce=x the list gains ("Digest", ""), ("realm", "a b") and ("nonce",
  // "x"). White space ends an item just as a comma does, which is how the scheme name becomes an
  // entry of its own.
  size_t pos = 0;
  while (pos < length) {
    while (pos < length && IsSpace(data[pos])) ++pos;
    if (pos >= length) return;
    size_t start = pos;

    // The name ends at white space, a comma, or an '=' that introduces a
    // value; '=' padding at the end of a Base64 token stays in the name.
    while (pos < length && !IsSpace(data[pos]) && data[pos] != ',') {
      // In "abc==" the first '=' is followed by another and the second by the end, so both stay in
      // the name. In "realm=x" the '=' is followed by a value and ends the name.
      if (data[pos] == '=' && pos + 1 < length && !IsSpace(data[pos + 1]) &&
          data[pos + 1] != '=') {
        break;
      }
      ++pos;
    }
    std::string name(data + start, pos - start);

    std::string value;
    if (pos + 1 < length && data[pos] == '=') {
      ++pos;
      if (data[pos] == '"') {
        ++pos;
        while (pos < length && data[pos] != '"') {
          // A backslash is dropped and the character after it kept, so an escaped quote does not
          // close the value.
          if (data[pos] == '\\' && pos + 1 < length) ++pos;
          value.push_back(data[pos]);
          ++pos;
        }
        // Without a closing quote the value runs to the end of the text.
        if (pos < length) ++pos;  // the closing quote
      } else {
        size_t value_start = pos;
        while (pos < length && !IsSpace(data[pos]) && data[pos] != ',') ++pos;
        value.assign(data + value_start, pos - value_start);
      }
    }
    // An empty item is recorded too: "a,,b" gives three entries, the middle one with an empty
    // name.
    attributes.emplace_back(std::move(name), std::move(value));

    // Stepping over the comma also guarantees progress when the item before it was empty.
    if (pos < length && data[pos] == ',') ++pos;
  }
}

bool FindAttribute(const AttributeList& attributes, const std::string& name,
                   std::string* value) {
  for (const auto& attribute : attributes) {
    // The comparison is exact, letter case included, and the first match wins.
    if (attribute.first == name) {
      if (value) *value = attribute.second;
      return true;
    }
  }
  return false;
}

bool GetAttributeAt(const AttributeList& attributes, size_t index,
                    std::string* name, std::string* value) {
  if (index >= attributes.size()) return false;
  if (name) *name = attributes[index].first;
  if (value) *value = attributes[index].second;
  return true;
}

//
// Dates
//

namespace {

// A signed decimal as the C library's %d reads it: optional white space,
// optional sign, digits. Bounded so that no value overflows.
bool ReadInteger(const std::string& text, size_t* pos, int64_t* value) {
  size_t i = *pos;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  size_t start = i;
  int64_t result = 0;
  while (i < text.size() && IsDigit(text[i])) {
    // A tenth digit refuses the whole number. The limit also keeps the later arithmetic on days
    // and seconds within 64 bits.
    if (i - start >= 9) return false;
    result = result * 10 + (text[i] - '0');
    ++i;
  }
  if (i == start) return false;
  *pos = i;
  *value = negative ? -result : result;
  return true;
}

// Up to |max| characters that are neither white space nor |stop|.
std::string ReadWord(const std::string& text, size_t* pos, size_t max,
                     char stop) {
  size_t i = *pos;
  while (i < text.size() && IsSpace(text[i])) ++i;
  size_t start = i;
  // The length limit may stop inside a longer word: "Sunday," with a limit of 3 gives "Sun" and
  // leaves the position at "day,".
  while (i < text.size() && i - start < max && !IsSpace(text[i]) &&
         text[i] != stop) {
    ++i;
  }
  *pos = i;
  return text.substr(start, i - start);
}

bool Expect(const std::string& text, size_t* pos, char c) {
  // White space is not skipped, so the character must stand exactly at the position, which moves
  // on only after a match.
  if (*pos >= text.size() || text[*pos] != c) return false;
  ++*pos;
  return true;
}

// Picked by the third letter, as the abbreviations differ there.
int MonthFromName(const std::string& name) {
  char third = name.size() > 2 ? LowerAscii(name[2]) : '\0';
  char second = name.size() > 1 ? LowerAscii(name[1]) : '\0';
  char first = name.empty() ? '\0' : LowerAscii(name[0]);
  // Two pairs share a third letter: Jan and Jun are told apart by the second letter, Mar and Apr
  // by the first. The result counts from 0, and ParseHttpDate adds 1.
  switch (third) {
    case 'n': return second == 'a' ? 0 : 5;
    case 'b': return 1;
    case 'r': return first == 'm' ? 2 : 3;
    case 'y': return 4;
    case 'l': return 6;
    case 'g': return 7;
    case 'p': return 8;
    case 't': return 9;
    case 'v': return 10;
    case 'c': return 11;
    default: return 0;
  }
}

// Days from 1970-01-01 to the first of the month (Gregorian, proleptic).
int64_t DaysFromCivil(int64_t year, int month /* 1-12 */) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the very end of its year.
  year -= month <= 2 ? 1 : 0;
  // Division truncates toward zero; the adjustment makes it round down for negative years, so
  // year_of_era stays within 0 to 399.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  // Days before the month in a year that starts in March: March gives 2 / 5 = 0 and April 155 / 5
  // = 31.
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5;
  const int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // 400 years have 146097 days. For 1970-01-01 the era is 4 and the day within it 135080, so
  // 584388 + 135080 - 719468 = 0.
  return era * 146097 + day_of_era - 719468;
}

// The hours are local time minus UTC, negative to the west, which is why ParseHttpDate subtracts
// the offset.
struct Zone {
  const char* name;
  int hours;
};

const Zone kZones[] = {
    {"UT", 0},   {"GMT", 0},  {"EST", -5}, {"EDT", -4}, {"CST", -6},
    {"CDT", -5}, {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7},
    {"A", -1},   {"B", -2},   {"C", -3},   {"D", -4},   {"E", -5},
    {"F", -6},   {"G", -7},   {"H", -8},   {"I", -9},   {"K", -10},
    {"L", -11},  {"M", -12},  {"N", 1},    {"O", 2},    {"P", 3},
    {"Q", 4},    {"R", 5},    {"S", 6},    {"T", 7},    {"U", 8},
    {"V", 9},    {"W", 10},   {"X", 11},   {"Y", 12},
};

bool ZoneOffset(const std::string& zone, int64_t* offset) {
  if (zone.empty()) return false;
  if (zone[0] == '+' || zone[0] == '-') {
    // A numeric zone is a sign and four digits: "-0530" gives (5 * 60 + 30) * 60 = 19800, negated.
    if (zone.size() != 5) return false;
    for (size_t i = 1; i < 5; ++i) {
      if (!IsDigit(zone[i])) return false;
    }
    int64_t hours = (zone[1] - '0') * 10 + (zone[2] - '0');
    int64_t minutes = (zone[3] - '0') * 10 + (zone[4] - '0');
    int64_t seconds = (hours * 60 + minutes) * 60;
    *offset = zone[0] == '-' ? -seconds : seconds;
    return true;
  }
  for (const Zone& z : kZones) {
    if (EqualsIgnoreCase(zone, z.name)) {
      *offset = static_cast<int64_t>(z.hours) * 3600;
      return true;
    }
  }
  // An unknown name, such as the letter J, which has no entry, makes the caller refuse the date
  // instead of assuming UTC.
  return false;
}

}  // namespace

// The example date gives 9070 days to 1 November 1994, plus 5 for the sixth, or 784080000 seconds.
// Adding 31777 for 08:49:37 and nothing for GMT makes 784111777. *seconds is written on success
// alone.
bool ParseHttpDate(const std::string& text, time_t* seconds) {
  // "Sun, 06 Nov 1994 08:49:37 GMT"
  size_t pos = 0;
  int64_t day = 0, year = 0, hour = 0, minute = 0, second = 0;
  // The day name must be present and directly followed by a comma, but it is not compared with the
  // date. Reading at most three letters means that a full name such as "Sunday," fails at the
  // comma.
  if (ReadWord(text, &pos, 3, ',').empty() || !Expect(text, &pos, ',') ||
      !ReadInteger(text, &pos, &day)) {
    return false;
  }
  std::string month_name = ReadWord(text, &pos, 3, '\0');
  if (month_name.empty() || !ReadInteger(text, &pos, &year) ||
      !ReadInteger(text, &pos, &hour) || !Expect(text, &pos, ':') ||
      !ReadInteger(text, &pos, &minute) || !Expect(text, &pos, ':') ||
      !ReadInteger(text, &pos, &second)) {
    return false;
  }
  // The zone is the rest of the text: at most five characters.
  while (pos < text.size() && IsSpace(text[pos])) ++pos;
  size_t end = text.size();
  while (end > pos && IsSpace(text[end - 1])) --end;
  std::string zone = text.substr(pos, end - pos);
  int64_t offset = 0;
  if (zone.size() > 5 || !ZoneOffset(zone, &offset)) return false;

  // Out-of-range fields carry into the larger ones, as a calendar would.
  int64_t result = DaysFromCivil(year, MonthFromName(month_name) + 1) * 86400 +
                   (day - 1) * 86400 + hour * 3600 + minute * 60 + second -
                   offset;
  // Tested after the zone is applied, so a time early on 1 January 1970 in a zone east of UTC is
  // refused, while exactly 0 is accepted.
  if (result < 0) return false;
  *seconds = static_cast<time_t>(result);
  return true;
}

}  // namespace talk_base
