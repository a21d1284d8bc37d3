// Path conversion and link-safe opening steps.
#include "net/base/posix_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace talk_base::posix {

std::string ToPosixPath(std::string_view path) {
  std::string result(path);
  for (char& ch : result) {
    if (ch == '\\') ch = '/';
  }
  return result;
}

// Release leaves the source at -1 before Reset closes the old descriptor, so a single object owns
// the moved one.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) Reset(other.Release());
  return *this;
}

int UniqueFd::Release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void UniqueFd::Reset(int fd) {
  // close is not retried on EINTR: Linux releases the descriptor anyway.
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

// Returns -1 with errno from the last attempt; an open interrupted by a signal is simply repeated.
int OpenAt(int dir_fd, const char* name, int flags, mode_t mode) {
  int fd;
  do {
    fd = openat(dir_fd, name, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

namespace {

// Turns a descriptor opened with O_NONBLOCK back into a blocking one; the
// flag only kept the open itself from waiting for a FIFO's other end.
bool ClearNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

bool IsRegularFile(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

UniqueFd OpenRegularFileForRead(const std::string& posix_path) {
  UniqueFd fd(OpenAt(AT_FDCWD, posix_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.valid()) return fd;
  // Checks the descriptor already open, not the path, so a rename in between cannot swap in
  // another file.
  if (!IsRegularFile(fd.get())) {
    fd.Reset();
    // Set after Reset, since close may change errno.
    errno = EINVAL;
    return fd;
  }
  if (!ClearNonBlocking(fd.get())) fd.Reset();
  return fd;
}

// Walks down one component at a time, each opened relative to the one before, so a symlink at any
// step is caught. The folder is written only on kDone; folders made before a failure stay.
Beneath OpenFolderBeneath(int root_fd, const std::vector<std::string>& components, bool create,
                          UniqueFd* folder) {
  // A descriptor of its own leaves root_fd with the caller; with no components, this is the
  // result.
  UniqueFd current(OpenAt(root_fd, ".", O_RDONLY | O_DIRECTORY));
  if (!current.valid()) return Beneath::kFailed;
  for (const std::string& name : components) {
    if (name.empty() || name == "." || name == "..") {
      errno = EINVAL;
      return Beneath::kRefused;
    }
    // EEXIST passes here whatever the entry is; the open below rejects a non-folder.
    if (create && mkdirat(current.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
      return Beneath::kFailed;
    }
    UniqueFd next(OpenAt(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    if (!next.valid()) {
      // ELOOP: a symlink; ENOTDIR: a file or a special entry in the way.
      return (errno == ELOOP || errno == ENOTDIR) ? Beneath::kRefused : Beneath::kFailed;
    }
    current = std::move(next);
  }
  *folder = std::move(current);
  return Beneath::kDone;
}

// An existing regular file is unlinked and made anew, not truncated, so its other hard links keep
// their contents. Typically attempt 0 meets EEXIST and unlinks, and attempt 1 creates.
Beneath CreateFileBeneath(int folder_fd, const std::string& name, UniqueFd* file) {
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
  for (int attempt = 0; attempt < 2; ++attempt) {
    UniqueFd fd(OpenAt(folder_fd, name.c_str(), flags, 0666));
    if (fd.valid()) {
      *file = std::move(fd);
      return Beneath::kDone;
    }
    if (errno != EEXIST) return Beneath::kFailed;
    struct stat info;
    if (fstatat(folder_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return Beneath::kFailed;
    if (S_ISDIR(info.st_mode)) {
      errno = EISDIR;
      return Beneath::kFailed;
    }
    // The stat does not follow links, so a symlink ends here, untouched.
    if (!S_ISREG(info.st_mode)) return Beneath::kRefused;
    if (unlinkat(folder_fd, name.c_str(), 0) != 0) return Beneath::kFailed;
  }
  // Reached when the name was taken again after the first unlink.
  errno = EEXIST;
  return Beneath::kFailed;
}

}  // namespace talk_base::posix
