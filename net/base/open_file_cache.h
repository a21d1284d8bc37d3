// OpenFileCache keeps files a server hands out again and again open, with
// what it learnt of them, so that serving one costs a read and no open,
// stat or close. A kept file is trusted for a short while; after that its
// name is looked up again before it is served, and a file replaced,
// changed or removed on disk is opened afresh (or not at all). Changes
// written into the open file itself show at once: reads go to the file,
// not to a copy of it.
//
// One thread uses a cache; the streams it hands out may outlive it.
#ifndef QUORVANE_NET_BASE_OPEN_FILE_CACHE_H_
#define QUORVANE_NET_BASE_OPEN_FILE_CACHE_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "net/base/stream.h"

namespace talk_base {

class OpenFileCache {
 public:
  struct Options {
    // Files kept open at most; the one used least recently goes first.
    size_t max_files = 256;
    // How long what was learnt of a file is trusted before its name is
    // looked up again: a file changed on disk is served as it was for at
    // most this long.
    uint32_t valid_ms = 1000;
  };

  // An open regular file and its size when it was opened or last checked.
  class File {
   public:
    File(int fd, size_t size) : fd_(fd), size_(size) {}
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    int fd() const { return fd_; }
    size_t size() const { return size_; }

   private:
    int fd_;
    size_t size_;
  };

  OpenFileCache();
  explicit OpenFileCache(Options options);
  OpenFileCache(const OpenFileCache&) = delete;
  OpenFileCache& operator=(const OpenFileCache&) = delete;

  // The regular file at |path|, taken exactly as given: the caller has
  // already confined it to what may be served. Null when it cannot be
  // opened or is no regular file.
  std::shared_ptr<const File> Open(std::string_view path);
  // A stream reading the file at |path| from its start; null as for Open.
  std::unique_ptr<StreamInterface> OpenStream(std::string_view path);

  // Closes every kept file (streams handed out keep theirs).
  void Clear();
  size_t size() const { return entries_.size(); }

 private:
  // What identifies the file a name led to.
  struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t modified_ns = 0;
    int64_t changed_ns = 0;
    bool operator==(const Identity&) const = default;
  };
  struct Entry {
    std::shared_ptr<const File> file;
    Identity identity;
    uint32_t checked_at = 0;
    std::list<std::string>::iterator recent;  // its place in |recent_|
  };
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
  };

  // Opens |path| afresh into |entry|; false when it cannot be served.
  static bool Load(const std::string& path, Entry* entry);
  void Forget(std::unordered_map<std::string, Entry, Hash, std::equal_to<>>::iterator it);

  Options options_;
  std::unordered_map<std::string, Entry, Hash, std::equal_to<>> entries_;
  // Names, most recently used first.
  std::list<std::string> recent_;
};

// Reads a file of an OpenFileCache at its own position; the file stays
// open while the stream lives. It ends at the size the file had when it
// was checked: a file cut shorter since is an error, not a short body.
class CachedFileStream : public StreamInterface {
 public:
  explicit CachedFileStream(std::shared_ptr<const OpenFileCache::File> file)
      : file_(std::move(file)) {}

  StreamState GetState() const override { return file_ ? SS_OPEN : SS_CLOSED; }
  StreamResult Read(void* buffer, size_t buffer_len, size_t* read, int* error) override;
  StreamResult Write(const void* data, size_t data_len, size_t* written, int* error) override;
  void Close() override { file_.reset(); }
  bool GetSize(size_t* size) const override;
  bool Rewind() override;

 private:
  std::shared_ptr<const OpenFileCache::File> file_;
  size_t position_ = 0;
};

}  // namespace talk_base

#endif  // QUORVANE_NET_BASE_OPEN_FILE_CACHE_H_
