// Password holders: copies are independent, and plain text is wiped.
#include "net/base/crypt_string.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

namespace talk_base {
namespace {

// Checks that a holder keeps its secret whatever happens to the object it was copied from, and
// that the plain-text implementation leaves no trace in its own storage. The first tests go
// through CryptString. The wipe tests build the implementation inside the fixture's byte array, so
// that the bytes can still be searched once the object is gone, and they have to run its
// destructor by hand.
TEST(CryptStringTest, DefaultHolderIsEmpty) {
  CryptString holder;
  EXPECT_EQ(holder.GetLength(), 0u);
  EXPECT_EQ(holder.CopyToString(), "");
  char dest[2] = {'#', '#'};
  holder.CopyTo(dest, true);
  EXPECT_EQ(dest[0], '\0');
  EXPECT_EQ(dest[1], '#');
  // Without the terminator an empty holder writes nothing at all.
  holder.CopyTo(dest + 1, false);
  EXPECT_EQ(dest[1], '#');
}

TEST(CryptStringTest, HoldsItsOwnCopyOfThePlainText) {
  InsecureCryptStringImpl impl("abc");
  CryptString holder(impl);
  impl.set_password("changed");
  EXPECT_EQ(holder.GetLength(), 3u);
  char dest[5] = {'#', '#', '#', '#', '#'};
  holder.CopyTo(dest, false);
  EXPECT_EQ(std::string_view(dest, 4), "abc#");
  // The terminator lands at index 3, so the destination needs room for GetLength() + 1 characters.
  holder.CopyTo(dest, true);
  EXPECT_EQ(std::string_view(dest, 5), std::string_view("abc\0#", 5));
}

TEST(CryptStringTest, CopiesOutliveTheirOriginal) {
  auto first = std::make_unique<CryptString>(InsecureCryptStringImpl("s3cret"));
  CryptString copied(*first);
  CryptString assigned;
  assigned = *first;
  first.reset();
  EXPECT_EQ(copied.CopyToString(), "s3cret");
  EXPECT_EQ(assigned.CopyToString(), "s3cret");

  CryptString& self = assigned;
  assigned = self;
  EXPECT_EQ(assigned.CopyToString(), "s3cret");

  assigned = CryptString();
  EXPECT_EQ(assigned.GetLength(), 0u);
  EXPECT_EQ(copied.CopyToString(), "s3cret");
}

TEST(CryptStringTest, TakesOverAnImplementation) {
  CryptString holder(std::make_unique<InsecureCryptStringImpl>("pw"));
  EXPECT_EQ(holder.CopyToString(), "pw");
  // The braces matter: with parentheses this line would declare a function. A null implementation
  // then reads as an empty secret.
  CryptString empty{std::unique_ptr<CryptStringImpl>()};
  EXPECT_EQ(empty.GetLength(), 0u);
  EXPECT_EQ(empty.CopyToString(), "");
}

// Short text lives inside the std::string object itself, so the object's own
// storage shows whether the secret survives destruction or replacement.
class InsecureCryptStringWipeTest : public ::testing::Test {
 protected:
  bool StorageHolds(std::string_view text) const {
    return std::search(storage_, storage_ + sizeof(storage_), text.begin(),
                       text.end()) != storage_ + sizeof(storage_);
  }
  // Returns null when the text is not stored in place, having already destroyed the object;
  // otherwise the caller must call the destructor itself.
  InsecureCryptStringImpl* Construct(std::string_view secret) {
    auto* impl = new (storage_) InsecureCryptStringImpl(secret);
    if (!StorageHolds(secret)) {
      impl->~InsecureCryptStringImpl();
      return nullptr;
    }
    return impl;
  }

  alignas(InsecureCryptStringImpl) char storage_[sizeof(InsecureCryptStringImpl)];
};

TEST_F(InsecureCryptStringWipeTest, DestructorWipesTheText) {
  InsecureCryptStringImpl* impl = Construct("hunter2");
  if (impl == nullptr) GTEST_SKIP() << "short strings are not kept in place";
  impl->~InsecureCryptStringImpl();
  EXPECT_FALSE(StorageHolds("hunter2"));
  // Clearing just the first character would pass the check above but leave this part behind.
  EXPECT_FALSE(StorageHolds("unter"));
}

TEST_F(InsecureCryptStringWipeTest, NewSecretWipesTheOldOne) {
  InsecureCryptStringImpl* impl = Construct("hunter2");
  if (impl == nullptr) GTEST_SKIP() << "short strings are not kept in place";
  impl->set_password("x");
  EXPECT_EQ(impl->password(), "x");
  // Writing "x" and its terminator over the old text could cover just "hu", so the search is for
  // the "nter2" that would remain.
  EXPECT_FALSE(StorageHolds("nter2"));
  *impl = InsecureCryptStringImpl("y");
  EXPECT_EQ(impl->CopyToString(), "y");
  impl->~InsecureCryptStringImpl();
}

}  // namespace
}  // namespace talk_base
