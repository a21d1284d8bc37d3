// Path splitting and joining.
#include "net/base/pathname.h"

namespace talk_base {

// Keeps a path as three strings whose plain concatenation gives the path back, so the folder
// carries its own trailing delimiter and the extension its dot. Whole paths are split once and
// handed to SetFolder and SetFilename, which keep that form.
std::string Pathname::GetPathname() const { return folder_ + basename_ + extension_; }

void Pathname::SetPathname(const std::string& path) {
  size_t pos = path.find_last_of("/\\");
  if (pos == std::string::npos) {
    SetFolder("");
    SetFilename(path);
    return;
  }
  SetFolder(path.substr(0, pos + 1));
  SetFilename(path.substr(pos + 1));
}

void Pathname::SetFolder(const std::string& folder) {
  folder_ = folder;
  // An empty folder stays empty: a delimiter added here would turn a bare file name into a rooted
  // path.
  if (!folder_.empty() && !IsFolderDelimiter(folder_.back())) folder_ += folder_delimiter_;
}

void Pathname::AppendFolder(const std::string& folder) { SetFolder(folder_ + folder); }

size_t Pathname::ParentDelimiter() const {
  if (folder_.size() < 2) return std::string::npos;
  // Starts just before the trailing delimiter: for "a\b\" the first position tested is 2, and the
  // result is 1.
  for (size_t pos = folder_.size() - 1; pos-- > 0;) {
    if (IsFolderDelimiter(folder_[pos])) return pos;
  }
  return std::string::npos;
}

std::string Pathname::GetFolderName() const {
  size_t pos = ParentDelimiter();
  return pos == std::string::npos ? folder_ : folder_.substr(pos + 1);
}

std::string Pathname::GetParentFolder() const {
  size_t pos = ParentDelimiter();
  return pos == std::string::npos ? std::string() : folder_.substr(0, pos + 1);
}

void Pathname::SetFilename(const std::string& filename) {
  size_t pos = filename.rfind('.');
  // The last dot decides: "a.tar.gz" splits into "a.tar" and ".gz".
  if (pos == std::string::npos || pos == 0) {
    basename_ = filename;
    extension_.clear();
    return;
  }
  basename_ = filename.substr(0, pos);
  extension_ = filename.substr(pos);
}

void Pathname::SetExtension(const std::string& extension) {
  // Built in one step: GCC 12 at -O3 misreads an insert at the front as an
  // overlapping copy (-Wrestrict).
  extension_ = (extension.empty() || extension[0] == '.') ? extension : "." + extension;
}

void Pathname::AppendPathname(const Pathname& other) {
  // The joined string is a temporary built before any field changes, so |other| may be this
  // object.
  SetPathname(folder_ + other.GetPathname());
}

void Pathname::Normalize() {
  for (char& ch : folder_) {
    if (IsFolderDelimiter(ch)) ch = folder_delimiter_;
  }
}

// The chosen folder delimiter survives.
void Pathname::Clear() {
  folder_.clear();
  basename_.clear();
  extension_.clear();
}

}  // namespace talk_base
