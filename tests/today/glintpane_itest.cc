// The status item between processes: another process feeds it through the
// library while the Today host draws it; taps start the messenger once or
// hand the running one the tap through its single-instance socket.
#include <sys/stat.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/hub/single_instance.h"
#include "platform/registry.h"
#include "tests/support/build_paths.h"
#include "tests/support/qt_application.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_config_home.h"
#include "tests/support/wait_until.h"
#include "today/glintpane_item.h"
#include "today/glintpane_shared_data.h"
#include "today/host/today_screen.h"

namespace {

using testing_support::ReadFile;
using testing_support::ScopedEnvironment;
using testing_support::ScratchFolder;
using testing_support::Subprocess;

int CountLines(const std::string& text, const std::string& line) {
  int count = 0;
  size_t at = 0;
  const std::string wanted = line + "\n";
  while ((at = text.find(wanted, at)) != std::string::npos) {
    if (at == 0 || text[at - 1] == '\n') ++count;
    at += wanted.size();
  }
  return count;
}

QString ShotPath(const char* name) {
  QDir(QString::fromUtf8(testing_support::BuildDir())).mkpath(QStringLiteral("screenshots"));
  return QString::fromStdString(testing_support::BuildPath("screenshots/")) + QLatin1String(name);
}

// Every test gets a runtime folder of its own (the shared file, the
// single-instance sockets) and, through it, its own status item.
class StatusItemTest : public ::testing::Test {
 protected:
  StatusItemTest()
      : runtime_env_("XDG_RUNTIME_DIR", runtime_.path()), platform_env_("QT_QPA_PLATFORM", "offscreen") {}

  void SetUp() override {
    ASSERT_TRUE(runtime_.ok());
    ASSERT_EQ(chmod(runtime_.path().c_str(), 0700), 0);
  }

  std::string StateFile() const {
    return runtime_ / ("quorvane/" + GlintpaneSharedData::FileName());
  }

  ScratchFolder runtime_;
  ScopedEnvironment runtime_env_;
  ScopedEnvironment platform_env_;
};

// Starts the messenger's side: the feeder with |calls|, until its input ends.
void StartFeeder(Subprocess* feeder, const std::vector<std::string>& calls) {
  std::vector<std::string> argv = {testing_support::TodayFeederPath(),
                                   testing_support::GlintpanePath()};
  argv.insert(argv.end(), calls.begin(), calls.end());
  Subprocess::Options options;
  options.input_pipe = true;
  ASSERT_TRUE(feeder->Start(argv, options));
  ASSERT_TRUE(testing_support::WaitUntil([&] {
    feeder->Pump(100);
    return feeder->out().find("READY\n") != std::string::npos || !feeder->output_open();
  }));
}

// The host draws the item once into |file|.
QImage RenderWithHost(const QString& file, std::string* error_output = nullptr) {
  std::string out;
  const int code = testing_support::RunPeer(
      {testing_support::TodayHostPath(), "--render", file.toStdString()}, &out, error_output);
  EXPECT_EQ(code, 0);
  return QImage(file).convertToFormat(QImage::Format_RGB32);
}

bool IsAmber(QRgb p) { return qRed(p) > 200 && qGreen(p) > 130 && qGreen(p) < 200 && qBlue(p) < 90; }
bool IsProgramBlue(QRgb p) { return qBlue(p) > 110 && qRed(p) < 90; }
bool IsWhite(QRgb p) { return qRed(p) > 245 && qGreen(p) > 245 && qBlue(p) > 245; }

int CountPixels(const QImage& image, int from_x, int to_x, bool (*match)(QRgb)) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = from_x; x < to_x && x < image.width(); ++x) count += match(image.pixel(x, y)) ? 1 : 0;
  }
  return count;
}

int InkedColumns(const QImage& image, int from_x, int to_x) {
  int inked = 0;
  for (int x = from_x; x < to_x && x < image.width(); ++x) {
    for (int y = 0; y < image.height(); ++y) {
      if (!IsWhite(image.pixel(x, y))) {
        ++inked;
        break;
      }
    }
  }
  return inked;
}

TEST_F(StatusItemTest, HostDrawsWhatTheMessengerProcessSetsAndTheIdleItemOnceItEnds) {
  Subprocess feeder;
  StartFeeder(&feeder, {"show", "status", "3", "message", "1"});
  EXPECT_NE(feeder.out().find("show 1\nstatus 3\nmessage 1\nREADY\n"), std::string::npos) << feeder.out();

  const QImage away = RenderWithHost(ShotPath("today-away-unread.png"));
  ASSERT_EQ(away.height(), 20);
  // The away icon at (2, 3), the text after x 28, then the program icon and
  // "New unread message(s)".
  EXPECT_GT(CountPixels(away, 2, 18, IsAmber), 40);
  EXPECT_GT(InkedColumns(away, 28, 60), 15);
  EXPECT_GT(CountPixels(away, 60, 100, IsProgramBlue), 20);
  EXPECT_GT(InkedColumns(away, 100, 320), 80);

  feeder.CloseInput();
  EXPECT_EQ(feeder.Wait(60000), 0);

  // The messenger is gone: the program's icon and name, nothing unread.
  const QImage idle = RenderWithHost(ShotPath("today-idle.png"));
  EXPECT_EQ(CountPixels(idle, 0, 320, IsAmber), 0);
  EXPECT_GT(CountPixels(idle, 2, 18, IsProgramBlue), 20);
  EXPECT_GT(InkedColumns(idle, 28, 80), 30);
  EXPECT_EQ(InkedColumns(idle, 100, 320), 0);
}

// Two messengers with settings of their own each keep their own state: a
// host started with one's settings draws that one, never the other's.
TEST_F(StatusItemTest, EachSettingsFolderHasItsOwnStateAndTheHostShowsItsOwn) {
  ScratchFolder homes;
  for (const char* user : {"alice", "bob"}) ASSERT_EQ(mkdir((homes / user).c_str(), 0700), 0);
  Subprocess away, online;
  {
    ScopedEnvironment home("QUORVANE_HOME", homes / "alice");
    StartFeeder(&away, {"show", "status", "3", "message", "1"});
  }
  {
    ScopedEnvironment home("QUORVANE_HOME", homes / "bob");
    StartFeeder(&online, {"show", "status", "0"});
  }
  QImage alice_item, bob_item;
  {
    ScopedEnvironment home("QUORVANE_HOME", homes / "alice");
    alice_item = RenderWithHost(ShotPath("today-alice-settings.png"));
  }
  {
    ScopedEnvironment home("QUORVANE_HOME", homes / "bob");
    bob_item = RenderWithHost(ShotPath("today-bob-settings.png"));
  }
  // Alice is away with a message unread; bob is offline with none.
  EXPECT_GT(CountPixels(alice_item, 2, 18, IsAmber), 40);
  EXPECT_GT(InkedColumns(alice_item, 100, 320), 80);
  EXPECT_EQ(CountPixels(bob_item, 2, 18, IsAmber), 0);
  EXPECT_EQ(InkedColumns(bob_item, 100, 320), 0);
  away.CloseInput();
  online.CloseInput();
  EXPECT_EQ(away.Wait(60000), 0);
  EXPECT_EQ(online.Wait(60000), 0);
}

TEST_F(StatusItemTest, AStateFileOthersCanReadMakesTheLibraryActAsIfMissing) {
  const std::string folder = runtime_ / "quorvane";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  std::ofstream(StateFile()) << std::string(12, '\0');
  ASSERT_EQ(chmod(StateFile().c_str(), 0644), 0);

  Subprocess feeder;
  StartFeeder(&feeder, {"show", "status", "3", "message", "1"});
  EXPECT_NE(feeder.out().find("show 0\n"), std::string::npos) << feeder.out();
  std::string errors;
  const QImage image = RenderWithHost(ShotPath("today-refused.png"), &errors);
  EXPECT_NE(errors.find("not available"), std::string::npos) << errors;
  EXPECT_EQ(InkedColumns(image, 0, image.width()), 0);
  feeder.CloseInput();
  EXPECT_EQ(feeder.Wait(60000), 0);
  // Nothing was written through the refused file.
  EXPECT_EQ(ReadFile(StateFile()), std::string(12, '\0'));
}

// Taps on the item, in this process, with the stand-in messenger as the
// recorded program; the stand-in logs each start and each hand-over.
class StatusItemTapTest : public StatusItemTest {
 protected:
  StatusItemTapTest() : log_env_("QUORVANE_STUB_LOG", log_.path() + "stub.log") {}

  void SetUp() override {
    StatusItemTest::SetUp();
    ASSERT_TRUE(log_.ok());
    testing_support::EnsureQtApplication();
    shared_ = GlintpaneSharedData::Open();
    ASSERT_NE(shared_, nullptr);
    item_shared_ = shared_.get();
    screen_ = std::make_unique<TodayScreen>();
    ASSERT_TRUE(screen_->AddItem(&MakeItem));
    screen_->show();
  }

  void TearDown() override {
    // Ends a stand-in that still runs.
    platform::SingleInstance instance(Stub());
    if (!instance.Acquire()) instance.HandOver("quit");
  }

  static QWidget* MakeItem(TodayListItem* record, QWidget* parent) {
    auto* item = new GlintpaneItem(parent, item_shared_);
    record->custom = item;
    return item;
  }

  // The stand-in's path as it names its instance: without links.
  static std::string Stub() {
    return std::filesystem::canonical(testing_support::InstanceStubPath()).string();
  }

  static void RecordProgram(const std::string& path) {
    platform::RegKey key;
    ASSERT_EQ(key.Create(platform::RegRoot::kCurrentUser, "Software\\Velmora\\Velmora\\installdir"),
              platform::RegResult::kOk);
    ASSERT_EQ(key.SetString("path", path), platform::RegResult::kOk);
  }

  GlintpaneItem* item() { return static_cast<GlintpaneItem*>(screen_->item()); }
  // Activations run on the item's own thread.
  bool WaitForActivation() {
    return testing_support::WaitUntil([this] { return !item()->activation_running(); });
  }
  // A tap on the item, waited for until its activation has finished.
  void Tap() {
    QTest::mouseClick(item(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    ASSERT_TRUE(WaitForActivation());
  }
  std::string Log() const { return ReadFile(log_.path() + "stub.log"); }
  bool LogHas(const std::string& line, int times) const {
    return testing_support::WaitUntil([&] { return CountLines(Log(), line) >= times; });
  }

  ScratchFolder log_;
  ScopedEnvironment log_env_;
  testing_support::TempConfigHome home_;
  std::unique_ptr<GlintpaneSharedData> shared_;
  std::unique_ptr<TodayScreen> screen_;
  static GlintpaneSharedData* item_shared_;
};

GlintpaneSharedData* StatusItemTapTest::item_shared_ = nullptr;

TEST_F(StatusItemTapTest, StartsTheMessengerOnceThenHandsItTheTaps) {
  RecordProgram(Stub());
  Tap();
  // At once again, before the new messenger may even listen: never a twin.
  Tap();
  ASSERT_TRUE(LogHas("started", 1)) << Log();
  const int handed_over_before = CountLines(Log(), "activated []");

  Tap();
  ASSERT_TRUE(LogHas("activated []", handed_over_before + 1)) << Log();
  QTest::keyClick(screen_.get(), Qt::Key_Return);
  ASSERT_TRUE(WaitForActivation());
  ASSERT_TRUE(LogHas("activated []", handed_over_before + 2)) << Log();
  EXPECT_EQ(CountLines(Log(), "launched"), 1) << Log();
}

TEST_F(StatusItemTapTest, ARunningMessengerIsActivatedNotStartedAgain) {
  Subprocess running;
  ASSERT_TRUE(running.Start({testing_support::InstanceStubPath()}));
  ASSERT_TRUE(LogHas("started", 1)) << Log();
  RecordProgram(Stub());

  Tap();
  ASSERT_TRUE(LogHas("activated []", 1)) << Log();
  MessengerActivation activation;
  EXPECT_EQ(activation.Activate(), MessengerActivation::Result::kActivated);
  EXPECT_EQ(CountLines(Log(), "launched"), 1) << Log();

  platform::SingleInstance instance(Stub());
  EXPECT_TRUE(instance.HandOver("quit"));
  EXPECT_EQ(running.Wait(60000), 0);
}

TEST_F(StatusItemTapTest, NothingStartsWithoutARecordedProgram) {
  ScratchFolder files;
  const std::string plain_file = files / "not-a-program";
  std::ofstream(plain_file) << "#!/bin/sh\necho started >> \"$QUORVANE_STUB_LOG\"\n";
  ASSERT_EQ(chmod(plain_file.c_str(), 0644), 0);
  const std::string folder = files / "folder";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);

  // Settings without a recorded program.
  ASSERT_EQ(mkdir(home_.path().c_str(), 0700), 0);
  MessengerActivation activation;
  EXPECT_EQ(activation.Activate(), MessengerActivation::Result::kNothing);
  struct Case {
    const char* name;
    std::string path;
  };
  for (const Case& c : {Case{"relative", "quorvane_instance_stub"}, Case{"not executable", plain_file},
                        Case{"a folder", folder}, Case{"missing", files / "gone"}}) {
    SCOPED_TRACE(c.name);
    RecordProgram(c.path);
    EXPECT_EQ(activation.Activate(), MessengerActivation::Result::kFailed);
  }
  // And through the item's own taps.
  Tap();
  EXPECT_EQ(Log(), "");
}

// After a throwaway session (the local server's) the messenger has ended and
// its settings folder is gone, while the Today host of that session still
// runs. A tap or Enter starts nothing and makes no folder again, and the
// item says why; the state of the gone folder goes when the library next
// comes or goes, the state of settings that still exist stays.
TEST_F(StatusItemTapTest, AfterTheSessionsSettingsAreGoneATapStartsNothingAndTheirStateGoes) {
  RecordProgram(Stub());
  Subprocess messenger;
  StartFeeder(&messenger, {"show", "status", "1"});
  messenger.CloseInput();
  ASSERT_EQ(messenger.Wait(60000), 0);
  ASSERT_EQ(shared_->status(), GlintpaneSharedData::kNotRunning);
  const std::string session_state = StateFile();
  ScratchFolder others;
  const std::string kept_settings = others / "kept";
  {
    // Another set of settings that still exists, its messenger ended too.
    ScopedEnvironment kept("QUORVANE_HOME", kept_settings);
    ASSERT_EQ(mkdir(kept_settings.c_str(), 0700), 0);
    Subprocess other;
    StartFeeder(&other, {"show"});
    other.CloseInput();
    ASSERT_EQ(other.Wait(60000), 0);
  }
  std::filesystem::remove_all(home_.path());

  Tap();
  QTest::keyClick(screen_.get(), Qt::Key_Return);
  ASSERT_TRUE(WaitForActivation());
  EXPECT_EQ(Log(), "");
  EXPECT_FALSE(std::filesystem::exists(home_.path()));
  EXPECT_TRUE(item()->settings_gone());
  ASSERT_TRUE(testing_support::WaitUntil([&] {
    screen_->Refresh();
    QCoreApplication::processEvents();
    return InkedColumns(screen_->grab().toImage(), 100, TodayScreen::kWidth) > 80;
  })) << "the item says the folder is gone";
  screen_->grab().save(ShotPath("today-settings-gone.png"));

  // A host for the kept settings loads the library: the gone folder's state
  // goes, the kept one's stays.
  {
    ScopedEnvironment kept("QUORVANE_HOME", kept_settings);
    RenderWithHost(ShotPath("today-kept-settings.png"));
    EXPECT_TRUE(std::filesystem::exists(StateFile()));
  }
  EXPECT_FALSE(std::filesystem::exists(session_state));
  EXPECT_FALSE(std::filesystem::exists(home_.path()));
}

}  // namespace
