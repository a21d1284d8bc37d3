// The intern table of qualified names and the name handle.
#include "net/xmpp/qname.h"

#include <mutex>

namespace buzz {

// Open addressing with double hashing over a fixed array. Slots are never
// emptied, so a free slot ends every search. Interning is serialised by a
// mutex; lookups take no lock and see a slot only once its count is published.
class InternTable {
 public:
  static InternTable& Get() {
    // Never destroyed: names held by objects that outlive static destruction
    // (or by threads still running at exit) keep pointing into live slots.
    static InternTable* const table = new InternTable;
    return *table;
  }

  QNameData* Intern(std::string_view ns, std::string_view local) {
    std::lock_guard<std::mutex> lock(mutex_);
    int free_slot = -1;
    QNameData* found = Probe(ns, local, &free_slot);
    if (found) return found;
    if (free_slot < 0) return new QNameData(ns, local, 1);
    QNameData& slot = slots_[free_slot];
    slot.namespace_.assign(ns);
    slot.local_part_.assign(local);
    slot.interned_ = true;
    slot.refs_.store(1, std::memory_order_release);
    return &slot;
  }

  QNameData* Lookup(std::string_view ns, std::string_view local) {
    int free_slot = -1;
    QNameData* found = Probe(ns, local, &free_slot);
    if (found) return found;
    return new QNameData(ns, local, 1);
  }

  bool Contains(const QNameData* data) const {
    return data >= slots_ && data < slots_ + QNameData::kTableSize;
  }

  int SlotOf(const QNameData* data) const {
    return Contains(data) ? static_cast<int>(data - slots_) : -1;
  }

  int UsedSlots() const {
    int used = 0;
    for (const QNameData& slot : slots_) {
      if (slot.refs_.load(std::memory_order_acquire) != 0) ++used;
    }
    return used;
  }

 private:
  // Returns the matching slot, or null with *free_slot set to the free slot
  // that ended the search (-1 when all slots were visited: the table is full).
  QNameData* Probe(std::string_view ns, std::string_view local, int* free_slot) {
    uint32_t hash = QNameData::Hash(ns, local);
    int index = QNameData::FirstSlot(hash);
    int step = QNameData::ProbeStep(hash);
    // The step is odd, so kTableSize probes visit every slot once.
    for (int probes = 0; probes < QNameData::kTableSize; ++probes) {
      QNameData& slot = slots_[index];
      if (slot.refs_.load(std::memory_order_acquire) == 0) {
        *free_slot = index;
        return nullptr;
      }
      if (slot.Matches(ns, local)) return &slot;
      index = (index + step) % QNameData::kTableSize;
    }
    *free_slot = -1;
    return nullptr;
  }

  std::mutex mutex_;
  QNameData slots_[QNameData::kTableSize];
};

uint32_t QNameData::Hash(std::string_view ns, std::string_view local) {
  // Only the namespace's length enters the hash: names in one namespace are
  // told apart by their local names, and namespaces are long.
  uint32_t h = 101u * static_cast<uint32_t>(ns.size());
  for (char c : local) {
    h = h * 19u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
  }
  return h;
}

QNameData* QNameData::Intern(std::string_view ns, std::string_view local) {
  return InternTable::Get().Intern(ns, local);
}

QNameData* QNameData::Lookup(std::string_view ns, std::string_view local) {
  return InternTable::Get().Lookup(ns, local);
}

void QNameData::ReleasePrivate() {
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

int QNameData::SlotOf(const QNameData* data) { return InternTable::Get().SlotOf(data); }

int QNameData::UsedSlots() { return InternTable::Get().UsedSlots(); }

namespace {

QNameData* EmptyNameRecord() {
  static QNameData* const empty = QNameData::Intern("", "");
  return empty;
}

}  // namespace

QName::QName() : data_(EmptyNameRecord()) {}

QName::QName(bool add, const std::string& ns, const char* local)
    : data_(add ? QNameData::Intern(ns, local) : QNameData::Lookup(ns, local)) {}

QName::QName(bool add, const std::string& ns, const std::string& local)
    : data_(add ? QNameData::Intern(ns, local) : QNameData::Lookup(ns, local)) {}

QName::QName(const std::string& ns, const char* local) : data_(QNameData::Lookup(ns, local)) {}


std::string QName::Merged() const {
  if (Namespace().empty()) return LocalPart();
  std::string merged;
  merged.reserve(Namespace().size() + 1 + LocalPart().size());
  merged.append(Namespace()).append(1, ':').append(LocalPart());
  return merged;
}

bool QName::operator==(const QName& other) const {
  if (data_ == other.data_) return true;
  return LocalPart() == other.LocalPart() && Namespace() == other.Namespace();
}

int QName::Compare(const QName& other) const {
  if (data_ == other.data_) return 0;
  int result = LocalPart().compare(other.LocalPart());
  if (result == 0) result = Namespace().compare(other.Namespace());
  return (result > 0) - (result < 0);
}

}  // namespace buzz
