// The registry: a per-user tree of keys holding typed values (number, text,
// bytes, none), kept in one SQLite database that the program's threads and a
// second process (the status item) use at once.
//
// Keys are opened by a backslash-separated path below a root, like the
// handheld's registry; key and value names compare case-insensitively for
// ASCII letters and keep the case they were created with. Value names may
// hold any character but NUL, backslashes included. Operations return a
// RegResult and never throw.
//
// One writing process is assumed: the program writes, other processes (the
// status item) only read. A process that writes keeps a copy of the
// settings in memory, from which a file damaged while it runs is made anew;
// a copy that stops matching the file (another process wrote to it) is
// given up with a trace, and such a file is then made anew without them.
#ifndef QUORVANE_PLATFORM_REGISTRY_H_
#define QUORVANE_PLATFORM_REGISTRY_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The per-user tree is writable. The machine-wide tree is read-only and does
// not exist on this platform: every key under it is absent, so callers fall
// back to their defaults.
enum class RegRoot { kCurrentUser, kLocalMachine };

// Stored as these numbers in the database; never renumber.
enum class RegType : uint32_t {
  kNone = 0,    // no data: the name alone carries the entry
  kString = 1,  // UTF-8 text followed by one NUL
  kBinary = 3,  // raw bytes
  kDword = 4,   // 4 bytes, little-endian
};

// Numbered as the handheld's error codes, so that a logged number reads the same.
enum class RegResult : int32_t {
  kOk = 0,
  kNotFound = 2,           // the key or value does not exist
  kAccessDenied = 5,       // a write to the read-only tree, or the file cannot be written
  kInvalidHandle = 6,      // the key is not open
  kInvalidParameter = 87,  // a malformed path or name, or an unknown type
  kMoreData = 234,         // the caller's buffer is too small; the size says what is needed
  kNoMoreItems = 259,      // enumeration went past the last value
  kIoFailed = 1016,        // the database could not be opened, read or written
  kKeyDeleted = 1018,      // the open key was deleted (by this or another handle)
  kUnsupportedType = 1630, // the value exists with another type or size than asked for
};

class RegistryStore;

// An open key. Closing is automatic on destruction; a handle may be moved but
// not copied. One handle is used by one thread at a time; any number of
// handles may be used on different threads at once. After fork, the child
// opens its own handles: those it inherited share the parent's connection.
class RegKey {
 public:
  // Longest key name (one path component) and value name, in bytes.
  static constexpr size_t kMaxKeyNameLength = 255;
  static constexpr size_t kMaxValueNameLength = 16383;

  RegKey();
  ~RegKey();
  RegKey(RegKey&& other) noexcept;
  RegKey& operator=(RegKey&& other) noexcept;
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;

  // Opens an existing key; kNotFound when it or one of its parents is
  // missing. An empty path opens the root (or the parent) itself.
  RegResult Open(RegRoot root, std::string_view path);
  RegResult Open(const RegKey& parent, std::string_view path);

  // Opens the key, creating it and any missing parents first.
  RegResult Create(RegRoot root, std::string_view path);
  RegResult Create(const RegKey& parent, std::string_view path);

  void Close();
  bool IsOpen() const { return store_ != nullptr; }

  // Writes a value, replacing any of the same name (which keeps its place in
  // the enumeration order and the case of its name).
  RegResult SetValue(std::string_view name, RegType type, std::span<const uint8_t> data);
  RegResult SetDword(std::string_view name, uint32_t value);
  RegResult SetString(std::string_view name, std::string_view utf8);
  RegResult SetBinary(std::string_view name, std::span<const uint8_t> data);

  // The handheld's two-step query: with |data| null, stores the size in
  // |*size|; otherwise copies the data when |*size| is large enough, else
  // returns kMoreData with the size needed. |type| may be null.
  RegResult QueryValue(std::string_view name, RegType* type, void* data, uint32_t* size) const;
  // Reads the whole value in one step, whatever its size.
  RegResult QueryValue(std::string_view name, RegType* type, std::vector<uint8_t>* data) const;
  // kUnsupportedType unless the value is a 4-byte number.
  RegResult QueryDword(std::string_view name, uint32_t* value) const;
  // kUnsupportedType unless the value is text; the terminating NUL is dropped.
  RegResult QueryString(std::string_view name, std::string* utf8) const;

  // The value at |index| (from 0) in the order the values were first written;
  // kNoMoreItems past the last. |type| and |data| may be null.
  RegResult EnumValue(uint32_t index, std::string* name, RegType* type = nullptr,
                      std::vector<uint8_t>* data = nullptr) const;

  RegResult DeleteValue(std::string_view name);

  // Deletes the key at |subkey| below this one with every key and value
  // beneath it. Handles still open on deleted keys report kKeyDeleted when
  // written through.
  RegResult DeleteKeyTree(std::string_view subkey);

  // Makes everything written so far durable in the database file itself.
  RegResult Flush();

 private:
  RegResult OpenFrom(std::shared_ptr<RegistryStore> store, int64_t start, std::string_view path,
                     bool create);

  std::shared_ptr<RegistryStore> store_;
  int64_t id_ = 0;
};

// The file name of the per-user database inside the configuration folder.
inline constexpr char kRegistryFileName[] = "registry.db";

// A settings database found damaged when it was opened, or found no longer
// the database the program opened when it was about to be written: it was
// moved aside (with its -wal and -shm files) and a fresh one made in its
// place, which holds, in the second case, every setting the program held.
struct RegistryDamage {
  std::string file;     // the database's path
  std::string reason;   // what was wrong, in the database's or system's words
  std::string kept_as;  // where the damaged file now lies (empty: nothing to keep)
  // Met by a write while the program ran, not when the file was opened.
  bool while_running = false;
  // The fresh file holds every setting the program held (while running).
  bool settings_kept = false;
};

// The damage met since the last call, if any; the caller tells the user.
bool TakeRegistryDamage(RegistryDamage* damage);

// The path of the current user's database.
std::string RegistryPath();

// Why the last write on this thread that failed did not happen, in words
// for the user ("the file is read-only", "the disk is full"). A file or
// folder that cannot be written leaves the settings readable: keys open for
// reading, and every write fails with kAccessDenied.
std::string LastRegistryFailure();

}  // namespace platform

#endif  // QUORVANE_PLATFORM_REGISTRY_H_
