// The disk cache on a real folder: locks against readers and writers,
// stream counts and file names, size accounting, and the purge.
#include "net/base/disk_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/scratch_folder.h"

namespace talk_base {
namespace {

namespace fs = std::filesystem;

// Gives each test its own cache, limited to 1000 bytes, in a subfolder of a scratch folder. The
// helpers close their streams before they return, so a later Unlock or Lock does not meet a stream
// they left open.
class DiskCacheTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    ASSERT_TRUE(cache_.Initialize(scratch_ / "cache", 1000));
  }

  // Writes |size| bytes to stream |index| of a locked resource.
  bool WriteStream(const std::string& id, size_t index, size_t size) {
    // The stream closes when this function returns. Store depends on that: an Unlock with the
    // writer still open would only leave the resource pending.
    std::unique_ptr<StreamInterface> stream = cache_.OpenForWrite(id, index);
    if (!stream) return false;
    std::string data(size, 'x');
    return stream->WriteAll(data.data(), data.size(), nullptr, nullptr) == SR_SUCCESS;
  }

  // Locks, writes stream 0 and unlocks.
  bool Store(const std::string& id, size_t size) {
    // The chain stops at the first failure, so a failed write leaves the resource locked.
    return cache_.Lock(id) && WriteStream(id, 0, size) && cache_.Unlock(id);
  }

  std::string ReadStream(const std::string& id, size_t index) {
    std::unique_ptr<StreamInterface> stream = cache_.OpenForRead(id, index);
    if (!stream) return "<none>";
    std::string line;
    stream->ReadLine(&line);
    return line;
  }

  // Declared before the cache, so it is destroyed after it.
  testing_support::ScratchFolder scratch_;
  PosixDiskCache cache_;
};

TEST_F(DiskCacheTest, WritersLockOutReadersAndReadersLockOutWriters) {
  EXPECT_FALSE(cache_.Unlock("r"));
  EXPECT_EQ(cache_.OpenForWrite("r", 0), nullptr);  // not locked
  ASSERT_TRUE(cache_.Lock("r"));
  EXPECT_FALSE(cache_.Lock("r"));
  EXPECT_FALSE(cache_.Contains("r"));  // no stream yet

  std::unique_ptr<StreamInterface> writer = cache_.OpenForWrite("r", 0);
  ASSERT_NE(writer, nullptr);
  ASSERT_EQ(writer->WriteAll("hello", 5, nullptr, nullptr), SR_SUCCESS);
  EXPECT_EQ(cache_.OpenForRead("r", 0), nullptr);  // locked
  EXPECT_FALSE(cache_.Remove("r"));
  // Unlock succeeds once, but the resource stays closed to readers and new writers until |writer|
  // is gone; a second Unlock fails because the lock was already given up.
  ASSERT_TRUE(cache_.Unlock("r"));  // the writer is still open: pending
  EXPECT_FALSE(cache_.Unlock("r"));
  EXPECT_EQ(cache_.OpenForRead("r", 0), nullptr);
  EXPECT_EQ(cache_.OpenForWrite("r", 1), nullptr);
  writer.reset();  // the last stream releases the resource

  std::unique_ptr<StreamInterface> reader = cache_.OpenForRead("r", 0);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(ReadStream("r", 0), "hello");  // readers share
  EXPECT_FALSE(cache_.Lock("r"));
  EXPECT_FALSE(cache_.Remove("r"));
  reader.reset();
  EXPECT_TRUE(cache_.Lock("r"));
  EXPECT_TRUE(cache_.Unlock("r"));
  EXPECT_TRUE(cache_.Remove("r"));
  EXPECT_FALSE(cache_.Contains("r"));
  // Removing an id the cache has never seen counts as success.
  EXPECT_TRUE(cache_.Remove("never-seen"));
}

TEST_F(DiskCacheTest, StreamsAreNumberedFilesNamedSafelyFromTheId) {
  // The percent sign is in the id because it starts an escape in the file name and so must be
  // escaped itself, as %25. The equals sign stays as it is.
  const std::string id = "http://host:80/a?b=%\"<|>*\\";
  ASSERT_TRUE(cache_.Lock(id));
  // Stream 1 is written before stream 0, so the streams need not arrive in index order.
  ASSERT_TRUE(WriteStream(id, 1, 3));
  ASSERT_TRUE(WriteStream(id, 0, 2));
  ASSERT_TRUE(cache_.Unlock(id));
  EXPECT_TRUE(cache_.Contains(id));

  const std::string name0 = cache_.IdToFilename(id, 0);
  EXPECT_EQ(name0, cache_.IdToFilename(id, 0));
  EXPECT_EQ(fs::path(name0).filename(),
            "http%3a%2f%2fhost%3a80%2fa%3fb=%25%22%3c%7c%3e%2a%5c.0");
  EXPECT_TRUE(fs::is_regular_file(name0));
  EXPECT_TRUE(fs::is_regular_file(cache_.IdToFilename(id, 1)));
  EXPECT_EQ(fs::path(name0).parent_path(), fs::path(scratch_ / "cache"));

  EXPECT_EQ(ReadStream(id, 1), "xxx");
  EXPECT_EQ(ReadStream(id, 0), "xx");
  EXPECT_EQ(ReadStream(id, 2), "<none>");  // two streams only

  ASSERT_TRUE(cache_.Remove(id));
  EXPECT_FALSE(fs::exists(name0));
  EXPECT_FALSE(fs::exists(cache_.IdToFilename(id, 1)));
}

// The total follows what is written: 100, then 40 after the rewrite, 40 + 30 = 70 with a second
// stream, 75 with "s". Removing "r" takes off both its streams, which leaves 5.
TEST_F(DiskCacheTest, OnlyWritersChangeTheSizes) {
  ASSERT_TRUE(Store("r", 100));
  EXPECT_EQ(cache_.GetTotalSize(), 100u);
  {
    // Neither opening nor closing a reader may count the 100 bytes again.
    std::unique_ptr<StreamInterface> reader = cache_.OpenForRead("r", 0);
    EXPECT_EQ(cache_.GetTotalSize(), 100u);
  }
  EXPECT_EQ(cache_.GetTotalSize(), 100u);

  ASSERT_TRUE(cache_.Lock("r"));
  ASSERT_TRUE(WriteStream("r", 0, 40));  // rewritten: 60 smaller
  EXPECT_EQ(cache_.GetTotalSize(), 40u);
  ASSERT_TRUE(WriteStream("r", 1, 30));
  EXPECT_EQ(cache_.GetTotalSize(), 70u);
  ASSERT_TRUE(cache_.Unlock("r"));

  ASSERT_TRUE(Store("s", 5));
  EXPECT_EQ(cache_.GetTotalSize(), 75u);
  ASSERT_TRUE(cache_.Remove("r"));
  EXPECT_EQ(cache_.GetTotalSize(), 5u);
}

TEST_F(DiskCacheTest, PurgeRemovesTheOldestResourceNobodyUses) {
  // a (600 bytes) is stored first, then b (600 bytes) while a is held as
  // given; b's unlock finds 1200 bytes over the maximum of 1000.
  enum Hold { kNone, kReader, kLocked };
  struct Case {
    const char* name;
    size_t b_size;
    Hold hold_a;
    bool a_kept, b_kept;
    size_t total;
  };
  const Case cases[] = {
      {"the older goes", 600, kNone, false, true, 600},
      {"a read resource stays", 600, kReader, true, false, 600},
      {"a locked resource stays", 600, kLocked, true, false, 600},
      {"nothing over the limit", 400, kNone, true, true, 1000},
  };
  for (const Case& c : cases) {
    testing_support::ScratchFolder scratch;
    // Each row has its own cache and folder, so no sizes carry over.
    PosixDiskCache cache;
    ASSERT_TRUE(cache.Initialize(scratch.path(), 1000));
    auto store = [&cache](const std::string& id, size_t size) {
      std::string data(size, 'x');
      if (!cache.Lock(id)) return false;
      // The temporary stream is destroyed at the end of this statement, so the Unlock below finds
      // no open writer and can purge at once.
      cache.OpenForWrite(id, 0)->WriteAll(data.data(), data.size(), nullptr, nullptr);
      return cache.Unlock(id);
    };
    ASSERT_TRUE(store("a", 600)) << c.name;
    // Declared after |cache|, so the stream closes while the cache still exists.
    std::unique_ptr<StreamInterface> reader;
    if (c.hold_a == kReader) reader = cache.OpenForRead("a", 0);
    if (c.hold_a == kLocked) {
      ASSERT_TRUE(cache.Lock("a"));
    }
    // With "a" held, "b" is the only candidate and is purged by its own unlock, yet the store
    // still reports success. In the last row 600 + 400 = 1000 only reaches the limit, so both
    // stay.
    ASSERT_TRUE(store("b", c.b_size)) << c.name;
    EXPECT_EQ(cache.Contains("a"), c.a_kept) << c.name;
    EXPECT_EQ(cache.Contains("b"), c.b_kept) << c.name;
    EXPECT_EQ(fs::exists(cache.IdToFilename("a", 0)), c.a_kept) << c.name;
    EXPECT_EQ(cache.GetTotalSize(), c.total) << c.name;
  }
}

TEST_F(DiskCacheTest, LockFailsWhenEverythingIsInUseAndMayPurgeItsOwnResource) {
  ASSERT_TRUE(Store("a", 600));
  std::unique_ptr<StreamInterface> reader = cache_.OpenForRead("a", 0);
  ASSERT_TRUE(cache_.Lock("b"));
  ASSERT_TRUE(WriteStream("b", 0, 600));  // b stays locked: no purge yet
  EXPECT_EQ(cache_.GetTotalSize(), 1200u);

  // Lock tries to get below the limit first: 1200 bytes are stored, "a" has a reader and "b" is
  // locked, so it fails even for a new id.
  EXPECT_FALSE(cache_.Lock("c"));  // over the limit and nothing can go
  EXPECT_FALSE(cache_.Purge());

  // Once a is free it is the oldest unused resource: locking it purges it
  // and starts it afresh.
  reader.reset();
  // Purging "a" brings 1200 down to 600, all of it in "b". The lock is granted although the stream
  // that was there is gone, so a caller cannot count on old contents after Lock.
  ASSERT_TRUE(cache_.Lock("a"));
  EXPECT_FALSE(cache_.Contains("a"));
  EXPECT_EQ(cache_.GetTotalSize(), 600u);
  ASSERT_TRUE(WriteStream("a", 0, 10));
  ASSERT_TRUE(cache_.Unlock("a"));
  ASSERT_TRUE(cache_.Unlock("b"));
  EXPECT_EQ(cache_.GetTotalSize(), 610u);
  // 610 bytes are within the limit, so a purge with nothing to do reports success.
  EXPECT_TRUE(cache_.Purge());
}

}  // namespace
}  // namespace talk_base
