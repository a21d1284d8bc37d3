// The disk cache's bookkeeping: locks, readers, sizes and the purge.
#include "net/base/disk_cache.h"

#include <algorithm>
#include <cassert>
#include <vector>

#include "net/base/filesystem.h"
#include "net/base/stringencode.h"
#include "net/base/time.h"

namespace talk_base {

// Counts the bytes, open streams and lock state of each resource in entries_, while the data lies
// in files under folder_. A writer calls Lock, OpenForWrite and Unlock; a reader needs only
// OpenForRead. Both get a DiskCacheAdapter whose destructor reports to OnStreamClosed, which
// lowers the counts, adds written bytes to the total and completes a pending unlock. No mutex
// guards this state, so callers must serialise their calls and the destruction of streams.
DiskCache::~DiskCache() { assert(total_accessors_ == 0); }

bool DiskCache::Initialize(const std::string& folder, size_t max_size) {
  Pathname path;
  path.SetFolderDelimiter('/');
  path.SetFolder(folder);
  // IdToFilename appends the file name directly, so this must end in a delimiter.
  folder_ = path.GetFolder();
  max_size_ = max_size;
  return Filesystem::CreateFolder(path);
}

std::string DiskCache::IdToFilename(const std::string& id, size_t index) const {
  // Each escaped byte takes three; one more for the NUL.
  std::vector<char> escaped(id.size() * 3 + 1);
  size_t length = EscapeChars(escaped.data(), escaped.size(), id.data(), id.size(),
                              IllegalFileNameChars, '%');
  return folder_ + std::string(escaped.data(), length) + "." + std::to_string(index);
}

DiskCache::Entry* DiskCache::FindEntry(const std::string& id) {
  auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : &it->second;
}

const DiskCache::Entry* DiskCache::FindEntry(const std::string& id) const {
  auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : &it->second;
}

bool DiskCache::Purge() {
  while (total_size_ > max_size_) {
    // Ties go to the first id in order, so the choice never depends on map
    // internals.
    const std::string* oldest = nullptr;
    uint32_t oldest_time = 0;
    for (const auto& [id, entry] : entries_) {
      if (entry.lock_state != LS_UNLOCKED || entry.accessors > 0) continue;
      if (!oldest || TimeDiff(entry.last_modified, oldest_time) < 0) {
        oldest = &id;
        oldest_time = entry.last_modified;
      }
    }
    // What is left is locked or in use, so the total cannot be lowered now.
    if (!oldest) return false;
    // Remove erases the map node that holds this key, so it gets a copy. With a limit of 100 and
    // unused entries of 60 (older) and 50, one removal brings 110 down to 50 and the loop ends.
    if (!Remove(std::string(*oldest))) return false;
  }
  return true;
}

void DiskCache::CheckLimit() {
  // The result is dropped: the cache may stay over its limit until a later purge, and Lock refuses
  // if its own attempt fails.
  if (total_size_ > max_size_) Purge();
}

bool DiskCache::Lock(const std::string& id) {
  if (const Entry* entry = FindEntry(id)) {
    if (entry->lock_state != LS_UNLOCKED || entry->accessors > 0) return false;
  }
  // The purge may remove this very resource when it is the oldest unused
  // one, so the entry is looked up (or made anew) only afterwards.
  if (total_size_ > max_size_ && !Purge()) return false;
  // An existing entry keeps its size and stream count, so relocking does not lose what is already
  // on disk.
  auto [it, created] = entries_.try_emplace(id);
  if (created) it->second.last_modified = Time();
  it->second.lock_state = LS_LOCKED;
  return true;
}

std::unique_ptr<StreamInterface> DiskCache::OpenForWrite(const std::string& id, size_t index) {
  Entry* entry = FindEntry(id);
  if (!entry || entry->lock_state != LS_LOCKED) return nullptr;
  std::string filename = IdToFilename(id, index);
  // The old size must be read before "wb" truncates the file.
  size_t previous = 0;
  if (!FileStream::GetSizeByName(filename, &previous)) previous = 0;
  auto file = std::make_unique<FileStream>();
  if (!file->Open(filename, "wb")) return nullptr;
  // Indexes may be written out of order: starting with 2 makes this 3 although streams 0 and 1
  // have no file yet.
  entry->streams = std::max(entry->streams, index + 1);
  // A file from an earlier run counts only as far as this entry counted it.
  size_t released = std::min(previous, entry->size);
  // Rewriting a counted 300-byte stream of an 800-byte entry leaves 500 until the close adds the
  // new size. An uncounted 500-byte file in an entry of size 0 releases 0, so the unsigned sizes
  // do not wrap.
  entry->size -= released;
  total_size_ -= released;
  ++entry->accessors;
  ++total_accessors_;
  return std::make_unique<DiskCacheAdapter>(this, id, index, std::move(file));
}

bool DiskCache::Unlock(const std::string& id) {
  Entry* entry = FindEntry(id);
  if (!entry || entry->lock_state != LS_LOCKED) return false;
  if (entry->accessors > 0) {
    // In this state new locks, writers and readers are all refused; OnStreamClosed finishes the
    // unlock.
    entry->lock_state = LS_UNLOCKING;
    return true;
  }
  entry->lock_state = LS_UNLOCKED;
  entry->last_modified = Time();
  // The purge may pick this very resource, for instance when it alone exceeds the limit, so
  // |entry| must not be used afterwards.
  CheckLimit();
  return true;
}

std::unique_ptr<StreamInterface> DiskCache::OpenForRead(const std::string& id, size_t index) {
  Entry* entry = FindEntry(id);
  if (!entry || entry->lock_state != LS_UNLOCKED || index >= entry->streams) return nullptr;
  auto file = std::make_unique<FileStream>();
  if (!file->Open(IdToFilename(id, index), "rb")) return nullptr;
  // last_modified stays as it is: reading blocks a purge while the stream lives but does not make
  // the resource younger.
  ++entry->accessors;
  ++total_accessors_;
  return std::make_unique<DiskCacheAdapter>(this, id, index, std::move(file));
}

bool DiskCache::Contains(const std::string& id) const {
  const Entry* entry = FindEntry(id);
  // A resource that was locked but never opened for writing does not count as present.
  return entry && entry->streams > 0;
}

bool DiskCache::Remove(const std::string& id) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return true;
  const Entry& entry = it->second;
  if (entry.lock_state != LS_UNLOCKED || entry.accessors > 0) return false;
  bool all_deleted = true;
  for (size_t index = 0; index < entry.streams; ++index) {
    std::string filename = IdToFilename(id, index);
    // A stream number that was skipped has no file, and that is not a failure.
    if (FileExists(filename) && !DeleteFile(filename)) all_deleted = false;
  }
  // The bookkeeping goes even if a deletion failed, so a file left behind is no longer counted.
  total_size_ -= entry.size;
  entries_.erase(it);
  return all_deleted;
}

void DiskCache::OnStreamClosed(const std::string& id, size_t index) {
  Entry* entry = FindEntry(id);
  if (!entry) return;
  --entry->accessors;
  --total_accessors_;
  if (entry->lock_state != LS_UNLOCKED) {
    // Only a write stream can be open on a resource that is not unlocked.
    size_t size = 0;
    // Works by name on the final size, because the adapter has closed its file before calling
    // here.
    if (FileStream::GetSizeByName(IdToFilename(id, index), &size)) {
      entry->size += size;
      total_size_ += size;
    }
  }
  if (entry->lock_state == LS_UNLOCKING && entry->accessors == 0) {
    entry->last_modified = Time();
    entry->lock_state = LS_UNLOCKED;
    CheckLimit();
  }
}

DiskCacheAdapter::DiskCacheAdapter(DiskCache* cache, const std::string& id, size_t index,
                                   std::unique_ptr<FileStream> file)
    : StreamAdapterInterface(std::move(file)), cache_(cache), id_(id), index_(index) {}

DiskCacheAdapter::~DiskCacheAdapter() {
  // Closing alone does not release the resource: the accessor count drops only on destruction, so
  // the cache must outlive this object.
  Close();
  cache_->OnStreamClosed(id_, index_);
}

bool PosixDiskCache::FileExists(const std::string& filename) const {
  return Filesystem::Exists(Pathname(filename));
}

bool PosixDiskCache::DeleteFile(const std::string& filename) const {
  return Filesystem::DeletePath(Pathname(filename));
}

}  // namespace talk_base
