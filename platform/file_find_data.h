// One entry of a folder listing as the program passes listings around (the
// chat bot's pages, the shared-folder query answers): the handheld's
// find-data record reduced to what the program reads.
#ifndef QUORVANE_PLATFORM_FILE_FIND_DATA_H_
#define QUORVANE_PLATFORM_FILE_FIND_DATA_H_

#include <cstdint>
#include <string>

namespace platform {

// The attribute bit of a folder, as the handheld numbers it.
inline constexpr uint32_t kFileAttributeDirectory = 0x10;

struct FileFindData {
  uint32_t attributes = 0;
  uint64_t size = 0;
  // The entry's name alone (no folder part), UTF-8.
  std::string name;

  bool IsDirectory() const { return (attributes & kFileAttributeDirectory) != 0; }
  bool operator==(const FileFindData&) const = default;
};

}  // namespace platform

#endif  // QUORVANE_PLATFORM_FILE_FIND_DATA_H_
