// Snapshots of folder trees for comparing what was packed and unpacked:
// every entry by relative path with its kind and, for files, its contents.
// Links are recorded as links, never followed.
#ifndef QUORVANE_TESTS_SUPPORT_FILE_TREE_H_
#define QUORVANE_TESTS_SUPPORT_FILE_TREE_H_

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace testing_support {

// "d" folder, "f:<contents>" file, "l:<target>" link, "o" anything else.
// Contents longer than 64 bytes are shown by size and hash, so that a
// failing comparison stays readable.
using FileTree = std::map<std::string, std::string>;

inline std::string DescribeContents(const std::string& contents) {
  if (contents.size() <= 64) return contents;
  unsigned long long hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char ch : contents) hash = (hash ^ ch) * 1099511628211ull;
  return std::to_string(contents.size()) + " bytes, hash " + std::to_string(hash);
}

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

inline void WriteWholeFile(const std::string& path, const std::string& contents) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << contents;
}

inline FileTree SnapshotTree(const std::string& root) {
  namespace fs = std::filesystem;
  FileTree tree;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    std::string relative = it->path().lexically_relative(root).string();
    fs::file_status status = it->symlink_status();
    if (fs::is_symlink(status)) {
      tree[relative] = "l:" + fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(status)) {
      tree[relative] = "d";
    } else if (fs::is_regular_file(status)) {
      tree[relative] = "f:" + DescribeContents(ReadWholeFile(it->path().string()));
    } else {
      tree[relative] = "o";
    }
  }
  return tree;
}

}  // namespace testing_support

#endif  // QUORVANE_TESTS_SUPPORT_FILE_TREE_H_
