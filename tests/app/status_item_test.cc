// The status item against the stub library the build makes: bound once by
// absolute path, told the status for each account image, silent once let go.
#include "app/status_item.h"

#include <gtest/gtest.h>

#include <string>

#include "app/account_images.h"
#include "platform/shared_library.h"
#include "tests/support/build_paths.h"

namespace {

std::string TakeCalls() {
  auto library = platform::SharedLibrary::Load(testing_support::TodayStubPath());
  if (!library) return "<not loaded>";
  auto calls = reinterpret_cast<const char* (*)()>(library->Find("TodayStubCalls"));
  std::string taken = calls ? calls() : "<no record>";
  if (auto reset = reinterpret_cast<void (*)()>(library->Find("TodayStubReset"))) reset();
  return taken;
}

TEST(StatusItemLibraryTest, EachAccountImageReachesTheItemAsItsStatusUntilTheLibraryIsLetGo) {
  TakeCalls();
  StatusItem item(testing_support::TodayStubPath());
  item.Tell(kTodayOnline);
  EXPECT_EQ(TakeCalls(), "");
  item.Load();
  item.Load();
  EXPECT_EQ(TakeCalls(), "Show;");
  for (int32_t image : {kImageAvailable, kImageOffline, kImageBusy, kImageAway, kImageChat}) {
    item.Tell(StatusItem::StatusFor(image));
  }
  EXPECT_EQ(TakeCalls(), "SetStatus(1);SetStatus(0);SetStatus(2);SetStatus(3);SetStatus(0);");
  item.Unload();
  EXPECT_EQ(item.set_status(), nullptr);
  item.Tell(kTodayBusy);
  EXPECT_EQ(TakeCalls(), "");
}

}  // namespace
