// Qualified XML names: a namespace and a local name behind a one-pointer
// handle on a shared, reference-counted record. The protocol constants live in
// a process-wide 512-slot intern table, so a name parsed from the stream that
// equals a constant shares the constant's record and compares by pointer.
#ifndef QUORVANE_NET_XMPP_QNAME_H_
#define QUORVANE_NET_XMPP_QNAME_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace buzz {

// The shared record. Interned records belong to the table and are never
// freed; private records are freed by the Release that drops the last handle.
// Counts are atomic because the constants are copied and released by every
// XMPP and session thread at once.
class QNameData {
 public:
  static constexpr int kTableSize = 512;

  // Returns the interned record of the name, adding it to the table when it
  // is not there yet (a new slot starts with 2 references: the table's and
  // the caller's). A full table gives a private record instead.
  static QNameData* Intern(std::string_view ns, std::string_view local);
  // Returns the interned record with one more reference when the name is in
  // the table; otherwise a new private record with one reference. Never
  // changes the table.
  static QNameData* Lookup(std::string_view ns, std::string_view local);

  void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void Release();

  const std::string& Namespace() const { return namespace_; }
  const std::string& LocalPart() const { return local_part_; }

  // Introspection for tests and diagnostics.
  uint32_t RefCount() const { return refs_.load(std::memory_order_relaxed); }
  bool IsInterned() const;
  static uint32_t Hash(std::string_view ns, std::string_view local);
  static int FirstSlot(uint32_t hash) { return static_cast<int>(hash % kTableSize); }
  static int ProbeStep(uint32_t hash) {
    return static_cast<int>(((hash | 0x100u) >> 8) % kTableSize);
  }
  // Slot index of an interned record, -1 for a private one.
  static int SlotOf(const QNameData* data);
  static int UsedSlots();

  QNameData() = default;
  QNameData(std::string_view ns, std::string_view local, uint32_t refs)
      : namespace_(ns), local_part_(local), refs_(refs) {}
  QNameData(const QNameData&) = delete;
  QNameData& operator=(const QNameData&) = delete;

 private:
  friend class InternTable;

  bool Matches(std::string_view ns, std::string_view local) const {
    return local_part_ == local && namespace_ == ns;
  }

  std::string namespace_;
  std::string local_part_;
  // 0 marks a free table slot; a filled slot is published by storing its
  // count with release order after its strings are written.
  std::atomic<uint32_t> refs_{0};
};

class QName {
 public:
  // The empty name (empty namespace, empty local name), shared with the
  // empty-name constant.
  QName();
  // add true interns the name (protocol constants only); false looks it up.
  QName(bool add, const std::string& ns, const char* local);
  QName(bool add, const std::string& ns, const std::string& local);
  // Looks the name up; never adds to the table.
  QName(const std::string& ns, const char* local);
  QName(const QName& other);
  QName& operator=(const QName& other);
  ~QName();

  const std::string& Namespace() const { return data_->Namespace(); }
  const std::string& LocalPart() const { return data_->LocalPart(); }
  // The local name alone when the namespace is empty, else "ns:local".
  std::string Merged() const;

  bool operator==(const QName& other) const;
  bool operator!=(const QName& other) const { return !(*this == other); }
  // Three-way order: local names first, then namespaces.
  int Compare(const QName& other) const;
  bool operator<(const QName& other) const { return Compare(other) < 0; }

  // The shared record, for tests that check sharing.
  const QNameData* record() const { return data_; }

 private:
  QNameData* data_;  // never null
};

}  // namespace buzz

#endif  // QUORVANE_NET_XMPP_QNAME_H_
