// The namespace declarations in scope while a document is walked: tells the
// parser which namespace a prefix stands for, tells the printer which prefix
// stands for a namespace, and invents prefixes for namespaces that have none.
#ifndef QUORVANE_NET_XMPP_XMLNS_STACK_H_
#define QUORVANE_NET_XMPP_XMLNS_STACK_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/xmpp/qname.h"

namespace buzz {

class XmlnsStack {
 public:
  // Declares |prefix| (empty for the default namespace) in the current frame.
  void AddXmlns(std::string_view prefix, std::string_view ns);
  // A frame per open element; popping drops the declarations made in it.
  void PushFrame() { frames_.push_back(used_); }
  void PopFrame() {
    if (frames_.empty()) return;
    const size_t mark = frames_.back();
    frames_.pop_back();
    if (mark < used_) used_ = mark;
  }
  void Reset();

  // The namespace |prefix| stands for, or null when it is undeclared or is a
  // reserved xml... prefix other than xml and xmlns. An undeclared empty prefix
  // stands for the empty namespace.
  const std::string* NsForPrefix(std::string_view prefix) const;
  // The same, also giving a number that stands for the namespace's text as
  // long as the stack lives: equal numbers, equal namespaces. The parser
  // keys its cache of resolved names on it instead of comparing texts.
  const std::string* NsForPrefix(std::string_view prefix, uint64_t* ns_id) const;
  // The default namespace and its number; null (and kEmptyNsId) when it is
  // the empty namespace by default.
  const std::string* DefaultNs(uint64_t* ns_id) const {
    for (size_t i = used_; i >= 2; i -= 2) {
      if (entries_[i - 2].empty()) {
        *ns_id = ns_ids_[i / 2 - 1];
        return &entries_[i - 1];
      }
    }
    *ns_id = kEmptyNsId;
    return nullptr;
  }
  // The numbers of the namespaces that need no declaration.
  static constexpr uint64_t kEmptyNsId = 0;
  static constexpr uint64_t kXmlNsId = 1;
  static constexpr uint64_t kXmlnsNsId = 2;
  bool PrefixMatchesNs(std::string_view prefix, const std::string& ns) const;
  // (prefix, found) for writing a name in |ns|. Attributes never use the
  // default namespace.
  std::pair<std::string, bool> PrefixForNs(const std::string& ns, bool is_attr) const;
  // Declares a new prefix for |ns| unless one is in scope: (prefix, added).
  std::pair<std::string, bool> AddNewPrefix(const std::string& ns, bool is_attr);
  // The name as written: "local" or "prefix:local".
  std::string FormatQName(const QName& name, bool is_attr) const;

  // A short prefix made from the last run of letters of |ns|.
  static std::string SuggestPrefix(const std::string& ns);

 private:
  // Prefix and namespace alternate, oldest first; only the first |used_|
  // are in scope. Strings past them are kept to be assigned again, so that
  // the declarations every stanza repeats cost no allocation.
  std::vector<std::string> entries_;
  // For each declaration (half the index into |entries_|) its namespace's
  // number. A slot assigned the namespace it already held keeps its number,
  // so that the declaration every stanza repeats keeps one.
  std::vector<uint64_t> ns_ids_;
  uint64_t next_ns_id_ = kXmlnsNsId + 1;
  size_t used_ = 0;
  // Number of strings in |entries_| when each open frame began.
  std::vector<size_t> frames_;
};

}  // namespace buzz

#endif  // QUORVANE_NET_XMPP_XMLNS_STACK_H_
