// The manifest's operations and the one-component rule for item names.
#include "fileshare/file_share_manifest.h"

#include <algorithm>

namespace cricket {

void FileShareManifest::AddFile(const std::string& name, uint64_t size) {
  items_.push_back({T_FILE, name, size, 0, 0});
}

void FileShareManifest::AddImage(const std::string& name, uint64_t size, int32_t width,
                                 int32_t height) {
  items_.push_back({T_IMAGE, name, size, width, height});
}

void FileShareManifest::AddFolder(const std::string& name, uint64_t size) {
  items_.push_back({T_FOLDER, name, size, 0, 0});
}

size_t FileShareManifest::GetItemCount(int32_t type) const {
  return static_cast<size_t>(
      std::count_if(items_.begin(), items_.end(), [type](const Item& i) { return i.type == type; }));
}

// An empty manifest gives 0 with |known| true, and |known| itself may be null.
uint64_t FileShareManifest::GetTotalSize(bool* known) const {
  uint64_t total = 0;
  bool all_known = true;
  for (const Item& item : items_) {
    if (item.size == SIZE_UNKNOWN) {
      all_known = false;
      // Adding SIZE_UNKNOWN itself would wrap the sum and take one off it. Sizes 100, unknown and
      // 50 give 151 with |known| false. The session's CountedSize uses the same 1, so its
      // completed bytes can reach this total.
      total += 1;
    } else {
      total += item.size;
    }
  }
  if (known) *known = all_known;
  return total;
}

bool IsSingleComponentName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The explicit length 3 keeps the NUL in the set; built from the bare literal, the string would
  // end before it.
  return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

}  // namespace cricket
