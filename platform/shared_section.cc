// Opening, checking and mapping the shared file.
#include "platform/shared_section.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

int OpenRetrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Made by us now, or there already: never through a link (O_NOFOLLOW) and
// never a device or pipe (checked by the caller).
int OpenOrCreate(const std::string& path) {
  const int fd = OpenRetrying(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    // The umask may have taken bits away; the check below wants exactly 0600.
    if (fchmod(fd, 0600) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }
  if (errno != EEXIST) return -1;
  return OpenRetrying(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0);
}

}  // namespace

std::unique_ptr<SharedSection> SharedSection::Open(const std::string& folder, const std::string& name,
                                                   size_t size) {
  if (folder.empty() || folder[0] != '/' || name.empty() || name.find('/') != std::string::npos ||
      size == 0) {
    return nullptr;
  }
  std::string path = folder;
  if (path.back() != '/') path += '/';
  path += name;
  const int fd = OpenOrCreate(path);
  if (fd < 0) return nullptr;
  struct stat info;
  const bool ours = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
                    (info.st_mode & 07777) == 0600;
  if (!ours || (static_cast<size_t>(info.st_size) < size &&
                ftruncate(fd, static_cast<off_t>(size)) != 0)) {
    close(fd);
    return nullptr;
  }
  void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  // The mapping keeps the file; the descriptor is not needed any more.
  close(fd);
  if (mapped == MAP_FAILED) return nullptr;
  return std::unique_ptr<SharedSection>(
      new SharedSection(static_cast<uint8_t*>(mapped), size, std::move(path)));
}

SharedSection::~SharedSection() { munmap(data_, size_); }

}  // namespace platform
