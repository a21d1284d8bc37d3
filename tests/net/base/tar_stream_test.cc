// The tar stream: the exact blocks it produces, round trips through itself
// (long paths included), filters, entries that would leave the root,
// damaged archives and sizes past 4 GiB.
#include "net/base/tar_stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/file_tree.h"
#include "tests/support/scratch_folder.h"

namespace talk_base {
namespace {

namespace fs = std::filesystem;
using testing_support::ScratchFolder;
using testing_support::SnapshotTree;
using testing_support::WriteWholeFile;

// Tests a tar stream in both directions: opened on a folder with true it is read to get an
// archive, opened with false it is written to and unpacks into the folder. Packing tests pull
// bytes through ReadArchive or Pack and compare them with fixed offsets or with ListArchive;
// unpacking tests build archives by hand from Header, Data and kEnd, push them through
// WriteArchive and compare the resulting tree. EntryLog is connected to the stream's entry signal
// before Open and records what was announced, in order. The tests share no state beyond the
// constant kEnd, since each makes its own streams and scratch folders.
class EntryLog : public sigslot::has_slots {
 public:
  // The name is only what follows the last slash of the path, so the folder d/ is logged as an
  // empty name with size 0 and d/x as x.
  void OnEntry(const std::string& name, size_t size) { entries.emplace_back(name, size); }
  std::vector<std::pair<std::string, size_t>> entries;
};

// Reads the whole archive |chunk| bytes at a time; "" on an error.
std::string ReadArchive(TarStream* tar, size_t chunk) {
  std::string archive;
  std::vector<char> buffer(chunk);
  while (true) {
    size_t count = 0;
    StreamResult result = tar->Read(buffer.data(), chunk, &count, nullptr);
    if (result == SR_EOS) return archive;
    // Bytes gathered before the error are dropped, so a caller sees a failed read as an empty
    // string and never as a shortened archive.
    if (result != SR_SUCCESS) return std::string();
    // A successful read may give fewer than |chunk| bytes; only |count| of them are new, the rest
    // of the buffer is left from earlier calls.
    archive.append(buffer.data(), count);
  }
}

// Feeds the archive in pieces of |chunk| bytes, the last one shorter: 2048 bytes by 1000 go as
// 1000, 1000 and 48. The position moves by |chunk| and not by |count|, so this relies on a
// successful Write taking its whole piece. The first result other than success ends the loop and
// is returned.
StreamResult WriteArchive(TarStream* tar, const std::string& archive, size_t chunk) {
  for (size_t pos = 0; pos < archive.size(); pos += chunk) {
    size_t count = 0;
    int error = -1;
    StreamResult result =
        tar->Write(archive.data() + pos, std::min(chunk, archive.size() - pos), &count, &error);
    if (result != SR_SUCCESS) return result;
  }
  return SR_SUCCESS;
}

// Gives an empty string both when the folder can't be opened and when a read fails. |chunk| only
// sets how the reads are cut and must not change the bytes.
std::string Pack(const std::string& folder, size_t chunk = 4096) {
  TarStream tar;
  if (!tar.Open(folder, true)) return std::string();
  return ReadArchive(&tar, chunk);
}

// A header as another writer would make it: |name| with an optional ustar
// prefix, octal size, type and a valid checksum.
std::string Header(const std::string& name, size_t size, char type = '0',
                   const std::string& prefix = std::string()) {
  // Starting from zeros leaves each field that isn't set below empty, and every replace swaps
  // equal lengths so that the block stays at 512 bytes.
  std::string block(512, '\0');
  block.replace(0, std::min<size_t>(name.size(), 100), name.substr(0, 100));
  block.replace(100, 7, "0000644");
  char digits[13];
  // Eleven octal digits, so 10 becomes 00000000012; the twelfth byte of the field keeps its zero.
  // This holds sizes below 8 GiB.
  snprintf(digits, sizeof(digits), "%011zo", size);
  block.replace(124, 11, digits);
  block[156] = type;
  if (!prefix.empty()) {
    // The length of 6 takes in the literal's closing NUL, which is part of the magic.
    block.replace(257, 6, std::string("ustar", 6));
    block.replace(263, 2, "00");
    block.replace(345, prefix.size(), prefix);
  }
  // The checksum is summed with its own field counted as eight spaces, so they must be in place
  // before the loop and the digits may only go in after it.
  block.replace(148, 8, "        ");
  unsigned sum = 0;
  // Without the cast a byte above 0x7F would be subtracted where char is signed.
  for (char ch : block) sum += static_cast<unsigned char>(ch);
  snprintf(digits, sizeof(digits), "%06o", sum);
  // Six digits and a NUL overwrite seven of the eight spaces and the last space stays. The
  // stream's own headers end this field in two NULs instead, so the unpacking tests cover the
  // other form.
  block.replace(148, 7, std::string(digits, 7));
  return block;
}

// Pads contents with zeros to whole blocks: 4 bytes give 512, 513 give 1024, and empty contents
// give no block at all.
std::string Data(const std::string& contents) {
  std::string block = contents;
  block.resize((contents.size() + 511) / 512 * 512, '\0');
  return block;
}

const std::string kEnd(1024, '\0');

// The paths of an archive's headers, in order.
std::vector<std::string> ListArchive(const std::string& archive) {
  std::vector<std::string> names;
  size_t pos = 0;
  // A name that starts with a NUL is the first zero block of the end mark. The length check comes
  // first, so a cut-off archive ends the walk instead of being read past its end.
  while (pos + 512 <= archive.size() && archive[pos] != '\0') {
    const char* header = archive.data() + pos;
    // A name of exactly 100 bytes fills its field with no NUL after it, hence the bounded length.
    std::string name(header, strnlen(header, 100));
    // Prefix and name are joined with no slash between them, because this stream splits long paths
    // by bytes and not at a folder border.
    if (memcmp(header + 257, "ustar", 5) == 0) name = std::string(header + 345, strnlen(header + 345, 155)) + name;
    size_t size = std::stoull(std::string(header + 124, 11), nullptr, 8);
    names.push_back(name);
    // Steps over the header and the padded data: an entry of 10 bytes moves the position by 512 +
    // 512, an empty one by 512.
    pos += 512 + (size + 511) / 512 * 512;
  }
  return names;
}

TEST(TarStreamTest, OneSmallFileGivesAHeaderADataBlockAndTwoZeroBlocks) {
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.ok());
  WriteWholeFile(scratch / "a.txt", "0123456789");
  TarStream tar;
  EntryLog log;
  tar.SignalNextEntry.connect(&log, &EntryLog::OnEntry);
  ASSERT_TRUE(tar.Open(scratch.path(), true));
  EXPECT_EQ(tar.GetState(), SS_OPEN);
  std::string archive = ReadArchive(&tar, 4096);

  // One header, one data block and the 1024 bytes of the end mark.
  ASSERT_EQ(archive.size(), 2048u);
  EXPECT_EQ(std::string(archive.data(), 6), std::string("a.txt\0", 6));
  EXPECT_EQ(archive.substr(100, 8), std::string("666\0\0\0\0\0", 8));
  EXPECT_EQ(archive.substr(108, 2), std::string("5\0", 2));
  EXPECT_EQ(archive.substr(124, 12), std::string("00000000012\0", 12));
  // The time field is zero whatever the file's own time is, so packing an unchanged tree again can
  // give identical bytes.
  EXPECT_EQ(archive.substr(136, 12), std::string("00000000000\0", 12));
  EXPECT_EQ(archive[156], '0');
  EXPECT_EQ(archive.substr(257, 6), std::string(6, '\0'));  // no magic for short paths
  std::string header = archive.substr(0, 512);
  std::string checksum = header.substr(148, 8);
  // The stored checksum has to be copied out before this, as the sum is taken with spaces in its
  // place.
  header.replace(148, 8, "        ");
  unsigned sum = 0;
  for (char ch : header) sum += static_cast<unsigned char>(ch);
  char expected[8];
  snprintf(expected, sizeof(expected), "%06o", sum);
  EXPECT_EQ(checksum, std::string(expected, 6) + std::string(2, '\0'));

  EXPECT_EQ(archive.substr(512, 10), "0123456789");
  EXPECT_EQ(archive.substr(522, 502), std::string(502, '\0'));
  EXPECT_EQ(archive.substr(1024), kEnd);
  EXPECT_EQ(log.entries, (std::vector<std::pair<std::string, size_t>>{{"a.txt", 10}}));
  size_t count = 0;
  char byte;
  EXPECT_EQ(tar.Read(&byte, 1, &count, nullptr), SR_EOS);
  EXPECT_EQ(tar.Write("x", 1, &count, nullptr), SR_EOS);  // a reading stream takes nothing
  tar.Close();
  EXPECT_EQ(tar.GetState(), SS_CLOSED);
  // A closed stream reports the end of the stream too, not an error.
  EXPECT_EQ(tar.Read(&byte, 1, &count, nullptr), SR_EOS);
}

TEST(TarStreamTest, AFolderHeaderComesBeforeItsContents) {
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.ok());
  WriteWholeFile(scratch / "d/x", "xx");
  TarStream tar;
  EntryLog log;
  tar.SignalNextEntry.connect(&log, &EntryLog::OnEntry);
  ASSERT_TRUE(tar.Open(scratch.path(), true));
  std::string archive = ReadArchive(&tar, 4096);
  // Folder header, file header, one data block and two zero blocks. The opened folder itself gets
  // no entry.
  ASSERT_EQ(archive.size(), 512u * 5);
  EXPECT_EQ(std::string(archive.data(), 3), std::string("d/\0", 3));
  EXPECT_EQ(archive[156], '5');
  EXPECT_EQ(archive.substr(100, 4), std::string("777\0", 4));
  EXPECT_EQ(archive.substr(124, 12), std::string("00000000000\0", 12));
  EXPECT_EQ(std::string(archive.data() + 512, 4), std::string("d/x\0", 4));
  EXPECT_EQ(log.entries, (std::vector<std::pair<std::string, size_t>>{{"", 0}, {"x", 2}}));
}

TEST(TarStreamTest, PathsOver100BytesAreSplitByBytesIntoPrefixAndName) {
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.ok());
  struct Case {
    size_t length;
    bool magic;
  };
  // 100 bytes still fit the name field; with 101 one byte moves to the prefix and the magic
  // appears.
  for (Case c : {Case{100, false}, Case{101, true}}) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.ok());
    std::string name(c.length, 'n');
    WriteWholeFile(folder / name, "");
    std::string archive = Pack(folder.path());
    // An empty file has no data block, which leaves its header and the two zero blocks.
    ASSERT_EQ(archive.size(), 512u * 3) << c.length;
    EXPECT_EQ(archive.substr(0, 100), std::string(100, 'n')) << c.length;
    EXPECT_EQ(archive.substr(257, 6), c.magic ? std::string("ustar\0", 6) : std::string(6, '\0'));
    EXPECT_EQ(archive.substr(345, 2), c.magic ? std::string("n\0", 2) : std::string(2, '\0'));
  }
}

TEST(TarStreamTest, WhatItPacksItUnpacksIdenticallyLongPathsIncluded) {
  ScratchFolder source, target;
  ASSERT_TRUE(source.ok() && target.ok());
  std::string random(3000, '\0');
  // 131 is odd, so the pattern passes through all 256 byte values before it repeats; the contents
  // thus hold NULs and bytes above 0x7F.
  for (size_t i = 0; i < random.size(); ++i) random[i] = static_cast<char>((i * 131 + 7) % 256);
  WriteWholeFile(source / "empty", "");
  WriteWholeFile(source / "one", "1");
  WriteWholeFile(source / ".hidden", "dot");
  // Sizes on both sides of a block border: 511 needs one byte of padding, 512 none and 513 a
  // second block with 511.
  WriteWholeFile(source / "sizes/511", random.substr(0, 511));
  WriteWholeFile(source / "sizes/512", random.substr(0, 512));
  WriteWholeFile(source / "sizes/513", random.substr(0, 513));
  WriteWholeFile(source / "sizes/3000", random);
  fs::create_directories(source / "empty-folder");
  // 60 + 1 + 50 bytes: the split falls inside a two-byte character.
  std::string accented;
  // Each character is two bytes, so the path has 86 characters but 111 bytes and needs the prefix
  // only if bytes are counted.
  for (int i = 0; i < 25; ++i) accented += "\xc3\xa9";
  WriteWholeFile(source / (std::string(60, 'L') + "/" + accented), "accented");
  // 120 + 1 + 120 + 1 + 13 = 255 bytes, the longest path an archive holds.
  WriteWholeFile(source / (std::string(120, 'p') + "/" + std::string(120, 'q') + "/" +
                           std::string(13, 'r')),
                 "deep");

  std::string bulk = Pack(source.path(), 65536);
  ASSERT_FALSE(bulk.empty());
  EXPECT_EQ(Pack(source.path(), 1), bulk);  // one byte per call, same bytes
  // 700 is no multiple of 512, so reads end inside headers and data; the first stops 188 bytes
  // into the second block.
  EXPECT_EQ(Pack(source.path(), 700), bulk);

  TarStream tar;
  ASSERT_TRUE(tar.Open(target / "new/root", false));  // made with its parents
  // Seven doesn't divide 512 either, so the stream has to collect each header over many calls and
  // may find the end of one entry and the start of the next in a single piece.
  EXPECT_EQ(WriteArchive(&tar, bulk, 7), SR_SUCCESS);
  tar.Close();
  EXPECT_EQ(SnapshotTree(target / "new/root"), SnapshotTree(source.path()));
}

// One byte more than the 155 of the prefix and the 100 of the name can hold together.
TEST(TarStreamTest, APathOf256BytesFailsTheRead) {
  ScratchFolder source;
  ASSERT_TRUE(source.ok());
  WriteWholeFile(
      source / (std::string(120, 'p') + "/" + std::string(120, 'q') + "/" + std::string(14, 'r')),
      "");
  TarStream tar;
  ASSERT_TRUE(tar.Open(source.path(), true));
  std::vector<char> buffer(65536);
  size_t count = 0;
  int error = 0;
  StreamResult result;
  // Reads that succeed before the long path is reached are allowed. The loop also ends on SR_EOS,
  // so an archive that left the entry out and finished normally would fail the check.
  do {
    result = tar.Read(buffer.data(), buffer.size(), &count, &error);
  } while (result == SR_SUCCESS);
  EXPECT_EQ(result, SR_ERROR);
}

TEST(TarStreamTest, FiltersRestrictBothDirectionsIgnoringCase) {
  ScratchFolder source;
  ASSERT_TRUE(source.ok());
  WriteWholeFile(source / "d/x", "x");
  WriteWholeFile(source / "d/sub/y", "y");
  WriteWholeFile(source / "dx", "dx");
  WriteWholeFile(source / "f", "f");
  const std::string everything = Pack(source.path());

  // A filter that ends in a slash or backslash selects that folder's entry and all below it;
  // another one has to equal the whole path, so "d" selects neither "d/" nor "dx". One expected
  // list serves both directions.
  struct Case {
    std::vector<std::string> filters;
    std::vector<std::string> entries;
  };
  const Case cases[] = {
      {{"d/"}, {"d/", "d/x", "d/sub/", "d/sub/y"}},
      {{"D\\"}, {"d/", "d/x", "d/sub/", "d/sub/y"}},
      {{"d"}, {}},  // the folder's entry is "d/", not "d"
      {{"F"}, {"f"}},
      {{"dx", "f"}, {"dx", "f"}},
  };
  for (const Case& c : cases) {
    std::string label = c.filters[0];
    TarStream packer;
    for (const std::string& filter : c.filters) ASSERT_TRUE(packer.AddFilter(filter));
    ASSERT_TRUE(packer.Open(source.path(), true)) << label;
    std::vector<std::string> packed = ListArchive(ReadArchive(&packer, 4096));
    // A folder's files are listed in no promised order, so both lists are sorted before they are
    // compared.
    std::sort(packed.begin(), packed.end());
    std::vector<std::string> expected = c.entries;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(packed, expected) << label;

    ScratchFolder target;
    TarStream unpacker;
    for (const std::string& filter : c.filters) unpacker.AddFilter(filter);
    ASSERT_TRUE(unpacker.Open(target.path(), false));
    // The whole archive goes in, so the unpacker must step over the data of entries it doesn't
    // want and still report success.
    EXPECT_EQ(WriteArchive(&unpacker, everything, 512), SR_SUCCESS) << label;
    std::vector<std::string> unpacked;
    for (const auto& [path, kind] : SnapshotTree(target.path())) {
      // The snapshot lists folders without a slash, while archive paths end in one.
      unpacked.push_back(kind == "d" ? path + "/" : path);
    }
    std::sort(unpacked.begin(), unpacked.end());
    EXPECT_EQ(unpacked, expected) << label;
  }
  TarStream tar;
  EXPECT_FALSE(tar.AddFilter(""));
}

TEST(TarStreamTest, UnpackingSkipsEntriesThatWouldLeaveTheRootAndGoesOn) {
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.ok());
  // The root lies three levels down so that climbing names still land inside the scratch folder:
  // "../evil" would become a/b/evil, where the checks below look.
  const std::string root = scratch / "a/b/root";
  WriteWholeFile(scratch / "outside/keep", "keep");
  fs::create_directories(root);
  // Through this link "link/evil" has no ".." in it and yet leads outside, so looking at the name
  // alone wouldn't be enough to refuse it.
  fs::create_directory_symlink(scratch / "outside", root + "/link");
  fs::create_symlink(scratch / "outside/keep", root + "/file-link");
  const auto outside_before = SnapshotTree(scratch / "outside");

  std::string archive;
  for (const std::string& name :
       {std::string("../evil"), std::string("c:x"), std::string("..\\evil"),
        std::string("x\\..\\..\\evil"), std::string("x/../../evil"), std::string(".."),
        std::string("x//y"), scratch / "a/b/evil", std::string("link/evil"),
        std::string("file-link")}) {
    // Each refused entry brings a data block. If it weren't stepped over, "evil" would be taken
    // for the next header and good.txt would never be reached.
    archive += Header(name, 4) + Data("evil");
  }
  archive += Header("link/sub/", 0, '5');
  archive += Header("sym", 0, '2');   // a symlink entry
  archive += Header("fifo", 0, '6');  // a FIFO entry
  archive += Header("good.txt", 4) + Data("good");
  archive += Header("sub\\inner.txt", 5) + Data("inner");  // '\' delimits folders
  archive += Header("./dot/", 0, '5');
  archive += kEnd;

  TarStream tar;
  EntryLog log;
  tar.SignalNextEntry.connect(&log, &EntryLog::OnEntry);
  ASSERT_TRUE(tar.Open(root, false));
  EXPECT_EQ(WriteArchive(&tar, archive, 1000), SR_SUCCESS);
  tar.Close();

  EXPECT_EQ(SnapshotTree(scratch / "outside"), outside_before);
  // Both links remain as they were, and no folder x is left behind by the refused names that begin
  // with it.
  EXPECT_EQ(SnapshotTree(root), (testing_support::FileTree{
                                    {"dot", "d"},
                                    {"file-link", "l:" + (scratch / "outside/keep")},
                                    {"good.txt", "f:good"},
                                    {"link", "l:" + (scratch / "outside")},
                                    {"sub", "d"},
                                    {"sub/inner.txt", "f:inner"},
                                }));
  EXPECT_FALSE(fs::exists(scratch / "a/evil"));
  EXPECT_FALSE(fs::exists(scratch / "a/b/evil"));
  // Only entries that were unpacked are announced. The backslash counts as a delimiter here as
  // well, which makes the name inner.txt.
  EXPECT_EQ(log.entries,
            (std::vector<std::pair<std::string, size_t>>{{"good.txt", 4}, {"inner.txt", 5}, {"", 0}}));
}

TEST(TarStreamTest, DamagedArchivesFailTheWrite) {
  // Three data bytes, 508 zeros and the "!" make exactly one block, so the wrong byte is the last
  // one of the padding.
  std::string bad_padding = Header("f", 3) + "abc" + std::string(508, '\0') + "!" + kEnd;
  std::string ustar_tail = Header("g", 0, '0', "pre") + kEnd;
  ustar_tail[505] = 'x';  // after the prefix, where only zeros may be
  std::string plain_tail = Header("h", 0) + kEnd;
  plain_tail[300] = 'x';  // past the fields of a header without magic
  // The first zero block is whole, but the second has a "z" as its last byte, so the end mark is
  // broken.
  std::string bad_end = Header("i", 0) + std::string(512, '\0') + std::string(511, '\0') + "z" +
                        std::string(512, '\0');
  // Each archive has at least one more block after the damaged one, so a stream that examines a
  // full block only when more bytes arrive still gets to it.
  for (const std::string& archive : {bad_padding, ustar_tail, plain_tail, bad_end}) {
    ScratchFolder target;
    TarStream tar;
    ASSERT_TRUE(tar.Open(target.path(), false));
    EXPECT_EQ(WriteArchive(&tar, archive, 512), SR_ERROR);
  }
}

TEST(TarStreamTest, SizesPast4GiBKeepTheirValueBothWays) {
  struct Case {
    size_t size;
    std::string field;  // the size field as produced
  };
  // The size_t keeps the products below out of int, which can't hold 5 GiB.
  const size_t gib = size_t{1} << 30;
  std::string base256(12, '\0');
  // Twelve octal digits end just below 64 GiB. Beyond that the field is binary: the top bit of its
  // first byte marks this and the value stands big-endian at the end, for 70 GiB as 11 80 00 00 00
  // in bytes 7 to 11.
  base256[0] = static_cast<char>(0x80);
  base256[7] = 0x11;  // 70 GiB = 0x11_8000_0000
  base256[8] = static_cast<char>(0x80);
  const Case cases[] = {
      {5 * gib + 3, std::string("50000000003\0", 12)},
      {9 * gib, "110000000000"},  // twelve digits, no room for a NUL
      {70 * gib, base256},
  };
  for (const Case& c : cases) {
    ScratchFolder source, target;
    ASSERT_TRUE(source.ok() && target.ok());
    WriteWholeFile(source / "big", "");
    // Gives the file its size without writing any contents; the test reads only the header, so the
    // gigabytes are never copied.
    ASSERT_EQ(truncate((source / "big").c_str(), static_cast<off_t>(c.size)), 0);
    TarStream packer;
    ASSERT_TRUE(packer.Open(source.path(), true));
    char header[512];
    size_t count = 0;
    ASSERT_EQ(packer.Read(header, sizeof(header), &count, nullptr), SR_SUCCESS);
    EXPECT_EQ(std::string(header + 124, 12), c.field) << c.size;

    TarStream unpacker;
    EntryLog log;
    unpacker.SignalNextEntry.connect(&log, &EntryLog::OnEntry);
    ASSERT_TRUE(unpacker.Open(target.path(), false));
    ASSERT_EQ(unpacker.Write(header, sizeof(header), &count, nullptr), SR_SUCCESS);
    // The length is 1, so what is sent is the literal's own NUL, as the first byte of the file's
    // data. The 512 bytes before it don't yet bring the announcement with certainty; a further
    // byte does.
    ASSERT_EQ(unpacker.Write("", 1, &count, nullptr), SR_SUCCESS);  // the header is read now
    EXPECT_EQ(log.entries, (std::vector<std::pair<std::string, size_t>>{{"big", c.size}}));
  }
}

TEST(TarStreamTest, OpeningNeedsAFolderToReadAndMakesTheFolderToWrite) {
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.ok());
  WriteWholeFile(scratch / "file", "");
  TarStream tar;
  EXPECT_FALSE(tar.Open(scratch / "missing", true));
  EXPECT_FALSE(tar.Open(scratch / "file", true));
  // No folder can be made below a plain file, so opening for writing fails too.
  EXPECT_FALSE(tar.Open(scratch / "file/below", false));
  EXPECT_EQ(tar.GetState(), SS_CLOSED);
  // The same object opens after three failed attempts, and the backslash separates two folders, x
  // and y inside it.
  ASSERT_TRUE(tar.Open(scratch / "x\\y", false));
  EXPECT_TRUE(fs::is_directory(scratch / "x/y"));
  size_t count = 0;
  char byte;
  EXPECT_EQ(tar.Read(&byte, 1, &count, nullptr), SR_EOS);  // a writing stream gives nothing
}

}  // namespace
}  // namespace talk_base
