// What a person reads in the 240x320 window, reached through the soft keys:
// the boxes (About, "Check for new version", the no-audio box, the outage
// notice) wrap to the window and leave room for their whole caption, and
// "Send" > "Picture" opens the program's own chooser, which shows folders
// and pictures only. Screenshots of each go to the build folder.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "net/xmpp/status.h"
#include "platform/ui/message_box.h"
#include "tests/support/build_paths.h"
#include "tests/support/wait_until.h"
#include "tests/ui/modal_player.h"
#include "tests/ui/window_test_fixture.h"
#include "ui/buddy_list_dialog.h"
#include "ui/buddy_list_tab_ctrl.h"
#include "ui/camera_capture.h"
#include "ui/file_select_dialog.h"
#include "ui/main_dialog.h"
#include "ui/menu_resources.h"

namespace {

QString ShotPath(const QString& name) {
  QDir dir(QString::fromStdString(testing_support::BuildPath("screenshots")));
  dir.mkpath(QStringLiteral("."));
  return dir.filePath(name + QStringLiteral(".png"));
}

// The window as a person sees it, with |box| drawn where it stands.
void SaveWithBox(QWidget* window, QWidget* box, const QString& name) {
  QImage shot(window->width() + 80, window->height(), QImage::Format_RGB32);
  shot.fill(Qt::darkGray);
  QPainter painter(&shot);
  painter.drawPixmap(40, 0, window->grab());
  const QPoint at = box->mapToGlobal(QPoint(0, 0)) - window->mapToGlobal(QPoint(0, 0));
  painter.drawPixmap(at + QPoint(40, 0), box->grab());
  painter.end();
  shot.save(ShotPath(name));
}

class TextsReadTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    // The real boxes: their size and place are what is looked at.
    platform_ui::SetMessageBoxResponder(nullptr);
    NewWindow();
  }

  void NewWindow() {
    window_.reset();
    window_ = std::make_unique<CMainDialog>(hub_->services());
    window_->resize(240, 320);
    window_->EnsureInitialized();
    window_->show();
    window_->activateWindow();
    QCoreApplication::processEvents();
  }

  // Bob, online and able to take files, as a buddy of no account.
  CBuddy* AddBob() {
    CBuddy* bob = hub_->GetBuddyCollection()->AddBuddy(
        std::make_unique<CBuddy>(hub_.get(), buzz::Jid("bob@example.org"), "bob", nullptr));
    buzz::Status status;
    status.jid = buzz::Jid("bob@example.org/home");
    status.available = true;
    status.show = buzz::Status::SHOW_ONLINE;
    status.share_capable = true;
    bob->UpdatePresence(status);
    return bob;
  }

  void TearDown() override {
    window_.reset();
    WindowTest::TearDown();
  }

  // What a box shows, looked at while it is up.
  struct SeenBox {
    QString caption;
    QRect frame;  // relative to the window
    bool text_whole = false;
    int title_room = 0;
  };

  SeenBox Look(QMessageBox* box, const QString& shot) {
    SeenBox seen;
    seen.caption = box->windowTitle();
    seen.frame = box->frameGeometry().translated(-window_->mapToGlobal(QPoint(0, 0)));
    auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    seen.text_whole = label && label->height() >= label->heightForWidth(label->width()) &&
                      label->width() >= (label->wordWrap() ? 0 : label->sizeHint().width());
    const QFontMetrics title_font(QApplication::font("QMdiSubWindowTitleBar"));
    seen.title_room = box->width() - title_font.horizontalAdvance(seen.caption);
    SaveWithBox(window_.get(), box, shot);
    return seen;
  }

  // Runs menu command |id| of the left soft key through its menu, and looks
  // at the box it shows.
  SeenBox BoxOfCommand(int id, const QString& shot) {
    SeenBox seen;
    ModalPlayer player;
    player.PickCommand(id);
    player.LookAtBoxes([&](QMessageBox* box) { seen = Look(box, shot); });
    QTest::mouseClick(window_->menu_bar()->left_key(), Qt::LeftButton);
    EXPECT_TRUE(testing_support::WaitUntil([] {
      QCoreApplication::processEvents();
      return ModalPlayer::Idle();
    }));
    EXPECT_EQ(player.boxes().size(), 1u) << id;
    return seen;
  }

  std::unique_ptr<CMainDialog> window_;
};

TEST_F(TextsReadTest, BoxesWrapToTheWindowAndLeaveRoomForTheirCaption) {
  struct Row {
    const char* name;
    std::function<SeenBox()> show;
  };
  const QString outage = QStringLiteral(
      "The connection to the server 127.0.0.1 (port 15222) was lost: Connection reset by peer.\n\n"
      "Quorvane keeps trying; choose Logout to stop.");
  const Row rows[] = {
      {"about", [&] { return BoxOfCommand(menu_ids::kAbout, QStringLiteral("box-about")); }},
      {"check for new version",
       [&] { return BoxOfCommand(menu_ids::kCheckVersion, QStringLiteral("box-check-version")); }},
      {"no audio device",
       [&] {
         SeenBox seen;
         ModalPlayer player;
         player.LookAtBoxes(
             [&](QMessageBox* box) { seen = Look(box, QStringLiteral("box-no-audio")); });
         factory_.ShowMessage(QStringLiteral("No audio device: the call has no sound"),
                              QStringLiteral("Quorvane"));
         return seen;
       }},
      {"outage notice",
       [&] {
         factory_.ShowNotice(outage, QStringLiteral("Quorvane"));
         QCoreApplication::processEvents();
         EXPECT_NE(factory_.notice(), nullptr);
         SeenBox seen = factory_.notice()
                            ? Look(factory_.notice(), QStringLiteral("box-outage-notice"))
                            : SeenBox();
         factory_.WithdrawNotice();
         return seen;
       }},
  };
  const QRect area(QPoint(0, 0), window_->size());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const SeenBox seen = row.show();
    EXPECT_FALSE(seen.caption.isEmpty());
    // Inside the window from side to side, its text whole.
    EXPECT_GE(seen.frame.left(), area.left()) << seen.frame.left();
    EXPECT_LE(seen.frame.right(), area.right()) << seen.frame.right();
    EXPECT_TRUE(seen.text_whole);
    // Beside the caption, room for a title bar's icon and three buttons.
    const int line = QFontMetrics(QApplication::font("QMdiSubWindowTitleBar")).height();
    EXPECT_GE(seen.title_room, 5 * line) << seen.title_room;
  }
}

// "Send" > "Picture" in a chat: the program's own chooser in its picture
// mode, listing folders and pictures only; Enter on a picture takes it.
TEST_F(TextsReadTest, SendPictureOpensTheProgramsChooserWithPicturesOnly) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QString photos = root.path() + QStringLiteral("/photos/");
  ASSERT_TRUE(QDir().mkpath(photos + QStringLiteral("trip")));
  QImage picture(8, 8, QImage::Format_RGB32);
  picture.fill(Qt::red);
  ASSERT_TRUE(picture.save(photos + QStringLiteral("beach.png")));
  ASSERT_TRUE(picture.save(photos + QStringLiteral("Dunes.JPG"), "JPG"));
  QFile notes(photos + QStringLiteral("notes.txt"));
  ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
  notes.write("not a picture");
  notes.close();

  CBuddy* bob = AddBob();
  window_->ShowTab(1, bob);

  struct Seen {
    bool chooser = false;
    int mode = -1;
    QString title;
    QStringList rows;
    int menu = 0;
    bool ended_ok = false;
  };
  auto choose = [&](Seen* seen, const QString& shot) {
    platform_ui::SetModalHook([seen, photos, shot](platform_ui::DialogBase* shown) {
      auto* chooser = dynamic_cast<CFileSelectDialog*>(shown);
      if (!chooser) return;
      seen->chooser = true;
      seen->mode = chooser->mode();
      seen->title = chooser->title();
      seen->menu = chooser->menu_bar()->menu_id();
      chooser->OpenTreeAlong(photos);
      for (int row = 0; row < chooser->list()->GetItemCount(); ++row) {
        seen->rows.append(chooser->list()->GetItemText(row, 0));
      }
      chooser->grab().save(ShotPath(shot));
      const int beach = chooser->FindRow(QStringLiteral("beach.png"));
      if (beach < 0) return;
      chooser->list()->setFocus();
      chooser->list()->setCurrentItem(chooser->list()->topLevelItem(beach));
      QTest::keyClick(chooser->list(), Qt::Key_Return);
      seen->ended_ok = chooser->ended() && chooser->end_code() == platform_ui::IDOK;
    });
  };

  Seen through_menu;
  choose(&through_menu, QStringLiteral("picture-chooser"));
  {
    ModalPlayer player;
    player.PickCommand(menu_ids::kSendPicture);
    QTest::mouseClick(window_->menu_bar()->right_key(), Qt::LeftButton);
    ASSERT_TRUE(testing_support::WaitUntil([] {
      QCoreApplication::processEvents();
      return ModalPlayer::Idle();
    }));
    EXPECT_TRUE(player.boxes().empty());
    EXPECT_EQ(player.log(),
              std::vector<std::string>{"pick " + std::to_string(menu_ids::kSendPicture)});
  }
  EXPECT_TRUE(through_menu.chooser);
  EXPECT_EQ(through_menu.mode, CFileSelectDialog::kSelectPicture);
  EXPECT_EQ(through_menu.title, QStringLiteral("Select Picture"));
  EXPECT_EQ(through_menu.menu, 10003);
  EXPECT_EQ(through_menu.rows, (QStringList{QStringLiteral("trip"), QStringLiteral("beach.png"),
                                            QStringLiteral("Dunes.JPG")}));
  EXPECT_TRUE(through_menu.ended_ok);

  // What the camera's stand-in hands back: the picture chosen.
  Seen direct;
  choose(&direct, QStringLiteral("picture-chooser-direct"));
  QString path;
  EXPECT_EQ(CaptureStillPicture(window_.get(), &path), CaptureResult::kOk);
  EXPECT_EQ(path, photos + QStringLiteral("beach.png"));
  platform_ui::SetModalHook(nullptr);
}

// A conversation closed with "Close Session" takes its time stamp with it:
// a failed call afterwards is a note with nothing to date, and no "Sent at"
// or "Received at" line follows it. The hub's timers run a thousand times
// faster here.
TEST_F(TextsReadTest, AClosedConversationLeavesNoTimeStampForTheNextNote) {
  window_.reset();
  tune_options_ = [](CMainApp::Options* options) { options->time_scale = 0.001; };
  NewHub();
  NewWindow();
  CBuddy* bob = AddBob();
  window_->ShowTab(1, bob);
  // What the hub does with a line from bob: into the conversation, and the
  // wait for its time stamp begins.
  bob->AddChatMessage(QStringLiteral("hi"), nullptr, true, false, false);
  {
    ModalPlayer player;
    player.PickCommand(menu_ids::kCloseSession);
    QTest::mouseClick(window_->menu_bar()->right_key(), Qt::LeftButton);
    ASSERT_TRUE(testing_support::WaitUntil([] {
      QCoreApplication::processEvents();
      return ModalPlayer::Idle();
    }));
    EXPECT_EQ(player.log(),
              std::vector<std::string>{"pick " + std::to_string(menu_ids::kCloseSession)});
  }
  EXPECT_TRUE(bob->GetHistory().empty());
  // What the hub says of a call that failed.
  bob->AddChatMessage(QStringLiteral("The call with bob could not be connected."), nullptr, false,
                      false, true);
  // Carol's line, said after bob's, gets its stamp after the same wait: by
  // then a stamp of bob's would have come.
  CBuddy* carol = hub_->GetBuddyCollection()->AddBuddy(
      std::make_unique<CBuddy>(hub_.get(), buzz::Jid("carol@example.org"), "carol", nullptr));
  carol->AddChatMessage(QStringLiteral("hey"), nullptr, true, false, false);
  ASSERT_TRUE(testing_support::WaitUntil([&] {
    QCoreApplication::processEvents();
    return carol->GetHistory().size() == 2;
  }));
  EXPECT_TRUE(carol->GetHistory().back()->text.startsWith(QStringLiteral("Received at ")));
  ASSERT_EQ(bob->GetHistory().size(), 1u) << bob->GetHistory().back()->text.toStdString();
}

}  // namespace
