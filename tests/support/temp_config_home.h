// A throwaway configuration folder for one test: QUORVANE_HOME points into a
// fresh temporary folder for the fixture's life, and everything is removed
// afterwards.
#ifndef QUORVANE_TESTS_SUPPORT_TEMP_CONFIG_HOME_H_
#define QUORVANE_TESTS_SUPPORT_TEMP_CONFIG_HOME_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

class TempConfigHome {
 public:
  // QUORVANE_HOME becomes <temp>/<sub>; the sub-folder itself is not made,
  // so the code under test creates it.
  explicit TempConfigHome(const std::string& sub = "home");
  ~TempConfigHome();
  TempConfigHome(const TempConfigHome&) = delete;
  TempConfigHome& operator=(const TempConfigHome&) = delete;

  // The folder QUORVANE_HOME names.
  const std::string& path() const { return path_; }
  // The temporary folder around it.
  const std::string& base() const { return base_; }

  // Points QUORVANE_HOME at another folder under the temporary one (made by
  // whoever uses it first), or back at path() with an empty |sub|.
  void Switch(const std::string& sub = std::string());

 private:
  std::string base_;
  std::string path_;
  std::string saved_;
  bool had_saved_ = false;
};

// The whole content of a file; empty when it cannot be read.
std::string ReadFileBytes(const std::string& path);

// The bytes of |text|, as a stored value holds them.
inline std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace testing_support

#endif  // QUORVANE_TESTS_SUPPORT_TEMP_CONFIG_HOME_H_
