// Protection of stored passwords: round trips, tampering, the key file, and
// that no secret reaches the disk in the clear.
#include "platform/data_protection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_config_home.h"

namespace platform {
namespace {

using testing_support::ChildProcess;
using testing_support::ReadFileBytes;
using testing_support::SyncPipe;
using testing_support::TempConfigHome;

using testing_support::Bytes;

std::vector<uint8_t> Protect(std::string_view text) {
  std::vector<uint8_t> blob;
  EXPECT_TRUE(ProtectData(Bytes(text), &blob));
  return blob;
}

bool Contains(const std::string& haystack, std::string_view needle) {
  return haystack.find(needle) != std::string::npos;
}

TEST(DataProtectionTest, SecretsRoundTripAndNeverReachTheDiskInTheClear) {
  TempConfigHome home;
  // Distinctive texts, so that finding one in a file cannot be chance.
  const std::vector<std::string> secrets = {
      "",
      "Hunter2-xmpp-pass-7731",
      std::string("legacy\0pass\0utf16", 17),
      "P\xC3\xA4sswort-\xE2\x82\xAC-\xF0\x9F\x94\x91-99",
      std::string(3000, 'q') + "-long-secret-end",
  };
  RegKey key;
  ASSERT_EQ(key.Create(RegRoot::kCurrentUser, "Software\\Velmora\\Velmora\\accounts\\0"),
            RegResult::kOk);
  for (size_t i = 0; i < secrets.size(); ++i) {
    SCOPED_TRACE(i);
    std::vector<uint8_t> blob = Protect(secrets[i]);
    EXPECT_TRUE(IsProtectedData(blob));
    EXPECT_NE(blob, Protect(secrets[i])) << "same secret, same blob: the nonce repeats";
    ASSERT_EQ(key.SetBinary("pass" + std::to_string(i), blob), RegResult::kOk);

    std::vector<uint8_t> stored;
    RegType type;
    ASSERT_EQ(key.QueryValue("pass" + std::to_string(i), &type, &stored), RegResult::kOk);
    std::vector<uint8_t> plain{'x'};
    ASSERT_TRUE(UnprotectData(stored, &plain));
    EXPECT_EQ(plain, Bytes(secrets[i]));
  }
  ASSERT_EQ(key.Flush(), RegResult::kOk);

  const std::string folder = home.path();
  const std::string database = ReadFileBytes(folder + "/registry.db") +
                               ReadFileBytes(folder + "/registry.db-wal");
  const std::string key_file = ReadFileBytes(folder + "/protection.key");
  ASSERT_TRUE(Contains(database, "pass4")) << "the database was not where the test looked";
  EXPECT_EQ(key_file.size(), 32u);
  for (const std::string& secret : {secrets[1], secrets[3], std::string("-long-secret-end"),
                                    std::string("legacy")}) {
    EXPECT_FALSE(Contains(database, secret)) << secret;
    EXPECT_FALSE(Contains(key_file, secret)) << secret;
  }

  struct stat st;
  ASSERT_EQ(stat((folder + "/protection.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(DataProtectionTest, ADamagedBlobIsUnreadableNotPlainText) {
  TempConfigHome home;
  const std::vector<uint8_t> blob = Protect("Hunter2-xmpp-pass-7731");
  std::vector<uint8_t> plain;

  // Every single flipped bit, anywhere: magic, nonce, ciphertext or tag.
  for (size_t i = 0; i < blob.size(); ++i) {
    for (uint8_t bit : {0x01, 0x80}) {
      std::vector<uint8_t> damaged = blob;
      damaged[i] ^= bit;
      plain.assign(3, 'x');
      EXPECT_FALSE(UnprotectData(damaged, &plain)) << "byte " << i;
      EXPECT_TRUE(plain.empty());
    }
  }
  // Every truncation, and bytes added at the end.
  for (size_t size = 0; size < blob.size(); ++size) {
    EXPECT_FALSE(UnprotectData(std::span(blob.data(), size), &plain)) << size;
  }
  std::vector<uint8_t> longer = blob;
  longer.push_back(0);
  EXPECT_FALSE(UnprotectData(longer, &plain));

  // A password stored in plain form by an older program is no blob: the
  // caller can tell it from a damaged one by the missing magic.
  EXPECT_FALSE(IsProtectedData(Bytes("Hunter2")));
  EXPECT_FALSE(UnprotectData(Bytes("Hunter2"), &plain));
  EXPECT_TRUE(IsProtectedData(Bytes("QVP1 but broken")));

  // Another user's key (another folder) cannot open it.
  home.Switch("other-user");
  Protect("makes the other key");
  EXPECT_FALSE(UnprotectData(blob, &plain));
  home.Switch();
  EXPECT_TRUE(UnprotectData(blob, &plain));
}

TEST(DataProtectionTest, KeyFileIsMadeOnceOnFirstProtect) {
  TempConfigHome home;
  const std::string key_path = home.path() + "/protection.key";
  std::vector<uint8_t> plain;
  // Reading alone never makes a key (there is nothing it could open).
  EXPECT_FALSE(UnprotectData(Bytes("QVP1-not-a-real-blob-but-long-enough-for-one"), &plain));
  struct stat st;
  EXPECT_NE(stat(key_path.c_str(), &st), 0);

  // Two processes protecting at once in a fresh folder agree on one key:
  // each can open what the other protected.
  SyncPipe go;
  SyncPipe result;
  ChildProcess child([&] {
    go.CloseWriteEnd();
    result.CloseReadEnd();
    char byte;
    if (!go.Read(&byte, 1)) return 30;
    std::vector<uint8_t> blob;
    if (!ProtectData(Bytes("child-secret-5150"), &blob)) return 31;
    uint32_t size = static_cast<uint32_t>(blob.size());
    if (!result.Write(&size, sizeof(size)) || !result.Write(blob.data(), blob.size())) return 32;
    return 0;
  });
  ASSERT_TRUE(child.started());
  go.CloseReadEnd();
  result.CloseWriteEnd();
  ASSERT_TRUE(go.Write("g", 1));
  const std::vector<uint8_t> mine = Protect("parent-secret-8086");
  uint32_t size = 0;
  ASSERT_TRUE(result.Read(&size, sizeof(size)));
  std::vector<uint8_t> theirs(size);
  ASSERT_TRUE(result.Read(theirs.data(), theirs.size()));
  EXPECT_EQ(child.Wait(), 0);
  ASSERT_TRUE(UnprotectData(theirs, &plain));
  EXPECT_EQ(plain, Bytes("child-secret-5150"));
  ASSERT_TRUE(UnprotectData(mine, &plain));
  EXPECT_EQ(plain, Bytes("parent-secret-8086"));

  // No temporary file is left behind, and the key is the owner's alone.
  std::vector<std::string> leftovers;
  for (const auto& entry : std::filesystem::directory_iterator(home.path()))
    if (entry.path().filename().string().rfind(".protection.key", 0) == 0)
      leftovers.push_back(entry.path().filename());
  EXPECT_TRUE(leftovers.empty());
  ASSERT_EQ(stat(key_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // A damaged key file is refused, not silently replaced: replacing it
  // would lose every password protected under it.
  const std::string original = ReadFileBytes(key_path);
  ASSERT_EQ(truncate(key_path.c_str(), 16), 0);
  std::vector<uint8_t> blob;
  EXPECT_FALSE(ProtectData(Bytes("x"), &blob));
  EXPECT_FALSE(UnprotectData(mine, &plain));
  EXPECT_EQ(ReadFileBytes(key_path), original.substr(0, 16));
}

}  // namespace
}  // namespace platform
