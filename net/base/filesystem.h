// The file system as file sharing, the tar stream and the disk cache see it:
// folders, files, moves and copies, sizes and temporary names, on POSIX.
// Paths are Pathname values in UTF-8; '\' and '/' both delimit folders.
#ifndef QUORVANE_NET_BASE_FILESYSTEM_H_
#define QUORVANE_NET_BASE_FILESYSTEM_H_

#include <cstddef>
#include <memory>
#include <string>

#include "net/base/file_stream.h"
#include "net/base/pathname.h"

namespace talk_base {

class FilesystemInterface {
 public:
  virtual ~FilesystemInterface() = default;

  // |path| in folder form (ending with a delimiter); missing parents are
  // created first. True when the folder exists afterwards.
  virtual bool CreateFolder(const Pathname& path) = 0;
  // The stream is returned whether or not the file opened; check its state.
  virtual std::unique_ptr<FileStream> OpenFile(const Pathname& path, const std::string& mode) = 0;
  // Deletes a file, or a folder with everything below it. Symlinks, FIFOs
  // and devices met on the way are removed as entries, never followed.
  virtual bool DeletePath(const Pathname& path) = 0;
  // Moves a file or folder; never replaces an existing entry. Across file
  // systems the source is copied, then deleted.
  virtual bool MoveFile(const Pathname& old_path, const Pathname& new_path) = 0;
  // Copies one file; fails when |new_path| exists.
  virtual bool CopyFile(const Pathname& old_path, const Pathname& new_path) = 0;
  virtual bool IsFolder(const Pathname& path) = 0;
  // Whether anything, a dangling symlink included, has that name.
  virtual bool Exists(const Pathname& path) = 0;
  virtual bool IsTemporaryPath(const Pathname& path) = 0;
  // The private temporary folder of this user (created, mode 0700), with
  // |append| as a subfolder when given; |create| creates that subfolder.
  virtual bool GetTemporaryFolder(Pathname* path, bool create, const std::string* append) = 0;
  // Creates a new empty file in |folder| whose name begins with |prefix|
  // and returns that name, or "" on failure.
  virtual std::string GetTemporaryFileName(const Pathname& folder, const std::string& prefix) = 0;
  // The real (64-bit) size of a file.
  virtual bool GetFileSize(const Pathname& path, size_t* size) = 0;
};

class PosixFilesystem : public FilesystemInterface {
 public:
  bool CreateFolder(const Pathname& path) override;
  std::unique_ptr<FileStream> OpenFile(const Pathname& path, const std::string& mode) override;
  bool DeletePath(const Pathname& path) override;
  bool MoveFile(const Pathname& old_path, const Pathname& new_path) override;
  bool CopyFile(const Pathname& old_path, const Pathname& new_path) override;
  bool IsFolder(const Pathname& path) override;
  bool Exists(const Pathname& path) override;
  bool IsTemporaryPath(const Pathname& path) override;
  bool GetTemporaryFolder(Pathname* path, bool create, const std::string* append) override;
  std::string GetTemporaryFileName(const Pathname& folder, const std::string& prefix) override;
  bool GetFileSize(const Pathname& path, size_t* size) override;
};

// The same operations on the process-wide instance, made on first use.
class Filesystem {
 public:
  static FilesystemInterface* Default();

  static bool CreateFolder(const Pathname& path) { return Default()->CreateFolder(path); }
  static std::unique_ptr<FileStream> OpenFile(const Pathname& path, const std::string& mode) {
    return Default()->OpenFile(path, mode);
  }
  static bool DeletePath(const Pathname& path) { return Default()->DeletePath(path); }
  static bool MoveFile(const Pathname& old_path, const Pathname& new_path) {
    return Default()->MoveFile(old_path, new_path);
  }
  static bool CopyFile(const Pathname& old_path, const Pathname& new_path) {
    return Default()->CopyFile(old_path, new_path);
  }
  static bool IsFolder(const Pathname& path) { return Default()->IsFolder(path); }
  static bool Exists(const Pathname& path) { return Default()->Exists(path); }
  static bool IsTemporaryPath(const Pathname& path) { return Default()->IsTemporaryPath(path); }
  static bool GetTemporaryFolder(Pathname* path, bool create, const std::string* append) {
    return Default()->GetTemporaryFolder(path, create, append);
  }
  static std::string GetTemporaryFileName(const Pathname& folder, const std::string& prefix) {
    return Default()->GetTemporaryFileName(folder, prefix);
  }
  static bool GetFileSize(const Pathname& path, size_t* size) {
    return Default()->GetFileSize(path, size);
  }
};

// Makes |path| name something that does not exist yet. Without a folder the
// temporary folder is used; without a file name the system picks one ("gt"
// and random letters). A taken name b.ext becomes b-1.ext, b-2.ext ... up to
// b-99.ext; false when all are taken or nothing could be created. With
// |create_empty| the empty file is made, atomically with the choice.
bool CreateUniqueFile(Pathname* path, bool create_empty);

}  // namespace talk_base

#endif  // QUORVANE_NET_BASE_FILESYSTEM_H_
