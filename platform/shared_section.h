// A small block of memory that every process of the user maps from one file
// in the user's private runtime folder: the stand-in for a data section
// shared by every process that loads a library. The file must be a regular
// file of ours with mode 0600; anything else is refused, so that another
// user (or a stray link) can never feed or read what we share.
#ifndef QUORVANE_PLATFORM_SHARED_SECTION_H_
#define QUORVANE_PLATFORM_SHARED_SECTION_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class SharedSection {
 public:
  // Maps |folder|/|name|, creating it (zero-filled, 0600) when missing and
  // growing it to |size| bytes when shorter. Null when the file is refused
  // or cannot be mapped.
  static std::unique_ptr<SharedSection> Open(const std::string& folder, const std::string& name,
                                             size_t size);
  ~SharedSection();
  SharedSection(const SharedSection&) = delete;
  SharedSection& operator=(const SharedSection&) = delete;

  // The mapping: page aligned, |size()| bytes.
  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  const std::string& path() const { return path_; }

 private:
  SharedSection(uint8_t* data, size_t size, std::string path)
      : data_(data), size_(size), path_(std::move(path)) {}

  uint8_t* data_;
  size_t size_;
  std::string path_;
};

}  // namespace platform

#endif  // QUORVANE_PLATFORM_SHARED_SECTION_H_
