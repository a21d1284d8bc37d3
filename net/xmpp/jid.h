// XMPP addresses: node@domain/resource as an immutable value, a handle on a
// shared, reference-counted record. Text that is not a valid address gives
// the invalid JID, which every operation accepts.
#ifndef QUORVANE_NET_XMPP_JID_H_
#define QUORVANE_NET_XMPP_JID_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace buzz {

// The shared record; never changed once built. The count is atomic because
// copies of one address live on the UI thread and on the XMPP threads.
class JidData {
 public:
  JidData(std::string node, std::string domain, std::string resource)
      : node_(std::move(node)), domain_(std::move(domain)), resource_(std::move(resource)) {}
  JidData(const JidData&) = delete;
  JidData& operator=(const JidData&) = delete;

  void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  uint32_t RefCount() const { return refs_.load(std::memory_order_relaxed); }

  const std::string& node() const { return node_; }
  const std::string& domain() const { return domain_; }
  const std::string& resource() const { return resource_; }

 private:
  std::string node_;
  std::string domain_;
  std::string resource_;
  std::atomic<uint32_t> refs_{1};
};

class Jid {
 public:
  // Parts longer than this are refused.
  static constexpr size_t kMaxPartLength = 1023;
  static constexpr size_t kMaxLabelLength = 63;

  // The invalid JID.
  Jid() = default;
  // Parses node@domain/resource; invalid text gives the invalid JID.
  explicit Jid(const std::string& text);
  Jid(const std::string& node, const std::string& domain, const std::string& resource);
  Jid(const Jid& other);
  Jid& operator=(const Jid& other);
  ~Jid();

  // Frees a JID held by pointer in the lists that keep them so.
  static void DestroyAndFree(Jid* jid) { delete jid; }

  // The parts; empty for the invalid JID.
  const std::string& node() const;
  const std::string& domain() const;
  const std::string& resource() const;

  bool IsValid() const { return data_ && !data_->domain().empty(); }
  bool IsFull() const { return IsValid() && !data_->resource().empty(); }
  std::string ToString() const;
  Jid ToBare() const;

  bool operator==(const Jid& other) const;
  bool operator!=(const Jid& other) const { return !(*this == other); }
  bool BareEquals(const Jid& other) const;
  // Total order: the invalid JID first, then node, domain, resource as bytes.
  int Compare(const Jid& other) const;
  bool operator<(const Jid& other) const { return Compare(other) < 0; }

  // The shared record, for tests that check sharing; null when invalid.
  const JidData* record() const { return data_; }

  // Preparation of the parts; false when the text is not acceptable.
  static bool PrepareNode(std::string_view text, std::string* out);
  static bool PrepareDomain(std::string_view text, std::string* out);
  static bool PrepareDomainLabel(std::string_view text, std::string* out);
  static bool PrepareResource(std::string_view text, std::string* out);

 private:
  explicit Jid(JidData* data) : data_(data) {}
  static Jid Build(std::string_view node, std::string_view domain, std::string_view resource);

  JidData* data_ = nullptr;
};

}  // namespace buzz

#endif  // QUORVANE_NET_XMPP_JID_H_
