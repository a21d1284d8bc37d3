// HttpClient: one HTTP exchange at a time over streams lent by a pool, with
// redirections, HTTP proxy authentication and an optional disk cache.
// HttpUrl: the parsed form of a redirection target.
#ifndef QUORVANE_NET_BASE_HTTP_CLIENT_H_
#define QUORVANE_NET_BASE_HTTP_CLIENT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "net/base/http_auth.h"
#include "net/base/http_base.h"
#include "net/base/http_data.h"
#include "net/base/proxy_info.h"
#include "net/base/sigslot.h"
#include "net/base/socket_address.h"
#include "net/base/stream_pool.h"

namespace talk_base {

class DiskCache;

struct HttpUrl {
  // "http://" or "https://" (any case) then host[:port][/path[?query]].
  // False, leaving everything empty, for any other text or a port that is
  // not a number below 65536.
  bool Parse(const std::string& url);

  std::string host;
  std::string path;   // "/" when the URL has none
  std::string query;  // with its "?"
  uint16_t port = 0;
  bool secure = false;
};

// |reference| (a Location value: absolute, scheme-relative "//host/p",
// absolute-path, relative-path or query-only) resolved against the absolute
// URL |base| by RFC 3986's rules, dot segments removed; the fragment is
// dropped, because requests never carry one.
std::string ResolveUrl(const std::string& base, const std::string& reference);

// The server's text as a request names it: the host alone on port 80 (the
// dotted address when there is no name), host:port otherwise.
std::string HttpAddress(const SocketAddress& server);

class HttpClient : public IHttpNotify {
 public:
  // A 3xx that would be the 21st redirection of one exchange ends it with
  // HTTP_ERROR_PROTOCOL: a server must not keep the client going forever.
  static constexpr int kMaxRedirects = 20;

  // |pool| is not owned and may be set later.
  HttpClient(const std::string& agent, StreamPool* pool);
  // Raises nothing: an exchange under way is dropped and its stream
  // returned.
  ~HttpClient() override;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const std::string& agent() const { return agent_; }
  void set_pool(StreamPool* pool) { pool_ = pool; }
  void set_proxy(const ProxyInfo& proxy) { proxy_ = proxy; }
  const ProxyInfo& proxy() const { return proxy_; }
  void set_stop_at_redirect(bool stop) { stop_at_redirect_ = stop; }
  void set_absolute_form(bool absolute) { absolute_form_ = absolute; }
  // Not owned; null turns caching off.
  void set_cache(DiskCache* cache) { cache_ = cache; }
  // A response body goes to the response's document whatever its length
  // (a file streams to disk). A document kept in memory wants a bound:
  // a longer announced length is refused before anything is reserved, and
  // a chunked or read-to-close body fails where it passes the bound, both
  // with HTTP_ERROR_OVERFLOW. kHttpSizeUnknown: no bound.
  void set_body_limit(size_t bytes) { base_.set_body_limit(bytes); }
  size_t body_limit() const { return base_.body_limit(); }

  const SocketAddress& server() const { return server_; }
  // Also sets the request's "Host" header.
  void SetServer(const SocketAddress& address);

  HttpRequestData& request() { return request_; }
  const HttpRequestData& request() const { return request_; }
  HttpResponseData& response() { return response_; }
  const HttpResponseData& response() const { return response_; }

  // Begins an exchange for the prepared request. Ignored while one runs,
  // and for a request with "Transfer-Encoding" (only bodies of known
  // length are sent): no signal follows then.
  void Start();
  // Cancels a running exchange (completion with HTTP_ERROR_CANCELLED) and
  // forgets server, request and response.
  void Reset();

  // (client, chunked, size): the response headers are in; the body follows.
  sigslot::signal3<const HttpClient*, bool, size_t> SignalHeaderAvailable;
  // (client, HttpError): the exchange ended.
  sigslot::signal2<HttpClient*, int> SignalHttpClientComplete;
  // (client, HttpError): the connection closed while no exchange ran.
  sigslot::signal2<HttpClient*, int> SignalHttpClientClosed;

 protected:
  HttpError OnHeadersReceived(bool chunked, size_t& data_size) override;
  void OnExchangeDone(HttpMode mode, HttpError error) override;
  void OnIdleClosed(HttpError error) override;

 private:
  enum CacheState { CS_READY = 0, CS_WRITING = 1, CS_READING = 2, CS_VALIDATING = 3 };

  void StartExchange();
  // Each gives true when a new exchange began; otherwise |error| may have
  // been changed and the exchange ends.
  // Whether the response sends the request elsewhere: a 3xx with a
  // "Location", other than 304.
  bool IsRedirect() const;
  bool BeginRedirect(HttpError* error);
  bool BeginProxyAuthentication(HttpError* error);
  void EndExchange(HttpError error);
  void ReleaseStream();

  // The cache (see http_client_cache.cc).
  std::string GetCacheId() const;
  bool IsCacheable() const;
  bool WriteCacheHeaders(const std::string& id);
  void BeginCacheFile();
  void CompleteCacheFile(HttpError error);
  // True when the exchange was answered from the cache.
  bool CheckCache();
  bool ReadCacheHeaders(const std::string& id, bool replace);
  HttpError ReadCacheBody(const std::string& id);
  bool PrepareValidate();
  HttpError CompleteValidate(size_t& data_size);

  std::string agent_;
  StreamPool* pool_;
  HttpBase base_;
  SocketAddress server_;
  ProxyInfo proxy_;
  HttpRequestData request_;
  HttpResponseData response_;
  bool stop_at_redirect_ = false;
  bool absolute_form_ = false;
  std::unique_ptr<HttpAuthContext> context_;
  DiskCache* cache_ = nullptr;
  CacheState cache_state_ = CS_READY;
  // The response had no document of its own before the cache tap went in.
  bool tap_replaced_null_ = false;
  int redirects_ = 0;
};

}  // namespace talk_base

#endif  // QUORVANE_NET_BASE_HTTP_CLIENT_H_
