// The status item's shared values, its refresh queries and its drawing, on
// the offscreen platform.
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QImage>
#include <QWidget>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/build_paths.h"
#include "tests/support/qt_application.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/scratch_folder.h"
#include "today/glintpane_item.h"
#include "today/glintpane_shared_data.h"

namespace {

using testing_support::ScratchFolder;

std::string StateFile(const ScratchFolder& folder) {
  return folder / GlintpaneSharedData::FileName();
}

// The file's bytes as another process would read them.
std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int32_t WordAt(const std::string& bytes, size_t offset) {
  int32_t value = 0;
  std::memcpy(&value, bytes.data() + offset, sizeof(value));
  return value;
}

TEST(GlintpaneSharedDataTest, ValuesLiveAtTheirOffsetsOfAPrivateFile) {
  ScratchFolder folder;
  auto shared = GlintpaneSharedData::Open(folder.path());
  ASSERT_NE(shared, nullptr);
  struct stat info;
  ASSERT_EQ(stat(StateFile(folder).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  // A new file is all zero: offline, nothing unread, no refresh.
  EXPECT_EQ(shared->status(), 0);
  EXPECT_EQ(shared->unread(), 0);
  EXPECT_FALSE(shared->refresh_requested());

  shared->SetStatus(GlintpaneSharedData::kAway);
  shared->AddUnread(1);
  shared->AddUnread(1);
  shared->RequestRefresh();
  const std::string bytes = FileBytes(StateFile(folder));
  ASSERT_GE(bytes.size(), GlintpaneSharedData::kSize);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(WordAt(bytes, 4), 3);
  EXPECT_EQ(WordAt(bytes, 8), 2);

  // A second mapping (another process's view) sees the same values, and
  // taking the refresh flag clears it for both.
  auto other = GlintpaneSharedData::Open(folder.path());
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->status(), GlintpaneSharedData::kAway);
  EXPECT_TRUE(other->TakeRefresh());
  EXPECT_FALSE(shared->TakeRefresh());
}

TEST(GlintpaneSharedDataTest, CountGoesBelowZeroWithoutBound) {
  ScratchFolder folder;
  auto shared = GlintpaneSharedData::Open(folder.path());
  ASSERT_NE(shared, nullptr);
  shared->AddUnread(-1);
  shared->AddUnread(-1);
  EXPECT_EQ(shared->unread(), -2);
}

// Anything but a regular 0600 file of ours is refused, as if the item were
// not installed.
TEST(GlintpaneSharedDataTest, RefusesFilesThatAreNotPrivatelyOurs) {
  struct Case {
    const char* name;
    std::function<bool(const std::string& path, const std::string& folder)> make;
  };
  const Case cases[] = {
      {"readable by others",
       [](const std::string& path, const std::string&) {
         std::ofstream(path) << std::string(12, '\0');
         return chmod(path.c_str(), 0644) == 0;
       }},
      {"writable by the group",
       [](const std::string& path, const std::string&) {
         std::ofstream(path) << std::string(12, '\0');
         return chmod(path.c_str(), 0620) == 0;
       }},
      {"a link to a private file",
       [](const std::string& path, const std::string& folder) {
         const std::string target = folder + "elsewhere";
         std::ofstream(target) << std::string(12, '\0');
         return chmod(target.c_str(), 0600) == 0 && symlink(target.c_str(), path.c_str()) == 0;
       }},
      {"a folder", [](const std::string& path, const std::string&) { return mkdir(path.c_str(), 0700) == 0; }},
      {"a pipe", [](const std::string& path, const std::string&) { return mkfifo(path.c_str(), 0600) == 0; }},
      {"another user's",
       [](const std::string& path, const std::string&) {
         std::ofstream(path) << std::string(12, '\0');
         // Only root can give a file away; others check the rest.
         return chmod(path.c_str(), 0600) == 0 && (geteuid() != 0 || chown(path.c_str(), 65534, 65534) == 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "another user's" && geteuid() != 0) continue;
    ScratchFolder folder;
    ASSERT_TRUE(c.make(StateFile(folder), folder.path()));
    EXPECT_EQ(GlintpaneSharedData::Open(folder.path()), nullptr);
  }
}

// A state file names its settings folder; the sweep removes the files of
// folders that are gone and nothing else: not one whose folder exists, not
// an older file that names none, not one whose record does not belong to
// its name, not one that is not privately ours.
TEST(GlintpaneSharedDataTest, TheStateOfAGoneSettingsFolderIsRemovedAndNoOtherFile) {
  ScratchFolder runtime, settings;
  struct Case {
    const char* name;
    bool removed;
  };
  const Case cases[] = {
      {"gone", true},     {"kept", false},           {"old", false},
      {"foreign", false}, {"open to others", false},
  };
  std::vector<std::string> files;
  for (const Case& c : cases) {
    testing_support::ScopedEnvironment home("QUORVANE_HOME", settings / c.name);
    const std::string file = runtime / GlintpaneSharedData::FileName();
    files.push_back(file);
    const std::string name = c.name;
    if (name == "old") {
      std::ofstream(file) << std::string(12, '\0');
      ASSERT_EQ(chmod(file.c_str(), 0600), 0);
      continue;
    }
    auto shared = GlintpaneSharedData::Open(runtime.path());
    ASSERT_NE(shared, nullptr) << c.name;
    EXPECT_EQ(shared->settings_folder(), settings / c.name);
    if (name == "kept") {
      ASSERT_EQ(mkdir((settings / c.name).c_str(), 0700), 0);
    }
    if (name == "foreign") {
      // Names a gone folder, but not the one the file is named after.
      std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
      out.seekp(GlintpaneSharedData::kFolderOffset);
      out << 'X';
    }
    if (name == "open to others") {
      ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    }
  }
  EXPECT_EQ(GlintpaneSharedData::RemoveStatesOfGoneFolders(runtime.path()), 1);
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(access(files[i].c_str(), F_OK) != 0, cases[i].removed) << cases[i].name;
  }
}

TEST(GlintpaneMetricsTest, DesignCoordinatesAndFontFollowTheDensity) {
  struct Case {
    int value, density, scaled;
  };
  for (const Case& c : {Case{20, 96, 20}, Case{20, 192, 40}, Case{28, 120, 35}, Case{-3, 131, -4},
                        Case{0, 192, 0}, Case{5, 72, 4}}) {
    EXPECT_EQ(ScaleDesign(c.value, c.density), c.scaled) << c.value << "@" << c.density;
  }
  struct FontCase {
    int density;
    bool cjk;
    int height, weight;
  };
  for (const FontCase& c : {FontCase{96, false, 12, 400}, FontCase{96, true, 11, 700},
                            FontCase{192, false, 24, 400}, FontCase{192, true, 21, 700}}) {
    const GlintpaneFontChoice choice = ChooseItemFont(c.density, c.cjk);
    EXPECT_EQ(choice.pixel_height, c.height) << c.density << (c.cjk ? " cjk" : "");
    EXPECT_EQ(choice.weight, c.weight);
  }
}

class GlintpaneItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::EnsureQtApplication();
    ASSERT_TRUE(folder_.ok());
    shared_ = GlintpaneSharedData::Open(folder_.path());
    ASSERT_NE(shared_, nullptr);
    screen_ = std::make_unique<QWidget>();
    QPalette colours;
    colours.setColor(QPalette::Window, Qt::white);
    colours.setColor(QPalette::WindowText, Qt::black);
    screen_->setPalette(colours);
    screen_->setAutoFillBackground(true);
    screen_->resize(320, 20);
  }

  GlintpaneItem* MakeItem(GlintpaneDensity density = {96, 96}) {
    auto* item = new GlintpaneItem(screen_.get(), shared_.get(), density);
    item->setGeometry(0, 0, 320, 20);
    return item;
  }

  QImage Render() { return screen_->grab().toImage().convertToFormat(QImage::Format_RGB32); }

  ScratchFolder folder_;
  std::unique_ptr<GlintpaneSharedData> shared_;
  std::unique_ptr<QWidget> screen_;
};

TEST_F(GlintpaneItemTest, FirstQuerySetsTheHeightThenOnlyTheFlagAsksForDrawing) {
  for (int density : {96, 192}) {
    SCOPED_TRACE(density);
    GlintpaneItem* item = MakeItem({density, density});
    shared_->TakeRefresh();
    TodayListItem record;
    EXPECT_TRUE(item->QueryRefreshCache(&record));
    EXPECT_EQ(record.cyp, density == 96 ? 20 : 40);
    EXPECT_FALSE(item->QueryRefreshCache(&record));
    shared_->RequestRefresh();
    EXPECT_TRUE(item->QueryRefreshCache(&record));
    EXPECT_FALSE(item->QueryRefreshCache(&record));
    EXPECT_FALSE(item->QueryRefreshCache(nullptr));

    // The same query as the Today screen sends it.
    shared_->RequestRefresh();
    TodayMessageEvent query(WM_TODAYCUSTOM_QUERYREFRESHCACHE, &record);
    QApplication::sendEvent(item, &query);
    EXPECT_EQ(query.result, 1);
    delete item;
  }
}

bool IsWhite(QRgb pixel) { return qRed(pixel) > 245 && qGreen(pixel) > 245 && qBlue(pixel) > 245; }

// Columns holding anything but the white background.
int InkedColumns(const QImage& image, int from, int to) {
  int inked = 0;
  for (int x = from; x < to && x < image.width(); ++x) {
    for (int y = 0; y < image.height(); ++y) {
      if (!IsWhite(image.pixel(x, y))) {
        ++inked;
        break;
      }
    }
  }
  return inked;
}

TEST_F(GlintpaneItemTest, UnknownStatusDrawsNothingAndAnyNonZeroCountDrawsTheUnreadLine) {
  MakeItem();
  shared_->SetStatus(7);
  shared_->SetUnread(3);
  EXPECT_EQ(InkedColumns(Render(), 0, 320), 0);

  // Offline with no unread messages: icon and text only, nothing on the right.
  shared_->SetStatus(GlintpaneSharedData::kOffline);
  shared_->SetUnread(0);
  const QImage plain = Render();
  EXPECT_GT(InkedColumns(plain, 0, 18), 10);   // the icon
  EXPECT_GT(InkedColumns(plain, 28, 80), 10);  // "Offline"
  EXPECT_EQ(InkedColumns(plain, 110, 320), 0);

  // Two removals on a zero count leave -2, which still shows the line.
  shared_->AddUnread(-1);
  shared_->AddUnread(-1);
  const QImage unread = Render();
  EXPECT_GT(InkedColumns(unread, 110, 320), 60);
}

TEST_F(GlintpaneItemTest, EachStatusShowsItsOwnIconAndText) {
  MakeItem();
  QDir(QString::fromUtf8(testing_support::BuildDir())).mkpath(QStringLiteral("screenshots"));
  QImage previous;
  for (int32_t status : {-1, 0, 1, 2, 3}) {
    SCOPED_TRACE(status);
    shared_->SetStatus(status);
    const QImage image = Render();
    image.save(QString::fromStdString(testing_support::BuildPath("screenshots/today-status-%1.png"))
                   .arg(status));
    EXPECT_GT(InkedColumns(image, 2, 18), 10);
    EXPECT_GT(InkedColumns(image, 28, 100), 15);
    // Icon or text differ from the status before.
    if (!previous.isNull()) {
      EXPECT_NE(image, previous);
    }
    previous = image;
  }
}

}  // namespace
