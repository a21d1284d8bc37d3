// Feeds arbitrary bytes to a tar stream unpacking into a scratch folder, in
// writes of varying size, and checks that nothing appeared beside that
// folder: whatever the archive says, entries stay below the root.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "net/base/tar_stream.h"

namespace {

namespace fs = std::filesystem;

// A scratch folder for one input, gone again when the input is done:
// libFuzzer ends without running exit handlers.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "quorvane-tar-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const ScratchFolder folder;
  const fs::path& scratch = folder.path();
  const fs::path root = scratch / "root";

  talk_base::TarStream tar;
  if ((data[0] & 1) != 0) tar.AddFilter("d/");
  if (!tar.Open(root.string() + "/", false)) std::abort();
  uint8_t seed = data[0];
  size_t position = 1;
  while (position < size) {
    seed = static_cast<uint8_t>(seed * 29 + 3);
    size_t piece = (seed & 3) == 0 ? size : 1 + seed * 5;
    size_t n = std::min(piece, size - position);
    size_t written = 0;
    int error = 0;
    talk_base::StreamResult result = tar.Write(data + position, n, &written, &error);
    if (result != talk_base::SR_SUCCESS) break;
    position += written;
  }
  tar.Close();

  for (const auto& entry : fs::directory_iterator(scratch)) {
    if (entry.path().filename() != "root") std::abort();
  }
  return 0;
}
