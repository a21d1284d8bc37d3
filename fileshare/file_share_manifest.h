// What a file-share offer names: an ordered list of files, pictures and
// folders with their sizes. Items are appended in offer order and never
// reordered; an item's index is its identity inside one session.
#ifndef QUORVANE_FILESHARE_FILE_SHARE_MANIFEST_H_
#define QUORVANE_FILESHARE_FILE_SHARE_MANIFEST_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cricket {

class FileShareManifest {
 public:
  enum ItemType : int32_t { T_FILE = 0, T_IMAGE = 1, T_FOLDER = 2 };
  // The size of an item whose size is not known. Sizes are 64-bit so that a
  // file past 4 GiB is offered, counted and shown with its real size.
  static constexpr uint64_t SIZE_UNKNOWN = UINT64_MAX;

  struct Item {
    int32_t type = T_FILE;
    // One path component, UTF-8; a name a peer sent is text, never a path.
    std::string name;
    uint64_t size = SIZE_UNKNOWN;
    // Picture dimensions in pixels; 0 for files and folders.
    int32_t width = 0;
    int32_t height = 0;

    bool operator==(const Item&) const = default;
  };
  using ItemList = std::vector<Item>;

  void AddFile(const std::string& name, uint64_t size);
  void AddImage(const std::string& name, uint64_t size, int32_t width, int32_t height);
  void AddFolder(const std::string& name, uint64_t size);

  size_t GetItemCount() const { return items_.size(); }
  // Items of |type|: counts the files, pictures and folders of an offer.
  size_t GetItemCount(int32_t type) const;
  const Item& item(size_t index) const { return items_[index]; }
  Item& item(size_t index) { return items_[index]; }
  const ItemList& items() const { return items_; }

  // The sum of the sizes, an unknown size counting one byte; |known| tells
  // whether every size was known.
  uint64_t GetTotalSize(bool* known) const;

  bool operator==(const FileShareManifest&) const = default;

 private:
  ItemList items_;
};

// Whether |name| can stand as one item of a folder: not empty, not "." or
// "..", and free of '/', '\' and NUL. Every name a peer offers must pass.
bool IsSingleComponentName(const std::string& name);

}  // namespace cricket

#endif  // QUORVANE_FILESHARE_FILE_SHARE_MANIFEST_H_
