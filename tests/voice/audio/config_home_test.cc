// Every audio test reads and writes the engine's registry keys in a
// throwaway configuration folder, never in the user's own.
#include <gtest/gtest.h>

#include <memory>

#include "tests/support/temp_config_home.h"

namespace {

class AudioConfigHome : public ::testing::Environment {
 public:
  void SetUp() override { home_ = std::make_unique<testing_support::TempConfigHome>(); }
  void TearDown() override { home_.reset(); }

 private:
  std::unique_ptr<testing_support::TempConfigHome> home_;
};

[[maybe_unused]] ::testing::Environment* const kHome =
    ::testing::AddGlobalTestEnvironment(new AudioConfigHome);

}  // namespace
