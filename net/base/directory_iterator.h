// Lists one folder, entry by entry. Only regular files and real folders are
// reported ("." and ".." included, which every user skips): symlinks, FIFOs,
// sockets and devices never appear, so a walk built on this iterator never
// leaves its tree. Names holding '\' are left out too: here '\' is a folder
// delimiter, so such a name could not be addressed as itself.
#ifndef QUORVANE_NET_BASE_DIRECTORY_ITERATOR_H_
#define QUORVANE_NET_BASE_DIRECTORY_ITERATOR_H_

#include <dirent.h>

#include <cstddef>
#include <string>

#include "net/base/pathname.h"

namespace talk_base {

class DirectoryIterator {
 public:
  DirectoryIterator() = default;
  ~DirectoryIterator();
  DirectoryIterator(const DirectoryIterator&) = delete;
  DirectoryIterator& operator=(const DirectoryIterator&) = delete;

  // Ends a previous listing and lists the folder named by |path|'s full path;
  // the first entry becomes current. False when the folder cannot be listed.
  bool Iterate(const Pathname& path);
  // The next entry becomes current; false when there are no more.
  bool Next();

  // About the current entry. A folder reached through a symlink is never
  // reported as a folder. Sizes are the real 64-bit sizes.
  bool IsDirectory() const { return is_directory_; }
  bool IsHidden() const;
  size_t FileSize() const { return size_; }
  std::string Name() const { return name_; }

 private:
  bool Advance();
  void End();

  std::string path_;
  DIR* dir_ = nullptr;
  std::string name_;
  bool is_directory_ = false;
  size_t size_ = 0;
};

}  // namespace talk_base

#endif  // QUORVANE_NET_BASE_DIRECTORY_ITERATOR_H_
