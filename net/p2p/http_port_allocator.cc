// The relay-session request, its answer and the configuration made from it.
#include "net/p2p/http_port_allocator.h"

#include <utility>

#include "net/base/async_http_request.h"
#include "net/base/http_data.h"
#include "net/base/logging.h"
#include "net/base/memory_stream.h"

namespace cricket {

namespace {

// Gets a relay session over HTTP and turns its answer into the port configuration of a session.
// The allocator keeps STUN addresses, relay hosts and token under one mutex and gives each new
// session copies, so an update reaches only sessions created after it. In a session,
// GetPortConfigurations starts one request; OnRequestDone then either calls it again for the next
// host or passes the body to OnAnswer. attempts_ is carried through these rounds: it picks the
// host and also ends the retries.
bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

std::string Trim(const std::string& text) {
  constexpr char kBlanks[] = " \t\r\n";
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

// The leading decimal digits of |text|; 0 when there are none.
int PortOf(const std::string& text) {
  int port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    port = port * 10 + (c - '0');
    // Checked after each digit, so the value cannot pass 655359 and overflow an int: "70000"
    // returns 0 at its fifth digit, while "80x" stops at the x and gives 80.
    if (port > 0xFFFF) return 0;  // no port at all rather than a wrapped one
  }
  return port;
}

}  // namespace

// The relay token starts empty, and a session created before one is set sends it empty.
HttpPortAllocator::HttpPortAllocator(talk_base::NetworkManager* network_manager,
                                     const std::string& user_agent, const std::string& stun_host,
                                     const std::string& relay_host)
    : BasicPortAllocator(network_manager),
      stun_addresses_{talk_base::SocketAddress(stun_host, kServiceStunPort, false)},
      relay_hosts_{relay_host},
      agent_(user_agent) {}

std::unique_ptr<PortAllocatorSession> HttpPortAllocator::CreateSession(
    const std::string& name, const std::string& session_type) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The session's constructor takes the lists by value, so they are copied while the lock is held,
  // and the session can read its own copies later without locking.
  return std::make_unique<HttpPortAllocatorSession>(this, name, session_type, stun_addresses_,
                                                    relay_hosts_, relay_token_, agent_);
}

void HttpPortAllocator::SetRelayInformation(
    const std::string& relay_token, const std::vector<std::string>& relay_hosts,
    const std::vector<talk_base::SocketAddress>& stun_addresses) {
  // One lock covers all three values, so a session made meanwhile gets the token and hosts of the
  // same update. Calling the three single setters in turn would let CreateSession run between them
  // and mix new with old.
  std::lock_guard<std::mutex> lock(mutex_);
  relay_token_ = relay_token;
  relay_hosts_ = relay_hosts;
  stun_addresses_ = stun_addresses;
}

void HttpPortAllocator::SetStunAddresses(const std::vector<talk_base::SocketAddress>& addresses) {
  std::lock_guard<std::mutex> lock(mutex_);
  stun_addresses_ = addresses;
}

void HttpPortAllocator::SetRelayHosts(const std::vector<std::string>& hosts) {
  std::lock_guard<std::mutex> lock(mutex_);
  relay_hosts_ = hosts;
}

void HttpPortAllocator::SetRelayToken(const std::string& token) {
  std::lock_guard<std::mutex> lock(mutex_);
  relay_token_ = token;
}

// Returns a copy, made before the lock is released; a reference would let the caller read the list
// while another thread replaces it.
std::vector<talk_base::SocketAddress> HttpPortAllocator::stun_addresses() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stun_addresses_;
}

std::vector<std::string> HttpPortAllocator::relay_hosts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return relay_hosts_;
}

std::string HttpPortAllocator::relay_token() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return relay_token_;
}

std::map<std::string, std::string> ParseRelaySessionAnswer(const std::string& body) {
  std::map<std::string, std::string> pairs;
  size_t pos = 0;
  while (pos < body.size() && IsLineEnd(body[pos])) ++pos;
  while (pos < body.size()) {
    size_t end = pos;
    while (end < body.size() && !IsLineEnd(body[end])) ++end;
    const std::string line = body.substr(pos, end - pos);
    // Splits at the first equals sign only, so a value may hold more of them: "password=ab=="
    // gives "ab==". A line without one is ignored.
    const size_t equals = line.find('=');
    if (equals != std::string::npos) {
      std::string key = Trim(line.substr(0, equals));
      std::string value = Trim(line.substr(equals + 1));
      if (!key.empty() && !value.empty()) pairs[std::move(key)] = std::move(value);
    }
    // The whole run of line ends is skipped, so CR LF counts as one break and blank lines vanish.
    // Each pass therefore starts on an ordinary character and moves at least one forward.
    pos = end;
    while (pos < body.size() && IsLineEnd(body[pos])) ++pos;
  }
  return pairs;
}

std::unique_ptr<PortConfiguration> MakeRelaySessionConfiguration(
    const std::map<std::string, std::string>& answer, const talk_base::SocketAddress* stun) {
  // A missing key reads as an empty string, so an answer without credentials still gives a
  // configuration, with those fields empty.
  auto value = [&answer](const char* key) -> std::string {
    auto it = answer.find(key);
    return it == answer.end() ? std::string() : it->second;
  };
  auto config = std::make_unique<PortConfiguration>(
      stun != nullptr ? *stun : talk_base::SocketAddress(), value("username"), value("password"),
      value("magic_cookie"));
  const std::string relay_host = value("relay.ip");
  std::vector<ProtocolAddress> addresses;
  const std::pair<const char*, ProtocolType> ports[] = {
      {"relay.udp_port", PROTO_UDP}, {"relay.tcp_port", PROTO_TCP},
      {"relay.ssltcp_port", PROTO_SSLTCP}};
  for (const auto& [key, proto] : ports) {
    // An answer with relay.udp_port and relay.ssltcp_port but no relay.tcp_port gives two
    // addresses, UDP first and then SSL-TCP.
    if (answer.count(key) == 0) continue;
    addresses.push_back({talk_base::SocketAddress(relay_host, PortOf(value(key)), false), proto});
  }
  config->AddRelay(addresses, 0.0f);
  return config;
}

HttpPortAllocatorSession::HttpPortAllocatorSession(
    HttpPortAllocator* allocator, const std::string& name, const std::string& session_type,
    std::vector<talk_base::SocketAddress> stun_addresses, std::vector<std::string> relay_hosts,
    std::string relay_token, std::string user_agent)
    : BasicPortAllocatorSession(allocator, name, session_type),
      relay_hosts_(std::move(relay_hosts)),
      stun_addresses_(std::move(stun_addresses)),
      relay_token_(std::move(relay_token)),
      user_agent_(std::move(user_agent)) {}

HttpPortAllocatorSession::~HttpPortAllocatorSession() {
  // A request left running would report to a thread that may be gone by
  // then, and would keep its worker thread alive past the session.
  if (request_ != nullptr) request_->Destroy();
}

// Returns as soon as the request is started; the result comes through OnRequestDone, which calls
// this again after a failure.
void HttpPortAllocatorSession::GetPortConfigurations() {
  if (attempts_ >= kMaxRequests || relay_hosts_.empty()) {
    talk_base::TraceFormat(talk_base::TraceLevel::kWarning,
                           "no relay session for %s after %d requests: no ports", name().c_str(),
                           attempts_);
    return;
  }
  // With two hosts the five requests go to hosts 0, 1, 0, 1, 0. The check for an empty list above
  // also keeps this from dividing by zero.
  const std::string& host = relay_hosts_[static_cast<size_t>(attempts_) % relay_hosts_.size()];
  ++attempts_;

  auto* request = new talk_base::AsyncHttpRequest(user_agent_);
  // Connected before Start, so that the end of even a very quick request is not missed.
  request->SignalWorkDone.connect(this, &HttpPortAllocatorSession::OnRequestDone);
  request->set_proxy(allocator()->proxy());
  request->response().document = std::make_unique<talk_base::MemoryStream>();
  request->set_body_limit(HttpPortAllocator::kMaxRelaySessionAnswer);
  talk_base::HttpRequestData& data = request->request();
  data.method = talk_base::HTTP_GET;
  data.path = kRelaySessionPath;
  // The token goes even when empty: the relay host decides.
  data.ChangeHeader("X-Talk-Google-Relay-Auth", relay_token_, talk_base::HeaderCombine::Auto);
  data.ChangeHeader("X-Google-Relay-Auth", relay_token_, talk_base::HeaderCombine::Auto);
  data.ChangeHeader("X-Session-Type", session_type(), talk_base::HeaderCombine::Auto);
  request->set_host(host);
  request->set_port(HttpPortAllocator::kRelaySessionPort);
  // Kept from before the start until OnRequestDone, so that the destructor can reach a running
  // request and requesting() tells the truth.
  request_ = request;
  request->Start();
  // It deletes itself once it has reported.
  request->Release();
}

void HttpPortAllocatorSession::OnRequestDone(talk_base::SignalThread* thread) {
  auto* request = static_cast<talk_base::AsyncHttpRequest*>(thread);
  // Cleared first, because the request is finished and deletes itself, so the destructor must not
  // touch it. GetPortConfigurations below may also store a new request here, which a later
  // clearing would lose.
  request_ = nullptr;
  const uint32_t status = request->response().status_code;
  // A 200 whose body did not arrive whole (cut off, or past its bound)
  // is no answer either.
  if (status != 200 || request->error() != talk_base::HTTP_ERROR_NONE) {
    talk_base::TraceFormat(talk_base::TraceLevel::kInfo,
                           "relay session request %d: status %u, error %d", attempts_, status,
                           static_cast<int>(request->error()));
    // Asks the next host at once. The failed request is already counted in attempts_, so this ends
    // after kMaxRequests.
    GetPortConfigurations();
    return;
  }
  // A 200 with an empty body is not retried: the body stays empty and OnAnswer builds a
  // configuration without credentials or relay addresses.
  std::string body;
  if (auto* memory = static_cast<talk_base::MemoryStream*>(request->response().document.get())) {
    size_t size = 0;
    if (memory->GetSize(&size) && size > 0 && memory->GetBuffer() != nullptr) {
      body.assign(memory->GetBuffer(), size);
    }
  }
  OnAnswer(body);
}

// Of the STUN addresses only the first is used. The pointer need only last for the call, since the
// configuration is built from the address it points to.
void HttpPortAllocatorSession::OnAnswer(const std::string& body) {
  ConfigReadyAfterLookup(MakeRelaySessionConfiguration(
      ParseRelaySessionAnswer(body), stun_addresses_.empty() ? nullptr : &stun_addresses_.front()));
}

}  // namespace cricket
