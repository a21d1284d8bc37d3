// The registry: typed values, names, enumeration order, tree deletion, files
// on disk, and use from several threads and a second process.
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "net/base/logging.h"
#include "tests/support/child_process.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_config_home.h"

namespace platform {
namespace {

using testing_support::ChildProcess;
using testing_support::SyncPipe;
using testing_support::TempConfigHome;

// Backslashes separate key names, so this is a key three levels deep.
constexpr char kRoot[] = "Software\\Velmora\\Velmora";

using testing_support::Bytes;

// Indexes are asked for from 0 up until a call returns something other than kOk. The names stay in
// enumeration order, so comparing the result with a list checks the order as well as the contents.
std::vector<std::string> ValueNames(const RegKey& key) {
  std::vector<std::string> names;
  std::string name;
  for (uint32_t i = 0; key.EnumValue(i, &name) == RegResult::kOk; ++i) names.push_back(name);
  return names;
}

// Makes the process drop its database connection and open the file anew, as
// a restart would.
void Reopen(TempConfigHome& home) {
  // Choosing another folder is followed by creating a key in it, so that a database there is
  // really put to use before the first folder is chosen again.
  home.Switch("elsewhere");
  RegKey touch;
  ASSERT_EQ(touch.Create(RegRoot::kCurrentUser, "x"), RegResult::kOk);
  home.Switch();
}

// Each value is written, the database is reopened, and the value is read back in three ways: as a
// vector, through a caller's buffer and, for some, by the typed helpers. The explicit lengths in
// the table keep the embedded and trailing NUL bytes, which a plain C string would cut off.
TEST(RegistryTest, ValuesOfEveryTypeRoundTripThroughTheFile) {
  TempConfigHome home;
  struct Case {
    const char* name;
    RegType type;
    std::vector<uint8_t> data;
  } cases[] = {
      {"port", RegType::kDword, {0x66, 0x14, 0x00, 0x00}},  // 5222, little-endian
      {"nickname", RegType::kString, Bytes(std::string_view("Zo\xC3\xAB\0", 5))},
      {"user", RegType::kBinary, Bytes(std::string_view("me@host\0bin\xFF", 12))},
      {"pdms entry", RegType::kNone, {}},
      {"empty binary", RegType::kBinary, {}},
  };
  {
    RegKey key;
    ASSERT_EQ(key.Create(RegRoot::kCurrentUser, kRoot), RegResult::kOk);
    for (const Case& c : cases) ASSERT_EQ(key.SetValue(c.name, c.type, c.data), RegResult::kOk);
  }
  Reopen(home);
  RegKey key;
  ASSERT_EQ(key.Open(RegRoot::kCurrentUser, kRoot), RegResult::kOk);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegType type = RegType::kNone;
    // The vector starts with contents of its own, so the two empty values pass only if the query
    // clears it.
    std::vector<uint8_t> data{1, 2, 3};
    ASSERT_EQ(key.QueryValue(c.name, &type, &data), RegResult::kOk);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(data, c.data);

    // Size first, then the data; a short buffer gets the size it needs.
    uint32_t size = 0;
    ASSERT_EQ(key.QueryValue(c.name, nullptr, nullptr, &size), RegResult::kOk);
    EXPECT_EQ(size, c.data.size());
    // One byte more than needed, filled with 0xAA, serves as a guard: if it changes, the query
    // wrote beyond the value.
    std::vector<uint8_t> buffer(size + 1, 0xAA);
    // An empty value can't have a shorter buffer, and size - 1 would wrap round to 4294967295.
    if (size > 0) {
      // For "port" the buffer is said to hold 3 bytes. The query answers kMoreData and sets the
      // size to 4, so a caller can allocate that much and ask again.
      uint32_t short_size = size - 1;
      EXPECT_EQ(key.QueryValue(c.name, nullptr, buffer.data(), &short_size), RegResult::kMoreData);
      EXPECT_EQ(short_size, size);
    }
    // The size goes in as the room available and comes out as the length of the value: for "port"
    // 5 goes in and 4 comes back.
    uint32_t big = static_cast<uint32_t>(buffer.size());
    ASSERT_EQ(key.QueryValue(c.name, &type, buffer.data(), &big), RegResult::kOk);
    EXPECT_EQ(big, size);
    EXPECT_TRUE(std::equal(c.data.begin(), c.data.end(), buffer.begin()));
    EXPECT_EQ(buffer[size], 0xAA) << "wrote past the value";
  }

  // The typed helpers check type and size and leave the output alone otherwise.
  uint32_t number = 7;
  std::string text = "unchanged";
  EXPECT_EQ(key.QueryDword("port", &number), RegResult::kOk);
  // The stored bytes 66 14 00 00 are read with the lowest first: 0x66 is 102, 0x14 times 256 is
  // 5120, together 5222.
  EXPECT_EQ(number, 5222u);
  EXPECT_EQ(key.QueryString("nickname", &text), RegResult::kOk);
  // Five bytes were stored, the last a NUL. The string helper leaves that terminator out and
  // returns four.
  EXPECT_EQ(text, "Zo\xC3\xAB");
  EXPECT_EQ(key.QueryDword("nickname", &number), RegResult::kUnsupportedType);
  EXPECT_EQ(key.QueryString("port", &text), RegResult::kUnsupportedType);
  EXPECT_EQ(key.QueryDword("missing", &number), RegResult::kNotFound);
  // Both variables still hold the last successful results after the wrong types and the missing
  // name.
  EXPECT_EQ(number, 5222u);
  EXPECT_EQ(text, "Zo\xC3\xAB");
  // SetValue takes a number of the wrong length without complaint. It is QueryDword that insists
  // on four bytes, and it reports a bad length like a wrong type.
  ASSERT_EQ(key.SetValue("short", RegType::kDword, std::vector<uint8_t>{1, 2}), RegResult::kOk);
  EXPECT_EQ(key.QueryDword("short", &number), RegResult::kUnsupportedType);

  // Rewriting a value may change its type.
  ASSERT_EQ(key.SetString("port", "5223"), RegResult::kOk);
  EXPECT_EQ(key.QueryString("port", &text), RegResult::kOk);
  EXPECT_EQ(text, "5223");
  // The largest value has its top bit set, so it would show any detour through a signed or
  // narrower type.
  ASSERT_EQ(key.SetDword("port", 0xFFFFFFFFu), RegResult::kOk);
  EXPECT_EQ(key.QueryDword("port", &number), RegResult::kOk);
  EXPECT_EQ(number, 0xFFFFFFFFu);
}

TEST(RegistryTest, NamesMatchWhateverTheirAsciiCaseAndKeepTheFirstSpelling) {
  TempConfigHome home;
  RegKey writer;
  ASSERT_EQ(writer.Create(RegRoot::kCurrentUser, kRoot), RegResult::kOk);
  ASSERT_EQ(writer.SetDword("AccountsNum", 2), RegResult::kOk);

  RegKey reader;
  // Each of the three names is spelled differently from the one it was created with.
  ASSERT_EQ(reader.Open(RegRoot::kCurrentUser, "SOFTWARE\\velmora\\VelMora"), RegResult::kOk);
  uint32_t count = 0;
  EXPECT_EQ(reader.QueryDword("accountsnum", &count), RegResult::kOk);
  EXPECT_EQ(count, 2u);

  // Another spelling writes the same value, which keeps its first name.
  ASSERT_EQ(reader.SetDword("ACCOUNTSNUM", 3), RegResult::kOk);
  // A single name in the list shows that the second write didn't add a value beside the first.
  EXPECT_EQ(ValueNames(writer), std::vector<std::string>{"AccountsNum"});
  EXPECT_EQ(writer.QueryDword("AccountsNum", &count), RegResult::kOk);
  EXPECT_EQ(count, 3u);

  // Creating a key under another spelling finds the existing one.
  RegKey again;
  // Had Create made a second key, its list of values would be empty.
  ASSERT_EQ(again.Create(RegRoot::kCurrentUser, "software\\VELMORA\\velmora"), RegResult::kOk);
  EXPECT_EQ(ValueNames(again), std::vector<std::string>{"AccountsNum"});

  // Only ASCII letters fold: other letters are distinct names.
  ASSERT_EQ(writer.SetDword("\xC3\x84rger", 1), RegResult::kOk);  // "Ärger"
  // In UTF-8 the two letters differ in one bit of their second byte, 0x84 against 0xA4. That is
  // the same bit that separates upper from lower case in ASCII, so folding bytes without checking
  // their range would merge the two names.
  ASSERT_EQ(writer.SetDword("\xC3\xA4rger", 2), RegResult::kOk);  // "ärger"
  // AccountsNum and the two names just written make three.
  EXPECT_EQ(ValueNames(writer).size(), 3u);
}

// The names carry characters that mean something to SQL, to its LIKE patterns or to key paths.
// Names put into a statement as text, or matched as patterns, would fail here.
TEST(RegistryTest, NamesWithQuotesBackslashesAndSqlAreStoredLiterally) {
  TempConfigHome home;
  const std::vector<std::string> names = {
      "",  // a key's unnamed value
      "it's",
      "say \"hi\"",
      "alice@example.org/Home\\Office",
      "\\",
      "x'); DROP TABLE reg_values; --",
      "100%",
      "a_c",
      "[brackets] and ; semicolons",
      "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80",
  };
  RegKey key;
  // Without the C++ escapes this path has four names: Software, then o'brien; --, then 100%, then
  // "q" with its quotes.
  ASSERT_EQ(key.Create(RegRoot::kCurrentUser, "Software\\o'brien; --\\100%\\\"q\""),
            RegResult::kOk);
  // Each text carries the index of its name, so a value that landed under the wrong name is
  // noticed below.
  for (size_t i = 0; i < names.size(); ++i)
    ASSERT_EQ(key.SetString(names[i], "value " + std::to_string(i)), RegResult::kOk) << names[i];

  RegKey reopened;
  ASSERT_EQ(reopened.Open(RegRoot::kCurrentUser, "software\\O'BRIEN; --\\100%\\\"Q\""),
            RegResult::kOk);
  // The comparison covers the order too: the unnamed value was written first and is listed first.
  EXPECT_EQ(ValueNames(reopened), names);
  for (size_t i = 0; i < names.size(); ++i) {
    std::string text;
    EXPECT_EQ(reopened.QueryString(names[i], &text), RegResult::kOk) << names[i];
    EXPECT_EQ(text, "value " + std::to_string(i));
  }
  // Wildcards are not patterns.
  std::string text;
  // If stored names were used as LIKE patterns, "100%" would match "100" and "a_c" would match
  // "abc".
  EXPECT_EQ(reopened.QueryString("100", &text), RegResult::kNotFound);
  EXPECT_EQ(reopened.QueryString("abc", &text), RegResult::kNotFound);
  RegKey wildcard;
  // The same check for keys: as a pattern, the stored "100%" would also match "1000%".
  EXPECT_EQ(wildcard.Open(RegRoot::kCurrentUser, "Software\\o'brien; --\\1000%"),
            RegResult::kNotFound);
  // A backslash in a value name is part of the name, never a path.
  RegKey none;
  EXPECT_EQ(none.Open(RegRoot::kCurrentUser, "alice@example.org/Home"), RegResult::kNotFound);
  EXPECT_EQ(key.DeleteValue("alice@example.org/Home\\Office"), RegResult::kOk);
  // The second deletion finds nothing, so the first removed the value under its full name,
  // backslash included.
  EXPECT_EQ(key.DeleteValue("alice@example.org/Home\\Office"), RegResult::kNotFound);
}

TEST(RegistryTest, MalformedCallsFailWithTheirCodes) {
  TempConfigHome home;
  RegKey key;
  ASSERT_EQ(key.Create(RegRoot::kCurrentUser, kRoot), RegResult::kOk);
  // One character over the limit, to meet the check at its edge.
  const std::string long_key(RegKey::kMaxKeyNameLength + 1, 'k');
  // The calls run while the table is being built, from top to bottom, and the loop below merely
  // compares their results. Order matters: the SetDword and SetValue calls on the open key are
  // refused, so it still has no values when the enumeration case asks for index 0.
  struct Case {
    const char* what;
    RegResult result;
    RegResult expected;
  } cases[] = {
      {"empty component", RegKey().Create(RegRoot::kCurrentUser, "a\\\\b"),
       RegResult::kInvalidParameter},
      {"leading separator", RegKey().Create(RegRoot::kCurrentUser, "\\a"),
       RegResult::kInvalidParameter},
      {"trailing separator", RegKey().Open(RegRoot::kCurrentUser, "a\\"),
       RegResult::kInvalidParameter},
      {"over-long key name", RegKey().Create(RegRoot::kCurrentUser, long_key),
       RegResult::kInvalidParameter},
      {"NUL in a value name", key.SetDword(std::string_view("a\0b", 3), 1),
       RegResult::kInvalidParameter},
      {"over-long value name",
       key.SetDword(std::string(RegKey::kMaxValueNameLength + 1, 'v'), 1),
       RegResult::kInvalidParameter},
      {"unknown type", key.SetValue("t", static_cast<RegType>(2), {}),
       RegResult::kInvalidParameter},
      {"missing key", RegKey().Open(RegRoot::kCurrentUser, "Software\\Nobody"),
       RegResult::kNotFound},
      {"machine tree read", RegKey().Open(RegRoot::kLocalMachine, "Software\\Microsoft\\RIL"),
       RegResult::kNotFound},
      {"machine tree write", RegKey().Create(RegRoot::kLocalMachine, "Software"),
       RegResult::kAccessDenied},
      {"closed key", RegKey().SetDword("a", 1), RegResult::kInvalidHandle},
      {"missing value", key.DeleteValue("nothing"), RegResult::kNotFound},
      {"enumeration past the end", key.EnumValue(0, nullptr), RegResult::kNoMoreItems},
      {"empty tree path", key.DeleteKeyTree(""), RegResult::kInvalidParameter},
      {"missing tree", key.DeleteKeyTree("gone"), RegResult::kNotFound},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
  // A name of exactly the greatest length is accepted, so the limit itself is allowed.
  EXPECT_EQ(key.SetDword(std::string(RegKey::kMaxValueNameLength, 'v'), 1), RegResult::kOk);
  // The unnamed value, however the empty name is spelled.
  uint32_t value = 0;
  // A default string_view has a null data pointer, while "" points at a terminator. Both have
  // length zero and must reach the same value.
  EXPECT_EQ(key.SetDword(std::string_view(), 9), RegResult::kOk);
  EXPECT_EQ(key.QueryDword("", &value), RegResult::kOk);
  EXPECT_EQ(value, 9u);
}

TEST(RegistryTest, EnumerationFollowsFirstWriteOrderAcrossRestarts) {
  TempConfigHome home;
  {
    RegKey list;
    ASSERT_EQ(list.Create(RegRoot::kCurrentUser, "Software\\Velmora\\Velmora\\pdms"),
              RegResult::kOk);
    for (const char* text : {"Where r u ?", "Bye for now.", "Are you there?", "Can we talk now?"})
      ASSERT_EQ(list.SetValue(text, RegType::kNone, {}), RegResult::kOk);
    // A rewrite keeps the value's place; a deleted value's place is not reused.
    ASSERT_EQ(list.SetValue("BYE FOR NOW.", RegType::kNone, {}), RegResult::kOk);
    // The newest value is the one deleted, and the phrase written next goes to the end of the
    // list.
    ASSERT_EQ(list.DeleteValue("Can we talk now?"), RegResult::kOk);
    ASSERT_EQ(list.SetValue("Plz email me.", RegType::kNone, {}), RegResult::kOk);
  }
  // The rewrite in capitals changed neither the spelling nor the second place of "Bye for now.".
  // The deleted fourth phrase is gone, and the one written after it now has index 3.
  const std::vector<std::string> expected = {"Where r u ?", "Bye for now.", "Are you there?",
                                             "Plz email me."};
  Reopen(home);
  RegKey list;
  ASSERT_EQ(list.Open(RegRoot::kCurrentUser, "Software\\Velmora\\Velmora\\pdms"), RegResult::kOk);
  EXPECT_EQ(ValueNames(list), expected);
  // Type and data start out different from what is stored, so the call has to fill in both, even
  // for a value without data.
  RegType type = RegType::kDword;
  std::vector<uint8_t> data{1};
  std::string name;
  ASSERT_EQ(list.EnumValue(3, &name, &type, &data), RegResult::kOk);
  EXPECT_EQ(name, "Plz email me.");
  EXPECT_EQ(type, RegType::kNone);
  EXPECT_TRUE(data.empty());
  // Four values have indexes 0 to 3, so 4 is the first one past the end.
  EXPECT_EQ(list.EnumValue(4, &name), RegResult::kNoMoreItems);
}

TEST(RegistryTest, DeletingAKeyTreeRemovesEverythingBelowIt) {
  TempConfigHome home;
  RegKey root;
  ASSERT_EQ(root.Create(RegRoot::kCurrentUser, kRoot), RegResult::kOk);
  RegKey kept;
  // A path given with an open key is relative to that key. This one lies beside the tree to be
  // deleted and has to survive.
  ASSERT_EQ(kept.Create(root, "preferences"), RegResult::kOk);
  ASSERT_EQ(kept.SetDword("sound", 1), RegResult::kOk);
  // Made last, so that the deleted keys are the newest ones in the file.
  for (const char* path : {"accounts\\0", "accounts\\1", "accounts\\1\\deeper\\still"}) {
    RegKey sub;
    // Missing names along the path are created too: "accounts" and "accounts\\1\\deeper" are never
    // asked for by themselves, yet the latter can be opened below.
    ASSERT_EQ(sub.Create(root, path), RegResult::kOk);
    ASSERT_EQ(sub.SetString("user", path), RegResult::kOk);
  }
  ASSERT_EQ(root.SetDword("AccountsNum", 2), RegResult::kOk);
  RegKey stale;
  // This handle is taken on a key in the middle of the tree before the deletion, to see what
  // becomes of it afterwards.
  ASSERT_EQ(stale.Open(root, "accounts\\1\\deeper"), RegResult::kOk);

  // The name is matched without regard to ASCII case here too.
  EXPECT_EQ(root.DeleteKeyTree("ACCOUNTS"), RegResult::kOk);

  for (const char* path : {"accounts", "accounts\\0", "accounts\\1\\deeper\\still"}) {
    RegKey gone;
    EXPECT_EQ(gone.Open(root, path), RegResult::kNotFound) << path;
  }
  uint32_t value = 0;
  // The parent's own value and the key beside the tree are untouched.
  EXPECT_EQ(root.QueryDword("AccountsNum", &value), RegResult::kOk);
  EXPECT_EQ(kept.QueryDword("sound", &value), RegResult::kOk);
  // A handle on a deleted key cannot write into nowhere, nor create below it.
  EXPECT_EQ(stale.SetDword("orphan", 1), RegResult::kKeyDeleted);
  RegKey child;
  EXPECT_EQ(child.Create(stale, "child"), RegResult::kKeyDeleted);
  // Keys made again in the same place start empty: nothing of the old tree
  // (values or sub-keys) comes back with them.
  RegKey again;
  // This brings back the same paths, including the one the stale handle was opened on. If the new
  // keys were given the identifiers of the deleted ones, leftover values or old handles would
  // attach themselves to them.
  ASSERT_EQ(again.Create(root, "accounts\\1\\deeper\\still"), RegResult::kOk);
  EXPECT_TRUE(ValueNames(again).empty());
  ASSERT_EQ(again.Open(root, "accounts\\1"), RegResult::kOk);
  EXPECT_TRUE(ValueNames(again).empty());
  // A key exists at that path again, but the handle belongs to the deleted key and not to its
  // path, so it stays dead.
  EXPECT_EQ(stale.SetDword("orphan", 1), RegResult::kKeyDeleted);

  // Deleting the program's whole settings key leaves its parent.
  RegKey maker;
  // DeleteKeyTree removes a key named below the one it is called on, so the parent has to be
  // opened to delete the settings key itself.
  ASSERT_EQ(maker.Open(RegRoot::kCurrentUser, "Software\\Velmora"), RegResult::kOk);
  EXPECT_EQ(maker.DeleteKeyTree("Velmora"), RegResult::kOk);
  EXPECT_EQ(RegKey().Open(RegRoot::kCurrentUser, kRoot), RegResult::kNotFound);
  EXPECT_EQ(RegKey().Open(RegRoot::kCurrentUser, "Software\\Velmora"), RegResult::kOk);
}

// The mask drops the file type and keeps the permission bits along with setuid, setgid and sticky,
// so a stray special bit fails the comparison as well. A file that can't be examined gives 0,
// which none of the expected modes equals.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST(RegistryTest, FilesArePrivateToTheUser) {
  // Folders made for us are 0700, from the first missing one down.
  TempConfigHome home("made/by/us");
  RegKey key;
  ASSERT_EQ(key.Create(RegRoot::kCurrentUser, kRoot), RegResult::kOk);
  // A write makes SQLite use its -wal and -shm files. Their modes are checked while the database
  // is still in use, since SQLite normally removes both when the last connection closes.
  ASSERT_EQ(key.SetString("secretish", "alice@example.org"), RegResult::kOk);
  const std::string folder = home.base() + "/made/by/us";
  EXPECT_EQ(ModeOf(home.base() + "/made"), 0700u);
  EXPECT_EQ(ModeOf(folder), 0700u);
  EXPECT_EQ(ModeOf(folder + "/registry.db"), 0600u);
  EXPECT_EQ(ModeOf(folder + "/registry.db-wal"), 0600u);
  EXPECT_EQ(ModeOf(folder + "/registry.db-shm"), 0600u);

  // A database file opened up by hand is narrowed again on the next open.
  ASSERT_EQ(chmod((folder + "/registry.db").c_str(), 0644), 0);
  home.Switch("other");
  // Using a key in the other folder makes the process leave the first database, so that the Open
  // further down has to open that file again.
  ASSERT_EQ(key.Create(RegRoot::kCurrentUser, kRoot), RegResult::kOk);
  home.Switch("made/by/us");
  ASSERT_EQ(key.Open(RegRoot::kCurrentUser, kRoot), RegResult::kOk);
  EXPECT_EQ(ModeOf(folder + "/registry.db"), 0600u);
}

// The threads share one database but have a RegKey each, and they race to create the same key.
// Failures are counted in an atomic and checked after the joins, which keeps the test's assertions
// on the main thread.
TEST(RegistryTest, ThreadsWriteAndReadAtOnce) {
  TempConfigHome home;
  constexpr int kThreads = 4;
  constexpr int kValues = 100;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      RegKey key;
      if (key.Create(RegRoot::kCurrentUser, "Software\\Velmora\\Velmora\\rename") !=
          RegResult::kOk) {
        ++failures;
        return;
      }
      for (int i = 0; i < kValues; ++i) {
        // Thread and index make the name unique, as in "buddy2-57", so no thread overwrites what
        // another is about to read back.
        std::string name = "buddy" + std::to_string(t) + "-" + std::to_string(i);
        std::string back;
        if (key.SetString(name, name) != RegResult::kOk ||
            key.QueryString(name, &back) != RegResult::kOk || back != name)
          ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  RegKey key;
  ASSERT_EQ(key.Open(RegRoot::kCurrentUser, "Software\\Velmora\\Velmora\\rename"), RegResult::kOk);
  // Four threads with 100 names each must leave 400. Had the race created the key twice, part of
  // them would be missing from this one.
  EXPECT_EQ(ValueNames(key).size(), static_cast<size_t>(kThreads * kValues));
}

// The status item reads the program's values from its own process while the
// program writes them: each read sees one whole version, never a torn or
// older one, and never a busy error.
TEST(RegistryTest, ASecondProcessReadsWholeValuesWhileTheFirstWrites) {
  TempConfigHome home;
  constexpr size_t kSize = 256 * 1024;  // many pages, so a torn write would show
  // The version number fills each byte of the value, so it has to stay below 256.
  constexpr int kLastVersion = 200;
  RegKey key;
  ASSERT_EQ(key.Create(RegRoot::kCurrentUser, "Software\\Velmora\\Velmora\\installdir"),
            RegResult::kOk);
  // Version 0 is in place before the reader starts, so its first query already finds a value of
  // full size.
  ASSERT_EQ(key.SetBinary("path", std::vector<uint8_t>(kSize, 0)), RegResult::kOk);

  SyncPipe ready;
  // The reader polls until it sees the last version and may miss some in between. Each way to fail
  // has its own exit code, from 10 to 15, so the result of Wait tells which check broke.
  ChildProcess reader([&ready] {
    ready.CloseReadEnd();
    RegKey mine;
    if (mine.Open(RegRoot::kCurrentUser, "Software\\Velmora\\Velmora\\installdir") !=
        RegResult::kOk)
      return 10;
    int last = 0;
    bool told = false;
    while (last < kLastVersion) {
      std::vector<uint8_t> data;
      RegType type;
      if (mine.QueryValue("path", &type, &data) != RegResult::kOk) return 11;
      if (data.size() != kSize || type != RegType::kBinary) return 12;
      int version = data[0];
      // A write fills the value with a single byte, so two different bytes mean that parts of two
      // versions were read together.
      if (std::any_of(data.begin(), data.end(), [&](uint8_t b) { return b != data[0]; }))
        return 13;  // torn
      // Seeing the same version twice is fine, as the reader may be faster than the writer.
      if (version < last) return 14;  // went back in time
      last = version;
      // The signal goes out once, after the first good read, so the writer doesn't begin before
      // the reader is at work.
      if (!told) {
        told = ready.Write("r", 1);
        if (!told) return 15;
      }
    }
    return 0;
  });
  ASSERT_TRUE(reader.started());
  // With the parent's write end closed, a reader that dies early leaves the pipe without a writer.
  // The Read below then fails instead of blocking for ever.
  ready.CloseWriteEnd();
  char byte;
  ASSERT_TRUE(ready.Read(&byte, 1)) << "reader did not start";
  for (int version = 1; version <= kLastVersion; ++version)
    ASSERT_EQ(key.SetBinary("path", std::vector<uint8_t>(kSize, static_cast<uint8_t>(version))),
              RegResult::kOk);
  EXPECT_EQ(reader.Wait(), 0);
}

TEST(RegistryTest, TwoProcessesWriteAtOnceWithoutLosingAValue) {
  TempConfigHome home;
  constexpr int kValues = 150;
  const char* kPath = "Software\\Velmora\\Velmora\\sharedfolder";
  RegKey key;
  // The key exists before either process writes, and each then opens it for itself through Create.
  ASSERT_EQ(key.Create(RegRoot::kCurrentUser, kPath), RegResult::kOk);
  SyncPipe go;
  // Parent and child run the same loop with their own prefix, so their names never collide. The
  // path pointer has to be captured because it is an ordinary variable, unlike the constant
  // kValues.
  auto write_all = [kPath](const char* who) {
    RegKey mine;
    if (mine.Create(RegRoot::kCurrentUser, kPath) != RegResult::kOk) return 20;
    for (int i = 0; i < kValues; ++i) {
      std::string name = std::string(who) + std::to_string(i);
      if (mine.SetString(name, name) != RegResult::kOk) return 21;
    }
    return 0;
  };
  ChildProcess child([&] {
    go.CloseWriteEnd();
    char byte;
    // The child waits here for the parent's byte, so that both loops run at about the same time.
    // If the parent goes away without sending it, the read fails and the child ends with 22.
    if (!go.Read(&byte, 1)) return 22;
    return write_all("child@example.org/");
  });
  ASSERT_TRUE(child.started());
  go.CloseReadEnd();
  ASSERT_TRUE(go.Write("g", 1));
  EXPECT_EQ(write_all("parent@example.org/"), 0);
  EXPECT_EQ(child.Wait(), 0);
  // Two processes with 150 names each must leave 300, so a write that got lost between them shows
  // up in the count.
  EXPECT_EQ(ValueNames(key).size(), static_cast<size_t>(2 * kValues));
  EXPECT_EQ(key.Flush(), RegResult::kOk);
}

// One writing process is assumed. When another one writes all the same,
// the writer's copy in memory no longer matches the file: it is given up,
// and the trace says so and why, instead of it going unnoticed.
TEST(RegistryTest, ACopyInMemoryThatNoLongerMatchesTheFileIsGivenUpWithATrace) {
  TempConfigHome home;
  const std::string trace = home.base() + "/trace.txt";
  ASSERT_TRUE(talk_base::SetTraceFile(trace));
  RegKey key;
  ASSERT_EQ(key.Create(RegRoot::kCurrentUser, kRoot), RegResult::kOk);
  // This write goes through before the other process starts, so the parent is already using the
  // database when the file changes behind its back.
  ASSERT_EQ(key.SetString("first", "1"), RegResult::kOk);
  ChildProcess other([] {
    RegKey made;
    return made.Create(RegRoot::kCurrentUser, std::string(kRoot) + "\\ByTheOther") == RegResult::kOk
               ? 0
               : 20;
  });
  ASSERT_TRUE(other.started());
  // The other process has to be finished first, so that its key is certain to be in the file when
  // it is opened here.
  ASSERT_EQ(other.Wait(), 0);
  // The file has the other's key, the copy has not.
  RegKey theirs;
  ASSERT_EQ(theirs.Open(RegRoot::kCurrentUser, std::string(kRoot) + "\\ByTheOther"),
            RegResult::kOk);
  // The caller still gets kOk, because the file took the write. It is the copy that fails, as it
  // has no such key to attach the value to.
  EXPECT_EQ(theirs.SetString("second", "2"), RegResult::kOk);
  talk_base::SetTraceFile("");
  const std::string traced = testing_support::ReadFile(trace);
  EXPECT_NE(traced.find("settings: the copy in memory of " + RegistryPath() +
                        " is given up (a write the file took failed in it: "),
            std::string::npos)
      << "traced: " << traced;
  // These words are from SQLite's own error text, so the trace has to pass on the cause and not
  // just the fact.
  EXPECT_NE(traced.find("constraint failed"), std::string::npos) << "traced: " << traced;
}

}  // namespace
}  // namespace platform
