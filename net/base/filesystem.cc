// The POSIX file system: folders, deletion and copies that never follow a
// link out of their tree, moves that never replace, and the private
// temporary folder.
#include "net/base/filesystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <vector>

#include "net/base/logging.h"
#include "net/base/posix_file.h"
#include "net/base/stringutils.h"

namespace talk_base {

static_assert(sizeof(size_t) >= 8, "file sizes of 4 GiB and more must fit in size_t");

namespace {

using posix::ToPosixPath;
using posix::OpenAt;
using posix::UniqueFd;

std::string PosixPathOf(const Pathname& path) { return ToPosixPath(path.GetPathname()); }

// "a/b/" and "a/b" name the same entry, but lstat of "a/b/" follows a
// symlink b; the entry itself is what the file layer acts on.
std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}


// The names in the folder open at |fd|, without "." and "..".
bool ListNames(int fd, std::vector<std::string>* names) {
  int copy = dup(fd);
  if (copy < 0) return false;
  DIR* dir = fdopendir(copy);
  if (!dir) {
    close(copy);
    return false;
  }
  rewinddir(dir);
  errno = 0;
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names->push_back(std::move(name));
  }
  bool ok = errno == 0;
  closedir(dir);
  return ok;
}

// Removes the entry |name| of the folder |parent_fd|: a folder with its
// contents; anything else, symlinks included, as the entry itself.
bool RemoveEntryAt(int parent_fd, const std::string& name) {
  struct stat info;
  if (fstatat(parent_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISDIR(info.st_mode)) return unlinkat(parent_fd, name.c_str(), 0) == 0;
  UniqueFd folder(OpenAt(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
  if (!folder.valid()) return false;
  std::vector<std::string> names;
  if (!ListNames(folder.get(), &names)) return false;
  for (const std::string& child : names) {
    if (!RemoveEntryAt(folder.get(), child)) return false;
  }
  folder.Reset();
  return unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) == 0;
}

bool WriteFully(int fd, const char* data, size_t length) {
  while (length > 0) {
    ssize_t written = write(fd, data, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

bool CopyContents(int from_fd, int to_fd) {
  std::vector<char> buffer(1 << 16);
  while (true) {
    ssize_t count = read(from_fd, buffer.data(), buffer.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (count == 0) return true;
    if (!WriteFully(to_fd, buffer.data(), static_cast<size_t>(count))) return false;
  }
}

// Copies the open regular file |from_fd| to the new file |name| in
// |to_dir_fd|; a partial copy is removed again.
bool CopyFileTo(int from_fd, mode_t mode, int to_dir_fd, const std::string& name) {
  UniqueFd to(OpenAt(to_dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW,
                     mode & 0777));
  if (!to.valid()) return false;
  bool ok = CopyContents(from_fd, to.get());
  if (close(to.Release()) != 0) ok = false;  // a late write error shows here
  if (!ok) unlinkat(to_dir_fd, name.c_str(), 0);
  return ok;
}

bool CopyEntryAt(int from_parent, const std::string& from_name, int to_parent,
                 const std::string& to_name);

// Copies what the folder |from_fd| holds into the folder |to_fd|.
bool CopyFolderContents(int from_fd, int to_fd) {
  std::vector<std::string> names;
  if (!ListNames(from_fd, &names)) return false;
  for (const std::string& name : names) {
    if (!CopyEntryAt(from_fd, name, to_fd, name)) return false;
  }
  return true;
}

// Copies one entry without following links: folders recursively, regular
// files by content, symlinks as symlinks with the same text. FIFOs, sockets
// and devices are left out. The destination must not exist.
bool CopyEntryAt(int from_parent, const std::string& from_name, int to_parent,
                 const std::string& to_name) {
  struct stat info;
  if (fstatat(from_parent, from_name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (S_ISREG(info.st_mode)) {
    UniqueFd from(OpenAt(from_parent, from_name.c_str(), O_RDONLY | O_NOFOLLOW));
    return from.valid() && CopyFileTo(from.get(), info.st_mode, to_parent, to_name);
  }
  if (S_ISLNK(info.st_mode)) {
    std::vector<char> target(static_cast<size_t>(info.st_size) + 1);
    ssize_t length = readlinkat(from_parent, from_name.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<size_t>(length) >= target.size()) return false;
    target[static_cast<size_t>(length)] = '\0';
    return symlinkat(target.data(), to_parent, to_name.c_str()) == 0;
  }
  if (!S_ISDIR(info.st_mode)) return true;
  if (mkdirat(to_parent, to_name.c_str(), (info.st_mode & 0777) | 0700) != 0) return false;
  UniqueFd from(OpenAt(from_parent, from_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
  UniqueFd to(OpenAt(to_parent, to_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
  bool ok = from.valid() && to.valid() && CopyFolderContents(from.get(), to.get());
  if (!ok) {
    to.Reset();
    RemoveEntryAt(to_parent, to_name);
  }
  return ok;
}

// Copies a file or a whole folder to a destination that must not exist yet;
// a copy that fails part-way is removed again, so the source stays the only
// copy.
bool CopyTree(const std::string& from, const std::string& to) {
  return CopyEntryAt(AT_FDCWD, from, AT_FDCWD, to);
}

// Creates |path| and its missing parents with mode 0700.
bool MakePrivateFolders(const std::string& path) {
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string prefix = path.substr(0, pos);
    if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// A folder only this user can enter: ours, a real folder, no group or other
// access. A folder someone else prepared is refused.
bool MakePrivateFolder(const std::string& path) {
  if (!MakePrivateFolders(path)) return false;
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return false;
  if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid()) return false;
  if ((info.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0) return false;
  return true;
}

// True while |path| is still the private folder this process made: a real
// folder of ours that nobody else may enter.
bool IsOwnPrivateFolder(const std::string& path) {
  struct stat info;
  if (lstat(WithoutTrailingSlashes(path).c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 077) == 0;
}

std::string HomeFolder() {
  if (const char* home = getenv("HOME"); home && home[0] == '/') return home;
  struct passwd* entry = getpwuid(geteuid());
  if (entry && entry->pw_dir && entry->pw_dir[0] == '/') return entry->pw_dir;
  return std::string();
}

// The per-user folder for temporary files: $QUORVANE_HOME/tmp when that is
// set (tests), else quorvane/tmp in the user's cache folder, which lies on
// disk: received files can be far larger than a memory-backed runtime
// folder. When none of these can be made private, a folder with a random
// name made by mkdtemp for this process.
std::string PrivateTemporaryFolder() {
  std::string path;
  if (const char* home = getenv("QUORVANE_HOME"); home && home[0] == '/') {
    path = WithoutTrailingSlashes(home) + "/tmp";
  } else if (const char* cache = getenv("XDG_CACHE_HOME"); cache && cache[0] == '/') {
    path = WithoutTrailingSlashes(cache) + "/quorvane/tmp";
  } else if (std::string user_home = HomeFolder(); !user_home.empty()) {
    path = WithoutTrailingSlashes(user_home) + "/.cache/quorvane/tmp";
  }
  if (!path.empty() && MakePrivateFolder(path)) return path + "/";

  static std::mutex mutex;
  static std::string fallback;
  std::lock_guard<std::mutex> lock(mutex);
  // A cleaner of the temporary area may have removed the folder (or someone
  // put something else in its place) since it was made: make a new one.
  if (!fallback.empty() && !IsOwnPrivateFolder(fallback)) fallback.clear();
  if (fallback.empty()) {
    const char* tmpdir = getenv("TMPDIR");
    std::string pattern =
        WithoutTrailingSlashes(tmpdir && tmpdir[0] == '/' ? tmpdir : "/tmp") + "/quorvane-XXXXXX";
    if (mkdtemp(pattern.data())) fallback = pattern + "/";
  }
  return fallback;
}

}  // namespace

FilesystemInterface* Filesystem::Default() {
  static PosixFilesystem instance;
  return &instance;
}

bool PosixFilesystem::CreateFolder(const Pathname& path) {
  std::string full = path.GetPathname();
  if (full.empty() || !Pathname::IsFolderDelimiter(full.back())) return false;
  std::string posix_path = ToPosixPath(full);
  struct stat info;
  if (stat(posix_path.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
  if (errno != ENOENT && errno != ENOTDIR) return false;
  // The parent is the path without its last component; a relative path ends
  // at an empty parent, which fails, so it is only made below a folder that
  // exists.
  size_t cut = full.find_last_of("/\\", full.size() - 2);
  if (cut == std::string::npos) return false;
  if (!Filesystem::CreateFolder(Pathname(full.substr(0, cut + 1)))) return false;
  if (mkdir(posix_path.c_str(), 0777) == 0) return true;
  // Someone else may have made it in between.
  return errno == EEXIST && stat(posix_path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::unique_ptr<FileStream> PosixFilesystem::OpenFile(const Pathname& path,
                                                      const std::string& mode) {
  auto stream = std::make_unique<FileStream>();
  stream->Open(path.GetPathname(), mode.c_str());
  return stream;
}

bool PosixFilesystem::DeletePath(const Pathname& path) {
  std::string target = WithoutTrailingSlashes(PosixPathOf(path));
  if (target.empty() || target == "/") return false;
  return RemoveEntryAt(AT_FDCWD, target);
}

bool PosixFilesystem::MoveFile(const Pathname& old_path, const Pathname& new_path) {
  std::string from = WithoutTrailingSlashes(PosixPathOf(old_path));
  std::string to = WithoutTrailingSlashes(PosixPathOf(new_path));
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno == EINVAL || errno == ENOSYS) {
    // A file system without RENAME_NOREPLACE: check first. The window between
    // the check and the rename is the best such a file system allows.
    struct stat info;
    if (lstat(to.c_str(), &info) == 0) {
      errno = EEXIST;
    } else if (rename(from.c_str(), to.c_str()) == 0) {
      return true;
    }
  }
  if (errno == EXDEV) {
    if (!CopyTree(from, to)) return false;
    return RemoveEntryAt(AT_FDCWD, from);
  }
  TraceFormat(TraceLevel::kWarning, "errno: %d", errno);
  return false;
}

bool PosixFilesystem::CopyFile(const Pathname& old_path, const Pathname& new_path) {
  UniqueFd from(OpenAt(AT_FDCWD, PosixPathOf(old_path).c_str(), O_RDONLY | O_NONBLOCK));
  if (!from.valid()) return false;
  struct stat info;
  if (fstat(from.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  int flags = fcntl(from.get(), F_GETFL);
  if (flags < 0 || fcntl(from.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return false;
  return CopyFileTo(from.get(), info.st_mode, AT_FDCWD, PosixPathOf(new_path));
}

bool PosixFilesystem::IsFolder(const Pathname& path) {
  struct stat info;
  return stat(PosixPathOf(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool PosixFilesystem::Exists(const Pathname& path) {
  struct stat info;
  return lstat(WithoutTrailingSlashes(PosixPathOf(path)).c_str(), &info) == 0;
}

bool PosixFilesystem::IsTemporaryPath(const Pathname& path) {
  std::string folder = PrivateTemporaryFolder();
  if (folder.empty()) return false;
  return PosixPathOf(path).compare(0, folder.size(), folder) == 0;
}

bool PosixFilesystem::GetTemporaryFolder(Pathname* path, bool create,
                                         const std::string* append) {
  std::string folder = PrivateTemporaryFolder();
  if (folder.empty() || folder.size() >= PATH_MAX) return false;
  path->Clear();
  path->SetFolder(folder);
  if (append) path->AppendFolder(*append);
  if (create) CreateFolder(*path);
  return true;
}

std::string PosixFilesystem::GetTemporaryFileName(const Pathname& folder,
                                                  const std::string& prefix) {
  std::string pattern = PosixPathOf(folder);
  if (!pattern.empty() && pattern.back() != '/') pattern += '/';
  size_t name_start = pattern.size();
  pattern += prefix + "XXXXXX";
  int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return std::string();
  close(fd);
  return pattern.substr(name_start);
}

bool PosixFilesystem::GetFileSize(const Pathname& path, size_t* size) {
  struct stat info;
  if (stat(PosixPathOf(path).c_str(), &info) != 0) return false;
  *size = static_cast<size_t>(info.st_size);
  return true;
}

bool CreateUniqueFile(Pathname* path, bool create_empty) {
  if (path->GetFolder().empty()) {
    Pathname temporary;
    if (!Filesystem::GetTemporaryFolder(&temporary, true, nullptr)) {
      Trace(TraceLevel::kWarning, "Get temp failed");
      return false;
    }
    path->SetFolder(temporary.GetFolder());
  }

  if (path->GetFilename().empty()) {
    std::string name = Filesystem::GetTemporaryFileName(Pathname(path->GetFolder()), "gt");
    if (name.empty()) return false;
    path->SetFilename(name);
    if (!create_empty) Filesystem::DeletePath(*path);
    return true;
  }

  // At most 100 names: the one given, then -1 to -99.
  const std::string basename = path->GetBasename();
  for (unsigned int attempt = 0; attempt < 100; ++attempt) {
    if (attempt > 0) {
      char numbered[260];
      SprintfBounded(numbered, sizeof(numbered), "%s-%u", basename.c_str(), attempt);
      path->SetBasename(numbered);
    }
    if (!create_empty) {
      if (!Filesystem::Exists(*path)) return true;
      continue;
    }
    // Choosing and creating in one step: a name taken in between by another
    // writer is passed over rather than truncated.
    UniqueFd file(OpenAt(AT_FDCWD, PosixPathOf(*path).c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666));
    if (file.valid()) return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

}  // namespace talk_base
