// Qualified XML names: a namespace and a local name behind a one-pointer
// handle on a shared record. The protocol constants live in a process-wide
// 512-slot intern table, so a name parsed from the stream that equals a
// constant shares the constant's record and compares by pointer.
#ifndef QUORVANE_NET_XMPP_QNAME_H_
#define QUORVANE_NET_XMPP_QNAME_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace buzz {

// The shared record. Interned records belong to the table, live as long as
// the process and are not counted: every XMPP and session thread copies the
// constants all the time, and an atomic count on them would make those
// threads fight over its cache line. Private records are counted (atomically,
// since trees travel between threads) and freed by the Release that drops the
// last handle.
class QNameData {
 public:
  static constexpr int kTableSize = 512;

  // Returns the interned record of the name, adding it to the table when it
  // is not there yet. A full table gives a private record instead.
  static QNameData* Intern(std::string_view ns, std::string_view local);
  // Returns the interned record when the name is in the table; otherwise a
  // new private record with one reference. Never changes the table.
  static QNameData* Lookup(std::string_view ns, std::string_view local);

  void AddRef() {
    if (!interned_) refs_.fetch_add(1, std::memory_order_relaxed);
  }
  void Release() {
    if (!interned_) ReleasePrivate();
  }

  const std::string& Namespace() const { return namespace_; }
  const std::string& LocalPart() const { return local_part_; }

  // Introspection for tests and diagnostics. An interned record always
  // reports 1.
  uint32_t RefCount() const { return refs_.load(std::memory_order_relaxed); }
  bool IsInterned() const { return interned_; }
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
  void ReleasePrivate();

  std::string namespace_;
  std::string local_part_;
  // 0 marks a free table slot; a filled slot is published by storing 1 with
  // release order after its strings and its flag are written.
  std::atomic<uint32_t> refs_{0};
  // Set once, before the slot is published; never changes afterwards.
  bool interned_ = false;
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
  // The same for names cut out of a longer text (the parser's).
  static QName LookUp(std::string_view ns, std::string_view local) {
    return QName(QNameData::Lookup(ns, local));
  }
  // Inline: names are copied on every hot path, and for the constants a
  // copy is only a pointer.
  QName(const QName& other) : data_(other.data_) { data_->AddRef(); }
  QName& operator=(const QName& other) {
    // A tree built on the last one's nodes mostly gives them the names they
    // had.
    if (data_ == other.data_) return *this;
    other.data_->AddRef();
    data_->Release();
    data_ = other.data_;
    return *this;
  }
  ~QName() { data_->Release(); }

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
  // Takes over the reference |data| comes with.
  explicit QName(QNameData* data) : data_(data) {}

  QNameData* data_;  // never null
};

}  // namespace buzz

#endif  // QUORVANE_NET_XMPP_QNAME_H_
