// Parsing, preparation and comparison of XMPP addresses. Preparation is a
// simplified form of the RFC 3920 profiles: ASCII letters are folded, a fixed
// set of ASCII bytes is refused, bytes 0x80 and above pass unchanged (never
// through the locale), and each part is limited in length.
#include "net/xmpp/jid.h"

#include "net/xmpp/xml_element.h"

namespace buzz {

namespace {

// Turns address text into prepared, shared records and compares them. The text constructor splits
// at the separators, Build prepares the three parts, and only if all pass does a record come into
// being; otherwise the JID holds null. Since node and domain are folded before they are stored,
// comparisons work on plain bytes and still ignore ASCII case there, while a resource keeps its
// case. Copies share one record through its count.
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The node's character table; false refuses the byte.
bool PrepareNodeChar(unsigned char c, char* out) {
  if (c < 0x18 || c == 0x7F) return false;
  switch (c) {
    case ' ': case '"': case '&': case '\'': case '/': case ':': case '<': case '>': case '@':
      return false;
    default:
      *out = AsciiLower(static_cast<char>(c));
      return true;
  }
}

// Accepts ASCII letters, digits, the hyphen and bytes from 0x80 up, so an underscore or a space
// makes the whole domain invalid. Dots do not get here from PrepareDomain, which splits at them
// first.
bool PrepareDomainLabelChar(unsigned char c, char* out) {
  if (c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') {
    *out = static_cast<char>(c);
    return true;
  }
  if (c >= 'A' && c <= 'Z') {
    *out = AsciiLower(static_cast<char>(c));
    return true;
  }
  return false;
}

}  // namespace

// An empty node is accepted and means an address without one. On false, |out| may hold the part
// prepared so far and must not be used.
bool Jid::PrepareNode(std::string_view text, std::string* out) {
  out->clear();
  out->reserve(text.size());
  for (char c : text) {
    char prepared;
    if (!PrepareNodeChar(static_cast<unsigned char>(c), &prepared)) return false;
    out->push_back(prepared);
  }
  return out->size() <= kMaxPartLength;
}

// Appends to |out| without clearing it, because PrepareDomain collects all its labels in the same
// string. The length limit counts bytes, not characters.
bool Jid::PrepareDomainLabel(std::string_view text, std::string* out) {
  if (text.empty() || text.size() > kMaxLabelLength) return false;
  if (text.front() == '-' || text.back() == '-') return false;
  for (char c : text) {
    char prepared;
    if (!PrepareDomainLabelChar(static_cast<unsigned char>(c), &prepared)) return false;
    out->push_back(prepared);
  }
  return true;
}

bool Jid::PrepareDomain(std::string_view text, std::string* out) {
  out->clear();
  out->reserve(text.size());
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    // For Example.com the first dot is at 7, giving the label Example; start becomes 8, no further
    // dot is found, and the rest, com, is the last label. An empty label fails, so a..b and a
    // trailing dot are refused.
    std::string_view label = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (!PrepareDomainLabel(label, out)) return false;
    if (dot == std::string_view::npos) break;
    out->push_back('.');
    start = dot + 1;
  }
  return out->size() <= kMaxPartLength;
}

bool Jid::PrepareResource(std::string_view text, std::string* out) {
  // Controls cannot be written into the stanza attributes a resource ends
  // up in, so an address holding them is refused like a node would be.
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x18 || byte == 0x7F) return false;
  }
  // A resource is stored as it came: case is kept, and spaces, slashes and at signs are allowed.
  // |out| is untouched on failure.
  if (text.size() > kMaxPartLength) return false;
  out->assign(text);
  return true;
}

Jid Jid::Build(std::string_view node, std::string_view domain, std::string_view resource) {
  if (domain.empty()) return Jid();
  std::string prepared_node, prepared_domain, prepared_resource;
  if (!PrepareNode(node, &prepared_node) || !PrepareDomain(domain, &prepared_domain) ||
      !PrepareResource(resource, &prepared_resource)) {
    return Jid();
  }
  // A new record starts with a count of 1, which this handle takes over without AddRef.
  return Jid(new JidData(std::move(prepared_node), std::move(prepared_domain),
                         std::move(prepared_resource)));
}

Jid::Jid(const std::string& text) {
  if (text.empty()) return;
  std::string_view all(text);
  size_t slash = all.find('/');
  std::string_view resource;
  if (slash != std::string_view::npos) resource = all.substr(slash + 1);
  size_t at = all.find('@');
  std::string_view node;
  size_t domain_start = 0;
  // An at sign after the first slash belongs to the resource: in example.com/a@b the slash is at
  // 11 and the at sign at 13, so the node is empty and the resource is a@b. With two at signs
  // before the slash, the second falls into the domain, which refuses it.
  if (at != std::string_view::npos && (slash == std::string_view::npos || at < slash)) {
    node = all.substr(0, at);
    domain_start = at + 1;
  }
  size_t domain_end = slash == std::string_view::npos ? all.size() : slash;
  std::string_view domain = all.substr(domain_start, domain_end - domain_start);
  *this = Build(node, domain, resource);
}

Jid::Jid(const std::string& node, const std::string& domain, const std::string& resource)
    : Jid(Build(node, domain, resource)) {}

// There is no move constructor, so a move also lands here and leaves the source valid.
Jid::Jid(const Jid& other) : data_(other.data_) {
  if (data_) data_->AddRef();
}

Jid& Jid::operator=(const Jid& other) {
  // Take the new reference first: assigning a JID to itself stays safe.
  if (other.data_) other.data_->AddRef();
  if (data_) data_->Release();
  data_ = other.data_;
  return *this;
}

Jid::~Jid() {
  if (data_) data_->Release();
}

// The reference points into the shared record and lasts only while some JID still holds that
// record.
const std::string& Jid::node() const {
  return data_ ? data_->node() : XmlConstants::EmptyString();
}

const std::string& Jid::domain() const {
  return data_ ? data_->domain() : XmlConstants::EmptyString();
}

const std::string& Jid::resource() const {
  return data_ ? data_->resource() : XmlConstants::EmptyString();
}

std::string Jid::ToString() const {
  if (!data_) return std::string();
  std::string text;
  text.reserve(data_->node().size() + data_->domain().size() + data_->resource().size() + 2);
  // Separators are written only for parts that are present, so the text parses back to an equal
  // JID.
  if (!data_->node().empty()) text.append(data_->node()).append(1, '@');
  text.append(data_->domain());
  if (!data_->resource().empty()) text.append(1, '/').append(data_->resource());
  return text;
}

Jid Jid::ToBare() const {
  if (!data_) return Jid();
  // Without a resource the same record is shared; otherwise a new one is built from the node and
  // domain, which pass preparation unchanged a second time.
  if (data_->resource().empty()) return *this;
  return Jid(data_->node(), data_->domain(), std::string());
}

bool Jid::operator==(const Jid& other) const {
  // Settles copies of one record without comparing strings, and makes two invalid JIDs equal.
  if (data_ == other.data_) return true;
  if (!data_ || !other.data_) return false;
  return data_->node() == other.data_->node() && data_->domain() == other.data_->domain() &&
         data_->resource() == other.data_->resource();
}

bool Jid::BareEquals(const Jid& other) const {
  if (data_ == other.data_) return true;
  if (!data_ || !other.data_) return false;
  return data_->node() == other.data_->node() && data_->domain() == other.data_->domain();
}

int Jid::Compare(const Jid& other) const {
  // After this test at most one side is null, so the two checks below put the invalid JID first.
  if (data_ == other.data_) return 0;
  if (!data_) return -1;
  if (!other.data_) return 1;
  int result = data_->node().compare(other.data_->node());
  if (result == 0) result = data_->domain().compare(other.data_->domain());
  if (result == 0) result = data_->resource().compare(other.data_->resource());
  return result;
}

}  // namespace buzz
