// Temporary QUORVANE_HOME folders for tests.
#include "tests/support/temp_config_home.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace testing_support {

// mkdtemp replaces the X's in place, so |pattern| then holds the real folder name. had_saved_
// tells a variable that was set but empty from one that was not set.
TempConfigHome::TempConfigHome(const std::string& sub) {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quorvane-test-XXXXXX";
  if (!mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed for " << pattern;
  base_ = pattern;
  path_ = base_ + "/" + sub;
  if (const char* old = getenv("QUORVANE_HOME")) {
    saved_ = old;
    had_saved_ = true;
  }
  setenv("QUORVANE_HOME", path_.c_str(), 1);
}

TempConfigHome::~TempConfigHome() {
  if (had_saved_) {
    setenv("QUORVANE_HOME", saved_.c_str(), 1);
  } else {
    unsetenv("QUORVANE_HOME");
  }
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(base_, ignored);
}

// Only the environment changes: after Switch("other") the variable names base()/other while path()
// stays as it was.
void TempConfigHome::Switch(const std::string& sub) {
  setenv("QUORVANE_HOME", sub.empty() ? path_.c_str() : (base_ + "/" + sub).c_str(), 1);
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace testing_support
