// Path splitting and joining with either delimiter.
#include "net/base/pathname.h"

#include <gtest/gtest.h>

#include <string>

namespace talk_base {
namespace {

TEST(PathnameTest, SplitsAtTheLastDelimiterOfEitherKindAndTheLastDot) {
  struct Case {
    std::string path, folder, basename, extension;
  };
  const Case cases[] = {
      {"a/b\\c.txt", "a/b\\", "c", ".txt"},
      {"a\\b/c.txt", "a\\b/", "c", ".txt"},
      {"a.tar.gz", "", "a.tar", ".gz"},
      {"dir/.profile", "dir/", ".profile", ""},  // a leading dot is no extension
      {"noext", "", "noext", ""},
      {"x.d/file", "x.d/", "file", ""},  // dots in folders do not count
      {"folder/", "folder/", "", ""},
      {"/abs/f.", "/abs/", "f", "."},
      {"", "", "", ""},
  };
  // Joining the three parts has to give the input back, which is why the lone dot of "/abs/f."
  // counts as an extension: dropped, it would be lost from GetPathname.
  for (const Case& c : cases) {
    Pathname path(c.path);
    EXPECT_EQ(path.GetFolder(), c.folder) << c.path;
    EXPECT_EQ(path.GetBasename(), c.basename) << c.path;
    EXPECT_EQ(path.GetExtension(), c.extension) << c.path;
    EXPECT_EQ(path.GetPathname(), c.path) << c.path;
  }
}

TEST(PathnameTest, FoldersGetATrailingDelimiterAndKnowTheirParts) {
  Pathname path;
  // With no delimiter in the input a backslash is added; one already at the end, of either kind,
  // is kept.
  path.SetFolder("x");
  EXPECT_EQ(path.GetFolder(), "x\\");
  path.SetFolder("x/");
  EXPECT_EQ(path.GetFolder(), "x/");
  // The added delimiter is a backslash even after "x/", so the folder is mixed until Normalize
  // runs with '/' set.
  path.AppendFolder("y");
  EXPECT_EQ(path.GetFolder(), "x/y\\");
  path.SetFolderDelimiter('/');
  path.Normalize();
  EXPECT_EQ(path.GetFolder(), "x/y/");
  // Empty stays empty, since a lone delimiter would name the root.
  path.SetFolder("");
  EXPECT_EQ(path.GetFolder(), "");

  struct Case {
    std::string folder, name, parent;
  };
  // Parent and name joined give the folder again: "/home/" + "user/". A root is all name and has
  // no parent.
  const Case cases[] = {
      {"a\\b\\", "b\\", "a\\"},
      {"a\\", "a\\", ""},
      {"/home/user/", "user/", "/home/"},
      {"/", "/", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    Pathname folder;
    folder.SetFolder(c.folder);
    EXPECT_EQ(folder.GetFolderName(), c.name) << c.folder;
    EXPECT_EQ(folder.GetParentFolder(), c.parent) << c.folder;
  }
}

TEST(PathnameTest, JoinsExtensionsAndPathnames) {
  Pathname path("a\\b.txt");
  // The appended filename replaces "b.txt", while its folder goes below "a\".
  path.AppendPathname(Pathname("c\\d.txt"));
  EXPECT_EQ(path.GetPathname(), "a\\c\\d.txt");

  // The dot is added only where missing, so "log" and ".gz" both end up with one.
  path.SetExtension("log");
  EXPECT_EQ(path.GetFilename(), "d.log");
  path.SetExtension(".gz");
  EXPECT_EQ(path.GetFilename(), "d.gz");
  path.SetExtension("");
  EXPECT_EQ(path.GetFilename(), "d");
  path.SetBasename("report-1");
  EXPECT_EQ(path.GetPathname(), "a\\c\\report-1");
  path.Clear();
  EXPECT_EQ(path.GetPathname(), "");
}

}  // namespace
}  // namespace talk_base
