// Libraries are loaded only by absolute path, and the executable's own path
// comes from the system.
#include "platform/shared_library.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace platform {
namespace {

TEST(SharedLibraryTest, LoadsByAbsolutePathOnlyAndFindsItsSymbols) {
  const std::string exe = ExecutablePath();
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(exe[0], '/');
  EXPECT_EQ(access(exe.c_str(), X_OK), 0);
  EXPECT_EQ(ExecutableFolder(), exe.substr(0, exe.rfind('/')));

  // A bare name would be searched for along the library path: refused.
  EXPECT_EQ(SharedLibrary::Load("libc.so.6"), nullptr);
  EXPECT_EQ(SharedLibrary::LoadBesideExecutable("../libc.so.6"), nullptr);
  // Nothing of that name ships beside the test: no status item, no error.
  EXPECT_EQ(SharedLibrary::LoadBesideExecutable(kStatusItemLibrary), nullptr);

  for (const char* path : {"/lib/x86_64-linux-gnu/libc.so.6", "/usr/lib/x86_64-linux-gnu/libc.so.6"}) {
    if (access(path, R_OK) != 0) continue;
    std::unique_ptr<SharedLibrary> libc = SharedLibrary::Load(path);
    ASSERT_NE(libc, nullptr) << path;
    auto* length = reinterpret_cast<size_t (*)(const char*)>(libc->Find("strlen"));
    ASSERT_NE(length, nullptr);
    EXPECT_EQ(length("Quorvane"), 8u);
    EXPECT_EQ(libc->Find("no_such_symbol_here"), nullptr);
    return;
  }
  GTEST_SKIP() << "no libc at the usual Debian path";
}

}  // namespace
}  // namespace platform
