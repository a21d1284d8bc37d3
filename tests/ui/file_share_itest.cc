// File sharing in the program against the test tool as the buddy, over a
// real Prosody: Send Files with the chooser offers a file, the chat shows
// the offer, its progress bar and "Transfer complete"; the tool's offer is
// asked about, accepted into the received-files folder, and the finished
// item's "Open" hands xdg-open the stored file as its one argument.
// Screenshots of the item in each state go to the build folder.
#include <QCoreApplication>
#include <QDir>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "app/buddy.h"
#include "app/chat_appearance.h"
#include "app/main_app.h"
#include "app/message.h"
#include "app/registry_settings.h"
#include "platform/ui/dialog_base.h"
#include "platform/ui/virtual_keys.h"
#include "tests/net/p2p/two_host_transfer.h"
#include "tests/support/deadline.h"
#include "tests/support/file_tree.h"
#include "tests/support/peer_process.h"
#include "tests/support/recording_fake.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/script_peer.h"
#include "tests/ui/xmpp_window_test_fixture.h"
#include "ui/buddy_list_dialog.h"
#include "ui/buddy_list_tab_ctrl.h"
#include "ui/chat_dialog.h"
#include "ui/file_select_dialog.h"
#include "ui/main_dialog.h"
#include "ui/menu_resources.h"
#include "ui/multiline_list.h"
#include "ui/my_text_dialog.h"

namespace {

using testing_support::ScriptPeer;

void SaveShot(QWidget* widget, const char* name) {
  QDir(QStringLiteral(QUORVANE_BUILD_DIR)).mkpath(QStringLiteral("screenshots"));
  widget->grab().save(QStringLiteral(QUORVANE_BUILD_DIR "/screenshots/") + QLatin1String(name));
}

void WriteRandomFile(const std::string& path, size_t size) {
  std::mt19937_64 random(size);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  testing_support::WriteWholeFile(path, bytes);
}

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
  int paints = 0;
};

class FileShareWindowTest : public XmppWindowTest {
 protected:
  std::vector<std::string> Users() const override { return {"alice", "bob"}; }

  // The tool as bob, with |role| arguments.
  bool StartTool(testing_support::PeerProcess* tool, const std::vector<std::string>& role) {
    std::vector<std::string> argv = {QUORVANE_JINGLE_PEER, "--server",
                                     "127.0.0.1:" + std::to_string(server_.port()), "--user", "bob",
                                     "--password", kPassword};
    argv.insert(argv.end(), role.begin(), role.end());
    return tool->Start(argv);
  }

  // The newest file-transfer item of |buddy|.
  static CFileTransferMessage* LastTransfer(CBuddy* buddy) {
    for (auto it = buddy->GetHistory().rbegin(); it != buddy->GetHistory().rend(); ++it) {
      if ((*it)->file_transfer) return static_cast<CFileTransferMessage*>(it->get());
    }
    return nullptr;
  }

  testing_support::ScratchFolder scratch_;
};

TEST_F(FileShareWindowTest, SendFilesShowsProgressAndAReceivedFileOpensThroughTheShell) {
  testing_support::RunWithDeadline([&] {
    const std::string outbox = scratch_ / "outbox";
    const std::string downloads = scratch_ / "Downloads";
    const std::string tool_inbox = scratch_ / "tool-inbox";
    const std::string tool_outbox = scratch_ / "tool-outbox";
    WriteRandomFile(outbox + "/holiday video.bin", 24 << 20);
    WriteRandomFile(tool_outbox + "/minutes.txt", 300000);
    testing_support::ScratchFolder fakes;
    testing_support::MakeRecordingFake(fakes, "xdg-open", 0);
    testing_support::ScopedEnvironment path("PATH", fakes.path() + ":" + std::getenv("PATH"));

    BuildRoster();
    {
      CRegistrySettings registry;
      registry.SetReceivedFilesPath(QString::fromStdString(downloads));
      registry.Flush();
    }
    testing_support::PeerProcess receiver;
    ASSERT_TRUE(StartTool(&receiver, {"--role", "share-receive", "--into", tool_inbox}));
    ASSERT_TRUE(receiver.WaitForOutputLine("^READY (.*)$", nullptr)) << receiver.err();
    StoreAccount();

    testing_support::PeerProcess offerer;
    int sent_state = -1, received_state = -1, max_percent = 0, prompts = 0;
    QStringList sent_labels, received_labels;
    platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
      if (auto* chooser = dynamic_cast<CFileSelectDialog*>(shown)) {
        QTreeWidgetItem* folder = chooser->OpenTreeAlong(QString::fromStdString(outbox));
        EXPECT_NE(folder, nullptr);
        chooser->tree()->setCurrentItem(folder);
        chooser->PreTranslateKey(platform_ui::KeyMessage{platform_ui::VK_RETURN, true, {}, chooser->tree()});
        const int row = chooser->FindRow(QStringLiteral("holiday video.bin"));
        EXPECT_GE(row, 0);
        if (row >= 0) chooser->list()->topLevelItem(row)->setCheckState(0, Qt::Checked);
        chooser->OnCommand(platform_ui::IDOK);
        return;
      }
      if (auto* question = dynamic_cast<CMyTextDialog*>(shown)) {
        ++prompts;
        SaveShot(question, "share-offer-prompt.png");
        question->OnCommand(platform_ui::IDOK);
        return;
      }
      auto* window = dynamic_cast<CMainDialog*>(shown);
      ASSERT_NE(window, nullptr);
      auto* page = dynamic_cast<CBuddyListDialog*>(window->GetBuddyListView());
      ASSERT_NE(page, nullptr);
      CBuddy* bob = nullptr;
      ASSERT_TRUE(ProcessEventsUntil([&] {
        bob = page->buddy_list()->GetItemCount() > 0 ? page->BuddyOfRow(0) : nullptr;
        return bob && !bob->GetPresences().empty();
      })) << "bob online";
      window->OpenChatWithBuddy(bob, 1);
      CChatDialog* chat = window->tab_strip()->chat_page();
      ASSERT_NE(chat, nullptr);

      PaintCounter painted;
      chat->message_list()->installEventFilter(&painted);

      // Sending.
      window->OnCommand(menu_ids::kSendFiles);
      CFileTransferMessage* sent = nullptr;
      ASSERT_TRUE(ProcessEventsUntil([&] { return (sent = LastTransfer(bob)) != nullptr; }))
          << "offer item";
      chat->message_list()->repaint();
      SaveShot(window, "share-offer-made.png");
      EXPECT_TRUE(ProcessEventsUntil([&] {
        max_percent = std::max(max_percent, sent->state == CFileTransferMessage::kStateProgress ? sent->number : 0);
        // A quarter in, so the bar shows; the file is large enough that
        // many progress reports come before the end.
        return sent->state == CFileTransferMessage::kStateProgress && sent->number >= 25 &&
               sent->number < 100;
      })) << "progress";
      // The bar moves on screen: progress repaints the list by itself.
      const int paints_before = painted.paints;
      EXPECT_TRUE(ProcessEventsUntil([&] {
        return painted.paints > paints_before || sent->state != CFileTransferMessage::kStateProgress;
      }));
      EXPECT_GT(painted.paints, paints_before);
      SaveShot(window, "share-progress.png");
      EXPECT_TRUE(ProcessEventsUntil([&] {
        if (sent->state == CFileTransferMessage::kStateProgress) max_percent = std::max(max_percent, sent->number);
        return sent->state == CFileTransferMessage::kStateCompleted;
      })) << "sent";
      sent_state = sent->state;
      sent_labels = sent->action_labels;
      chat->message_list()->repaint();
      SaveShot(window, "share-sent-complete.png");

      // Receiving.
      EXPECT_TRUE(StartTool(&offerer, {"--role", "share-offer", "--peer", "alice@localhost/velmora",
                                       "--base", tool_outbox, "--files", "minutes.txt"}));
      CFileTransferMessage* received = nullptr;
      ASSERT_TRUE(ProcessEventsUntil([&] {
        received = LastTransfer(bob);
        return received != sent && received != nullptr &&
               received->state == CFileTransferMessage::kStateCompleted;
      })) << "received";
      received_state = received->state;
      received_labels = received->action_labels;
      CMultilineList* list = chat->message_list();
      list->repaint();
      SaveShot(window, "share-received-complete.png");
      // A double tap on "Open" in the last item's action row.
      const int top = list->GetTotalHeight() - received->height - list->scroll_position();
      const int row_y = top + received->height - ChatAppearance::Get().line_height + 2;
      QTest::mouseDClick(list, Qt::LeftButton, {}, QPoint(6, row_y));
      EXPECT_TRUE(ProcessEventsUntil([&] { return !testing_support::RecordedCalls(fakes).empty(); }))
          << "xdg-open";
      list->repaint();
      SaveShot(window, "share-open-selected.png");
      chat->message_list()->removeEventFilter(&painted);
      window->OnCommand(menu_ids::kExit);
    });
    hub_->Run();
    platform_ui::SetModalHook(nullptr);
    EXPECT_EQ(0, receiver.Wait(60000)) << receiver.out() << receiver.err();
    EXPECT_EQ(0, offerer.Wait(60000)) << offerer.out() << offerer.err();
    EXPECT_EQ(CFileTransferMessage::kStateCompleted, sent_state);
    EXPECT_EQ(QStringList{QStringLiteral("Transfer complete")}, sent_labels);
    EXPECT_GT(max_percent, 0);
    EXPECT_EQ(1, prompts);
    EXPECT_EQ(CFileTransferMessage::kStateCompleted, received_state);
    EXPECT_EQ((QStringList{QStringLiteral("Open"), QStringLiteral("Open containing folder")}),
              received_labels);
    EXPECT_EQ(cricket::Sha256OfFile(outbox + "/holiday video.bin"),
              cricket::Sha256OfFile(tool_inbox + "/holiday video.bin"));
    EXPECT_EQ(testing_support::ReadWholeFile(tool_outbox + "/minutes.txt"),
              testing_support::ReadWholeFile(downloads + "/minutes.txt"));
    EXPECT_EQ(std::vector<std::string>{"xdg-open|" + downloads + "/minutes.txt"},
              testing_support::RecordedCalls(fakes));
  });
}

}  // namespace
