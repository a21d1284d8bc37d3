// What a file-share offer names: an ordered list of files, pictures and
// folders with their sizes. Items are appended in offer order and never
// reordered; an item's index is its identity inside one session.
#ifndef QUORVANE_FILESHARE_FILE_SHARE_MANIFEST_H_
#define QUORVANE_FILESHARE_FILE_SHARE_MANIFEST_H_

#include <cstdint>
#include <string>
#include <vector>

namespace cricket {

class FileShareManifest {
 public:
  enum ItemType : int32_t { T_FILE = 0, T_IMAGE = 1, T_FOLDER = 2 };
  // The size of an item whose size is not known.
  static constexpr uint32_t SIZE_UNKNOWN = 0xFFFFFFFFu;

  struct Item {
    int32_t type = T_FILE;
    // One path component, UTF-8; a name a peer sent is text, never a path.
    std::string name;
    uint32_t size = SIZE_UNKNOWN;
    // Picture dimensions in pixels; 0 for files and folders.
    int32_t width = 0;
    int32_t height = 0;

    bool operator==(const Item&) const = default;
  };
  using ItemList = std::vector<Item>;
};

}  // namespace cricket

#endif  // QUORVANE_FILESHARE_FILE_SHARE_MANIFEST_H_
