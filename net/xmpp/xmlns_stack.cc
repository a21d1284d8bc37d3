// Namespace scope for the parser and the printer.
#include "net/xmpp/xmlns_stack.h"

#include "net/xmpp/xml_element.h"

namespace buzz {

namespace {

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// "xml" in any case at the start: such prefixes are reserved.
bool HasReservedXmlStart(std::string_view prefix) {
  // The length test comes first because the view may be shorter than three characters.
  return prefix.size() >= 3 && AsciiLower(prefix[0]) == 'x' && AsciiLower(prefix[1]) == 'm' &&
         AsciiLower(prefix[2]) == 'l';
}

}  // namespace

void XmlnsStack::AddXmlns(std::string_view prefix, std::string_view ns) {
  if (entries_.size() < used_ + 2) {
    entries_.resize(used_ + 2);
    ns_ids_.resize(entries_.size() / 2, kEmptyNsId);
  }
  entries_[used_].assign(prefix);
  uint64_t& id = ns_ids_[used_ / 2];
  // A fresh slot holds an empty string, so comparing texts alone would leave xmlns="" with the
  // unassigned mark; testing the number too gives it one of its own, 3 in a new stack.
  if (id == kEmptyNsId || entries_[used_ + 1] != ns) {
    entries_[used_ + 1].assign(ns);
    id = next_ns_id_++;
  }
  used_ += 2;
}

// The number counter is left running, so a number handed out before the reset is not given to
// another namespace afterwards.
void XmlnsStack::Reset() {
  entries_.clear();
  ns_ids_.clear();
  used_ = 0;
  frames_.clear();
}

const std::string* XmlnsStack::NsForPrefix(std::string_view prefix) const {
  uint64_t ns_id;
  return NsForPrefix(prefix, &ns_id);
}

const std::string* XmlnsStack::NsForPrefix(std::string_view prefix, uint64_t* ns_id) const {
  if (HasReservedXmlStart(prefix)) {
    if (prefix == "xml") {
      *ns_id = kXmlNsId;
      return &XmlConstants::NsXml();
    }
    if (prefix == "xmlns") {
      *ns_id = kXmlnsNsId;
      return &XmlConstants::NsXmlns();
    }
    return nullptr;
  }
  // Newest first, so an inner declaration hides an outer one of the same prefix. With used_ at 4,
  // the first pass reads strings 2 and 3 and number 1.
  for (size_t i = used_; i >= 2; i -= 2) {
    if (entries_[i - 2] == prefix) {
      *ns_id = ns_ids_[i / 2 - 1];
      // Points into the vector: a later AddXmlns may move or overwrite the string.
      return &entries_[i - 1];
    }
  }
  if (prefix.empty()) {
    *ns_id = kEmptyNsId;
    return &XmlConstants::EmptyString();
  }
  return nullptr;
}

bool XmlnsStack::PrefixMatchesNs(std::string_view prefix, const std::string& ns) const {
  const std::string* match = NsForPrefix(prefix);
  return match && *match == ns;
}

std::pair<std::string, bool> XmlnsStack::PrefixForNs(const std::string& ns, bool is_attr) const {
  if (ns == XmlConstants::NsXml()) return {"xml", true};
  if (ns == XmlConstants::NsXmlns()) return {"xmlns", true};
  if (is_attr) {
    if (ns.empty()) return {std::string(), true};
  } else {
    if (PrefixMatchesNs("", ns)) return {std::string(), true};
    // A prefix cannot stand for no namespace: an element in the empty
    // namespace is written unprefixed, under an empty default if need be.
    if (ns.empty()) return {std::string(), false};
  }
  for (size_t i = used_; i >= 2; i -= 2) {
    const std::string& prefix = entries_[i - 2];
    if (entries_[i - 1] != ns) continue;
    if (is_attr && prefix.empty()) continue;
    // An inner frame may have bound this prefix to another namespace, so it must still resolve to
    // this one.
    if (PrefixMatchesNs(prefix, ns)) return {prefix, true};
  }
  return {std::string(), false};
}

std::string XmlnsStack::SuggestPrefix(const std::string& ns) {
  size_t end = ns.size();
  // Drop a short tail such as ".dtd" or ".xml".
  size_t dot = ns.rfind('.');
  // The dot counts towards the five: ".html" is dropped, ".html5" stays.
  if (dot != std::string::npos && ns.size() - dot <= 5) end = dot;

  size_t last = end;
  while (last > 0 && !IsAsciiLetter(ns[last - 1])) --last;
  if (last == 0) return "ns";
  size_t first = last - 1;
  while (first > 0 && IsAsciiLetter(ns[first - 1])) --first;

  size_t length = last - first;
  // Four letters stay whole, longer runs keep three: "jabber:iq:auth" gives "auth",
  // "jabber:client" gives "cli".
  if (length > 4) length = 3;
  std::string prefix;
  prefix.reserve(length);
  for (size_t i = 0; i < length; ++i) prefix.push_back(AsciiLower(ns[first + i]));
  // NsForPrefix returns null for most reserved names, which AddNewPrefix would take for a free
  // prefix.
  if (prefix.compare(0, 3, "xml") == 0) return "ns";
  return prefix;
}

std::pair<std::string, bool> XmlnsStack::AddNewPrefix(const std::string& ns, bool is_attr) {
  if (PrefixForNs(ns, is_attr).second) return {std::string(), false};
  if (!is_attr && ns.empty()) {
    AddXmlns(std::string(), ns);
    return {std::string(), true};
  }
  const std::string base = SuggestPrefix(ns);
  std::string candidate = base;
  // Any prefix in scope counts as taken, even from an outer frame, so nothing is hidden: after
  // "cli" comes "cli2".
  for (int i = 2; NsForPrefix(candidate) != nullptr; ++i) {
    candidate = base + std::to_string(i);
  }
  AddXmlns(candidate, ns);
  return {candidate, true};
}

// A namespace without a usable prefix also comes out as the bare local name, so it has to be
// declared beforehand, as AddNewPrefix does.
std::string XmlnsStack::FormatQName(const QName& name, bool is_attr) const {
  std::string prefix = PrefixForNs(name.Namespace(), is_attr).first;
  if (prefix.empty()) return name.LocalPart();
  prefix.append(1, ':').append(name.LocalPart());
  return prefix;
}

}  // namespace buzz
