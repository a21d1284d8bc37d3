// The HTTP client's exchanges: connect, send, receive, then follow a
// redirection or answer a proxy challenge, or serve from the cache.
#include "net/base/http_client.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <utility>
#include <vector>

#include "net/base/disk_cache.h"
#include "net/base/stream_adapter.h"

namespace talk_base {
namespace {

// Compares a prefix-long copy of the text, so a text shorter than the prefix fails on the length
// check before any comparison.
bool StartsWithIgnoreCase(const std::string& text, const char* prefix) {
  size_t length = std::char_traits<char>::length(prefix);
  return text.size() >= length && EqualsIgnoreCase(text.substr(0, length), prefix);
}

// A whole unsigned decimal number, nothing else.
bool ParseDecimal(const std::string& text, unsigned long long* value) {
  // strtoull itself skips leading white space and accepts a sign ("-1" would wrap to a huge
  // value), so the first character has to be a digit before it is called.
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  // strtoull sets errno on overflow but does not clear it on success, so a value left by an
  // earlier call would make a good number fail.
  errno = 0;
  char* end = nullptr;
  *value = std::strtoull(text.c_str(), &end, 10);
  return errno == 0 && *end == '\0';
}

std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t\r\n");
  // Text that is all white space has no first kept character. Returning here keeps npos out of the
  // length computed below.
  if (begin == std::string::npos) return std::string();
  size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

// Cache entry streams: the headers, then the body.
constexpr size_t kCacheHeaders = 0;
constexpr size_t kCacheBody = 1;
// Validators and requests compare by how exact they are.
constexpr int kValidatorNone = 0;
constexpr int kValidatorWeak = 1;
constexpr int kValidatorStrong = 2;
// A Last-Modified this far before Date is taken as a strong validator.
constexpr long long kStrongLastModifiedSeconds = 60;

// The five parts of a URI reference (RFC 3986, appendix B); a part that is
// absent differs from one that is present but empty.
struct UriReference {
  std::string scheme, authority, path, query;
  bool has_scheme = false, has_authority = false, has_query = false;

  explicit UriReference(const std::string& text) {
    size_t at = 0;
    // A colon counts as the scheme's end only when it comes before any '/', '?' or '#': "a/b:c"
    // has no scheme, and neither has ":x", whose colon is at 0.
    size_t colon = text.find_first_of(":/?#");
    if (colon != std::string::npos && colon > 0 && text[colon] == ':') {
      scheme = text.substr(0, colon);
      has_scheme = true;
      at = colon + 1;
    }
    // When the text ends right after the scheme, at equals its size. compare allows that position
    // and simply finds no match.
    if (text.compare(at, 2, "//") == 0) {
      size_t end = std::min(text.find_first_of("/?#", at + 2), text.size());
      authority = text.substr(at + 2, end - at - 2);
      has_authority = true;
      at = end;
    }
    size_t end = std::min(text.find_first_of("?#", at), text.size());
    path = text.substr(at, end - at);
    at = end;
    if (at < text.size() && text[at] == '?') {
      // The query stops at '#', and the fragment is stored nowhere, so ToString gives the
      // reference without it.
      end = std::min(text.find('#', at), text.size());
      query = text.substr(at + 1, end - at - 1);
      has_query = true;
    }
  }

  std::string ToString() const {
    std::string text;
    if (has_scheme) text += scheme + ":";
    if (has_authority) text += "//" + authority;
    text += path;
    if (has_query) text += "?" + query;
    return text;
  }
};

// RFC 3986, 5.2.4: "." and ".." segments go, a ".." taking the segment
// before it with it (none above the root).
std::string RemoveDotSegments(std::string input) {
  std::string output;
  auto drop_last_segment = [&output] {
    size_t slash = output.rfind('/');
    output.erase(slash == std::string::npos ? 0 : slash);
  };
  // Each pass shortens the input, so the loop ends. "/a/b/../c" moves "/a" and "/b" to the output;
  // "/../c" then becomes "/c" and drops "/b", which gives "/a/c".
  while (!input.empty()) {
    if (input.rfind("../", 0) == 0) {
      input.erase(0, 3);
    } else if (input.rfind("./", 0) == 0) {
      input.erase(0, 2);
    } else if (input.rfind("/./", 0) == 0) {
      input.erase(0, 2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.rfind("/../", 0) == 0) {
      // Erases three of the four characters: the last '/' stays as the start of the next segment.
      input.erase(0, 3);
      drop_last_segment();
    } else if (input == "/..") {
      input = "/";
      drop_last_segment();
    } else if (input == "." || input == "..") {
      input.clear();
    } else {
      // The search starts past a leading '/', so at least one character is moved; finding that
      // slash itself would give length 0 and loop forever.
      size_t end = input.find('/', input[0] == '/' ? 1 : 0);
      if (end == std::string::npos) end = input.size();
      output += input.substr(0, end);
      input.erase(0, end);
    }
  }
  return output;
}

}  // namespace

std::string ResolveUrl(const std::string& base_text, const std::string& reference_text) {
  const UriReference base(base_text);
  const UriReference reference(reference_text);
  UriReference target = reference;
  if (reference.has_scheme) {
    target.path = RemoveDotSegments(reference.path);
    return target.ToString();
  }
  target.scheme = base.scheme;
  target.has_scheme = base.has_scheme;
  if (reference.has_authority) {
    target.path = RemoveDotSegments(reference.path);
    return target.ToString();
  }
  target.authority = base.authority;
  target.has_authority = base.has_authority;
  if (reference.path.empty()) {
    target.path = base.path;
    // Only a reference with neither path nor query inherits the base's query. One with an empty
    // query ("?") has has_query set and keeps the empty one.
    if (!reference.has_query) {
      target.query = base.query;
      target.has_query = base.has_query;
    }
  } else if (reference.path[0] == '/') {
    target.path = RemoveDotSegments(reference.path);
  } else {
    // Merged with everything of the base path up to its last '/'.
    std::string merged;
    if (base.has_authority && base.path.empty()) {
      merged = "/" + reference.path;
    } else {
      size_t slash = base.path.rfind('/');
      merged = (slash == std::string::npos ? std::string() : base.path.substr(0, slash + 1)) +
               reference.path;
    }
    target.path = RemoveDotSegments(merged);
  }
  return target.ToString();
}

bool HttpUrl::Parse(const std::string& url) {
  *this = HttpUrl();
  size_t start;
  uint16_t port;
  bool secure = false;
  if (StartsWithIgnoreCase(url, "http://")) {
    start = 7;
    port = 80;
  } else if (StartsWithIgnoreCase(url, "https://")) {
    start = 8;
    port = 443;
    secure = true;
  } else {
    return false;
  }
  size_t slash = url.find('/', start);
  size_t colon = url.find(':', start);
  if (colon != std::string::npos && slash != std::string::npos && colon > slash) {
    colon = std::string::npos;
  }
  size_t host_end = colon != std::string::npos ? colon : slash;
  std::string host = url.substr(start, host_end == std::string::npos ? std::string::npos
                                                                     : host_end - start);
  if (colon != std::string::npos) {
    std::string digits = url.substr(colon + 1, slash == std::string::npos
                                                   ? std::string::npos
                                                   : slash - colon - 1);
    unsigned long long value;
    if (!ParseDecimal(digits, &value) || value > 65535) return false;
    port = static_cast<uint16_t>(value);
  }
  std::string path = "/";
  std::string query;
  if (slash != std::string::npos) {
    size_t question = url.find('?', slash);
    path = url.substr(slash, question == std::string::npos ? std::string::npos
                                                           : question - slash);
    // The query keeps its leading '?', so path + query can be joined as they are, which
    // BeginRedirect does.
    if (question != std::string::npos) query = url.substr(question);
  }
  this->host = std::move(host);
  this->path = std::move(path);
  this->query = std::move(query);
  this->port = port;
  this->secure = secure;
  return true;
}

// Leaves the port out when it is 80. The Host header, absolute request URLs and cache ids all use
// this form, so one server is spelled the same way in each of them.
std::string HttpAddress(const SocketAddress& server) {
  if (server.GetPort() != 80) return server.ToString();
  return server.HostAsString();
}

HttpClient::HttpClient(const std::string& agent, StreamPool* pool)
    : agent_(agent), pool_(pool) {
  base_.notify(this);
}

HttpClient::~HttpClient() {
  // The listener goes first, so that the abort below is not reported to a client that is being
  // torn down. An open cache entry is therefore finished here by hand.
  base_.notify(nullptr);
  base_.Abort(HTTP_ERROR_SHUTDOWN);
  if (cache_state_ == CS_WRITING) CompleteCacheFile(HTTP_ERROR_SHUTDOWN);
  ReleaseStream();
}

void HttpClient::SetServer(const SocketAddress& address) {
  server_ = address;
  request_.SetHeader(HEADER_HOST, HttpAddress(server_), true);
}

// Entry point for a new request; does nothing while an exchange runs. Redirections and proxy
// retries go straight to StartExchange instead, which keeps the redirect count and authentication
// context set up here.
void HttpClient::Start() {
  if (base_.mode() != HTTP_MODE_NONE) return;
  // Redirections and proxy challenges are counted per exchange: an
  // authentication that ended with the last exchange must not make the
  // proxy's first challenge of this one look like a refusal.
  redirects_ = 0;
  context_.reset();
  StartExchange();
}

void HttpClient::StartExchange() {
  if (base_.mode() != HTTP_MODE_NONE) return;
  if (request_.HasHeader(HEADER_TRANSFER_ENCODING, nullptr)) return;

  // BeginRedirect clears this header when a 303 turns the request into a GET without a body; it
  // comes back here as "0".
  request_.SetHeader(HEADER_CONTENT_LENGTH, "0", false);
  request_.SetHeader(HEADER_USER_AGENT, agent_, false);
  request_.SetHeader(HEADER_CONNECTION, "Keep-Alive", false);
  if (StartsWithIgnoreCase(request_.path, "http")) {
    request_.SetHeader(HEADER_PROXY_CONNECTION, "Keep-Alive", false);
  }

  const bool proxied = proxy_.type == ProxyType::Https;
  if (absolute_form_ || proxied) {
    if (proxied) request_.version = HTTP_VERSION_1_0;
    if (!StartsWithIgnoreCase(request_.path, "http://")) {
      request_.path = "http://" + HttpAddress(server_) + request_.path;
    }
  }

  // True means the exchange was already completed from the cache. On false the request goes out,
  // possibly with validator headers added and cache_state_ at CS_VALIDATING.
  if (cache_ != nullptr && CheckCache()) return;

  int error = 0;
  StreamInterface* stream = pool_ != nullptr ? pool_->RequestStream(server_, &error) : nullptr;
  if (stream == nullptr) {
    OnExchangeDone(HTTP_MODE_CONNECT, error != 0 || pool_ == nullptr ? HTTP_ERROR_SOCKET
                                                                      : HTTP_ERROR_NONE);
    return;
  }
  base_.Attach(stream);
  // A stream that is already open is used at once. For one still connecting, the request is sent
  // from OnExchangeDone when the connect step is reported.
  if (stream->GetState() == SS_OPEN) base_.Send(&request_);
}

void HttpClient::Reset() {
  base_.Abort(HTTP_ERROR_CANCELLED);
  // Must run before the request and server are cleared: CompleteCacheFile rebuilds the entry's id
  // from them, and another id would leave the real entry locked.
  if (cache_state_ == CS_WRITING) CompleteCacheFile(HTTP_ERROR_CANCELLED);
  cache_state_ = CS_READY;
  ReleaseStream();
  server_.Clear();
  request_.Clear(true);
  response_.Clear(true);
  context_.reset();
}

// Drives the exchange: a finished connect starts the send, a finished send starts the receive, and
// an interim response starts another receive. A redirection or proxy challenge restarts from
// StartExchange. Each of these returns early; an error or a final response falls through to
// EndExchange.
void HttpClient::OnExchangeDone(HttpMode mode, HttpError error) {
  // A response that failed part-way leaves the rest of it (a body past
  // its bound may never end) where the next one would be read.
  if (mode == HTTP_MODE_RECEIVE && error != HTTP_ERROR_NONE && base_.stream() != nullptr) {
    base_.stream()->Close();
  }
  if (error == HTTP_ERROR_NONE) {
    if (mode == HTTP_MODE_CONNECT) {
      base_.Send(&request_);
      return;
    }
    if (mode == HTTP_MODE_SEND) {
      base_.Receive(&response_);
      return;
    }
    if (mode == HTTP_MODE_RECEIVE && response_.status_code / 100 == 1) {
      response_.Clear(false);  // the interim response is dropped
      base_.Receive(&response_);
      return;
    }
    if (mode == HTTP_MODE_RECEIVE) {
      // A response framed both by length and by chunks may have been read
      // differently by a proxy on the way: the connection is not reused.
      if ((!WantsKeepAlive(response_) || base_.mixed_framing()) && base_.stream() != nullptr) {
        // Closed before BeginRedirect, BeginProxyAuthentication or EndExchange gives the stream
        // back, so the pool does not receive it as an open connection.
        base_.stream()->Close();
      }
      const uint32_t status = response_.status_code;
      if (!stop_at_redirect_ && IsRedirect()) {
        if (BeginRedirect(&error)) return;
      } else if (status == 407 && proxy_.type == ProxyType::Https) {
        // When no challenge can be answered, false comes back with the error normally still
        // HTTP_ERROR_NONE, and the 407 itself becomes the result. Its body was already dropped by
        // OnHeadersReceived.
        if (BeginProxyAuthentication(&error)) return;
      }
    }
  }
  EndExchange(error);
}

// A 304 answers a conditional request and names no other place; any other
// 3xx without a target (300 without a preferred choice, 305, 306, a 307 or
// 308 missing its "Location") is the answer too, handed to the caller.
bool HttpClient::IsRedirect() const {
  const uint32_t status = response_.status_code;
  return status / 100 == 3 && status != 304 && response_.HasHeader(HEADER_LOCATION, nullptr);
}

// Returns true once a new exchange has taken over. That one may already be over, since a cache hit
// signals completion inside StartExchange, so the caller must not go on to EndExchange.
bool HttpClient::BeginRedirect(HttpError* error) {
  std::string location;
  // The count goes up only for redirections that are followed, so kMaxRedirects of them succeed
  // and the next one fails the exchange.
  if (!response_.HasHeader(HEADER_LOCATION, &location) || redirects_ >= kMaxRedirects) {
    *error = HTTP_ERROR_PROTOCOL;
    return false;
  }
  // RFC 9110 allows a relative Location: it refers to the URL this request
  // went to.
  const bool absolute = StartsWithIgnoreCase(request_.path, "http://") ||
                        StartsWithIgnoreCase(request_.path, "https://");
  const std::string base =
      absolute ? request_.path : "http://" + HttpAddress(server_) + request_.path;
  HttpUrl url;
  if (!url.Parse(ResolveUrl(base, location)) || url.host.empty()) {
    *error = HTTP_ERROR_PROTOCOL;
    return false;
  }
  // Overwrites server_ and the Host header, so the base URL above has to be worked out before
  // this.
  SetServer(SocketAddress(url.host, url.port, false));
  request_.path = url.path + url.query;
  // A 303 is followed with a plain GET. Other redirections repeat the method and body, so the
  // document, already read by the first send, must go back to its start.
  if (response_.status_code == 303) {
    request_.method = HTTP_GET;
    request_.ClearHeader(HEADER_CONTENT_TYPE);
    request_.ClearHeader(HEADER_CONTENT_LENGTH);
    request_.document.reset();
  } else if (request_.document && !request_.document->Rewind()) {
    *error = HTTP_ERROR_STREAM;
    return false;
  }
  ++redirects_;
  context_.reset();
  response_.Clear(false);
  // The old stream has to be detached before StartExchange, as HttpBase refuses to attach a second
  // one.
  ReleaseStream();
  StartExchange();
  return true;
}

bool HttpClient::BeginProxyAuthentication(HttpError* error) {
  const std::string method = ToString(request_.method);
  std::vector<std::string> challenges;
  for (auto it = response_.begin(); it != response_.end(); ++it) {
    if (EqualsIgnoreCase(it->first, ToString(HEADER_PROXY_AUTHENTICATE))) {
      challenges.push_back(it->second);
    }
  }
  // Tries the challenges in the order received: HAR_IGNORE moves on to the next, HAR_RESPONSE
  // supplies the header to send, and any other result gives up.
  for (const std::string& challenge : challenges) {
    std::string answer, scheme;
    HttpAuthResult result = AnswerAuthChallenge(
        challenge.data(), challenge.size(), proxy_.address, method, request_.path,
        proxy_.username, proxy_.password, &context_, &answer, &scheme);
    if (result == HAR_IGNORE) continue;
    if (result != HAR_RESPONSE) break;
    request_.SetHeader(HEADER_PROXY_AUTHORIZATION, answer, true);
    if (request_.document && !request_.document->Rewind()) {
      *error = HTTP_ERROR_STREAM;
      continue;
    }
    // Unlike a redirection, the retry keeps context_, so the next 407 is judged with knowledge of
    // the answer already sent.
    response_.Clear(false);
    ReleaseStream();
    StartExchange();
    return true;
  }
  return false;
}

void HttpClient::EndExchange(HttpError error) {
  if (cache_state_ == CS_WRITING) CompleteCacheFile(error);
  cache_state_ = CS_READY;
  ReleaseStream();
  // Comes last, with the cache entry closed and the stream returned, so a handler that starts the
  // next request finds the client idle. Nothing here may touch members after it.
  SignalHttpClientComplete(this, error);
}

void HttpClient::ReleaseStream() {
  // Detach gives null when no stream is attached or an exchange still runs; then nothing goes to
  // the pool.
  StreamInterface* stream = base_.Detach();
  if (stream != nullptr && pool_ != nullptr) pool_->ReturnStream(stream);
}

HttpError HttpClient::OnHeadersReceived(bool chunked, size_t& data_size) {
  if (cache_state_ == CS_VALIDATING) {
    if (response_.status_code == 304) return CompleteValidate(data_size);
    // Any status but 304 means the stored entry is out of date. It is removed and the response is
    // treated as an ordinary one, which may be stored afresh below.
    cache_state_ = CS_READY;
    cache_->Remove(GetCacheId());
  }
  const uint32_t status = response_.status_code;
  // A response to HEAD can announce a Content-Length with no body behind it. Without the 0, the
  // parser would wait for bytes that do not come.
  if (request_.method == HTTP_HEAD || !StatusCodeHasBody(status)) data_size = 0;

  // Matches the conditions under which OnExchangeDone follows a redirection or answers the proxy.
  // Keep the two in step, or the body of an intermediate response ends up in the caller's
  // document.
  const bool ignore = (!stop_at_redirect_ && IsRedirect()) ||
                      (status == 407 && proxy_.type == ProxyType::Https);
  base_.set_ignore_data(ignore);
  // A body read to the close has no size to reserve; one longer than the
  // document may hold is refused before any of it is.
  if (!ignore && !chunked && data_size != kHttpSizeUnknown && response_.document &&
      (data_size > base_.body_limit() || !response_.document->ReserveSize(data_size))) {
    return HTTP_ERROR_OVERFLOW;
  }
  // Raised before BeginCacheFile, so a document that a handler installs now is the one the tap
  // wraps.
  if (!ignore) SignalHeaderAvailable(this, chunked, data_size);
  if (cache_ != nullptr && !ignore && IsCacheable()) BeginCacheFile();
  return HTTP_ERROR_NONE;
}

void HttpClient::OnIdleClosed(HttpError error) { SignalHttpClientClosed(this, error); }

// The cache.

std::string HttpClient::GetCacheId() const {
  std::string id = ToString(request_.method);
  id += "_";
  if (StartsWithIgnoreCase(request_.path, "http://") ||
      StartsWithIgnoreCase(request_.path, "https://")) {
    id += request_.path;
  } else {
    id += "http://" + HttpAddress(server_) + request_.path;
  }
  return id;
}

bool HttpClient::IsCacheable() const {
  if (request_.method != HTTP_GET && request_.method != HTTP_HEAD) return false;
  // A 304 carries no body to keep; the entry would later be served as an
  // empty 200. A 3xx the client would follow but could not is not kept
  // either, as the redirections it follows are not.
  const uint32_t status = response_.status_code;
  if (status == 304 || (status / 100 == 3 && !stop_at_redirect_)) return false;
  const bool expires = response_.HasHeader(HEADER_EXPIRES, nullptr);
  // Without an expiry date, neither a query's answer nor an uncacheable
  // status is kept.
  bool cacheable = (expires || request_.path.find('?') == std::string::npos) &&
                   (expires || StatusCodeIsCacheable(response_.status_code)) &&
                   !response_.HasHeader(HEADER_CONTENT_RANGE, nullptr);
  std::string control;
  if (response_.HasHeader(HEADER_CACHE_CONTROL, &control)) {
    AttributeList attributes;
    ParseHeaderAttributes(control.data(), control.size(), attributes);
    // "no-store" is tested first and wins when "public" is present too. "public" alone admits a
    // response that the rules above turned down, such as "/a?b=1" without an expiry date.
    if (FindAttribute(attributes, "no-store", nullptr)) {
      cacheable = false;
    } else if (FindAttribute(attributes, "public", nullptr)) {
      cacheable = true;
    }
  }
  return cacheable;
}

// Stores the response's end-to-end headers as the entry's header stream; the
// caller holds the entry's lock.
bool HttpClient::WriteCacheHeaders(const std::string& id) {
  std::unique_ptr<StreamInterface> headers = cache_->OpenForWrite(id, kCacheHeaders);
  if (!headers) return false;
  for (const auto& [name, value] : response_) {
    HeaderId header;
    // Only headers known to be hop-by-hop are left out; a name FromString does not recognise is
    // stored.
    if (FromString(header, name) && !HeaderIsEndToEnd(header)) continue;
    std::string line = name + ": " + value + "\r\n";
    if (headers->WriteAll(line.data(), line.size(), nullptr, nullptr) != SR_SUCCESS) return false;
  }
  return true;
}

void HttpClient::BeginCacheFile() {
  const std::string id = GetCacheId();
  // If the lock cannot be had, the response is delivered without being cached. Once taken, it is
  // held until CompleteCacheFile.
  if (!cache_->Lock(id)) return;
  bool ok = WriteCacheHeaders(id);
  std::unique_ptr<StreamInterface> body;
  if (ok) {
    body = cache_->OpenForWrite(id, kCacheBody);
    ok = body != nullptr;
  }
  if (!ok) {
    cache_->Unlock(id);
    cache_->Remove(id);
    return;
  }
  // The tap needs a stream to pass data to, so a missing document is replaced by a NullStream. The
  // flag lets CompleteCacheFile put the null back.
  tap_replaced_null_ = !response_.document;
  std::unique_ptr<StreamInterface> document = std::move(response_.document);
  if (!document) document = std::make_unique<NullStream>();
  response_.document = std::make_unique<StreamTap>(std::move(document), std::move(body));
  // While this state holds, response_.document is the StreamTap made above; the static_cast in
  // CompleteCacheFile depends on it.
  cache_state_ = CS_WRITING;
}

void HttpClient::CompleteCacheFile(HttpError error) {
  cache_state_ = CS_READY;
  const std::string id = GetCacheId();
  auto* tap = static_cast<StreamTap*>(response_.document.get());
  int tap_error = 0;
  // The copy's result has to be fetched while the tap exists; it is destroyed two steps further
  // on.
  const bool copied = tap->GetTapResult(&tap_error) == SR_SUCCESS;
  std::unique_ptr<StreamInterface> document = tap->Detach();
  response_.document.reset();  // closes the cache's body stream
  if (!tap_replaced_null_) response_.document = std::move(document);
  cache_->Unlock(id);
  // A body cut short would be served later as if whole.
  if (!copied || error != HTTP_ERROR_NONE) cache_->Remove(id);
}

// Three outcomes: true when the exchange was served and completed from the cache; false with
// CS_VALIDATING when the request was made conditional; plain false when it goes out unchanged.
bool HttpClient::CheckCache() {
  const std::string id = GetCacheId();
  if (!cache_->Contains(id)) return false;
  if (!ReadCacheHeaders(id, true)) {
    response_.Clear(false);
    return false;
  }
  const long long now = static_cast<long long>(std::time(nullptr));
  std::string text;
  time_t date;
  if (!response_.HasHeader(HEADER_DATE, &text) || !ParseHttpDate(text, &date)) {
    response_.Clear(false);
    return false;
  }
  // With a Date 300 seconds ago and an Age of 50 the entry is 350 seconds old, so a max-age of 600
  // still serves it. The LLONG_MAX / 2 bound keeps the cast and the sum from overflowing.
  long long age = now - date;
  unsigned long long age_header;
  if (response_.HasHeader(HEADER_AGE, &text) && ParseDecimal(text, &age_header) &&
      age_header <= LLONG_MAX / 2) {
    age += static_cast<long long>(age_header);
  }

  bool has_lifetime = false;
  long long lifetime = 0;
  std::string control;
  AttributeList attributes;
  if (response_.HasHeader(HEADER_CACHE_CONTROL, &control)) {
    ParseHeaderAttributes(control.data(), control.size(), attributes);
  }
  unsigned long long max_age;
  time_t moment;
  if (FindAttribute(attributes, "max-age", &text) && ParseDecimal(text, &max_age) &&
      max_age <= LLONG_MAX / 2) {
    has_lifetime = true;
    lifetime = static_cast<long long>(max_age);
  } else if (response_.HasHeader(HEADER_EXPIRES, &text)) {
    // An expiry date that does not parse means "already expired".
    has_lifetime = true;
    // Both dates come from the stored response, so the lifetime does not depend on the local clock
    // agreeing with the server's.
    lifetime = ParseHttpDate(text, &moment) ? moment - date : 0;
  } else if (response_.HasHeader(HEADER_LAST_MODIFIED, &text) && ParseHttpDate(text, &moment)) {
    has_lifetime = true;
    // With no explicit lifetime, a tenth of the time since the last change is used: a document
    // changed ten days ago counts as fresh for one day.
    lifetime = (now - moment) / 10;
  }

  // The comparison is strict, so max-age=0 is not fresh even at age 0 and goes on to validation.
  if (has_lifetime && lifetime > age) {
    HttpError result = ReadCacheBody(id);
    if (result == HTTP_ERROR_CACHE) {
      response_.Clear(false);
      return false;
    }
    // No stream has been requested yet at this point, so completion is signalled directly and not
    // through EndExchange.
    SignalHttpClientComplete(this, result);
    return true;
  }
  if (!PrepareValidate()) response_.Clear(false);
  return false;
}

bool HttpClient::ReadCacheHeaders(const std::string& id, bool replace) {
  std::unique_ptr<StreamInterface> stream = cache_->OpenForRead(id, kCacheHeaders);
  if (!stream) return false;
  // Read whole and split here: the file stream is unbuffered, and a line
  // read would cost a system call per byte.
  std::string text;
  char buffer[4096];
  size_t count = 0;
  // Appends by count, as a read may return less than the buffer holds; a line split across two
  // reads is whole again in text.
  while (stream->Read(buffer, sizeof(buffer), &count, nullptr) == SR_SUCCESS) {
    text.append(buffer, count);
  }
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    // Splits at the first colon only, since values such as dates contain colons. Trim then removes
    // the '\r' that WriteCacheHeaders put before the '\n'.
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      response_.ChangeHeader(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)),
                             replace ? HeaderCombine::Replace : HeaderCombine::AddIfAbsent);
    }
  }
  // An entry holds header lines but no status, so a stored response is presented as a 200. After a
  // validation this also replaces the 304.
  response_.status_code = 200;
  response_.message.clear();
  return true;
}

HttpError HttpClient::ReadCacheBody(const std::string& id) {
  cache_state_ = CS_READING;
  HttpError error = HTTP_ERROR_NONE;
  std::unique_ptr<StreamInterface> body = cache_->OpenForRead(id, kCacheBody);
  if (!body) {
    cache_state_ = CS_READY;
    return HTTP_ERROR_CACHE;
  }
  size_t size = 0;
  if (!body->GetSize(&size)) size = 0;
  // Raised before the document is looked at, so a handler can still install one. An unknown size
  // is reported as 0, and the loop below reads to the end of the stream whatever it was.
  SignalHeaderAvailable(this, false, size);
  if (request_.method != HTTP_HEAD && response_.document) {
    std::vector<char> buffer(65536);
    for (;;) {
      size_t read = 0;
      StreamResult result = body->Read(buffer.data(), buffer.size(), &read, nullptr);
      if (result == SR_EOS) break;
      if (result != SR_SUCCESS) {
        error = HTTP_ERROR_CACHE;
        break;
      }
      if (response_.document->WriteAll(buffer.data(), read, nullptr, nullptr) != SR_SUCCESS) {
        error = HTTP_ERROR_STREAM;
        break;
      }
    }
  }
  cache_state_ = CS_READY;
  return error;
}

// Turns the request into a conditional one if the stored validators are exact enough. A GET
// without a Range accepts a weak validator; a HEAD or a Range request needs a strong one. On false
// the request is left unchanged.
bool HttpClient::PrepareValidate() {
  const int need =
      request_.method == HTTP_GET && !request_.HasHeader(HEADER_RANGE, nullptr)
          ? kValidatorWeak
          : kValidatorStrong;
  std::string etag, last_modified, date_text;
  const bool has_etag = response_.HasHeader(HEADER_ETAG, &etag);
  const bool has_last_modified = response_.HasHeader(HEADER_LAST_MODIFIED, &last_modified);
  int strength = kValidatorNone;
  if (has_etag) {
    // An entity tag written W/"abc" is weak. When there is a tag it alone decides the strength,
    // even if a Last-Modified is present.
    const bool weak = etag.size() >= 2 && (etag[0] == 'W' || etag[0] == 'w') && etag[1] == '/';
    strength = weak ? kValidatorWeak : kValidatorStrong;
  } else if (has_last_modified) {
    time_t modified, date;
    strength = response_.HasHeader(HEADER_DATE, &date_text) &&
                       ParseHttpDate(last_modified, &modified) &&
                       ParseHttpDate(date_text, &date) &&
                       date - modified > kStrongLastModifiedSeconds
                   ? kValidatorStrong
                   : kValidatorWeak;
  }
  if (strength < need) return false;
  if (has_etag) request_.SetHeader(HEADER_IF_NONE_MATCH, etag, true);
  if (has_last_modified) request_.SetHeader(HEADER_IF_MODIFIED_SINCE, last_modified, true);
  // The validators were copied into local strings first. The stored headers must go now, or they
  // would mix with those of the coming response.
  response_.Clear(false);
  cache_state_ = CS_VALIDATING;
  return true;
}

// Serves the stored entry as the answer to a 304, from within the header callback: merges the
// headers, saves them, then delivers the body.
HttpError HttpClient::CompleteValidate(size_t& data_size) {
  cache_state_ = CS_READY;
  data_size = 0;
  const std::string id = GetCacheId();
  // The 304's own headers are the newer ones; the entry fills in the rest.
  if (!ReadCacheHeaders(id, false)) return HTTP_ERROR_CACHE;
  if (!cache_->Lock(id)) return HTTP_ERROR_CACHE;
  // response_ now holds the merged headers, so a newer Date or max-age from the 304 is stored and
  // the entry's age is counted from there next time.
  bool ok = WriteCacheHeaders(id);
  cache_->Unlock(id);
  if (!ok) {
    cache_->Remove(id);
    return HTTP_ERROR_CACHE;
  }
  return ReadCacheBody(id);
}

}  // namespace talk_base
