// The shared values over the mapped file, through std::atomic_ref so that
// both processes see whole values.
#include "today/glintpane_shared_data.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/config_folder.h"
#include "platform/hub/single_instance.h"
#include "platform/shared_section.h"

namespace {

// Keeps a few values at fixed offsets of one mapped file, and ties that file to a settings folder
// in two ways: the folder's digest is in the file's name and its path is in the file's bytes. Open
// maps the file and records the path; RemoveStatesOfGoneFolders later reads paths back from such
// files and unlinks those whose folder is gone. The getters and setters keep no copy of their own,
// so what they return or change is what stands in the mapping at that moment.
constexpr char kPrefix[] = "glintpane-";
constexpr char kSuffix[] = ".state";
// 4096 - 16 = 4080 bytes for the path, which is stored without a terminating zero; the length
// field alone says where it ends.
constexpr size_t kFolderCapacity = GlintpaneSharedData::kSize - GlintpaneSharedData::kFolderOffset;

// Only ENOENT counts as gone. Another failure, such as EACCES on a parent folder, reads as
// "exists", so the sweep keeps a file when it can't tell. With lstat a dangling link exists too.
bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

// The settings folder a state file names: read through a descriptor that
// never follows a link, from a regular file of ours with mode 0600, and
// only when the folder belongs to the file's name (a torn or foreign
// record never passes). Empty otherwise.
std::string RecordedFolder(const std::string& path, const std::string& digest) {
  int fd;
  do {
    // O_NONBLOCK matters if the name belongs to a FIFO: a plain read-only open would wait there
    // for a writer, before fstat could turn it away.
    fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::string();
  std::string folder;
  struct stat info;
  uint8_t head[GlintpaneSharedData::kSize];
  ssize_t got;
  // Checked on the descriptor, not the path, so the answers describe the very file that is read
  // below even if the name is replaced meanwhile.
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
      (info.st_mode & 07777) == 0600) {
    do {
      got = pread(fd, head, sizeof head, 0);
    } while (got < 0 && errno == EINTR);
    uint32_t length = 0;
    // The cast keeps the comparison signed: a failed read gives -1, which would pass as a huge
    // number if compared unsigned.
    if (got >= static_cast<ssize_t>(GlintpaneSharedData::kFolderOffset)) {
      std::memcpy(&length, head + GlintpaneSharedData::kFolderLengthOffset, sizeof length);
    }
    // The range is tested before the sum, so a wild length can't wrap it. A length of 20 needs at
    // least 36 bytes read; one of 5000 fails at once, being over 4080.
    if (length > 0 && length <= kFolderCapacity &&
        got >= static_cast<ssize_t>(GlintpaneSharedData::kFolderOffset + length)) {
      folder.assign(reinterpret_cast<const char*>(head + GlintpaneSharedData::kFolderOffset),
                    length);
      if (platform::SettingsFolderDigestOf(folder) != digest) folder.clear();
    }
  }
  close(fd);
  return folder;
}

}  // namespace

std::unique_ptr<GlintpaneSharedData> GlintpaneSharedData::Open(const std::string& folder) {
  const std::string where = folder.empty() ? platform::InstanceRuntimeFolder() : folder;
  auto section = platform::SharedSection::Open(where, FileName(), kSize);
  if (!section) return nullptr;
  std::unique_ptr<GlintpaneSharedData> shared(new GlintpaneSharedData(std::move(section)));
  shared->RecordSettingsFolder(platform::ConfigFolderPath());
  return shared;
}

bool GlintpaneSharedData::SettingsFolderExists() {
  const std::string folder = platform::ConfigFolderPath();
  struct stat info;
  return !folder.empty() && stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Works in two passes: names are collected while the folder is read and unlinked only after
// closedir, since readdir makes no promise about entries that change during a scan. Files another
// process removed first are not counted.
int GlintpaneSharedData::RemoveStatesOfGoneFolders(const std::string& folder) {
  const std::string where = folder.empty() ? platform::InstanceRuntimeFolder() : folder;
  if (where.empty()) return 0;
  DIR* dir = opendir(where.c_str());
  if (!dir) return 0;
  std::vector<std::string> gone;
  const size_t prefix = std::strlen(kPrefix), suffix = std::strlen(kSuffix);
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    // The prefix has 10 characters and the suffix 6, so a name needs at least 17, one of them
    // digest. This test comes first because it also keeps the suffix position below from going
    // under zero.
    if (name.size() <= prefix + suffix || name.compare(0, prefix, kPrefix) != 0 ||
        name.compare(name.size() - suffix, suffix, kSuffix) != 0) {
      continue;
    }
    const std::string digest = name.substr(prefix, name.size() - prefix - suffix);
    const std::string recorded = RecordedFolder(where + "/" + name, digest);
    if (!recorded.empty() && !Exists(recorded)) gone.push_back(name);
  }
  closedir(dir);
  int removed = 0;
  for (const std::string& name : gone) {
    if (unlink((where + "/" + name).c_str()) == 0) ++removed;
  }
  return removed;
}

// The acquire load pairs with the release store in RecordSettingsFolder: whoever sees a length
// other than zero also sees the bytes written before it. The upper bound keeps a damaged length
// from reading past the mapping.
std::string GlintpaneSharedData::settings_folder() const {
  const uint32_t length = std::atomic_ref<uint32_t>(
                              *reinterpret_cast<uint32_t*>(section_->data() + kFolderLengthOffset))
                              .load(std::memory_order_acquire);
  if (length == 0 || length > kFolderCapacity) return std::string();
  return std::string(reinterpret_cast<const char*>(section_->data() + kFolderOffset), length);
}

void GlintpaneSharedData::RecordSettingsFolder(const std::string& folder) {
  if (folder.empty() || folder.size() > kFolderCapacity) return;
  std::atomic_ref<uint32_t> length(
      *reinterpret_cast<uint32_t*>(section_->data() + kFolderLengthOffset));
  // A recorded folder is never overwritten, so readers can copy the bytes without a lock once the
  // length is set.
  if (length.load(std::memory_order_acquire) != 0) return;
  // Every process of these settings writes the same bytes; the length,
  // written last, makes them count.
  std::memcpy(section_->data() + kFolderOffset, folder.data(), folder.size());
  length.store(static_cast<uint32_t>(folder.size()), std::memory_order_release);
}

std::string GlintpaneSharedData::FileName() {
  return kPrefix + platform::SettingsFolderDigest() + kSuffix;
}

GlintpaneSharedData::GlintpaneSharedData(std::unique_ptr<platform::SharedSection> section)
    : section_(std::move(section)) {}

GlintpaneSharedData::~GlintpaneSharedData() = default;

int32_t& GlintpaneSharedData::Word(size_t offset) const {
  // The mapping is page aligned and the offsets are multiples of 4.
  return *reinterpret_cast<int32_t*>(section_->data() + offset);
}

int32_t GlintpaneSharedData::status() const { return std::atomic_ref<int32_t>(Word(kStatusOffset)).load(); }

int32_t GlintpaneSharedData::unread() const { return std::atomic_ref<int32_t>(Word(kUnreadOffset)).load(); }

bool GlintpaneSharedData::refresh_requested() const {
  return std::atomic_ref<uint8_t>(section_->data()[kRefreshOffset]).load() != 0;
}

void GlintpaneSharedData::SetStatus(int32_t status) {
  std::atomic_ref<int32_t>(Word(kStatusOffset)).store(status);
}

void GlintpaneSharedData::AddUnread(int32_t delta) {
  // Wraps like the 32-bit value it stands for instead of overflowing.
  std::atomic_ref<int32_t> count(Word(kUnreadOffset));
  int32_t old = count.load();
  // A failed exchange puts the current value into old, so the next round adds delta to what
  // another process just wrote. The unsigned sum turns 2147483647 + 1 into -2147483648.
  while (!count.compare_exchange_weak(
      old, static_cast<int32_t>(static_cast<uint32_t>(old) + static_cast<uint32_t>(delta)))) {
  }
}

void GlintpaneSharedData::SetUnread(int32_t count) {
  std::atomic_ref<int32_t>(Word(kUnreadOffset)).store(count);
}

void GlintpaneSharedData::RequestRefresh() {
  std::atomic_ref<uint8_t>(section_->data()[kRefreshOffset]).store(1);
}

// Reading and clearing are one exchange: a request arriving between a separate load and store
// would be lost, and two callers can't both take the same request.
bool GlintpaneSharedData::TakeRefresh() {
  return std::atomic_ref<uint8_t>(section_->data()[kRefreshOffset]).exchange(0) != 0;
}
