// A path split into folder, base name and extension. Both '/' and '\' are
// folder delimiters when a path is split; the folder always ends with one.
#ifndef QUORVANE_NET_BASE_PATHNAME_H_
#define QUORVANE_NET_BASE_PATHNAME_H_

#include <string>

namespace talk_base {

class Pathname {
 public:
  Pathname() = default;
  explicit Pathname(const std::string& path) { SetPathname(path); }

  static bool IsFolderDelimiter(char ch) { return ch == '/' || ch == '\\'; }

  // folder + basename + extension.
  std::string GetPathname() const;
  // Splits at the last delimiter of either kind.
  void SetPathname(const std::string& path);

  const std::string& GetFolder() const { return folder_; }
  // A folder not ending with a delimiter gets ours appended.
  void SetFolder(const std::string& folder);
  void AppendFolder(const std::string& folder);
  // The last folder component with its delimiter ("b\" of "a\b\").
  std::string GetFolderName() const;
  // The folder without its last component ("a\" of "a\b\"), or "".
  std::string GetParentFolder() const;

  std::string GetFilename() const { return basename_ + extension_; }
  // A leading dot belongs to the base name: ".profile" has no extension.
  void SetFilename(const std::string& filename);
  const std::string& GetBasename() const { return basename_; }
  void SetBasename(const std::string& basename) { basename_ = basename; }
  const std::string& GetExtension() const { return extension_; }
  void SetExtension(const std::string& extension);

  // This folder followed by |other|'s full path; this file name is dropped.
  void AppendPathname(const Pathname& other);

  char folder_delimiter() const { return folder_delimiter_; }
  void SetFolderDelimiter(char delimiter) { folder_delimiter_ = delimiter; }
  // Every delimiter of the folder becomes ours.
  void Normalize();
  void Clear();

 private:
  // Position of the delimiter before the folder's last component, or npos.
  size_t ParentDelimiter() const;

  std::string folder_;
  std::string basename_;
  std::string extension_;
  char folder_delimiter_ = '\\';
};

}  // namespace talk_base

#endif  // QUORVANE_NET_BASE_PATHNAME_H_
