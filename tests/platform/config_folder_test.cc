// Where the per-user files go, from the environment.
#include "platform/config_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace platform {
namespace {

// Sets or clears one variable for the scope and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied into a string because the setenv or unsetenv below may invalidate the pointer getenv
    // returned.
    if (const char* old = getenv(name)) saved_ = old;
    // An empty string still sets the variable, to an empty value; only nullopt removes it. The
    // last case below needs that difference.
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (saved_) {
      setenv(name_, saved_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the scope, as the literals used here do.
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(ConfigFolderTest, OverrideThenXdgThenHome) {
  struct Case {
    const char* what;
    std::optional<std::string> quorvane_home, xdg, home;
    std::string expected;
  } cases[] = {
      {"override wins", "/t/q/", "/x", "/h", "/t/q"},
      {"XDG folder", std::nullopt, "/x/cfg/", "/h", "/x/cfg/quorvane"},
      {"relative XDG value is ignored", std::nullopt, "cfg", "/h", "/h/.config/quorvane"},
      {"empty values count as unset", "", "", "/h/", "/h/.config/quorvane"},
  };
  for (const Case& c : cases) {
    // These end with each pass, so no case sees the values of the one before.
    ScopedEnv a("QUORVANE_HOME", c.quorvane_home), b("XDG_CONFIG_HOME", c.xdg),
        d("HOME", c.home);
    EXPECT_EQ(ConfigFolderPath(), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace platform
