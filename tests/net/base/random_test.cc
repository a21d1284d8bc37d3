// Random identifiers and text: alphabet, length, and the read loop over the
// system generator.
#include "net/base/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace talk_base {
namespace {

const std::string kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

TEST(RandomTest, StringsHaveTheLengthAndUseTheWholeAlphabet) {
  InitRandom("user@example.com/res", 20);
  EXPECT_EQ(CreateRandomString(0), "");
  EXPECT_EQ(CreateRandomString(16).size(), 16u);
  // 4096 fair draws miss one of 64 characters with odds below 1 in 10^26.
  std::string text = CreateRandomString(4096);
  ASSERT_EQ(text.size(), 4096u);
  EXPECT_TRUE(IsBase64String(text));
  EXPECT_EQ(std::set<char>(text.begin(), text.end()),
            std::set<char>(kAlphabet.begin(), kAlphabet.end()));
}

TEST(RandomTest, SuccessiveValuesDiffer) {
  // A repeat among these would mean the generator is stuck or reseeded to
  // the same value; by chance it happens with odds near 1 in 10^8 or less.
  std::set<uint32_t> ids;
  for (int i = 0; i < 8; ++i) ids.insert(CreateRandomId());
  EXPECT_EQ(ids.size(), 8u);
  InitRandom();
  std::string a = CreateRandomString(16);
  InitRandom("same", 4);
  std::string b = CreateRandomString(16);
  InitRandom("same", 4);
  std::string c = CreateRandomString(16);
  EXPECT_NE(a, b);
  EXPECT_NE(b, c);
}

TEST(RandomTest, Base64CharsAreTheAlphabetWithoutPadding) {
  for (int i = 0; i < 256; ++i) {
    char c = static_cast<char>(i);
    EXPECT_EQ(IsBase64Char(c), kAlphabet.find(c) != std::string::npos) << i;
  }
  EXPECT_TRUE(IsBase64String(""));
  EXPECT_TRUE(IsBase64String("aZ09+/"));
  EXPECT_FALSE(IsBase64String("abc="));
  EXPECT_FALSE(IsBase64String(std::string("ab\0", 3)));
}

// A scripted stand-in for getrandom: each call plays the next step, either a
// number of bytes to deliver or a negative errno to fail with.
struct Script {
  std::vector<int> steps;
  size_t next = 0;
  unsigned char counter = 0;
};
Script* g_script = nullptr;

ssize_t ScriptedSource(void* buffer, size_t length, unsigned) {
  int step = g_script->steps.at(g_script->next++);
  if (step < 0) {
    errno = -step;
    return -1;
  }
  size_t count = std::min(static_cast<size_t>(step), length);
  auto* out = static_cast<unsigned char*>(buffer);
  for (size_t i = 0; i < count; ++i) out[i] = ++g_script->counter;
  return static_cast<ssize_t>(count);
}

TEST(RandomTest, FillRetriesInterruptsAndShortReads) {
  struct Case {
    std::vector<int> steps;
    bool ok;
  };
  const Case cases[] = {
      {{10}, true},
      {{3, -EINTR, 4, -EINTR, -EINTR, 3}, true},
      {{1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, true},
      {{4, -ENOSYS}, false},
      {{4, 0}, false},  // no progress must not spin for ever
  };
  for (const Case& c : cases) {
    Script script{c.steps};
    g_script = &script;
    unsigned char buffer[11];
    std::memset(buffer, 0, sizeof(buffer));
    EXPECT_EQ(internal::FillRandom(buffer, 10, ScriptedSource), c.ok);
    if (c.ok) {
      for (int i = 0; i < 10; ++i) EXPECT_EQ(buffer[i], i + 1) << i;
      EXPECT_EQ(buffer[10], 0);
      EXPECT_EQ(script.next, script.steps.size());
    }
  }
  g_script = nullptr;
}

}  // namespace
}  // namespace talk_base
