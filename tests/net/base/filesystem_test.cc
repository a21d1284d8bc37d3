// The file system on real folders: creation and deletion, listings, unique
// names, moves on one file system and across two, sizes past 4 GiB and the
// private temporary folder.
#include "net/base/filesystem.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "net/base/directory_iterator.h"
#include "net/base/file_stream.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/temp_config_home.h"

namespace talk_base {
namespace {

namespace fs = std::filesystem;
using testing_support::ScratchFolder;

// Replaces what the file held. The temporary stream is closed at the end of the statement, so the
// contents can be read back at once.
void WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary) << contents;
}

// A missing file reads as an empty string, so only a comparison with non-empty contents also shows
// that the file exists.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

// symlink_status does not follow the link, so a dangling link counts too.
bool IsSymlink(const std::string& path) { return fs::is_symlink(fs::symlink_status(path)); }

// Sets an environment variable for one test.
class ScopedEnv {
 public:
  // The old value is copied before setenv, which may invalidate the pointer getenv returned.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    // An empty |old_| means the variable was not set, which differs from set to an empty string,
    // so it is removed again.
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept; the name must outlive this object, as a string literal does.
  const char* name_;
  std::optional<std::string> old_;
};

// Names |path| as a folder even without a trailing delimiter. Pathname(path) would take the last
// part as a file name instead.
Pathname Folder(const std::string& path) {
  Pathname folder;
  folder.SetFolder(path);
  return folder;
}

TEST(FilesystemTest, CreateFolderMakesMissingParentsAndNeedsFolderForm) {
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.ok());
  WriteFile(scratch / "file", "x");
  // Backslashes count as delimiters, so this must make w/x and not one folder with backslashes in
  // its name.
  std::string backslashed = scratch / "w\\x\\";

  struct Case {
    std::string path;
    bool result;
    std::string expect_folder;  // made when the result is true
  };
  // The rows share one scratch folder and run in order: "a/b/" exists only because the first row
  // made it.
  const Case cases[] = {
      {scratch / "a/b/c/", true, scratch / "a/b/c"},
      {scratch / "a/b/", true, scratch / "a/b"},  // exists already
      {backslashed, true, scratch / "w/x"},
      {scratch / "no-delimiter", false, ""},
      {scratch / "file/", false, ""},      // a file is in the way
      {scratch / "file/sub/", false, ""},  // ... or above
      {"quorvane-missing-relative/sub/", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Filesystem::CreateFolder(Pathname(c.path)), c.result) << c.path;
    if (c.result) {
      EXPECT_TRUE(fs::is_directory(c.expect_folder)) << c.path;
    }
  }
  EXPECT_FALSE(fs::exists(scratch / "no-delimiter"));
  // The relative path must be refused without leaving anything in the working directory.
  EXPECT_FALSE(fs::exists("quorvane-missing-relative"));
  EXPECT_TRUE(Filesystem::IsFolder(Folder(scratch / "a")));
  EXPECT_FALSE(Filesystem::IsFolder(Pathname(scratch / "file")));
  EXPECT_TRUE(Filesystem::Exists(Pathname(scratch / "file")));
  EXPECT_FALSE(Filesystem::Exists(Pathname(scratch / "nothing")));
}

TEST(FilesystemTest, DeletingATreeRemovesLinksButNeverWhatTheyPointTo) {
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.ok());
  fs::create_directories(scratch / "outside/inner");
  WriteFile(scratch / "outside/keep.txt", "keep");
  WriteFile(scratch / "outside/inner/deep.txt", "deep");
  fs::create_directories(scratch / "tree/sub/subsub");
  WriteFile(scratch / "tree/.hidden", "h");
  WriteFile(scratch / "tree/a.txt", "a");
  WriteFile(scratch / "tree/sub/subsub/b.txt", "b");
  // One link leads to a folder and the next to a file. A deletion that followed either would reach
  // into "outside", which the checks below read back.
  fs::create_directory_symlink(scratch / "outside", scratch / "tree/sub/to-outside");
  fs::create_symlink(scratch / "outside/keep.txt", scratch / "tree/to-file");
  // The tree also holds an entry that is neither file, folder nor link; if it stayed, the folder
  // could not be removed.
  ASSERT_EQ(mkfifo((scratch / "tree/fifo").c_str(), 0600), 0);

  EXPECT_TRUE(Filesystem::DeletePath(Folder(scratch / "tree")));
  // A plain exists() follows links; this asks about the name itself.
  EXPECT_FALSE(fs::exists(fs::symlink_status(scratch / "tree")));
  EXPECT_EQ(ReadFile(scratch / "outside/keep.txt"), "keep");
  EXPECT_EQ(ReadFile(scratch / "outside/inner/deep.txt"), "deep");

  // A link named as a folder is removed as the link.
  fs::create_directory_symlink(scratch / "outside", scratch / "link");
  EXPECT_TRUE(Filesystem::DeletePath(Folder(scratch / "link")));
  EXPECT_FALSE(IsSymlink(scratch / "link"));
  EXPECT_EQ(ReadFile(scratch / "outside/keep.txt"), "keep");

  EXPECT_TRUE(Filesystem::DeletePath(Pathname(scratch / "outside/keep.txt")));
  EXPECT_FALSE(fs::exists(scratch / "outside/keep.txt"));
  // Deleting what is already gone is a failure, not a silent success.
  EXPECT_FALSE(Filesystem::DeletePath(Pathname(scratch / "outside/keep.txt")));
}

TEST(FilesystemTest, ListingsShowFilesAndFoldersOnlyWithRealSizes) {
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.ok());
  fs::create_directory(scratch / "folder");
  WriteFile(scratch / "plain.txt", "12345");
  WriteFile(scratch / ".hidden", "");
  fs::create_symlink(scratch / "plain.txt", scratch / "link");
  fs::create_directory_symlink(scratch / "folder", scratch / "folder-link");
  ASSERT_EQ(mkfifo((scratch / "fifo").c_str(), 0600), 0);
  // Since a backslash is a delimiter in a Pathname, this name could not be addressed. The listing
  // leaves it out, as it does the links and the FIFO.
  WriteFile(scratch / "back\\slash", "");
  // A sparse file past 4 GiB: its size must not lose the high bits.
  const size_t big = (size_t{5} << 30) + 3;
  WriteFile(scratch / "big", "");
  ASSERT_EQ(truncate((scratch / "big").c_str(), static_cast<off_t>(big)), 0);

  DirectoryIterator listing;
  // Iterate already stands on the first entry, so the loop reads before it calls Next. A while
  // loop on Next would skip that entry.
  ASSERT_TRUE(listing.Iterate(Folder(scratch.path())));
  std::set<std::string> names, folders, hidden;
  size_t big_size = 0;
  do {
    names.insert(listing.Name());
    if (listing.IsDirectory()) folders.insert(listing.Name());
    if (listing.IsHidden()) hidden.insert(listing.Name());
    if (listing.Name() == "big") big_size = listing.FileSize();
  } while (listing.Next());
  EXPECT_EQ(names, (std::set<std::string>{".", "..", "folder", "plain.txt", ".hidden", "big"}));
  EXPECT_EQ(folders, (std::set<std::string>{".", "..", "folder"}));
  EXPECT_EQ(hidden, (std::set<std::string>{".", "..", ".hidden"}));
  EXPECT_EQ(big_size, big);
  // Next keeps returning false after the end.
  EXPECT_FALSE(listing.Next());

  size_t size = 0;
  ASSERT_TRUE(Filesystem::GetFileSize(Pathname(scratch / "big"), &size));
  EXPECT_EQ(size, big);
  FileStream stream;
  ASSERT_TRUE(stream.Open(scratch / "big", "rb"));
  ASSERT_TRUE(stream.GetSize(&size));
  EXPECT_EQ(size, big);
  EXPECT_FALSE(Filesystem::GetFileSize(Pathname(scratch / "missing"), &size));

  EXPECT_FALSE(listing.Iterate(Folder(scratch / "missing")));
}

TEST(FilesystemTest, UniqueFilesTakeTheFirstFreeNumberAndGiveUpAfter99) {
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.ok());
  WriteFile(scratch / "b.txt", "original");
  for (int n = 1; n <= 5; ++n) WriteFile(scratch / ("b-" + std::to_string(n) + ".txt"), "");

  Pathname path(scratch / "b.txt");
  // With false no file is made and the name is not reserved, so the next call arrives at b-6.txt
  // again and creates it.
  ASSERT_TRUE(CreateUniqueFile(&path, false));
  EXPECT_EQ(path.GetFilename(), "b-6.txt");
  EXPECT_FALSE(fs::exists(path.GetPathname()));  // only the name was chosen

  Pathname fresh(scratch / "b.txt");
  ASSERT_TRUE(CreateUniqueFile(&fresh, true));
  EXPECT_EQ(fresh.GetFilename(), "b-6.txt");
  EXPECT_TRUE(fs::is_regular_file(fresh.GetPathname()));
  EXPECT_EQ(ReadFile(scratch / "b.txt"), "original");

  Pathname free_name(scratch / "c.txt");
  ASSERT_TRUE(CreateUniqueFile(&free_name, true));
  EXPECT_EQ(free_name.GetFilename(), "c.txt");

  // A dangling link takes its name as much as a file does.
  fs::create_symlink(scratch / "nowhere", scratch / "d");
  Pathname linked(scratch / "d");
  ASSERT_TRUE(CreateUniqueFile(&linked, true));
  EXPECT_EQ(linked.GetFilename(), "d-1");
  // Creating "d" by following the link would have made this file.
  EXPECT_FALSE(fs::exists(scratch / "nowhere"));

  WriteFile(scratch / "full", "");
  // With the plain name and 1 to 99 taken, all hundred candidates are used up. Both modes must
  // fail rather than go on to 100.
  for (int n = 1; n <= 99; ++n) WriteFile(scratch / ("full-" + std::to_string(n)), "");
  for (bool create : {false, true}) {
    Pathname full(scratch / "full");
    EXPECT_FALSE(CreateUniqueFile(&full, create));
  }
  EXPECT_FALSE(fs::exists(scratch / "full-100"));
}

TEST(FilesystemTest, UniqueFilesWithoutFolderOrNameUseTheTemporaryFolder) {
  testing_support::TempConfigHome config;
  const std::string home = config.path() + "/";

  Pathname named("report.txt");
  ASSERT_TRUE(CreateUniqueFile(&named, true));
  EXPECT_EQ(named.GetPathname(), home + "tmp/report.txt");
  EXPECT_TRUE(fs::is_regular_file(named.GetPathname()));
  EXPECT_TRUE(Filesystem::IsTemporaryPath(named));

  Pathname unnamed;
  ASSERT_TRUE(CreateUniqueFile(&unnamed, true));
  EXPECT_EQ(unnamed.GetFolder(), home + "tmp/");
  // rfind from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(unnamed.GetFilename().rfind("gt", 0), 0u);
  EXPECT_TRUE(fs::is_regular_file(unnamed.GetPathname()));
  Pathname unnamed_uncreated;
  ASSERT_TRUE(CreateUniqueFile(&unnamed_uncreated, false));
  // The generated name must differ even though this call leaves no file behind.
  EXPECT_NE(unnamed_uncreated.GetFilename(), unnamed.GetFilename());
  EXPECT_FALSE(fs::exists(unnamed_uncreated.GetPathname()));
}

TEST(FilesystemTest, TheTemporaryFolderIsPrivateToTheUser) {
  ScratchFolder home, fallback_parent;
  ASSERT_TRUE(home.ok() && fallback_parent.ok());
  // Home and fallback are separate folders, so a returned path shows which of the two was used.
  // Both variables get their former values back when the test ends.
  ScopedEnv env("QUORVANE_HOME", home.path());
  ScopedEnv tmpdir("TMPDIR", fallback_parent.path());

  fs::create_directory(home / "tmp");
  // The mode is set explicitly because create_directory is subject to the umask and might not
  // leave the folder open.
  chmod((home / "tmp").c_str(), 0777);  // left open by someone: tightened
  Pathname folder;
  std::string sub = "session";
  ASSERT_TRUE(Filesystem::GetTemporaryFolder(&folder, true, &sub));
  // The Pathname ends in a backslash after the appended subfolder, while the folder on disk is
  // plain tmp/session.
  EXPECT_EQ(folder.GetPathname(), home / "tmp/session\\");
  EXPECT_TRUE(fs::is_directory(home / "tmp/session"));
  struct stat info;
  ASSERT_EQ(stat((home / "tmp").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(Filesystem::IsTemporaryPath(Pathname(home / "tmp/x")));
  // "tmpx" begins with the same letters as "tmp", so the comparison has to end at a whole folder
  // name.
  EXPECT_FALSE(Filesystem::IsTemporaryPath(Pathname(home / "tmpx")));

  std::string first = Filesystem::GetTemporaryFileName(folder, "pre");
  std::string second = Filesystem::GetTemporaryFileName(folder, "pre");
  EXPECT_EQ(first.rfind("pre", 0), 0u);
  EXPECT_NE(first, second);
  // The name comes with an existing file, which keeps the second call from returning it again.
  EXPECT_TRUE(fs::is_regular_file(home / ("tmp/session/" + first)));
  EXPECT_EQ(Filesystem::GetTemporaryFileName(Folder(home / "missing"), "pre"), "");

  // A temporary folder that is a link somewhere else is not used; the
  // fallback is a fresh folder with a random name.
  ScratchFolder elsewhere;
  ASSERT_TRUE(elsewhere.ok());
  fs::remove_all(home / "tmp");
  fs::create_directory_symlink(elsewhere.path(), home / "tmp");
  ASSERT_TRUE(Filesystem::GetTemporaryFolder(&folder, false, nullptr));
  EXPECT_EQ(folder.GetFolder().rfind(fallback_parent / "quorvane-", 0), 0u)
      << folder.GetFolder();
  ASSERT_EQ(stat(folder.GetFolder().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // A cleaner removed the fallback: the next call makes a new one rather
  // than handing out a folder that is gone.
  const std::string gone = folder.GetFolder();
  fs::remove_all(gone);
  ASSERT_TRUE(Filesystem::GetTemporaryFolder(&folder, false, nullptr));
  EXPECT_NE(folder.GetFolder(), gone);
  EXPECT_TRUE(fs::is_directory(folder.GetFolder())) << folder.GetFolder();
}

TEST(FilesystemTest, CopyRefusesAnExistingDestination) {
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.ok());
  WriteFile(scratch / "from", "contents");
  WriteFile(scratch / "taken", "mine");
  EXPECT_TRUE(Filesystem::CopyFile(Pathname(scratch / "from"), Pathname(scratch / "to")));
  EXPECT_EQ(ReadFile(scratch / "to"), "contents");
  // The refusal must come before anything is written: the destination keeps its contents.
  EXPECT_FALSE(Filesystem::CopyFile(Pathname(scratch / "from"), Pathname(scratch / "taken")));
  EXPECT_EQ(ReadFile(scratch / "taken"), "mine");
  EXPECT_FALSE(Filesystem::CopyFile(Pathname(scratch / "missing"), Pathname(scratch / "x")));
}

// Fills |root| with a small tree: a file, a nested folder, a link.
void MakeTree(const std::string& root) {
  fs::create_directories(root + "/nested/deeper");
  WriteFile(root + "/top.txt", "top");
  // The length is given because the first byte is NUL and would end a C string. This shows that a
  // copy keeps binary data.
  WriteFile(root + "/nested/deeper/leaf.bin", std::string("\0\1\2", 3));
  // The target is relative to nested/, where there is no top.txt, so the link dangles. A move has
  // to recreate the link text; following it would fail.
  fs::create_symlink("top.txt", root + "/nested/link");
}

void ExpectTree(const std::string& root) {
  EXPECT_EQ(ReadFile(root + "/top.txt"), "top");
  EXPECT_EQ(ReadFile(root + "/nested/deeper/leaf.bin"), std::string("\0\1\2", 3));
  // The assertion leaves this helper before read_symlink, which throws when the path is not a
  // link.
  ASSERT_TRUE(IsSymlink(root + "/nested/link"));
  EXPECT_EQ(fs::read_symlink(root + "/nested/link"), "top.txt");
}

// Moves within |from_fs| and into |to_fs|, which may be the same file system.
void CheckMoves(const ScratchFolder& from_fs, const ScratchFolder& to_fs) {
  // Sources and destinations use different names, so the function works with one folder for both
  // and can run a second time with the folders exchanged. A second run in the same direction would
  // find moved.txt taken.
  WriteFile(from_fs / "file.txt", "payload");
  ASSERT_TRUE(Filesystem::MoveFile(Pathname(from_fs / "file.txt"), Pathname(to_fs / "moved.txt")));
  EXPECT_FALSE(fs::exists(from_fs / "file.txt"));
  EXPECT_EQ(ReadFile(to_fs / "moved.txt"), "payload");

  // Never over an existing file or folder; both stay as they were.
  WriteFile(from_fs / "again.txt", "new");
  EXPECT_FALSE(Filesystem::MoveFile(Pathname(from_fs / "again.txt"), Pathname(to_fs / "moved.txt")));
  EXPECT_EQ(ReadFile(from_fs / "again.txt"), "new");
  EXPECT_EQ(ReadFile(to_fs / "moved.txt"), "payload");

  MakeTree(from_fs / "tree");
  ASSERT_TRUE(Filesystem::MoveFile(Folder(from_fs / "tree"), Folder(to_fs / "tree-moved")));
  EXPECT_FALSE(fs::exists(from_fs / "tree"));
  ExpectTree(to_fs / "tree-moved");

  MakeTree(from_fs / "tree2");
  fs::create_directory(to_fs / "occupied");
  // The destination is an empty folder, which a plain POSIX rename would replace, so the move must
  // detect it first. The source tree has to survive the refusal whole.
  EXPECT_FALSE(Filesystem::MoveFile(Folder(from_fs / "tree2"), Folder(to_fs / "occupied")));
  ExpectTree(from_fs / "tree2");
  EXPECT_TRUE(fs::is_empty(to_fs / "occupied"));
}

TEST(FilesystemTest, MovesWithinOneFileSystem) {
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.ok());
  CheckMoves(scratch, scratch);
}

TEST(FilesystemTest, MovesAcrossFileSystemsCopyAndDelete) {
  ScratchFolder disk;
  ScratchFolder memory("/dev/shm");
  ASSERT_TRUE(disk.ok());
  struct stat disk_info, memory_info;
  // The device numbers are compared only once both stat calls have succeeded. On equal devices a
  // rename would do, and copying and deleting would go untested.
  if (!memory.ok() || stat(disk.path().c_str(), &disk_info) != 0 ||
      stat(memory.path().c_str(), &memory_info) != 0 || disk_info.st_dev == memory_info.st_dev) {
    GTEST_SKIP() << "/dev/shm is not a separate file system here";
  }
  // Both directions run, so each file system serves once as source and once as destination.
  CheckMoves(disk, memory);
  CheckMoves(memory, disk);
}

}  // namespace
}  // namespace talk_base
