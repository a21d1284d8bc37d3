// The registry over SQLite: one table of keys (a tree by parent id) and one
// of values, in a WAL-mode database so that readers never wait for a writer.
#include "platform/registry.h"

#include <errno.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <utility>

#include "platform/config_folder.h"
#include "platform/warning_sink.h"

namespace platform {
namespace {

// Long enough for any writer we have (a settings page saving a few dozen
// values) to finish, however slow the machine; a reader only waits for a
// checkpoint or recovery.
constexpr int kBusyTimeoutMs = 30000;

constexpr int64_t kRootKeyId = 1;

// Key ids never come back after a delete (AUTOINCREMENT), so a stale handle
// can never write into a key created later in the deleted one's place.
// Value ids order the enumeration: an insert always gets a larger id than
// every remaining row, and a rewrite of an existing value keeps its row.
constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS reg_keys("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  parent INTEGER REFERENCES reg_keys(id) ON DELETE CASCADE,"
    "  name TEXT NOT NULL COLLATE NOCASE,"
    "  UNIQUE(parent, name));"
    "INSERT OR IGNORE INTO reg_keys(id, parent, name) VALUES(1, NULL, '');"
    "CREATE TABLE IF NOT EXISTS reg_values("
    "  id INTEGER PRIMARY KEY,"
    "  key INTEGER NOT NULL REFERENCES reg_keys(id) ON DELETE CASCADE,"
    "  name TEXT NOT NULL COLLATE NOCASE,"
    "  type INTEGER NOT NULL,"
    "  data BLOB NOT NULL,"
    "  UNIQUE(key, name));";

// FULL: a value the user confirmed survives a power cut once the call
// returns; settings are written rarely enough for the cost not to matter.
// secure_delete: a password replaced by its protected form must not linger
// in the file's free pages.
constexpr const char* kSetup[] = {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL",
                                  "PRAGMA foreign_keys=ON", "PRAGMA secure_delete=ON"};

// The first bytes of every SQLite database file.
constexpr char kDatabaseHeader[] = "SQLite format 3";

// Copies the whole database of |from| into |to|.
bool CopyDatabase(sqlite3* from, sqlite3* to) {
  sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
  if (!backup) return false;
  const int stepped = sqlite3_backup_step(backup, -1);
  return sqlite3_backup_finish(backup) == SQLITE_OK && stepped == SQLITE_DONE;
}

RegResult FromSqlite(int code) {
  switch (code & 0xff) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
      return RegResult::kOk;
    case SQLITE_CONSTRAINT:
      // The only constraint a valid call can break: the key it writes to was
      // deleted through another handle.
      return code == SQLITE_CONSTRAINT_FOREIGNKEY ? RegResult::kKeyDeleted : RegResult::kIoFailed;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN:
    case SQLITE_AUTH:
      return RegResult::kAccessDenied;
    default:
      return RegResult::kIoFailed;
  }
}

bool ValidValueName(std::string_view name) {
  return name.size() <= RegKey::kMaxValueNameLength && name.find('\0') == std::string_view::npos;
}

bool ValidType(RegType type) {
  return type == RegType::kNone || type == RegType::kString || type == RegType::kBinary ||
         type == RegType::kDword;
}

// Splits a key path on backslashes; false on an empty or over-long component.
bool SplitPath(std::string_view path, std::vector<std::string_view>* parts) {
  parts->clear();
  if (path.empty()) return true;
  size_t start = 0;
  while (true) {
    size_t end = path.find('\\', start);
    std::string_view part = path.substr(start, end == std::string_view::npos ? end : end - start);
    if (part.empty() || part.size() > RegKey::kMaxKeyNameLength ||
        part.find('\0') != std::string_view::npos)
      return false;
    parts->push_back(part);
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

// Prepared statement that finalizes itself.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    result_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Binding after a failure is skipped: a failed prepare leaves no statement.
  void Bind(int index, int64_t value) {
    if (result_ == SQLITE_OK) Check(sqlite3_bind_int64(stmt_, index, value));
  }
  void Bind(int index, std::string_view text) {
    if (result_ != SQLITE_OK) return;
    // A null pointer would bind SQL NULL; the empty name is a name.
    Check(sqlite3_bind_text(stmt_, index, text.data() ? text.data() : "",
                            static_cast<int>(text.size()), SQLITE_TRANSIENT));
  }
  void BindBlob(int index, std::span<const uint8_t> data) {
    if (result_ != SQLITE_OK) return;
    // A null pointer would bind SQL NULL; an empty value is a zero-length blob.
    if (data.empty()) {
      Check(sqlite3_bind_zeroblob(stmt_, index, 0));
    } else {
      Check(sqlite3_bind_blob64(stmt_, index, data.data(), data.size(), SQLITE_TRANSIENT));
    }
  }

  // SQLITE_ROW, SQLITE_DONE or an error (also an earlier binding error).
  int Step() {
    if (result_ != SQLITE_OK) return result_;
    int rc = sqlite3_step(stmt_);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) result_ = rc;
    return rc;
  }

  int64_t Int(int column) { return sqlite3_column_int64(stmt_, column); }
  std::string Text(int column) {
    const unsigned char* text = sqlite3_column_text(stmt_, column);
    return text ? std::string(reinterpret_cast<const char*>(text),
                              static_cast<size_t>(sqlite3_column_bytes(stmt_, column)))
                : std::string();
  }
  std::span<const uint8_t> Blob(int column) {
    const void* blob = sqlite3_column_blob(stmt_, column);
    size_t size = static_cast<size_t>(sqlite3_column_bytes(stmt_, column));
    if (!blob || size == 0) return {};
    return {static_cast<const uint8_t*>(blob), size};
  }

 private:
  void Check(int rc) {
    if (rc != SQLITE_OK) result_ = rc;
  }

  sqlite3_stmt* stmt_ = nullptr;
  int result_ = SQLITE_OK;
};

// Failures that mean the file is no (whole) database, as opposed to one we
// may not open or write.
bool IsDamage(int rc) {
  const int primary = rc & 0xff;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash ? slash : 1);
}

// Whether this process may write |path|, by its effective ids and
// capabilities (plain access() asks with the real ones).
bool MayWrite(const std::string& path, int* error) {
  if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0) return true;
  *error = errno;
  return false;
}

// Why the database at |path| cannot be written: the file itself, or the
// folder that must take its -wal and -shm files (and the file, when new).
std::string WhyNotWritable(const std::string& path) {
  struct stat st;
  int error = 0;
  if (stat(path.c_str(), &st) == 0 && !MayWrite(path, &error)) {
    if (error == EROFS) return "it lies on a read-only file system";
    if (error == EACCES || error == EPERM) return "the file is read-only";
    return strerror(error);
  }
  const std::string folder = FolderOf(path);
  if (!MayWrite(folder, &error)) {
    if (error == EROFS) return "it lies on a read-only file system";
    if (error == EACCES || error == EPERM) return "the folder " + folder + " is read-only";
    return "the folder " + folder + " cannot be written (" + strerror(error) + ")";
  }
  return std::string();
}

thread_local std::string t_last_failure;

RegResult Failed(RegResult result, std::string reason) {
  t_last_failure = std::move(reason);
  return result;
}

std::mutex g_damage_mutex;
RegistryDamage* g_damage = nullptr;  // never destroyed: used from exit paths

// Creates the database file 0600 before SQLite sees it (SQLite would make it
// 0644, and gives its -wal and -shm files the main file's mode). A file left
// wider by hand is narrowed: it is ours and holds the user's accounts.
bool PrepareDatabaseFile(const std::string& path) {
  int fd;
  do {
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok && (st.st_mode & 077) != 0) ok = fchmod(fd, st.st_mode & 0700) == 0;
  close(fd);
  return ok;
}

}  // namespace

// One open database. Every statement runs under |mutex_|, so one connection
// serves all threads of the process; other processes are kept apart by
// SQLite's file locks and the busy time-out.
class RegistryStore {
 public:
  // |damage| says what was wrong when the file is no database, or a
  // damaged one; it is left alone for any other failure.
  static std::shared_ptr<RegistryStore> Open(const std::string& path, RegResult* error,
                                             std::string* damage);

  ~RegistryStore() {
    // A connection inherited across fork belongs to the parent: closing it in
    // the child could checkpoint or remove the WAL under the parent's feet.
    if (getpid() != pid_) return;
    if (db_) sqlite3_close_v2(db_);
    if (copy_) sqlite3_close_v2(copy_);
  }

  const std::string& path() const { return path_; }
  pid_t pid() const { return pid_; }
  sqlite3* db() { return db_; }
  std::mutex& mutex() { return mutex_; }

  // Runs SQL without results (pragmas, transaction control).
  int Exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }

  // Non-empty when the file could only be opened for reading: why it
  // cannot be written.
  const std::string& read_only_reason() const { return read_only_reason_; }

  // Why a write that failed with |rc| failed, in words for the user.
  std::string DescribeFailure(int rc) const;

  // One write, under the mutex. First the file at path() must still be the
  // database this store opened. When it is not (emptied, overwritten,
  // removed or replaced while the program runs, where SQLite would go on
  // writing into its log and the pages it holds, all of it lost at the next
  // start), what is there is kept aside and the settings this store holds
  // are written to a fresh file that takes its place. Then |body|(db, fail)
  // runs on the file and, when it succeeds, on the copy of the settings
  // kept in memory (a copy that then fails, or answers otherwise, went its
  // own way and is given up). |body| returns an SQLite code and passes a
  // failure through fail(rc), which puts the file's failure into words in
  // |*reason| while the system's error is still the one that caused it.
  template <class Body>
  int Write(Body body, std::string* reason);
  // What the file looks like now, ours (after a checkpoint).
  void NoteFile();
  // Whether the file is intact, as Write checks it first.
  int EnsureIntact();
  // Takes the copy in memory of everything the file holds, once: a store
  // opened for writing does at once, any other at its first write.
  void KeepCopy();

 private:
  RegistryStore(std::string path, sqlite3* db) : path_(std::move(path)), pid_(getpid()), db_(db) {}

  // What became of the file since NoteFile; empty while it is intact.
  std::string WhatHappenedToFile() const;
  // Keeps the file (and its log) aside, makes a fresh one from the copy in
  // memory and goes on with it.
  int ReplaceFile(const std::string& what_happened);
  // The copy in memory of everything the file holds now.
  void MakeCopy();
  // Gives the copy up, telling why: a damaged file can then only be
  // replaced by a fresh one without the settings.
  void DropCopy(const std::string& why);

  // Where the file stood after this store's last write.
  struct FileMark {
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
  };

  // The settings as they are, for reading only: the file, or its folder,
  // cannot be written.
  static std::shared_ptr<RegistryStore> OpenForReading(const std::string& path, std::string reason);

  std::string path_;
  pid_t pid_;
  sqlite3* db_;
  std::mutex mutex_;
  std::string read_only_reason_;
  // Everything the settings hold, in memory: written together with the
  // file, it is what a damaged file is replaced by. Taken when this process
  // first writes (KeepCopy); null before, and when it could not be made or
  // went its own way.
  sqlite3* copy_ = nullptr;
  bool copy_taken_ = false;
  FileMark seen_;
};

std::shared_ptr<RegistryStore> RegistryStore::Open(const std::string& path, RegResult* error,
                                                   std::string* damage) {
  // A file that is there but empty once held settings (a fresh one gets
  // its tables at once), unless what it holds still waits in the log.
  struct stat before;
  struct stat log;
  if (stat(path.c_str(), &before) == 0 && S_ISREG(before.st_mode) && before.st_size == 0 &&
      !(stat((path + "-wal").c_str(), &log) == 0 && log.st_size > 0)) {
    *damage = "the file is empty";
    *error = RegResult::kIoFailed;
    return nullptr;
  }
  if (!PrepareDatabaseFile(path)) {
    std::string reason = WhyNotWritable(path);
    if (!reason.empty() && stat(path.c_str(), &before) == 0)
      return OpenForReading(path, std::move(reason));
    t_last_failure = reason.empty() ? std::string(strerror(errno)) : reason;
    *error = RegResult::kAccessDenied;
    return nullptr;
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  std::shared_ptr<RegistryStore> store(new RegistryStore(path, db));
  if (rc != SQLITE_OK) {
    if (IsDamage(rc)) *damage = sqlite3_errstr(rc);
    *error = FromSqlite(rc);
    return nullptr;
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  for (const char* sql : kSetup) {
    rc = store->Exec(sql);
    if (rc != SQLITE_OK) {
      if (IsDamage(rc)) *damage = sqlite3_errstr(rc);
      *error = FromSqlite(rc);
      // A file we may write in a folder we may not: SQLite cannot make
      // its log files there.
      if (damage->empty() && *error == RegResult::kAccessDenied) {
        std::string reason = WhyNotWritable(path);
        if (!reason.empty()) {
          store.reset();
          return OpenForReading(path, std::move(reason));
        }
      }
      return nullptr;
    }
  }
  rc = store->Exec("BEGIN IMMEDIATE");
  if (rc == SQLITE_OK) rc = store->Exec(kSchema);
  if (rc == SQLITE_OK) {
    rc = store->Exec("COMMIT");
  } else {
    store->Exec("ROLLBACK");
  }
  if (rc != SQLITE_OK) {
    if (IsDamage(rc)) *damage = sqlite3_errstr(rc);
    *error = FromSqlite(rc);
    return nullptr;
  }
  // A file cut short or overwritten in its middle opens; only a look at
  // every page shows it.
  std::string verdict;
  rc = sqlite3_exec(
      db, "PRAGMA quick_check",
      [](void* out, int, char** values, char**) {
        auto* text = static_cast<std::string*>(out);
        if (text->empty() && values[0]) *text = values[0];
        return 0;
      },
      &verdict, nullptr);
  if (rc != SQLITE_OK || verdict != "ok") {
    *damage = rc != SQLITE_OK ? sqlite3_errstr(rc) : verdict;
    *error = RegResult::kIoFailed;
    return nullptr;
  }
  store->NoteFile();
  return store;
}

void RegistryStore::KeepCopy() {
  std::lock_guard<std::mutex> lock(mutex_);
  MakeCopy();
}

void RegistryStore::MakeCopy() {
  if (copy_taken_ || !read_only_reason_.empty()) return;
  copy_taken_ = true;
  if (sqlite3_open_v2(":memory:", &copy_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    DropCopy(std::string("no database in memory: ") +
             (copy_ ? sqlite3_errmsg(copy_) : "out of memory"));
    return;
  }
  if (sqlite3_exec(copy_, "PRAGMA foreign_keys=ON", nullptr, nullptr, nullptr) != SQLITE_OK ||
      !CopyDatabase(db_, copy_)) {
    DropCopy(std::string("the file could not be copied: ") + sqlite3_errmsg(copy_));
  }
}

void RegistryStore::DropCopy(const std::string& why) {
  if (!copy_) return;
  sqlite3_close_v2(copy_);
  copy_ = nullptr;
  platform::Warn("settings: the copy in memory of " + path_ + " is given up (" + why +
                 "); should the file be damaged while the program runs, its "
                 "replacement starts without the settings");
}

template <class Body>
int RegistryStore::Write(Body body, std::string* reason) {
  if (EnsureIntact() != SQLITE_OK) {
    *reason = t_last_failure;
    return SQLITE_IOERR;
  }
  // A store only read never holds a copy: another process may write.
  MakeCopy();
  std::string copy_failure;
  auto run = [&](sqlite3* db) {
    return body(db, [&](int rc) {
      if (db == db_) {
        *reason = DescribeFailure(rc);
      } else {
        copy_failure = sqlite3_errcode(db) == (rc & 0xff) ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
      }
      return rc;
    });
  };
  const int rc = run(db_);
  if (rc == SQLITE_OK && copy_) {
    const int copy_rc = run(copy_);
    if (copy_rc != SQLITE_OK) {
      DropCopy("a write the file took failed in it: " +
               (copy_failure.empty() ? std::string(sqlite3_errstr(copy_rc)) : copy_failure));
    }
  }
  NoteFile();
  return rc;
}

void RegistryStore::NoteFile() {
  struct stat st;
  seen_.present = stat(path_.c_str(), &st) == 0;
  if (!seen_.present) return;
  seen_.device = st.st_dev;
  seen_.inode = st.st_ino;
  seen_.size = st.st_size;
  seen_.modified = st.st_mtim;
}

std::string RegistryStore::WhatHappenedToFile() const {
  if (!seen_.present) return std::string();
  struct stat st;
  if (stat(path_.c_str(), &st) != 0) return errno == ENOENT ? "the file was removed" : "";
  if (st.st_dev != seen_.device || st.st_ino != seen_.inode) return "the file was replaced";
  // A fresh database has all of it in its log, and an empty file, until
  // the first checkpoint.
  if (st.st_size == 0) return seen_.size > 0 ? "the file was emptied" : "";
  if (st.st_size == seen_.size && st.st_mtim.tv_sec == seen_.modified.tv_sec &&
      st.st_mtim.tv_nsec == seen_.modified.tv_nsec) {
    return std::string();
  }
  char header[sizeof(kDatabaseHeader)] = {};
  int fd;
  do {
    fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::string();
  ssize_t got;
  do {
    got = pread(fd, header, sizeof(header), 0);
  } while (got < 0 && errno == EINTR);
  close(fd);
  if (got < 0) return std::string();
  if (got != static_cast<ssize_t>(sizeof(header)) ||
      std::memcmp(header, kDatabaseHeader, sizeof(header)) != 0) {
    return "the file was overwritten";
  }
  return std::string();
}

int RegistryStore::EnsureIntact() {
  if (!read_only_reason_.empty()) return SQLITE_OK;
  const std::string what_happened = WhatHappenedToFile();
  if (what_happened.empty()) return SQLITE_OK;
  return ReplaceFile(what_happened);
}

int RegistryStore::ReplaceFile(const std::string& what_happened) {
  // Kept for the user, never overwritten; a removed file leaves its log.
  std::string kept;
  struct stat st;
  if (stat(path_.c_str(), &st) == 0) {
    kept = MoveDamagedAside(path_, {"-wal", "-shm"});
    if (kept.empty()) {
      t_last_failure = what_happened + " while Quorvane ran, and it cannot be moved aside";
      return SQLITE_IOERR;
    }
  } else {
    MoveDamagedAside(path_ + "-wal");
    unlink((path_ + "-shm").c_str());
  }
  sqlite3* fresh = nullptr;
  int rc = PrepareDatabaseFile(path_)
               ? sqlite3_open_v2(path_.c_str(), &fresh, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                                 nullptr)
               : SQLITE_CANTOPEN;
  const bool from_copy = rc == SQLITE_OK && copy_ != nullptr && CopyDatabase(copy_, fresh);
  if (rc == SQLITE_OK) {
    sqlite3_extended_result_codes(fresh, 1);
    sqlite3_busy_timeout(fresh, kBusyTimeoutMs);
    for (const char* sql : kSetup) {
      if (rc == SQLITE_OK) rc = sqlite3_exec(fresh, sql, nullptr, nullptr, nullptr);
    }
    if (rc == SQLITE_OK && !from_copy) rc = sqlite3_exec(fresh, kSchema, nullptr, nullptr, nullptr);
  }
  if (rc != SQLITE_OK) {
    const int system = fresh ? sqlite3_system_errno(fresh) : errno;
    if (fresh) sqlite3_close_v2(fresh);
    t_last_failure = what_happened + " while Quorvane ran, and no fresh file can be made (" +
                     (system != 0 ? std::string(strerror(system)) : sqlite3_errstr(rc)) + ")";
    return rc;
  }
  // The old connection's log went aside with the file: closing it must not
  // checkpoint into the kept file, nor remove the fresh file's log, which
  // has the old one's name.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_close_v2(db_);
  db_ = fresh;
  if (!from_copy && copy_) DropCopy("the fresh file could not be made from it");
  NoteFile();
  std::lock_guard<std::mutex> damage_lock(g_damage_mutex);
  delete g_damage;
  g_damage = new RegistryDamage{path_, what_happened, kept, true, from_copy};
  return SQLITE_OK;
}

std::shared_ptr<RegistryStore> RegistryStore::OpenForReading(const std::string& path,
                                                             std::string reason) {
  // immutable: nothing may make the -wal and -shm files a WAL database
  // needs, and nobody can write this file meanwhile either. A log left
  // behind by a crash is not read then; what it held was never checkpointed.
  std::string uri = "file:";
  for (char c : path) {
    if (c == '%' || c == '?' || c == '#') {
      char escaped[4];
      snprintf(escaped, sizeof(escaped), "%%%02X", static_cast<unsigned char>(c));
      uri += escaped;
    } else {
      uri += c;
    }
  }
  uri += "?immutable=1";
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(uri.c_str(), &db,
                           SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  std::shared_ptr<RegistryStore> store(new RegistryStore(path, db));
  t_last_failure = reason;
  if (rc != SQLITE_OK) return nullptr;
  sqlite3_extended_result_codes(db, 1);
  store->read_only_reason_ = std::move(reason);
  return store;
}

std::string RegistryStore::DescribeFailure(int rc) const {
  if (!read_only_reason_.empty()) return read_only_reason_;
  const int primary = rc & 0xff;
  const int system = sqlite3_system_errno(db_);
  if (primary == SQLITE_FULL || system == ENOSPC || system == EDQUOT) return "the disk is full";
  if (system == EFBIG) return "the file may grow no larger";
  if (primary == SQLITE_READONLY || primary == SQLITE_PERM || primary == SQLITE_CANTOPEN) {
    std::string reason = WhyNotWritable(path_);
    if (!reason.empty()) return reason;
  }
  if (system != 0) return strerror(system);
  return sqlite3_errstr(rc);
}

namespace {

std::mutex g_current_mutex;
std::shared_ptr<RegistryStore>* g_current = nullptr;  // never destroyed: used from exit paths

// The store of the current user's tree, reopened when the configuration
// folder moved (tests move it between cases) or the process forked.
// A writer finding the store read-only looks again: the user may have
// made the file writable since.
std::shared_ptr<RegistryStore> CurrentUserStore(RegResult* error, bool for_writing) {
  std::lock_guard<std::mutex> lock(g_current_mutex);
  if (!g_current) g_current = new std::shared_ptr<RegistryStore>();
  std::shared_ptr<RegistryStore>& current = *g_current;
  std::string folder = ConfigFolderPath();
  if (current && current->pid() == getpid() &&
      current->path() == folder + "/" + kRegistryFileName &&
      (!for_writing || current->read_only_reason().empty())) {
    if (for_writing) current->KeepCopy();
    return current;
  }
  if (!EnsureConfigFolder(&folder)) {
    t_last_failure = folder.empty()
                         ? std::string("no home folder is known")
                         : "the folder " + folder + " cannot be made (" + strerror(errno) + ")";
    *error = RegResult::kAccessDenied;
    return nullptr;
  }
  const std::string path = folder + "/" + kRegistryFileName;
  std::string damage;
  std::shared_ptr<RegistryStore> store = RegistryStore::Open(path, error, &damage);
  if (!store && !damage.empty()) {
    // Kept for the user, never overwritten; the settings start afresh.
    const std::string kept = MoveDamagedAside(path, {"-wal", "-shm"});
    if (!kept.empty()) {
      std::string again;
      store = RegistryStore::Open(path, error, &again);
    }
    std::lock_guard<std::mutex> damage_lock(g_damage_mutex);
    delete g_damage;
    g_damage = new RegistryDamage{path, damage, kept};
    if (!store) t_last_failure = "the file is damaged (" + damage + ") and cannot be moved aside";
  }
  if (store) current = store;
  if (store && for_writing) store->KeepCopy();
  return store;
}

// Follows |parts| down from |start|. With |create|, missing keys are made.
int Walk(sqlite3* db, int64_t start, const std::vector<std::string_view>& parts, bool create,
         int64_t* id) {
  {
    Statement exists(db, "SELECT 1 FROM reg_keys WHERE id = ?1");
    exists.Bind(1, start);
    int rc = exists.Step();
    if (rc == SQLITE_DONE) return SQLITE_CONSTRAINT_FOREIGNKEY;
    if (rc != SQLITE_ROW) return rc;
  }
  int64_t current = start;
  for (std::string_view part : parts) {
    Statement find(db, "SELECT id FROM reg_keys WHERE parent = ?1 AND name = ?2");
    find.Bind(1, current);
    find.Bind(2, part);
    int rc = find.Step();
    if (rc == SQLITE_ROW) {
      current = find.Int(0);
      continue;
    }
    if (rc != SQLITE_DONE) return rc;
    if (!create) return SQLITE_NOTFOUND;
    Statement insert(db, "INSERT INTO reg_keys(parent, name) VALUES(?1, ?2)");
    insert.Bind(1, current);
    insert.Bind(2, part);
    rc = insert.Step();
    if (rc != SQLITE_DONE) return rc;
    current = sqlite3_last_insert_rowid(db);
  }
  *id = current;
  return SQLITE_OK;
}

// Runs |body| (returning an SQLite code) in a write transaction of |db|;
// rolled back when it fails. IMMEDIATE takes the write lock up front, so
// the busy time-out covers the whole body instead of failing when a read
// turns into a write. A failure other than a missing key goes through
// |fail| before the rollback.
template <class Fail, class Body>
int InTransaction(sqlite3* db, Fail fail, Body body) {
  int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(rc);
  rc = body();
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    if (rc != SQLITE_NOTFOUND) fail(rc);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  return rc;
}

RegResult WalkResult(int rc) {
  if (rc == SQLITE_NOTFOUND) return RegResult::kNotFound;
  return FromSqlite(rc);
}

}  // namespace

RegKey::RegKey() = default;
RegKey::~RegKey() = default;
RegKey::RegKey(RegKey&& other) noexcept : store_(std::move(other.store_)), id_(other.id_) {
  other.id_ = 0;
}
RegKey& RegKey::operator=(RegKey&& other) noexcept {
  store_ = std::move(other.store_);
  id_ = other.id_;
  other.id_ = 0;
  return *this;
}

void RegKey::Close() {
  store_.reset();
  id_ = 0;
}

RegResult RegKey::Open(RegRoot root, std::string_view path) {
  Close();
  if (root == RegRoot::kLocalMachine) return RegResult::kNotFound;
  RegResult error = RegResult::kIoFailed;
  std::shared_ptr<RegistryStore> store = CurrentUserStore(&error, false);
  if (!store) return error;
  return OpenFrom(std::move(store), kRootKeyId, path, false);
}

RegResult RegKey::Open(const RegKey& parent, std::string_view path) {
  if (!parent.IsOpen()) return RegResult::kInvalidHandle;
  std::shared_ptr<RegistryStore> store = parent.store_;
  int64_t start = parent.id_;
  Close();
  return OpenFrom(std::move(store), start, path, false);
}

RegResult RegKey::Create(RegRoot root, std::string_view path) {
  Close();
  if (root == RegRoot::kLocalMachine) return RegResult::kAccessDenied;
  RegResult error = RegResult::kIoFailed;
  std::shared_ptr<RegistryStore> store = CurrentUserStore(&error, true);
  if (!store) return error;
  return OpenFrom(std::move(store), kRootKeyId, path, true);
}

RegResult RegKey::Create(const RegKey& parent, std::string_view path) {
  if (!parent.IsOpen()) return RegResult::kInvalidHandle;
  std::shared_ptr<RegistryStore> store = parent.store_;
  int64_t start = parent.id_;
  Close();
  return OpenFrom(std::move(store), start, path, true);
}

RegResult RegKey::OpenFrom(std::shared_ptr<RegistryStore> store, int64_t start,
                           std::string_view path, bool create) {
  std::vector<std::string_view> parts;
  if (!SplitPath(path, &parts)) return RegResult::kInvalidParameter;
  std::lock_guard<std::mutex> lock(store->mutex());
  int64_t id = 0;
  int rc;
  if (create) {
    // A key opened for writing into a file that takes no writes would let
    // its writer find out only value by value.
    if (!store->read_only_reason().empty())
      return Failed(RegResult::kAccessDenied, store->read_only_reason());
    std::string reason;
    bool on_file = true;
    rc = store->Write(
        [&](sqlite3* db, auto fail) {
          const bool file = std::exchange(on_file, false);
          int64_t walked = 0;
          const int done =
              InTransaction(db, fail, [&] { return Walk(db, start, parts, true, &walked); });
          if (done != SQLITE_OK) return done;
          if (file) id = walked;
          return walked == id ? SQLITE_OK : SQLITE_MISMATCH;
        },
        &reason);
    if (rc != SQLITE_OK && rc != SQLITE_NOTFOUND) t_last_failure = reason;
  } else {
    rc = Walk(store->db(), start, parts, false, &id);
  }
  if (rc != SQLITE_OK) return WalkResult(rc);
  store_ = std::move(store);
  id_ = id;
  return RegResult::kOk;
}

RegResult RegKey::SetValue(std::string_view name, RegType type, std::span<const uint8_t> data) {
  if (!IsOpen()) return RegResult::kInvalidHandle;
  if (!ValidValueName(name) || !ValidType(type)) return RegResult::kInvalidParameter;
  std::lock_guard<std::mutex> lock(store_->mutex());
  std::string reason;
  const int rc = store_->Write(
      [&](sqlite3* db, auto fail) {
        Statement upsert(
            db,
            "INSERT INTO reg_values(key, name, type, data) VALUES(?1, ?2, ?3, ?4) "
            "ON CONFLICT(key, name) DO UPDATE SET type = excluded.type, data = excluded.data");
        upsert.Bind(1, id_);
        upsert.Bind(2, name);
        upsert.Bind(3, static_cast<int64_t>(type));
        upsert.BindBlob(4, data);
        const int step = upsert.Step();
        return step == SQLITE_DONE ? SQLITE_OK : fail(step);
      },
      &reason);
  if (rc != SQLITE_OK) return Failed(FromSqlite(rc), reason);
  return RegResult::kOk;
}

RegResult RegKey::SetDword(std::string_view name, uint32_t value) {
  uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                      static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return SetValue(name, RegType::kDword, bytes);
}

RegResult RegKey::SetString(std::string_view name, std::string_view utf8) {
  std::vector<uint8_t> bytes(utf8.begin(), utf8.end());
  bytes.push_back(0);
  return SetValue(name, RegType::kString, bytes);
}

RegResult RegKey::SetBinary(std::string_view name, std::span<const uint8_t> data) {
  return SetValue(name, RegType::kBinary, data);
}

RegResult RegKey::QueryValue(std::string_view name, RegType* type, std::vector<uint8_t>* data) const {
  if (!IsOpen()) return RegResult::kInvalidHandle;
  if (!ValidValueName(name)) return RegResult::kInvalidParameter;
  std::lock_guard<std::mutex> lock(store_->mutex());
  Statement select(store_->db(), "SELECT type, data FROM reg_values WHERE key = ?1 AND name = ?2");
  select.Bind(1, id_);
  select.Bind(2, name);
  int rc = select.Step();
  if (rc == SQLITE_DONE) return RegResult::kNotFound;
  if (rc != SQLITE_ROW) return FromSqlite(rc);
  if (type) *type = static_cast<RegType>(select.Int(0));
  if (data) {
    std::span<const uint8_t> blob = select.Blob(1);
    data->assign(blob.begin(), blob.end());
  }
  return RegResult::kOk;
}

RegResult RegKey::QueryValue(std::string_view name, RegType* type, void* data,
                             uint32_t* size) const {
  if (data && !size) return RegResult::kInvalidParameter;
  std::vector<uint8_t> bytes;
  RegResult result = QueryValue(name, type, &bytes);
  if (result != RegResult::kOk) return result;
  if (bytes.size() > UINT32_MAX) return RegResult::kIoFailed;
  uint32_t needed = static_cast<uint32_t>(bytes.size());
  if (!data) {
    if (size) *size = needed;
    return RegResult::kOk;
  }
  if (*size < needed) {
    *size = needed;
    return RegResult::kMoreData;
  }
  if (needed) std::memcpy(data, bytes.data(), needed);
  *size = needed;
  return RegResult::kOk;
}

RegResult RegKey::QueryDword(std::string_view name, uint32_t* value) const {
  RegType type;
  std::vector<uint8_t> bytes;
  RegResult result = QueryValue(name, &type, &bytes);
  if (result != RegResult::kOk) return result;
  if (type != RegType::kDword || bytes.size() != 4) return RegResult::kUnsupportedType;
  *value = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  return RegResult::kOk;
}

RegResult RegKey::QueryString(std::string_view name, std::string* utf8) const {
  RegType type;
  std::vector<uint8_t> bytes;
  RegResult result = QueryValue(name, &type, &bytes);
  if (result != RegResult::kOk) return result;
  if (type != RegType::kString) return RegResult::kUnsupportedType;
  // Written with one terminating NUL; a value written raw without it is
  // still the whole text.
  if (!bytes.empty() && bytes.back() == 0) bytes.pop_back();
  utf8->assign(bytes.begin(), bytes.end());
  return RegResult::kOk;
}

RegResult RegKey::EnumValue(uint32_t index, std::string* name, RegType* type,
                            std::vector<uint8_t>* data) const {
  if (!IsOpen()) return RegResult::kInvalidHandle;
  std::lock_guard<std::mutex> lock(store_->mutex());
  Statement select(store_->db(),
                   "SELECT name, type, data FROM reg_values WHERE key = ?1 "
                   "ORDER BY id LIMIT 1 OFFSET ?2");
  select.Bind(1, id_);
  select.Bind(2, static_cast<int64_t>(index));
  int rc = select.Step();
  if (rc == SQLITE_DONE) return RegResult::kNoMoreItems;
  if (rc != SQLITE_ROW) return FromSqlite(rc);
  if (name) *name = select.Text(0);
  if (type) *type = static_cast<RegType>(select.Int(1));
  if (data) {
    std::span<const uint8_t> blob = select.Blob(2);
    data->assign(blob.begin(), blob.end());
  }
  return RegResult::kOk;
}

RegResult RegKey::DeleteValue(std::string_view name) {
  if (!IsOpen()) return RegResult::kInvalidHandle;
  if (!ValidValueName(name)) return RegResult::kInvalidParameter;
  std::lock_guard<std::mutex> lock(store_->mutex());
  std::string reason;
  bool on_file = true;
  int changes = 0;
  const int rc = store_->Write(
      [&](sqlite3* db, auto fail) {
        Statement erase(db, "DELETE FROM reg_values WHERE key = ?1 AND name = ?2");
        erase.Bind(1, id_);
        erase.Bind(2, name);
        const int step = erase.Step();
        if (step != SQLITE_DONE) return fail(step);
        if (std::exchange(on_file, false)) changes = sqlite3_changes(db);
        return SQLITE_OK;
      },
      &reason);
  if (rc != SQLITE_OK) return Failed(FromSqlite(rc), reason);
  return changes ? RegResult::kOk : RegResult::kNotFound;
}

RegResult RegKey::DeleteKeyTree(std::string_view subkey) {
  if (!IsOpen()) return RegResult::kInvalidHandle;
  std::vector<std::string_view> parts;
  if (subkey.empty() || !SplitPath(subkey, &parts)) return RegResult::kInvalidParameter;
  std::lock_guard<std::mutex> lock(store_->mutex());
  std::string reason;
  const int rc = store_->Write(
      [&](sqlite3* db, auto fail) {
        return InTransaction(db, fail, [&] {
          int64_t target = 0;
          const int found = Walk(db, id_, parts, false, &target);
          if (found != SQLITE_OK) return found;
          // The foreign keys cascade: sub-keys and every value beneath go with it.
          Statement erase(db, "DELETE FROM reg_keys WHERE id = ?1");
          erase.Bind(1, target);
          const int step = erase.Step();
          return step == SQLITE_DONE ? SQLITE_OK : step;
        });
      },
      &reason);
  if (rc != SQLITE_OK && rc != SQLITE_NOTFOUND) t_last_failure = reason;
  return WalkResult(rc);
}

RegResult RegKey::Flush() {
  if (!IsOpen()) return RegResult::kInvalidHandle;
  std::lock_guard<std::mutex> lock(store_->mutex());
  if (store_->EnsureIntact() != SQLITE_OK) return RegResult::kIoFailed;
  // Every commit is already synced (synchronous=FULL); the checkpoint moves
  // the WAL's pages into the main file. PASSIVE never waits for a reader.
  int rc = sqlite3_wal_checkpoint_v2(store_->db(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr,
                                     nullptr);
  store_->NoteFile();
  if (rc == SQLITE_OK || rc == SQLITE_BUSY) return RegResult::kOk;
  // Nothing to move from a file opened for reading only.
  if (!store_->read_only_reason().empty()) return RegResult::kOk;
  return Failed(FromSqlite(rc), store_->DescribeFailure(rc));
}

std::string RegistryPath() { return ConfigFolderPath() + "/" + kRegistryFileName; }

std::string LastRegistryFailure() { return t_last_failure; }

bool TakeRegistryDamage(RegistryDamage* damage) {
  std::lock_guard<std::mutex> lock(g_damage_mutex);
  if (!g_damage) return false;
  *damage = *g_damage;
  delete g_damage;
  g_damage = nullptr;
  return true;
}

}  // namespace platform
