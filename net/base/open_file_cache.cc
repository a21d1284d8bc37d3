// Kept-open files: looked up by name, checked again once they have been
// trusted for long enough, read at positions of their own.
#include "net/base/open_file_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "net/base/time.h"

namespace talk_base {
namespace {

int64_t Nanoseconds(const timespec& time) {
  return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

}  // namespace

OpenFileCache::File::~File() {
  if (fd_ >= 0) close(fd_);
}

OpenFileCache::OpenFileCache() : OpenFileCache(Options()) {}

OpenFileCache::OpenFileCache(Options options) : options_(options) {
  if (options_.max_files == 0) options_.max_files = 1;
}

bool OpenFileCache::Load(const std::string& path, Entry* entry) {
  int fd;
  do {
    // Without blocking: opening a FIFO for reading would wait for a writer
    // (and it is refused below). Reads of a regular file ignore the flag.
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return false;
  }
  entry->file = std::make_shared<const File>(fd, static_cast<size_t>(info.st_size));
  entry->identity = Identity{info.st_dev, info.st_ino, info.st_size, Nanoseconds(info.st_mtim),
                             Nanoseconds(info.st_ctim)};
  return true;
}

void OpenFileCache::Forget(
    std::unordered_map<std::string, Entry, Hash, std::equal_to<>>::iterator it) {
  recent_.erase(it->second.recent);
  entries_.erase(it);
}

std::shared_ptr<const OpenFileCache::File> OpenFileCache::Open(std::string_view path) {
  const uint32_t now = Time();
  auto it = entries_.find(path);
  if (it != entries_.end()) {
    Entry& entry = it->second;
    if (TimeDiff(now, entry.checked_at) < static_cast<int32_t>(options_.valid_ms)) {
      recent_.splice(recent_.begin(), recent_, entry.recent);
      return entry.file;
    }
    // Trusted long enough: is the name still the file that was opened?
    struct stat info;
    if (stat(it->first.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        Identity{info.st_dev, info.st_ino, info.st_size, Nanoseconds(info.st_mtim),
                 Nanoseconds(info.st_ctim)} == entry.identity) {
      entry.checked_at = now;
      recent_.splice(recent_.begin(), recent_, entry.recent);
      return entry.file;
    }
    // Replaced, changed or gone: opened afresh below, as a name never seen.
    Forget(it);
  }
  std::string name(path);
  Entry entry;
  if (!Load(name, &entry)) return nullptr;
  entry.checked_at = now;
  if (entries_.size() >= options_.max_files) Forget(entries_.find(recent_.back()));
  recent_.push_front(name);
  entry.recent = recent_.begin();
  std::shared_ptr<const File> file = entry.file;
  entries_.emplace(std::move(name), std::move(entry));
  return file;
}

std::unique_ptr<StreamInterface> OpenFileCache::OpenStream(std::string_view path) {
  std::shared_ptr<const File> file = Open(path);
  if (!file) return nullptr;
  return std::make_unique<CachedFileStream>(std::move(file));
}

void OpenFileCache::Clear() {
  entries_.clear();
  recent_.clear();
}

StreamResult CachedFileStream::Read(void* buffer, size_t buffer_len, size_t* read, int* error) {
  if (!file_) {
    if (error) *error = EBADF;
    return SR_ERROR;
  }
  const size_t left = file_->size() - std::min(position_, file_->size());
  if (left == 0) return SR_EOS;
  if (buffer_len == 0) {
    if (read) *read = 0;
    return SR_SUCCESS;
  }
  ssize_t count;
  do {
    count = pread(file_->fd(), buffer, std::min(buffer_len, left), static_cast<off_t>(position_));
  } while (count < 0 && errno == EINTR);
  if (count <= 0) {
    // Nothing where the size said there was more: the file was cut short
    // after it was checked, and what was promised cannot be delivered.
    if (error) *error = count < 0 ? errno : EIO;
    return SR_ERROR;
  }
  position_ += static_cast<size_t>(count);
  if (read) *read = static_cast<size_t>(count);
  return SR_SUCCESS;
}

StreamResult CachedFileStream::Write(const void*, size_t, size_t*, int* error) {
  if (error) *error = EBADF;
  return SR_ERROR;
}

bool CachedFileStream::GetSize(size_t* size) const {
  if (!file_) return false;
  if (size) *size = file_->size();
  return true;
}

bool CachedFileStream::Rewind() {
  if (!file_) return false;
  position_ = 0;
  return true;
}

}  // namespace talk_base
