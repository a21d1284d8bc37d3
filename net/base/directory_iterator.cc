// Folder listings over opendir/readdir/fstatat.
#include "net/base/directory_iterator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "net/base/posix_file.h"

namespace talk_base {

DirectoryIterator::~DirectoryIterator() { End(); }

void DirectoryIterator::End() {
  if (dir_) closedir(dir_);
  dir_ = nullptr;
  name_.clear();
  is_directory_ = false;
  size_ = 0;
}

bool DirectoryIterator::Iterate(const Pathname& path) {
  End();
  path_ = path.GetPathname();
  if (path_.empty()) return false;
  int fd;
  do {
    fd = open(posix::ToPosixPath(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  dir_ = fdopendir(fd);
  if (!dir_) {
    close(fd);
    return false;
  }
  // Even an empty folder holds "." and "..", so a listing that started has a
  // first entry.
  Advance();
  return true;
}

bool DirectoryIterator::Next() { return dir_ && Advance(); }

bool DirectoryIterator::IsHidden() const { return !name_.empty() && name_[0] == '.'; }

bool DirectoryIterator::Advance() {
  while (true) {
    errno = 0;
    struct dirent* entry = readdir(dir_);
    if (!entry) {
      name_.clear();
      is_directory_ = false;
      size_ = 0;
      return false;
    }
    std::string name = entry->d_name;
    if (name.find('\\') != std::string::npos) continue;
    struct stat info;
    // The entry may have gone since readdir saw it; then it is not listed.
    if (fstatat(dirfd(dir_), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)) continue;
    name_ = std::move(name);
    is_directory_ = S_ISDIR(info.st_mode);
    size_ = is_directory_ ? 0 : static_cast<size_t>(info.st_size);
    return true;
  }
}

}  // namespace talk_base
