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
using testing_support::DescribeContents;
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

// Names past what a ustar header holds: a component over 100 bytes, and a
// path over 256 bytes; GNU tar writes them with long-name records (gnu) or
// pax records (posix).
void MakeLongNameTree(const std::string& root) {
  std::string bytes(5000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 104729) % 253);
  WriteWholeFile(root + std::string(120, 'c') + "/" + std::string(110, 'f') + ".txt", "long name");
  std::string deep = root + "deep/";
  for (int i = 0; i < 5; ++i) deep += std::string(60, static_cast<char>('p' + i)) + "/";
  WriteWholeFile(deep + "leaf.bin", bytes);
  WriteWholeFile(root + "short.txt", "short");
  fs::create_directories(root + std::string(150, 'e'));
}

std::vector<std::string> TopLevel(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// GNU tar in each of its formats: every file and folder comes out the same,
// whatever records carry the names and times. In the posix format every
// entry follows a pax record of its own (times at least).
TEST(TarStreamInteropTest, TheStreamUnpacksWhatGnuTarWrites) {
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.ok());
  const std::string short_names = scratch / "short/";
  const std::string long_names = scratch / "long/";
  MakeSourceTree(short_names);
  MakeLongNameTree(long_names);
  struct Case {
    const char* format;
    std::string source;
  } cases[] = {
      {"ustar", short_names}, {"gnu", short_names},  {"posix", short_names},
      {"gnu", long_names},    {"posix", long_names},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string label = std::string(c.format) + " " + c.source;
    SCOPED_TRACE(label);
    // Named one by one: archiving "." would put "./" in front of every path
    // and push the longest ustar ones past 100 bytes.
    const std::string archive = scratch / ("archives/" + std::to_string(++n) + ".tar");
    fs::create_directories(scratch / "archives");
    std::vector<std::string> command = {"tar", "--format", c.format, "-c", "-f", archive,
                                        "-C", c.source};
    const std::vector<std::string> names = TopLevel(c.source);
    command.insert(command.end(), names.begin(), names.end());
    ASSERT_EQ(RunProgram(command).exit_code, 0);
    const std::string target = scratch / ("unpacked/" + std::to_string(n) + "/");
    EXPECT_EQ(UnpackFile(archive, target), SR_SUCCESS);
    EXPECT_EQ(RunProgram({"diff", "-r", c.source, target}).exit_code, 0);
    EXPECT_EQ(SnapshotTree(target), SnapshotTree(c.source));
  }
}

// git archive starts with one global pax record (the commit id) and names
// long paths with pax records: every file of the commit comes out.
TEST(TarStreamInteropTest, TheStreamUnpacksWhatGitArchiveWrites) {
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.ok());
  const std::string repo = scratch / "repo/";
  MakeSourceTree(repo);
  MakeLongNameTree(repo);
  const std::vector<std::string> git = {"git", "-C", repo, "-c", "user.name=Quorvane Test",
                                        "-c", "user.email=test@quorvane.invalid"};
  auto run_git = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = git;
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv).exit_code;
  };
  ASSERT_EQ(run_git({"init", "-q"}), 0);
  ASSERT_EQ(run_git({"add", "-A"}), 0);
  ASSERT_EQ(run_git({"commit", "-q", "-m", "tree"}), 0);
  const std::string archive = scratch / "git.tar";
  ASSERT_EQ(run_git({"archive", "--format=tar", "-o", archive, "HEAD"}), 0);
  ASSERT_EQ(ReadWholeFile(archive)[156], 'g');  // the global record comes first

  const std::string target = scratch / "unpacked/";
  EXPECT_EQ(UnpackFile(archive, target), SR_SUCCESS);
  // Git keeps files, not empty folders.
  FileTree expected;
  for (const auto& [path, kind] : SnapshotTree(repo)) {
    if (path == ".git" || path.rfind(".git/", 0) == 0 || kind == "d") continue;
    expected[path] = kind;
  }
  FileTree unpacked = SnapshotTree(target);
  std::erase_if(unpacked, [](const auto& entry) { return entry.second == "d"; });
  EXPECT_EQ(unpacked, expected);
  EXPECT_FALSE(expected.empty());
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

// Each archive holds one entry described by extension records (a long
// name, a long link name, pax records, a global record), then one plain
// entry: both are unpacked, the described one under the name the records
// give. Records that cannot be read, and entries whose data is not the file
// (sparse), fail the unpack rather than lose the entry quietly.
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

def pax(records):
    out = b""
    for key, value in records:
        body = b" " + key + b"=" + value + b"\n"
        n = len(body) + 1
        while len(str(n).encode()) + len(body) != n:
            n += 1
        out += str(n).encode() + body
    return out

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
                      pax_headers={"path": "elsewhere.txt", "comment": "c0ffee"}) as tar:
        add_file(tar, "described.txt", b"described")
        add_file(tar, "good.txt", b"good")
elif kind == "pax-size":
    # The pax size wins over the header's.
    with tarfile.open(archive, "w", format=tarfile.USTAR_FORMAT) as tar:
        add_raw(tar, "PaxHeaders/sized", b"x", pax([(b"size", b"600")]))
        # The header itself says 0; the data follows in two blocks.
        tar.addfile(tarfile.TarInfo("sized.bin"))
        tar.fileobj.write(b"s" * 600 + b"\0" * 424)
        tar.offset += 1024
        add_file(tar, "good.txt", b"good")
elif kind == "pax-path-escapes":
    with tarfile.open(archive, "w", format=tarfile.USTAR_FORMAT) as tar:
        add_raw(tar, "PaxHeaders/evil", b"x", pax([(b"path", b"../evil.txt")]))
        add_file(tar, "innocent.txt", b"evil")
        add_raw(tar, "././@LongLink", b"L", b"/tmp/evil-long.txt\0")
        add_file(tar, "innocent2.txt", b"evil")
        add_file(tar, "good.txt", b"good")
elif kind == "pax-malformed":
    with tarfile.open(archive, "w", format=tarfile.USTAR_FORMAT) as tar:
        add_raw(tar, "PaxHeaders/bad", b"x", b"99 path=nowhere.txt\n")
        add_file(tar, "described.txt", b"described")
        add_file(tar, "good.txt", b"good")
elif kind == "pax-sparse":
    with tarfile.open(archive, "w", format=tarfile.USTAR_FORMAT) as tar:
        add_raw(tar, "PaxHeaders/sparse", b"x",
                pax([(b"GNU.sparse.major", b"1"), (b"GNU.sparse.minor", b"0")]))
        add_file(tar, "sparse.bin", b"map and data")
        add_file(tar, "good.txt", b"good")
)PY";

TEST(TarStreamInteropTest, ExtensionRecordsNameTheEntryTheyDescribe) {
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.ok());
  WriteWholeFile(scratch / "work/extended.py", kExtendedArchiveScript);
  const FileTree good = {{"good.txt", "f:good"}};
  const std::string long_dir = "d/" + std::string(120, 'n');
  struct Case {
    const char* kind;
    StreamResult result;
    FileTree tree;  // for a failed unpack: what was made before the failure
  } cases[] = {
      {"gnu-long-name", SR_SUCCESS,
       {{"d", "d"}, {long_dir, "d"}, {long_dir + "/long.txt", "f:long"}, {"good.txt", "f:good"}}},
      {"gnu-long-link", SR_SUCCESS, {{"described.txt", "f:described"}, {"good.txt", "f:good"}}},
      {"gnu-long-name-chain", SR_SUCCESS,
       {{"d", "d"},
        {long_dir, "d"},
        {long_dir + "/long.txt", "f:described"},
        {"good.txt", "f:good"}}},
      {"pax-long-name", SR_SUCCESS,
       {{std::string(150, 'p'), "d"},
        {std::string(150, 'p') + "/f.txt", "f:pax"},
        {"good.txt", "f:good"}}},
      {"pax-global", SR_SUCCESS, {{"described.txt", "f:described"}, {"good.txt", "f:good"}}},
      {"pax-size", SR_SUCCESS, {{"sized.bin", "f:" + DescribeContents(std::string(600, 's'))},
                                {"good.txt", "f:good"}}},
      // Names from records pass the same checks as any other.
      {"pax-path-escapes", SR_SUCCESS, good},
      {"pax-malformed", SR_ERROR, {}},
      {"pax-sparse", SR_ERROR, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string archive = scratch / (std::string("work/") + c.kind + ".tar");
    ASSERT_EQ(RunProgram({"/usr/bin/python3", scratch / "work/extended.py", c.kind, archive})
                  .exit_code,
              0);
    const std::string root = scratch / (std::string("unpack/") + c.kind + "/");
    EXPECT_EQ(UnpackFile(archive, root), c.result);
    EXPECT_EQ(SnapshotTree(root), c.tree);
  }
  EXPECT_FALSE(fs::exists(scratch / "unpack/evil.txt"));
  EXPECT_FALSE(fs::exists("/tmp/evil-long.txt"));
}

}  // namespace
}  // namespace talk_base
