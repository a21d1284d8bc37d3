// The file layer's boundary with the operating system: path conversion and
// the opening steps that must not follow links out of a tree or hang on a
// FIFO. System calls here retry on EINTR; failures leave errno set.
#ifndef QUORVANE_NET_BASE_POSIX_FILE_H_
#define QUORVANE_NET_BASE_POSIX_FILE_H_

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace talk_base::posix {

// Paths inside the program may use '\' as folder delimiter; the operating
// system sees '/'.
std::string ToPosixPath(std::string_view path);

// Owns one file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int Release();
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// openat with close-on-exec, retried on EINTR; -1 with errno on failure.
int OpenAt(int dir_fd, const char* name, int flags, mode_t mode = 0);

// Opens an existing regular file for reading. A symlink as the last
// component, a FIFO or a device is refused (without blocking on a FIFO).
UniqueFd OpenRegularFileForRead(const std::string& posix_path);

// Outcome of a step below a root: done, refused because the path would leave
// the tree (a symlink, or something that is neither file nor folder where the
// step needs one), or failed for another reason (errno tells).
enum class Beneath { kDone, kRefused, kFailed };

// Opens the folder reached from |root_fd| through |components| (none of
// them "", "." or ".."), creating missing folders when |create| is set. No
// symlink on the way is followed.
Beneath OpenFolderBeneath(int root_fd, const std::vector<std::string>& components, bool create,
                          UniqueFd* folder);

// Creates |name| in |folder_fd| as a new, empty regular file open for
// writing. A regular file of that name is replaced (never written through,
// so a hard link to a file elsewhere stays untouched); a symlink is refused.
Beneath CreateFileBeneath(int folder_fd, const std::string& name, UniqueFd* file);

}  // namespace talk_base::posix

#endif  // QUORVANE_NET_BASE_POSIX_FILE_H_
