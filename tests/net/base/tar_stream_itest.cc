// The tar stream against other tar programs: GNU tar reads what it writes
// and it reads what GNU tar writes (paths up to 100 bytes), and a hostile
// archive made with Python's tarfile writes nothing outside the root.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "net/base/tar_stream.h"
#include "tests/support/file_tree.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_folder.h"

namespace talk_base {
namespace {

namespace fs = std::filesystem;
using testing_support::FileTree;
using testing_support::ReadWholeFile;
using testing_support::RunProgram;
using testing_support::ScratchFolder;
using testing_support::SnapshotTree;
using testing_support::WriteWholeFile;

// Paths of 100 bytes at most, where GNU tar and the tar stream agree.
void MakeSourceTree(const std::string& root) {
  std::string bytes(5000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) % 251);
  WriteWholeFile(root + "empty", "");
  WriteWholeFile(root + "one byte", "1");
  WriteWholeFile(root + ".hidden", "hidden");
  WriteWholeFile(root + "sizes/511", bytes.substr(0, 511));
  WriteWholeFile(root + "sizes/512", bytes.substr(0, 512));
  WriteWholeFile(root + "sizes/513", bytes.substr(0, 513));
  WriteWholeFile(root + "sizes/5000", bytes);
  WriteWholeFile(root + "caf\xc3\xa9/na\xc3\xafve.txt", "utf-8 names");
  WriteWholeFile(root + std::string(49, 'a') + "/" + std::string(50, 'b'), "exactly 100");
  fs::create_directories(root + "nested/empty folder");
}

std::string PackToFile(const std::string& folder, const std::string& archive_path) {
  TarStream tar;
  if (!tar.Open(folder, true)) return "open failed";
  std::string archive;
  char buffer[3000];
  while (true) {
    size_t count = 0;
    StreamResult result = tar.Read(buffer, sizeof(buffer), &count, nullptr);
    if (result == SR_EOS) break;
    if (result != SR_SUCCESS) return "read failed";
    archive.append(buffer, count);
  }
  WriteWholeFile(archive_path, archive);
  return "";
}

// Feeds an archive file into a tar stream unpacking into |folder|. GNU tar
// pads its archives with zero blocks past the end, which the stream answers
// with end of stream; only an error counts.
StreamResult UnpackFile(const std::string& archive_path, const std::string& folder) {
  TarStream tar;
  if (!tar.Open(folder, false)) return SR_ERROR;
  std::string archive = ReadWholeFile(archive_path);
  size_t count = 0;
  int error = 0;
  StreamResult result = tar.WriteAll(archive.data(), archive.size(), &count, &error);
  return result == SR_EOS ? SR_SUCCESS : result;
}

TEST(TarStreamInteropTest, GnuTarListsAndExtractsWhatTheStreamWrites) {
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.ok());
  const std::string source = scratch / "source/";
  MakeSourceTree(source);
  ASSERT_EQ(PackToFile(source, scratch / "ours.tar"), "");

  testing_support::ProgramResult listing = RunProgram(
      {"tar", "--list", "--verbose", "--quoting-style=literal", "-f", scratch / "ours.tar"});
  ASSERT_EQ(listing.exit_code, 0);
  // Each line: mode owner/group size date time name.
  FileTree listed;
  std::istringstream lines(listing.output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string mode, owner, size, date, time, name;
    fields >> mode >> owner >> size >> date >> time;
    std::getline(fields >> std::ws, name);
    listed[name] = mode[0] == 'd' ? "d" : size;
  }
  FileTree expected;
  for (const auto& [path, kind] : SnapshotTree(source)) {
    if (kind == "d") {
      expected[path + "/"] = "d";
    } else {
      expected[path] = std::to_string(fs::file_size(source + path));
    }
  }
  EXPECT_EQ(listed, expected);

  fs::create_directories(scratch / "extracted");
  ASSERT_EQ(RunProgram({"tar", "-x", "--no-same-owner", "--touch", "-f", scratch / "ours.tar",
                        "-C", scratch / "extracted"})
                .exit_code,
            0);
  EXPECT_EQ(RunProgram({"diff", "-r", source, scratch / "extracted"}).exit_code, 0);
  EXPECT_EQ(SnapshotTree(scratch / "extracted"), SnapshotTree(source));
}

TEST(TarStreamInteropTest, TheStreamUnpacksWhatGnuTarWrites) {
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.ok());
  const std::string source = scratch / "source/";
  MakeSourceTree(source);
  // Named one by one: archiving "." would put "./" in front of every path
  // and push the longest past 100 bytes.
  std::vector<std::string> top_level;
  for (const auto& entry : fs::directory_iterator(source)) {
    top_level.push_back(entry.path().filename().string());
  }
  for (const char* format : {"ustar", "gnu"}) {
    const std::string archive = scratch / (std::string(format) + ".tar");
    std::vector<std::string> command = {"tar", "--format", format, "-c", "-f", archive,
                                        "-C", source};
    command.insert(command.end(), top_level.begin(), top_level.end());
    ASSERT_EQ(RunProgram(command).exit_code, 0);
    const std::string target = scratch / (std::string(format) + "-unpacked/");
    EXPECT_EQ(UnpackFile(archive, target), SR_SUCCESS) << format;
    EXPECT_EQ(RunProgram({"diff", "-r", source, target}).exit_code, 0) << format;
    EXPECT_EQ(SnapshotTree(target), SnapshotTree(source)) << format;
  }
}

const char kHostileArchiveScript[] = R"PY(
import io, sys, tarfile

archive, outside = sys.argv[1], sys.argv[2]

def add_file(tar, name, data=b"evil"):
    info = tarfile.TarInfo(name)
    info.size = len(data)
    tar.addfile(info, io.BytesIO(data))

def add_special(tar, name, kind, linkname=""):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.linkname = linkname
    info.devmajor, info.devminor = 1, 3
    tar.addfile(info)

with tarfile.open(archive, "w", format=tarfile.USTAR_FORMAT) as tar:
    for name in ["../evil1", outside + "/evil2", "a/../../evil3", "..\\evil4",
                 "a\\..\\..\\evil5", "c:evil6", "C:\\evil7", "a/./../../evil8",
                 "./../evil9", "..", "b//../../evil10"]:
        add_file(tar, name)
    add_special(tar, "sym", tarfile.SYMTYPE, outside)
    add_file(tar, "sym/inside", b"inside")
    add_special(tar, "hard", tarfile.LNKTYPE, outside + "/victim")
    add_special(tar, "fifo", tarfile.FIFOTYPE)
    add_special(tar, "device", tarfile.CHRTYPE)
    add_file(tar, "pre-link/evil11")
    add_file(tar, "pre-link", b"written through a link")
    add_file(tar, "good/inside.txt", b"good")
)PY";

TEST(TarStreamInteropTest, AHostileArchiveWritesNothingOutsideTheRoot) {
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.ok());
  const std::string outside = scratch / "outside";
  const std::string root = scratch / "unpack/root/";
  WriteWholeFile(outside + "/victim", "victim");
  fs::create_directories(root);
  fs::create_directory_symlink(outside, root + "pre-link");  // already in the root
  WriteWholeFile(scratch / "work/hostile.py", kHostileArchiveScript);
  ASSERT_EQ(RunProgram({"/usr/bin/python3", scratch / "work/hostile.py",
                        scratch / "work/hostile.tar", outside})
                .exit_code,
            0);

  auto outside_root = [&]() {
    FileTree tree = SnapshotTree(scratch.path());
    std::erase_if(tree, [](const auto& entry) {
      return entry.first.rfind("unpack/root/", 0) == 0 || entry.first.rfind("work", 0) == 0;
    });
    return tree;
  };
  const FileTree before = outside_root();
  EXPECT_EQ(UnpackFile(scratch / "work/hostile.tar", root), SR_SUCCESS);
  EXPECT_EQ(outside_root(), before);
  EXPECT_EQ(ReadWholeFile(outside + "/victim"), "victim");

  EXPECT_EQ(SnapshotTree(root), (FileTree{
                                    {"good", "d"},
                                    {"good/inside.txt", "f:good"},
                                    {"pre-link", "l:" + outside},
                                    {"sym", "d"},
                                    {"sym/inside", "f:inside"},
                                }));
}

// Each archive holds one entry that needs an extension header this stream
// does not read (a long name, a long link name, pax records), then one
// plain entry. The extended entry is skipped whole: its truncated ustar
// name must never be used.
const char kExtendedArchiveScript[] = R"PY(
import io, sys, tarfile

kind, archive = sys.argv[1], sys.argv[2]

def add_file(tar, name, data):
    info = tarfile.TarInfo(name)
    info.size = len(data)
    tar.addfile(info, io.BytesIO(data))

def add_raw(tar, name, kind, data):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.size = len(data)
    tar.addfile(info, io.BytesIO(data))

long_name = "d/" + "n" * 120 + "/long.txt"
if kind == "gnu-long-name":
    with tarfile.open(archive, "w", format=tarfile.GNU_FORMAT) as tar:
        add_file(tar, long_name, b"long")
        add_file(tar, "good.txt", b"good")
elif kind == "gnu-long-link":
    with tarfile.open(archive, "w", format=tarfile.USTAR_FORMAT) as tar:
        add_raw(tar, "././@LongLink", b"K", b"t" * 150 + b"\0")
        add_file(tar, "described.txt", b"described")
        add_file(tar, "good.txt", b"good")
elif kind == "gnu-long-name-chain":
    with tarfile.open(archive, "w", format=tarfile.USTAR_FORMAT) as tar:
        add_raw(tar, "././@LongLink", b"L", long_name.encode() + b"\0")
        add_raw(tar, "././@LongLink", b"K", b"t" * 150 + b"\0")
        add_file(tar, "truncated.txt", b"described")
        add_file(tar, "good.txt", b"good")
elif kind == "pax-long-name":
    with tarfile.open(archive, "w", format=tarfile.PAX_FORMAT) as tar:
        add_file(tar, "p" * 150 + "/f.txt", b"pax")
        add_file(tar, "good.txt", b"good")
elif kind == "pax-global":
    with tarfile.open(archive, "w", format=tarfile.PAX_FORMAT,
                      pax_headers={"path": "elsewhere.txt"}) as tar:
        add_file(tar, "described.txt", b"described")
        add_file(tar, "good.txt", b"good")
)PY";

TEST(TarStreamInteropTest, EntriesWithExtensionHeadersAreSkippedWhole) {
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.ok());
  WriteWholeFile(scratch / "work/extended.py", kExtendedArchiveScript);
  for (const char* kind : {"gnu-long-name", "gnu-long-link", "gnu-long-name-chain",
                           "pax-long-name", "pax-global"}) {
    SCOPED_TRACE(kind);
    const std::string archive = scratch / (std::string("work/") + kind + ".tar");
    ASSERT_EQ(RunProgram({"/usr/bin/python3", scratch / "work/extended.py", kind, archive})
                  .exit_code,
              0);
    const std::string root = scratch / (std::string("unpack/") + kind + "/");
    EXPECT_EQ(UnpackFile(archive, root), SR_SUCCESS);
    EXPECT_EQ(SnapshotTree(root), (FileTree{{"good.txt", "f:good"}}));
  }
}

}  // namespace
}  // namespace talk_base
