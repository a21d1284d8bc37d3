// A throwaway folder for one test, removed with everything in it (links are
// removed, never followed) when the test ends.
#ifndef QUORVANE_TESTS_SUPPORT_SCRATCH_FOLDER_H_
#define QUORVANE_TESTS_SUPPORT_SCRATCH_FOLDER_H_

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace testing_support {

class ScratchFolder {
 public:
  // Made under |parent| (default: $TMPDIR or /tmp) with a random name.
  explicit ScratchFolder(const std::string& parent = std::string()) {
    std::string base = parent;
    if (base.empty()) {
      const char* tmpdir = getenv("TMPDIR");
      base = tmpdir && tmpdir[0] == '/' ? tmpdir : "/tmp";
    }
    std::string pattern = base + "/quorvane-test-XXXXXX";
    if (mkdtemp(pattern.data())) path_ = pattern + "/";
  }
  ~ScratchFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  bool ok() const { return !path_.empty(); }
  // The folder with a trailing '/'.
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& relative) const { return path_ + relative; }

 private:
  std::string path_;
};

}  // namespace testing_support

#endif  // QUORVANE_TESTS_SUPPORT_SCRATCH_FOLDER_H_
