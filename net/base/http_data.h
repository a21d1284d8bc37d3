// The shared model of an HTTP/1.x message: start line, ordered headers and a
// body stream, with the enumerations, header rules, attribute and date
// parsing that the transfer engine, client, server and cache all apply.
#ifndef QUORVANE_NET_BASE_HTTP_DATA_H_
#define QUORVANE_NET_BASE_HTTP_DATA_H_

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talk_base {

class StreamInterface;

enum HttpVersion : int32_t {
  HTTP_VERSION_1_0 = 0,
  HTTP_VERSION_1_1 = 1,
};

enum HttpMethod : int32_t {
  HTTP_GET = 0,
  HTTP_POST = 1,
  HTTP_PUT = 2,
  HTTP_DELETE = 3,
  HTTP_CONNECT = 4,
  HTTP_HEAD = 5,
};

// The id of a well-known header is its position in the header table.
enum HeaderId : int32_t {
  HEADER_AGE = 0,
  HEADER_CACHE_CONTROL,
  HEADER_CONNECTION,
  HEADER_CONTENT_LENGTH,
  HEADER_CONTENT_RANGE,
  HEADER_CONTENT_TYPE,
  HEADER_COOKIE,
  HEADER_DATE,
  HEADER_ETAG,
  HEADER_EXPIRES,
  HEADER_HOST,
  HEADER_IF_MODIFIED_SINCE,
  HEADER_IF_NONE_MATCH,
  HEADER_KEEP_ALIVE,
  HEADER_LAST_MODIFIED,
  HEADER_LOCATION,
  HEADER_PROXY_AUTHENTICATE,
  HEADER_PROXY_AUTHORIZATION,
  HEADER_PROXY_CONNECTION,
  HEADER_RANGE,
  HEADER_SET_COOKIE,
  HEADER_TE,
  HEADER_TRAILERS,
  HEADER_TRANSFER_ENCODING,
  HEADER_UPGRADE,
  HEADER_USER_AGENT,
  HEADER_WWW_AUTHENTICATE,
  HEADER_COUNT,
};

// The result of every HTTP operation and the error of every completion.
enum HttpError : int32_t {
  HTTP_ERROR_NONE = 0,
  HTTP_ERROR_PROTOCOL = 1,        // malformed start, header or chunk line
  HTTP_ERROR_DISCONNECTED = 2,    // stream closed early or not connected
  HTTP_ERROR_OVERFLOW = 3,        // buffer full without a line; size refused
  HTTP_ERROR_SOCKET = 4,          // connection failed
  HTTP_ERROR_SHUTDOWN = 5,        // owner destroyed during an exchange
  HTTP_ERROR_CANCELLED = 6,       // exchange reset by its owner
  HTTP_ERROR_AUTH = 7,            // proxy wants authentication
  HTTP_ERROR_CERTIFICATE_EXPIRED = 8,
  HTTP_ERROR_STREAM = 9,          // the document failed to read/write/rewind
  HTTP_ERROR_CACHE = 10,
};

// How ChangeHeader adds a value to the headers.
enum class HeaderCombine : int32_t {
  Append = 0,       // ",value" onto the first entry of the name, or new
  Add = 1,          // always a new entry after those of the same name
  Auto = 2,         // Add for the multi-valued challenge/cookie headers
  Replace = 3,      // remove every entry of the name, then new
  AddIfAbsent = 4,  // new only when the name is absent
};

const char* ToString(HttpVersion version);
const char* ToString(HttpMethod method);
const char* ToString(HeaderId header);
// Case-insensitive match of the whole text against the table.
bool FromString(HttpMethod& method, const std::string& text);
bool FromString(HeaderId& header, const std::string& text);

// ASCII case-insensitive ordering, the order of header names.
struct CaseInsensitiveLess {
  // Names are looked up without making strings of them.
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};
bool EqualsIgnoreCase(const std::string& a, const std::string& b);

// Start line, headers and body of one message. The body stream is owned.
class HttpData {
 public:
  using HeaderMap =
      std::multimap<std::string, std::string, CaseInsensitiveLess>;
  using const_iterator = HeaderMap::const_iterator;

  HttpData();
  HttpData(const HttpData&) = delete;
  HttpData& operator=(const HttpData&) = delete;
  virtual ~HttpData();

  // Writes the start line (without line end) into |buffer|, truncated to
  // |size|, and gives the number of characters written.
  virtual size_t FormatLeader(char* buffer, size_t size) const = 0;
  virtual HttpError ParseLeader(const char* line, size_t length) = 0;

  void ChangeHeader(const std::string& name, const std::string& value,
                    HeaderCombine combine);
  void SetHeader(HeaderId id, const std::string& value, bool overwrite = true);
  bool HasHeader(const std::string& name, std::string* value) const;
  bool HasHeader(HeaderId id, std::string* value) const;
  size_t ClearHeader(const std::string& name);
  size_t ClearHeader(HeaderId id);

  const_iterator begin() const { return headers_.begin(); }
  const_iterator end() const { return headers_.end(); }

  // Drops every header; the body goes too when |release_document|.
  virtual void Clear(bool release_document);

  // Takes the body, sets "Content-Type" and announces the body's size, or
  // chunked transfer when its size is unknown.
  void SetContent(const std::string& content_type,
                  std::unique_ptr<StreamInterface> document);

  HttpVersion version = HTTP_VERSION_1_1;
  std::unique_ptr<StreamInterface> document;

 private:
  HeaderMap headers_;
};

class HttpRequestData : public HttpData {
 public:
  size_t FormatLeader(char* buffer, size_t size) const override;
  HttpError ParseLeader(const char* line, size_t length) override;
  void Clear(bool release_document) override;

  HttpMethod method = HTTP_GET;
  std::string path;
};

class HttpResponseData : public HttpData {
 public:
  size_t FormatLeader(char* buffer, size_t size) const override;
  HttpError ParseLeader(const char* line, size_t length) override;
  void Clear(bool release_document) override;

  // A successful response carrying |document| as its body.
  void SetSuccess(const std::string& content_type,
                  std::unique_ptr<StreamInterface> document,
                  uint32_t code = 200);
  // A response with an empty body; the document is left alone.
  void SetError(uint32_t code);

  uint32_t status_code = 500;
  std::string message;
};

bool StatusCodeHasBody(uint32_t code);
// The standard reason phrase of a status code; empty for codes without one.
std::string_view ReasonPhrase(uint32_t status_code);
bool StatusCodeIsCacheable(uint32_t code);
bool HeaderIsEndToEnd(HeaderId id);
bool WantsKeepAlive(const HttpData& message);

using AttributeList = std::vector<std::pair<std::string, std::string>>;

// Appends the name[=value] pairs of a header such as "Cache-Control" or an
// authentication challenge.
void ParseHeaderAttributes(const char* data, size_t length,
                           AttributeList& attributes);
bool FindAttribute(const AttributeList& attributes, const std::string& name,
                   std::string* value);
bool GetAttributeAt(const AttributeList& attributes, size_t index,
                    std::string* name, std::string* value);

// Seconds since 1970-01-01 UTC of an RFC 1123 date. Dates before 1970
// (two-digit years among them) are refused.
bool ParseHttpDate(const std::string& text, time_t* seconds);

}  // namespace talk_base

#endif  // QUORVANE_NET_BASE_HTTP_DATA_H_
