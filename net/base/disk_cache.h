// A size-bounded cache of resources in the files of one folder. A resource
// has a text id and numbered streams (one file each); writers lock it,
// readers share it, and the least recently modified resources nobody uses
// are purged to keep the total under the maximum.
#ifndef QUORVANE_NET_BASE_DISK_CACHE_H_
#define QUORVANE_NET_BASE_DISK_CACHE_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "net/base/file_stream.h"
#include "net/base/stream_adapter.h"

namespace talk_base {

class DiskCache {
 public:
  DiskCache() = default;
  // Every stream handed out must be gone by then: they report back here.
  virtual ~DiskCache();
  DiskCache(const DiskCache&) = delete;
  DiskCache& operator=(const DiskCache&) = delete;

  // Keeps the resources in |folder| (created when missing) and at most
  // |max_size| bytes of them. A cache starts empty: files left in the
  // folder by an earlier run are not counted until written again.
  bool Initialize(const std::string& folder, size_t max_size);

  // Removes the least recently modified unused resources until the total
  // fits; false when it cannot.
  bool Purge();

  // Takes the write lock, creating the resource when missing. Fails while
  // it is locked or read, or when the cache is over its limit and purging
  // cannot bring it back.
  bool Lock(const std::string& id);
  // Only on a locked resource: truncates stream |index| for writing. The
  // cache hears when the stream is destroyed.
  std::unique_ptr<StreamInterface> OpenForWrite(const std::string& id, size_t index);
  // Releases the write lock; with write streams still open the resource
  // becomes readable when the last of them is destroyed.
  bool Unlock(const std::string& id);

  // Only on an unlocked resource and an index below its stream count.
  std::unique_ptr<StreamInterface> OpenForRead(const std::string& id, size_t index);
  bool Contains(const std::string& id) const;
  // Deletes the resource's files; false while it is locked or read, or when
  // a file could not be deleted.
  bool Remove(const std::string& id);

  size_t GetTotalSize() const { return total_size_; }
  size_t GetMaxSize() const { return max_size_; }
  // The file that holds stream |index| of |id|: the id with '%' and the
  // characters no file name may hold written as %xx, then ".<index>".
  std::string IdToFilename(const std::string& id, size_t index) const;

 protected:
  // What a platform gives the cache for its files.
  virtual bool FileExists(const std::string& filename) const = 0;
  virtual bool DeleteFile(const std::string& filename) const = 0;

 private:
  friend class DiskCacheAdapter;

  enum LockState { LS_UNLOCKED = 0, LS_LOCKED = 1, LS_UNLOCKING = 2 };
  struct Entry {
    LockState lock_state = LS_UNLOCKED;
    int accessors = 0;
    size_t size = 0;
    size_t streams = 0;  // highest index written + 1
    uint32_t last_modified = 0;
  };

  Entry* FindEntry(const std::string& id);
  const Entry* FindEntry(const std::string& id) const;
  // Runs when a stream of the resource is destroyed.
  void OnStreamClosed(const std::string& id, size_t index);
  void CheckLimit();

  std::string folder_;
  size_t max_size_ = 0;
  size_t total_size_ = 0;
  std::map<std::string, Entry> entries_;
  int total_accessors_ = 0;
};

// One open stream of a cached resource, over the file that holds it.
class DiskCacheAdapter : public StreamAdapterInterface {
 public:
  DiskCacheAdapter(DiskCache* cache, const std::string& id, size_t index,
                   std::unique_ptr<FileStream> file);
  // Closes the file, then tells the cache.
  ~DiskCacheAdapter() override;

 private:
  DiskCache* cache_;
  std::string id_;
  size_t index_;
};

// The cache on this machine's file system.
class PosixDiskCache : public DiskCache {
 protected:
  bool FileExists(const std::string& filename) const override;
  bool DeleteFile(const std::string& filename) const override;
};

}  // namespace talk_base

#endif  // QUORVANE_NET_BASE_DISK_CACHE_H_
