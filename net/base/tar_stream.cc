// Producing and consuming tar archives block by block.
#include "net/base/tar_stream.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "net/base/filesystem.h"
#include "net/base/pathname.h"
#include "net/base/posix_file.h"

namespace talk_base {

namespace {

// Header layout: offset and width of each field.
constexpr size_t kNameOffset = 0, kNameWidth = 100;
constexpr size_t kModeOffset = 100, kModeWidth = 8;
constexpr size_t kUidOffset = 108, kGidOffset = 116, kIdWidth = 8;
constexpr size_t kSizeOffset = 124, kSizeWidth = 12;
constexpr size_t kMtimeOffset = 136, kMtimeWidth = 12;
constexpr size_t kChecksumOffset = 148, kChecksumWidth = 8;
constexpr size_t kTypeOffset = 156;
constexpr size_t kMagicOffset = 257, kMagicWidth = 6;
constexpr size_t kPrefixOffset = 345, kPrefixWidth = 155;
// Where the fields that are read end, without and with the ustar extension.
constexpr size_t kPlainHeaderEnd = 265, kUstarHeaderEnd = 500;
// Paths that long are never produced: name and prefix hold 255 bytes.
constexpr size_t kMaxPathLength = 256;

std::string ReadField(const char* block, size_t offset, size_t width) {
  const char* start = block + offset;
  return std::string(start, strnlen(start, width));
}

void WriteField(char* block, size_t offset, size_t width, const std::string& text) {
  memcpy(block + offset, text.data(), std::min(width, text.size()));
}

// A numeric header field: octal digits (leading blanks, ending at NUL or a
// blank, empty is 0), or GNU's base-256 form that large sizes need.
uint64_t ParseNumber(const char* field, size_t width) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(field);
  uint64_t value = 0;
  if (bytes[0] == 0x80) {
    // Eleven bytes could hold more than 64 bits; such a size cannot be real.
    for (size_t i = 1; i + 8 < width; ++i) {
      if (bytes[i] != 0) return UINT64_MAX;
    }
    for (size_t i = 1; i < width; ++i) value = (value << 8) | bytes[i];
    return value;
  }
  size_t i = 0;
  while (i < width && bytes[i] == ' ') ++i;
  for (; i < width && bytes[i] >= '0' && bytes[i] <= '7'; ++i) value = value * 8 + (bytes[i] - '0');
  return value;
}

// Eleven octal digits and a NUL hold sizes below 8 GiB; twelve digits
// without the NUL go to 64 GiB; beyond that GNU tar's base-256 form keeps
// the real size.
void WriteSize(char* block, uint64_t size) {
  char* field = block + kSizeOffset;
  if (size < (uint64_t{1} << 33)) {
    char digits[kSizeWidth + 1];
    snprintf(digits, sizeof(digits), "%.*llo", 11, static_cast<unsigned long long>(size));
    memcpy(field, digits, kSizeWidth);  // the digits and their NUL
    return;
  }
  if (size < (uint64_t{1} << 36)) {
    char digits[kSizeWidth + 1];
    snprintf(digits, sizeof(digits), "%012llo", static_cast<unsigned long long>(size));
    memcpy(field, digits, kSizeWidth);
    return;
  }
  memset(field, 0, kSizeWidth);
  field[0] = static_cast<char>(0x80);
  for (size_t i = kSizeWidth - 1; i > 0 && size > 0; --i, size >>= 8) {
    field[i] = static_cast<char>(size & 0xff);
  }
}

void WriteChecksum(char* block) {
  memset(block + kChecksumOffset, ' ', kChecksumWidth);
  unsigned int sum = 0;
  for (size_t i = 0; i < 512; ++i) sum += static_cast<unsigned char>(block[i]);
  memset(block + kChecksumOffset, 0, kChecksumWidth);
  char digits[kChecksumWidth];
  snprintf(digits, sizeof(digits), "%06o", sum & 0777777);
  memcpy(block + kChecksumOffset, digits, 6);  // then NUL, NUL
}

std::string WithSlashes(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// Whether an entry's path (with '/' only) stays inside the folder it is
// unpacked into: relative, no drive prefix, no ".." component, no empty
// component.
bool IsSafeEntryPath(const std::string& path) {
  if (path.empty() || path[0] == '/') return false;
  if (path.find(':') != std::string::npos) return false;
  if (path.find("//") != std::string::npos) return false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (path.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return true;
}

// The components of a safe entry path, without "." components.
std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = end + 1;
  }
  return parts;
}

bool IsRegularType(char type) { return type == '0' || type == '\0' || type == '7'; }

// Records that rename or extend the entry after them: GNU long names and
// long link names, pax records for the next entry, global pax records, and
// Solaris' older pax records.
bool IsExtensionType(char type) {
  return type == 'L' || type == 'K' || type == 'x' || type == 'g' || type == 'X';
}

// The ones whose data is read: a long name and the per-entry pax records.
// A long link name concerns links, which are not made; global records hold
// nothing kept here (times, owners, git archive's commit id) and a global
// "path" would give every entry the same name.
bool IsReadExtensionType(char type) { return type == 'L' || type == 'x' || type == 'X'; }

// More than any name or set of attributes needs; the data is held whole.
constexpr uint64_t kMaxExtensionSize = 1 << 20;

// A GNU sparse file or the part of a file continued from another volume:
// the data blocks are not the file, which cannot be made from them.
bool IsUnrebuildableType(char type) { return type == 'S' || type == 'M'; }

}  // namespace

TarStream::~TarStream() { Close(); }

bool TarStream::AddFilter(const std::string& path) {
  if (path.empty()) return false;
  Pathname filter(path);
  filter.SetFolderDelimiter('/');
  filter.Normalize();
  filters_.push_back(filter.GetPathname());
  return true;
}

bool TarStream::Open(const std::string& folder, bool read) {
  Close();
  Pathname root;
  root.SetFolder(folder);
  root.Normalize();
  root_ = root.GetPathname();
  if (root_.empty()) return false;

  if (!read) {
    if (!Filesystem::CreateFolder(root)) return false;
    mode_ = kWriting;
    state_ = kHeader;
    block_pos_ = 0;
    return true;
  }

  auto listing = std::make_unique<DirectoryIterator>();
  if (!listing->Iterate(root)) return false;
  mode_ = kReading;
  state_ = kHeader;
  block_pos_ = kBlockSize;  // no header yet
  stack_.push_front(std::move(listing));
  int error = 0;
  if (ProduceHeader(*stack_.front(), &error) != SR_SUCCESS) {
    Close();
    return false;
  }
  return true;
}

StreamResult TarStream::Read(void* buffer, size_t buffer_len, size_t* read, int* error) {
  if (mode_ != kReading) return SR_EOS;
  return Transfer(static_cast<char*>(buffer), nullptr, buffer_len, read, error);
}

StreamResult TarStream::Write(const void* data, size_t data_len, size_t* written, int* error) {
  if (mode_ != kWriting) return SR_EOS;
  return Transfer(nullptr, static_cast<const char*>(data), data_len, written, error);
}

bool TarStream::FinishWriting() {
  if (mode_ != kWriting) return false;
  // The last block that came whole is looked at only when more follows.
  if (state_ != kDone && block_pos_ == kBlockSize) {
    int error = 0;
    if (ProcessNextBlock(&error) != SR_SUCCESS) return false;
  }
  if (state_ != kDone) return false;
  for (size_t i = 0; i < block_pos_; ++i) {
    if (block_[i] != 0) return false;
  }
  return true;
}

void TarStream::Close() {
  root_.clear();
  current_file_.reset();
  remaining_ = 0;
  stack_.clear();
  subfolder_.clear();
  extension_type_ = 0;
  extension_data_.clear();
  long_name_.clear();
  pax_path_.clear();
  pax_size_set_ = false;
  pax_size_ = 0;
  mode_ = kClosed;
  state_ = kDone;
}

StreamResult TarStream::Transfer(char* out, const char* in, size_t length, size_t* moved,
                                 int* error) {
  size_t count = 0;
  StreamResult result = SR_SUCCESS;
  while (count < length) {
    if (block_pos_ < kBlockSize) {
      size_t n = std::min(kBlockSize - block_pos_, length - count);
      if (out) {
        memcpy(out + count, block_ + block_pos_, n);
      } else {
        memcpy(block_ + block_pos_, in + count, n);
      }
      block_pos_ += n;
      count += n;
      continue;
    }
    result = ProcessNextBlock(error);
    if (result != SR_SUCCESS) break;
  }
  if (result == SR_EOS && count > 0) result = SR_SUCCESS;
  if (moved) *moved = count;
  return result;
}

StreamResult TarStream::ProcessNextBlock(int* error) {
  switch (state_) {
    case kDone:
      return SR_EOS;
    case kHeader: {
      StreamResult result = mode_ == kReading ? NextProducedEntry(error) : ConsumeHeader(error);
      if (result == SR_SUCCESS) {
        block_pos_ = 0;
        return SR_SUCCESS;
      }
      if (result != SR_EOS) return result;
      state_ = kEndBlocks;
      block_pos_ = 0;
      return PadBlock(0, error);
    }
    case kData: {
      size_t n = std::min(remaining_, kBlockSize);
      StreamResult result = MoveData(n, error);
      if (result != SR_SUCCESS) return result;
      remaining_ -= n;
      block_pos_ = 0;
      if (remaining_ > 0) return SR_SUCCESS;
      result = PadBlock(n, error);
      if (result != SR_SUCCESS) return result;
      current_file_.reset();
      state_ = kHeader;
      return extension_type_ != 0 ? FinishExtension(error) : SR_SUCCESS;
    }
    case kEndBlocks: {
      StreamResult result = PadBlock(0, error);
      if (result != SR_SUCCESS) return result;
      state_ = kDone;
      block_pos_ = 0;
      return SR_SUCCESS;
    }
  }
  return SR_ERROR;
}

// Moves |length| bytes of the current entry between the block and its file.
StreamResult TarStream::MoveData(size_t length, int* error) {
  if (mode_ == kWriting && extension_type_ != 0) {
    extension_data_.append(block_, length);
    return SR_SUCCESS;
  }
  if (mode_ == kWriting && !current_file_) return SR_SUCCESS;  // a skipped entry's data
  size_t done = 0;
  while (done < length) {
    size_t count = 0;
    StreamResult result =
        mode_ == kReading
            ? current_file_->Read(block_ + done, length - done, &count, error)
            : current_file_->Write(block_ + done, length - done, &count, error);
    if (result == SR_ERROR) return SR_ERROR;
    if (result != SR_SUCCESS) {
      // A file that ends before its listed size, or a stream that blocks,
      // breaks the archive.
      if (error) *error = 0;
      return SR_ERROR;
    }
    done += count;
  }
  return SR_SUCCESS;
}

// Reading fills the block from |from| with zeros; writing requires them.
StreamResult TarStream::PadBlock(size_t from, int* error) {
  if (mode_ == kReading) {
    memset(block_ + from, 0, kBlockSize - from);
    return SR_SUCCESS;
  }
  for (size_t i = from; i < kBlockSize; ++i) {
    if (block_[i] != 0) {
      if (error) *error = 0;
      return SR_ERROR;
    }
  }
  return SR_SUCCESS;
}

StreamResult TarStream::NextProducedEntry(int* error) {
  while (block_pos_ == kBlockSize) {
    if (stack_.empty()) return SR_EOS;
    std::unique_ptr<DirectoryIterator>& top = stack_.front();
    if (!top) {
      auto listing = std::make_unique<DirectoryIterator>();
      if (listing->Iterate(Pathname(root_ + subfolder_))) {
        top = std::move(listing);
        StreamResult result = ProduceHeader(*top, error);
        if (result != SR_SUCCESS) return result;
        continue;
      }
      LeaveSubfolder();  // a folder that cannot be listed is left empty
      continue;
    }
    if (top->Next()) {
      StreamResult result = ProduceHeader(*top, error);
      if (result != SR_SUCCESS) return result;
      continue;
    }
    LeaveSubfolder();
  }
  return SR_SUCCESS;
}

void TarStream::LeaveSubfolder() {
  stack_.pop_front();
  if (subfolder_.empty()) return;
  size_t cut = subfolder_.find_last_of('/', subfolder_.size() - 2);
  subfolder_ = cut == std::string::npos ? std::string() : subfolder_.substr(0, cut + 1);
}

StreamResult TarStream::ProduceHeader(const DirectoryIterator& entry, int* error) {
  const std::string name = entry.Name();
  const bool folder = entry.IsDirectory();
  if (name.empty() || (folder && (name == "." || name == ".."))) return SR_SUCCESS;
  std::string path = subfolder_ + name;
  if (folder) path += '/';
  if (!CheckFilter(path)) return SR_SUCCESS;
  if (path.size() >= kMaxPathLength) {
    if (error) *error = ENAMETOOLONG;
    return SR_ERROR;
  }

  remaining_ = 0;
  if (folder) {
    stack_.push_front(nullptr);
    subfolder_ = path;
  } else {
    // Only a regular file is read, and never through a symlink that took its
    // place after the listing; one that cannot be opened is left out.
    const std::string local = root_ + path;
    posix::UniqueFd fd = posix::OpenRegularFileForRead(posix::ToPosixPath(local));
    if (!fd.valid()) return SR_SUCCESS;
    auto file = std::make_unique<FileStream>();
    if (!file->OpenDescriptor(fd.Release(), "rb", local)) return SR_SUCCESS;
    remaining_ = entry.FileSize();
    if (remaining_ > 0) current_file_ = std::move(file);
  }

  BuildHeader(path, folder, remaining_);
  block_pos_ = 0;
  if (remaining_ > 0) state_ = kData;
  SignalNextEntry(folder ? std::string() : name, remaining_);
  return SR_SUCCESS;
}

void TarStream::BuildHeader(const std::string& path, bool folder, uint64_t size) {
  memset(block_, 0, kBlockSize);
  if (path.size() > kNameWidth) {
    // Split by bytes, not at a '/': the reader joins the two parts without
    // adding anything.
    size_t split = path.size() - kNameWidth;
    WriteField(block_, kPrefixOffset, kPrefixWidth, path.substr(0, split));
    WriteField(block_, kNameOffset, kNameWidth, path.substr(split));
    WriteField(block_, kMagicOffset, kMagicWidth, std::string("ustar", 6));
  } else {
    WriteField(block_, kNameOffset, kNameWidth, path);
  }
  WriteField(block_, kModeOffset, kModeWidth, folder ? "777" : "666");
  WriteField(block_, kUidOffset, kIdWidth, "5");
  WriteField(block_, kGidOffset, kIdWidth, "5");
  WriteSize(block_, size);
  WriteField(block_, kMtimeOffset, kMtimeWidth, "00000000000");
  block_[kTypeOffset] = folder ? '5' : '0';
  WriteChecksum(block_);
}

StreamResult TarStream::ConsumeHeader(int* error) {
  const std::string name = ReadField(block_, kNameOffset, kNameWidth);
  if (name.empty()) return SR_EOS;
  const uint64_t size = ParseNumber(block_ + kSizeOffset, kSizeWidth);
  const char type = block_[kTypeOffset];
  const std::string magic = ReadField(block_, kMagicOffset, kMagicWidth);
  std::string path = name;
  size_t header_end = kPlainHeaderEnd;
  if (magic == "ustar" || magic == "ustar ") {
    path = ReadField(block_, kPrefixOffset, kPrefixWidth) + name;
    header_end = kUstarHeaderEnd;
  }
  for (size_t i = header_end; i < kBlockSize; ++i) {
    if (block_[i] != 0) {
      if (error) *error = 0;
      return SR_ERROR;
    }
  }

  if (IsExtensionType(type)) {
    if (IsReadExtensionType(type)) {
      if (size > kMaxExtensionSize) {
        if (error) *error = 0;
        return SR_ERROR;
      }
      extension_type_ = type;
      extension_data_.clear();
      extension_data_.reserve(static_cast<size_t>(size));
    }
    remaining_ = static_cast<size_t>(size);
    state_ = remaining_ > 0 ? kData : kHeader;
    return remaining_ > 0 || extension_type_ == 0 ? SR_SUCCESS : FinishExtension(error);
  }

  // The records before this header describe this entry and no other.
  uint64_t data_size = size;
  if (!pax_path_.empty()) {
    path = pax_path_;
  } else if (!long_name_.empty()) {
    path = long_name_;
  }
  if (pax_size_set_) data_size = pax_size_;
  long_name_.clear();
  pax_path_.clear();
  pax_size_set_ = false;
  if (IsUnrebuildableType(type)) {
    if (error) *error = 0;
    return SR_ERROR;
  }

  // Once a '\' counts as a delimiter it is one everywhere, so the checks see
  // the path the way it will be created.
  path = WithSlashes(path);
  const bool folder = path.back() == '/' || type == '5';
  remaining_ = static_cast<size_t>(data_size);
  state_ = remaining_ > 0 ? kData : kHeader;

  // Links, devices and FIFOs are not unpacked; their data is read and
  // dropped like that of entries outside the filters.
  if (!(folder || IsRegularType(type))) return SR_SUCCESS;
  if (!CheckFilter(path) || !IsSafeEntryPath(path)) return SR_SUCCESS;

  bool refused = false;
  if (CreateEntry(path, folder, &refused, error) != SR_SUCCESS) return SR_ERROR;
  if (refused) return SR_SUCCESS;
  Pathname entry(path);
  SignalNextEntry(folder ? std::string() : entry.GetFilename(), remaining_);
  return SR_SUCCESS;
}

StreamResult TarStream::FinishExtension(int* error) {
  const char type = extension_type_;
  extension_type_ = 0;
  std::string data;
  data.swap(extension_data_);
  if (type == 'L') {
    // NUL-terminated, in a record rounded up to whole blocks.
    long_name_ = data.substr(0, strnlen(data.data(), data.size()));
    return SR_SUCCESS;
  }
  if (!ReadPaxRecords(data)) {
    if (error) *error = 0;
    return SR_ERROR;
  }
  return SR_SUCCESS;
}

// Records of the form "LENGTH KEY=VALUE\n", LENGTH counting the whole
// record. False for a malformed set, and for records that describe a file
// whose data cannot be unpacked as it stands (GNU sparse files).
bool TarStream::ReadPaxRecords(const std::string& records) {
  size_t at = 0;
  while (at < records.size()) {
    // Blocks are padded with NULs after the last record.
    if (records[at] == '\0') break;
    size_t length = 0;
    size_t digits = at;
    while (digits < records.size() && records[digits] >= '0' && records[digits] <= '9' &&
           digits - at < 8) {
      length = length * 10 + static_cast<size_t>(records[digits] - '0');
      ++digits;
    }
    if (digits == at || digits >= records.size() || records[digits] != ' ') return false;
    if (length > records.size() - at || length < digits - at + 3) return false;
    const size_t end = at + length;  // one past the '\n'
    if (records[end - 1] != '\n') return false;
    const std::string record = records.substr(digits + 1, end - 1 - (digits + 1));
    const size_t eq = record.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    const std::string key = record.substr(0, eq);
    const std::string value = record.substr(eq + 1);
    if (key == "path") {
      // An empty value withdraws a path set before.
      if (value.find('\0') != std::string::npos) return false;
      pax_path_ = value;
    } else if (key == "size") {
      if (value.empty() || value.size() > 19 ||
          value.find_first_not_of("0123456789") != std::string::npos) {
        return false;
      }
      pax_size_ = std::stoull(value);
      pax_size_set_ = true;
    } else if (key.rfind("GNU.sparse.", 0) == 0) {
      return false;
    }
    // Times, owners, link paths, character sets, extended attributes: not
    // kept.
    at = end;
  }
  return true;
}

// Makes the entry below the root without following any symlink; |refused|
// when the path would lead through one.
StreamResult TarStream::CreateEntry(const std::string& path, bool folder, bool* refused,
                                    int* error) {
  std::vector<std::string> parts = Components(path);
  if (!folder && parts.empty()) {
    *refused = true;
    return SR_SUCCESS;
  }
  auto failed = [error](int reason) {
    if (error) *error = reason;
    return SR_ERROR;
  };
  posix::UniqueFd root(open(posix::ToPosixPath(root_).c_str(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) return failed(errno);

  std::string file_name;
  if (!folder) {
    file_name = parts.back();
    parts.pop_back();
  }
  posix::UniqueFd parent;
  posix::Beneath result = posix::OpenFolderBeneath(root.get(), parts, true, &parent);
  if (result == posix::Beneath::kDone && !folder) {
    posix::UniqueFd file;
    result = posix::CreateFileBeneath(parent.get(), file_name, &file);
    if (result == posix::Beneath::kDone && remaining_ > 0) {
      current_file_ = std::make_unique<FileStream>();
      if (!current_file_->OpenDescriptor(file.Release(), "wb", root_ + path)) {
        const int reason = errno;
        current_file_.reset();
        return failed(reason);
      }
    }
  }
  if (result == posix::Beneath::kFailed) return failed(errno);
  *refused = result == posix::Beneath::kRefused;
  return SR_SUCCESS;
}

bool TarStream::CheckFilter(const std::string& path) const {
  if (filters_.empty()) return true;
  for (const std::string& filter : filters_) {
    if (filter.size() > path.size()) continue;
    if (strncasecmp(filter.c_str(), path.c_str(), filter.size()) != 0) continue;
    if (Pathname::IsFolderDelimiter(filter.back()) || filter.size() == path.size()) return true;
  }
  return false;
}

}  // namespace talk_base
