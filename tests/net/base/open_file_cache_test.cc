// The open-file cache on real files: what a kept file serves while it is
// trusted and after, when the file on disk is replaced, rewritten, cut
// short, grown or removed; what it refuses; how many it keeps.
#include "net/base/open_file_cache.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>

#include "net/base/time.h"
#include "platform/tick.h"
#include "tests/support/scratch_folder.h"

namespace talk_base {
namespace {

using testing_support::ScratchFolder;

constexpr uint32_t kValidMs = 1000;

void WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

// Everything |stream| reads to its end; "<error>" appended if it failed.
std::string ReadAll(StreamInterface* stream) {
  std::string out;
  char buffer[7];  // small, so that reads continue at positions
  while (true) {
    size_t read = 0;
    int error = 0;
    StreamResult result = stream->Read(buffer, sizeof(buffer), &read, &error);
    if (result == SR_EOS) return out;
    if (result != SR_SUCCESS) return out + "<error>";
    out.append(buffer, read);
  }
}

std::string Serve(OpenFileCache* cache, const std::string& path) {
  std::unique_ptr<StreamInterface> stream = cache->OpenStream(path);
  if (!stream) return "<none>";
  size_t size = 0;
  EXPECT_TRUE(stream->GetSize(&size));
  std::string body = ReadAll(stream.get());
  if (body.size() != size && body.find("<error>") == std::string::npos) {
    ADD_FAILURE() << "announced " << size << " bytes, read " << body.size();
  }
  return body;
}

class OpenFileCacheTest : public ::testing::Test {
 protected:
  OpenFileCacheTest() { platform::SetTickOffsetForTesting(0); }
  ~OpenFileCacheTest() override { platform::SetTickOffsetForTesting(0); }
  // Moves the tick counter past the time a kept file is trusted.
  void PassValidity() {
    offset_ += kValidMs + 1;
    platform::SetTickOffsetForTesting(offset_);
  }

  ScratchFolder folder_;
  OpenFileCache cache_{OpenFileCache::Options{16, kValidMs}};
  uint32_t offset_ = 0;
};

// A change on disk is served as it was at most while the kept file is
// trusted; after that the name is looked up again. Rewrites into the open
// file show at once.
TEST_F(OpenFileCacheTest, ChangesOnDiskShowOnceTheFileIsCheckedAgain) {
  struct Case {
    const char* change;
    void (*apply)(const std::string& path);
    const char* while_trusted;
    const char* after;
  } cases[] = {
      {"replaced by rename",
       [](const std::string& path) {
         WriteFile(path + ".new", "second version");
         ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
       },
       "first", "second version"},
      {"removed", [](const std::string& path) { ASSERT_EQ(remove(path.c_str()), 0); }, "first",
       "<none>"},
      {"rewritten in place, same size", [](const std::string& path) { WriteFile(path, "FIRST"); },
       "FIRST", "FIRST"},
      {"grown in place", [](const std::string& path) { WriteFile(path, "first and more"); },
       "first", "first and more"},
      {"cut short in place", [](const std::string& path) { WriteFile(path, "fi"); }, "fi<error>",
       "fi"},
      {"made unreadable",
       [](const std::string& path) {
         // Replaced by a folder: no longer a file to serve.
         ASSERT_EQ(remove(path.c_str()), 0);
         ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
       },
       "first", "<none>"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    const std::string path = folder_ / ("file" + std::to_string(index++));
    WriteFile(path, "first");
    ASSERT_EQ(Serve(&cache_, path), "first");
    std::shared_ptr<const OpenFileCache::File> kept = cache_.Open(path);
    c.apply(path);
    EXPECT_EQ(Serve(&cache_, path), c.while_trusted);
    EXPECT_EQ(cache_.Open(path), kept) << "still the kept file";
    PassValidity();
    EXPECT_EQ(Serve(&cache_, path), c.after);
  }
}

TEST_F(OpenFileCacheTest, UnchangedFileStaysOpenAcrossChecks) {
  const std::string path = folder_ / "same";
  WriteFile(path, "unchanged");
  std::shared_ptr<const OpenFileCache::File> first = cache_.Open(path);
  ASSERT_NE(first, nullptr);
  for (int i = 0; i < 3; ++i) {
    PassValidity();
    EXPECT_EQ(cache_.Open(path), first);
  }
  EXPECT_EQ(Serve(&cache_, path), "unchanged");
}

TEST_F(OpenFileCacheTest, RefusesWhatIsNoReadableFile) {
  ASSERT_EQ(mkdir((folder_ / "folder").c_str(), 0755), 0);
  // Opening a FIFO would wait for a writer that never comes.
  ASSERT_EQ(mkfifo((folder_ / "fifo").c_str(), 0644), 0);
  for (const std::string& path :
       {folder_ / "missing", folder_ / "folder", folder_ / "fifo", std::string("")}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(cache_.Open(path), nullptr);
    EXPECT_EQ(cache_.OpenStream(path), nullptr);
  }
  EXPECT_EQ(cache_.size(), 0u);
  // A file that appears later is served at once: failures are not kept.
  WriteFile(folder_ / "missing", "here now");
  EXPECT_EQ(Serve(&cache_, folder_ / "missing"), "here now");
}

// The least recently used file goes first; streams handed out keep their
// file whatever the cache does.
TEST_F(OpenFileCacheTest, KeepsAtMostItsLimitAndStreamsOutliveIt) {
  auto cache = std::make_unique<OpenFileCache>(OpenFileCache::Options{2, kValidMs});
  for (const char* name : {"a", "b", "c"}) WriteFile(folder_ / name, name);
  std::unique_ptr<StreamInterface> a = cache->OpenStream(folder_ / "a");
  std::shared_ptr<const OpenFileCache::File> b = cache->Open(folder_ / "b");
  cache->Open(folder_ / "a");  // now b is the least recently used
  cache->Open(folder_ / "c");
  EXPECT_EQ(cache->size(), 2u);
  EXPECT_NE(cache->Open(folder_ / "b"), b) << "b was let go and opened again";
  EXPECT_EQ(cache->size(), 2u);
  cache->Clear();
  EXPECT_EQ(cache->size(), 0u);
  cache.reset();
  EXPECT_EQ(ReadAll(a.get()), "a");
  ASSERT_TRUE(a->Rewind());
  EXPECT_EQ(ReadAll(a.get()), "a");
}

}  // namespace
}  // namespace talk_base
