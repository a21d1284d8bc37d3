// File sharing in the program against the test tool as the buddy, over a
// real Prosody: Send Files with the chooser offers a file, the chat shows
// the offer, its progress bar and "Transfer complete"; the tool's offer is
// asked about, accepted into the received-files folder, and the finished
// item's "Open" hands xdg-open the stored file as its one argument.
// Screenshots of the item in each state go to the build folder. Faults while
// the program receives (the server restarted, the buddy's program killed,
// no room) are a table of their own.
#include <QCoreApplication>
#include <QDir>
#include <QTest>

#include <signal.h>
#include <sys/mount.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <ostream>
#include <regex>
#include <span>
#include <string>

#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/chat_appearance.h"
#include "app/chat_line_state.h"
#include "app/hub_states.h"
#include "app/jabber.h"
#include "app/main_app.h"
#include "app/message.h"
#include "app/registry_settings.h"
#include "net/base/logging.h"
#include "platform/ui/dialog_base.h"
#include "platform/ui/virtual_keys.h"
#include "tests/net/p2p/two_host_transfer.h"
#include "tests/support/build_paths.h"
#include "tests/support/bulk_data.h"
#include "tests/support/deadline.h"
#include "tests/support/file_tree.h"
#include "tests/support/peer_process.h"
#include "tests/support/recording_fake.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/screenshots.h"
#include "tests/support/script_peer.h"
#include "tests/ui/modal_player.h"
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
using testing_support::WriteRandomFile;

using testing_support::SaveShot;

// The types of the session messages a side's outbox sent again because
// their peer was not there, in the order of its trace.
std::vector<std::string> ResentTypes(const std::string& trace) {
  static const std::regex kResent(
      "session stanza \\S+ \\(([a-z-]+)\\) to \\S+: the peer is not there");
  std::vector<std::string> types;
  for (std::sregex_iterator it(trace.begin(), trace.end(), kResent), end; it != end; ++it) {
    types.push_back((*it)[1]);
  }
  return types;
}

// The session stanzas a side refused for a session it still had, one trace
// line each (say, a message out of its place). A stanza crossing the
// side's own end draws "unknown session", which is no fault.
std::string RefusalsOfALiveSession(const std::string& trace) {
  static const std::regex kRefused("session stanza [^\n]* refused: [^\n]*");
  std::string lines;
  for (std::sregex_iterator it(trace.begin(), trace.end(), kRefused), end; it != end; ++it) {
    if (it->str().find("unknown session") == std::string::npos) lines += it->str() + "\n";
  }
  return lines;
}

// A row's name as a test's name takes it: a character other than a letter
// or a digit becomes an underscore.
std::string TestNameOf(const char* row_name) {
  std::string name = row_name;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

// Names a table's test after its row's name.
struct RowNamed {
  template <class Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
    return TestNameOf(info.param.name);
  }
};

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
    return tool->Start(ToolAsBob(role));
  }

  // Ticks |name| in |folder| in the file chooser and confirms, as a person
  // does: the folder opened along the tree, Enter, the box, OK.
  static void ChooseFile(CFileSelectDialog* chooser, const std::string& folder, const char* name) {
    QTreeWidgetItem* item = chooser->OpenTreeAlong(QString::fromStdString(folder));
    EXPECT_NE(item, nullptr);
    chooser->tree()->setCurrentItem(item);
    chooser->PreTranslateKey(
        platform_ui::KeyMessage{platform_ui::VK_RETURN, true, {}, chooser->tree()});
    const int row = chooser->FindRow(QString::fromUtf8(name));
    EXPECT_GE(row, 0);
    if (row >= 0) chooser->list()->topLevelItem(row)->setCheckState(0, Qt::Checked);
    chooser->OnCommand(platform_ui::IDOK);
  }

  // The chooser as a person answers it: the shared folder when it asks for
  // a folder, else |name| ticked in |folder|.
  static void AnswerChooser(CFileSelectDialog* chooser, const std::string& shared,
                            const std::string& folder, const char* name) {
    if (chooser->mode() == CFileSelectDialog::kSelectFolder) {
      chooser->OpenTreeAlong(QString::fromStdString(shared));
      chooser->OnCommand(platform_ui::IDOK);
    } else {
      ChooseFile(chooser, folder, name);
    }
  }

  // Received files go to |folder|, as the preferences store it.
  static void SetReceivedFilesFolder(const std::string& folder) {
    CRegistrySettings registry;
    registry.SetReceivedFilesPath(QString::fromStdString(folder));
    registry.Flush();
  }

  // The buddy list page of |window| and bob on its first row, once he is
  // listed; bob is null (and the test failed) when he never is.
  static CBuddy* BobOnTheList(CMainDialog* window, CBuddyListDialog** page_out) {
    auto* page = dynamic_cast<CBuddyListDialog*>(window->GetBuddyListView());
    EXPECT_NE(page, nullptr);
    *page_out = page;
    if (page == nullptr) return nullptr;
    CBuddy* bob = nullptr;
    EXPECT_TRUE(ProcessEventsUntil([&] {
      bob = page->buddy_list()->GetItemCount() > 0 ? page->BuddyOfRow(0) : nullptr;
      return bob != nullptr;
    })) << "bob in the list";
    return bob;
  }

  // Bob, once he shows online, with his chat opened; null (and the test
  // failed) when he never does.
  static CBuddy* OpenChatWithOnlineBob(CMainDialog* window, CBuddyListDialog* page) {
    CBuddy* bob = nullptr;
    const bool online = ProcessEventsUntil([&] {
      bob = page->buddy_list()->GetItemCount() > 0 ? page->BuddyOfRow(0) : nullptr;
      return bob && !bob->GetPresences().empty();
    });
    EXPECT_TRUE(online) << "bob online";
    if (!online) return nullptr;
    window->OpenChatWithBuddy(bob, 1);
    return bob;
  }

  // The main window |shown| with bob's chat open once bob is online; the
  // chat is null, with a failure added, where it could not be opened.
  struct BobsChat {
    CMainDialog* window = nullptr;
    CBuddy* bob = nullptr;
    CChatDialog* chat = nullptr;
  };
  static BobsChat OpenBobsChat(platform_ui::DialogBase* shown) {
    BobsChat opened;
    opened.window = dynamic_cast<CMainDialog*>(shown);
    auto* page = opened.window ? dynamic_cast<CBuddyListDialog*>(opened.window->GetBuddyListView())
                               : nullptr;
    if (page) opened.bob = OpenChatWithOnlineBob(opened.window, page);
    if (opened.bob) opened.chat = opened.window->tab_strip()->chat_page();
    EXPECT_NE(opened.chat, nullptr) << "bob's chat in the main window";
    return opened;
  }

  // The highest percent each transfer item of a buddy showed, seen at each
  // change, so that none is missed between two looks.
  struct ProgressWatch : public sigslot::has_slots {
    void Watch(CBuddy* buddy) { buddy_ = buddy; }
    // The action row each transfer item had when it was added, before
    // a quick answer of the buddy's could change it.
    void OnHistoryChanged() {
      for (const auto& item : buddy_->GetHistory()) {
        if (!item->file_transfer) continue;
        auto* transfer = static_cast<const CFileTransferMessage*>(item.get());
        first_labels.try_emplace(transfer, transfer->action_labels);
      }
    }
    void OnItemChanged() {
      for (const auto& item : buddy_->GetHistory()) {
        if (!item->file_transfer) continue;
        auto* transfer = static_cast<const CFileTransferMessage*>(item.get());
        if (transfer->state != CFileTransferMessage::kStateProgress) continue;
        int& best = percent[transfer];
        best = std::max(best, transfer->number);
      }
    }
    // -1 while |item| has shown no progress.
    int Percent(const CFileTransferMessage* item) const {
      auto it = percent.find(item);
      return it == percent.end() ? -1 : it->second;
    }
    CBuddy* buddy_ = nullptr;
    std::map<const CFileTransferMessage*, int> percent;
    std::map<const CFileTransferMessage*, QStringList> first_labels;
  };

  static bool IsEnd(int32_t state) {
    return state == CFileTransferMessage::kStateFailed ||
           state == CFileTransferMessage::kStateEndedByUser ||
           state == CFileTransferMessage::kStateEndedByPeer ||
           state == CFileTransferMessage::kStateCompleted;
  }

  // A double tap on the first action ("Open", "Cancel") in the action row
  // of |item|, the last item of |list|.
  static void DoubleTapFirstAction(CMultilineList* list, const CMessage* item) {
    const int top = list->GetTotalHeight() - item->height - list->scroll_position();
    const int row_y = top + item->height - ChatAppearance::Get().line_height + 2;
    QTest::mouseDClick(list, Qt::LeftButton, {}, QPoint(6, row_y));
  }

  // The same on |item| wherever it stands in |buddy|'s conversation: a
  // line may have come after it (the buddy going offline).
  static void DoubleTapFirstActionOf(CMultilineList* list, CBuddy* buddy, const CMessage* item) {
    int top = 0;
    for (const auto& line : buddy->GetHistory()) {
      if (line.get() == item) break;
      top += line->height;
    }
    const int row_y =
        top - list->scroll_position() + item->height - ChatAppearance::Get().line_height + 2;
    QTest::mouseDClick(list, Qt::LeftButton, {}, QPoint(6, row_y));
  }

  // Menu > Send > Files and folders, picked as a person does; the chooser
  // is answered by the modal hook.
  static void SendFilesThroughTheMenu(CMainDialog* window) {
    ModalPlayer player;
    player.PickCommand(menu_ids::kSendFiles);
    QTest::mouseClick(window->menu_bar()->right_key(), Qt::LeftButton);
    ASSERT_TRUE(ProcessEventsUntil([&] { return ModalPlayer::Idle(); }));
    ASSERT_EQ(player.log(),
              std::vector<std::string>{"pick " + std::to_string(menu_ids::kSendFiles)});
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
    SetReceivedFilesFolder(downloads);
    testing_support::PeerProcess receiver;
    ASSERT_TRUE(StartTool(&receiver, {"--role", "share-receive", "--into", tool_inbox}));
    ASSERT_TRUE(receiver.WaitForOutputLine("^READY (.*)$", nullptr)) << receiver.err();
    StoreAccount();

    testing_support::PeerProcess offerer;
    int sent_state = -1, received_state = -1, max_percent = 0, prompts = 0;
    QStringList sent_labels, received_labels;
    platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
      if (auto* chooser = dynamic_cast<CFileSelectDialog*>(shown)) {
        ChooseFile(chooser, outbox, "holiday video.bin");
        return;
      }
      if (auto* question = dynamic_cast<CMyTextDialog*>(shown)) {
        ++prompts;
        SaveShot(question, "share-offer-prompt.png");
        question->OnCommand(platform_ui::IDOK);
        return;
      }
      const BobsChat opened = OpenBobsChat(shown);
      ASSERT_NE(opened.chat, nullptr);
      CMainDialog* window = opened.window;
      CBuddy* bob = opened.bob;
      CChatDialog* chat = opened.chat;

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
        max_percent = std::max(
            max_percent, sent->state == CFileTransferMessage::kStateProgress ? sent->number : 0);
        // A quarter in, so the bar shows; the file is large enough that
        // many progress reports come before the end.
        return sent->state == CFileTransferMessage::kStateProgress && sent->number >= 25 &&
               sent->number < 100;
      })) << "progress";
      // The bar moves on screen: progress repaints the list by itself.
      const int paints_before = painted.paints;
      EXPECT_TRUE(ProcessEventsUntil([&] {
        return painted.paints > paints_before ||
               sent->state != CFileTransferMessage::kStateProgress;
      }));
      EXPECT_GT(painted.paints, paints_before);
      SaveShot(window, "share-progress.png");
      EXPECT_TRUE(ProcessEventsUntil([&] {
        if (sent->state == CFileTransferMessage::kStateProgress)
          max_percent = std::max(max_percent, sent->number);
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
      DoubleTapFirstAction(list, received);
      EXPECT_TRUE(ProcessEventsUntil([&] {
        return !testing_support::RecordedCalls(fakes).empty();
      })) << "xdg-open";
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

// What the question of an offer received says, answered with the "Cancel"
// soft key: a small file's size in whole bytes, and a folder named as one.
TEST_F(FileShareWindowTest, TheOfferQuestionNamesWhatComesAndCancelDeclinesIt) {
  testing_support::RunWithDeadline([&] {
    const std::string tool_outbox = scratch_ / "tool-outbox";
    testing_support::WriteWholeFile(tool_outbox + "/note.txt", "seventeen bytes!\n");
    testing_support::WriteWholeFile(tool_outbox + "/photos/beach.txt", "sand");
    BuildRoster();
    StoreAccount();
    struct Offer {
      std::vector<std::string> what;
      const char* question;
    };
    const Offer offers[] = {
        {{"--files", "note.txt"},
         "bob is sharing a file (note.txt - 17 bytes) with you. Do you want to accept the file?"},
        {{"--folders", "photos"},
         "bob is sharing a folder (photos - Unknown size) with you. Do you want to accept the "
         "folder?"},
    };
    std::vector<std::string> asked;
    platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
      if (auto* question = dynamic_cast<CMyTextDialog*>(shown)) {
        asked.push_back(question->text_label()->text().toStdString());
        SaveShot(question,
                 asked.size() == 1 ? "share-question-file.png" : "share-question-folder.png");
        QTest::mouseClick(question->menu_bar()->right_key(), Qt::LeftButton);
        return;
      }
      auto* window = dynamic_cast<CMainDialog*>(shown);
      ASSERT_NE(window, nullptr);
      ASSERT_TRUE(ProcessEventsUntil([&] {
        const CJabber* alice = hub_->GetFirstAccount();
        return alice != nullptr && alice->GetState() == kAccountSignedIn;
      })) << "signed in";
      for (const Offer& offer : offers) {
        testing_support::PeerProcess offerer;
        std::vector<std::string> role = {
            "--role", "share-offer", "--peer", "alice@localhost/velmora", "--base", tool_outbox};
        role.insert(role.end(), offer.what.begin(), offer.what.end());
        ASSERT_TRUE(StartTool(&offerer, role));
        const size_t before = asked.size();
        EXPECT_TRUE(ProcessEventsUntil([&] { return asked.size() > before; })) << "asked";
        // Declined: the tool hears that its buddy turned the offer down.
        EXPECT_TRUE(offerer.WaitForOutputLine("^SHARE-STATE [0-9]+ 6$", nullptr))
            << offerer.out() << offerer.err();
        offerer.Wait(60000);
      }
      window->OnCommand(menu_ids::kExit);
    });
    hub_->Run();
    platform_ui::SetModalHook(nullptr);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], offers[0].question);
    EXPECT_EQ(asked[1], offers[1].question);
  });
}

// The user's own offer, made with Menu > Send > Files and folders, shows in
// the conversation with the buddy whatever the user shares with him: the
// item with its Cancel, its progress and how it ended, for every end. The
// test tool as bob takes the file, turns it down, or cancels it once bytes
// move; or alice cancels it from the item while bob stands still. Sharing
// is set up as a person does: Enable File Share from the chat's Menu, or the
// "File share on" status with a folder chosen. An offer bob makes alice has
// its item as well, whatever she shares: she answers the question with its
// soft keys (a folder she shares with bob takes it unasked), cancels it from
// the item, or bob withdraws it half-way. Each row is a test of its own:
// two dozen offers of 24 MiB in one would take a loaded machine past any
// bound meant for a hang.
enum class Sharing { kNothing, kBuddysFolder, kFileShareOn };
enum class End { kAccepted, kDeclined, kCancelledHere, kCancelledByBuddy };
enum class Offer { kMade, kReceived };

struct OwnOfferRow {
  Sharing sharing;
  End end;
  const char* name;
  const char* label;  // the item's closing labels, " | " between two
  // Screenshots of the offer, its progress and its end at this size
  // (empty: none).
  QSize shots = {};
  Offer offer = Offer::kMade;
};

// Names the row where the test is named.
void PrintTo(const OwnOfferRow& row, std::ostream* out) { *out << row.name; }

std::span<const OwnOfferRow> OwnOfferRows() {
  constexpr Offer kReceived = Offer::kReceived;
  static const OwnOfferRow rows[] = {
      {Sharing::kNothing, End::kAccepted, "sharing nothing, accepted", "Transfer complete"},
      {Sharing::kNothing, End::kDeclined, "sharing nothing, declined", "bob declined the offer"},
      {Sharing::kNothing, End::kCancelledHere, "sharing nothing, cancelled by alice",
       "You withdrew the offer"},
      {Sharing::kNothing, End::kCancelledByBuddy, "sharing nothing, cancelled by bob",
       "bob declined the offer"},
      {Sharing::kNothing,
       End::kAccepted,
       "sharing nothing, received, accepted",
       "Open | Open containing folder",
       {},
       kReceived},
      {Sharing::kNothing,
       End::kDeclined,
       "sharing nothing, received, declined",
       "You declined the offer",
       {},
       kReceived},
      {Sharing::kNothing,
       End::kCancelledHere,
       "sharing nothing, received, cancelled by alice",
       "You declined the offer",
       {},
       kReceived},
      {Sharing::kNothing,
       End::kCancelledByBuddy,
       "sharing nothing, received, cancelled by bob",
       "bob withdrew the offer",
       {},
       kReceived},
      {Sharing::kBuddysFolder, End::kAccepted, "a folder shared with bob, accepted",
       "Transfer complete", QSize(240, 320)},
      {Sharing::kBuddysFolder, End::kDeclined, "a folder shared with bob, declined",
       "bob declined the offer"},
      {Sharing::kBuddysFolder, End::kCancelledHere, "a folder shared with bob, cancelled by alice",
       "You withdrew the offer", QSize(900, 700)},
      {Sharing::kBuddysFolder, End::kCancelledByBuddy, "a folder shared with bob, cancelled by bob",
       "bob declined the offer"},
      // Taken unasked into the folder shared with bob: nobody declines.
      {Sharing::kBuddysFolder,
       End::kAccepted,
       "a folder shared with bob, received, accepted",
       "Open | Open containing folder",
       {},
       kReceived},
      {Sharing::kBuddysFolder,
       End::kCancelledHere,
       "a folder shared with bob, received, cancelled by alice",
       "You declined the offer",
       {},
       kReceived},
      {Sharing::kBuddysFolder,
       End::kCancelledByBuddy,
       "a folder shared with bob, received, cancelled by bob",
       "bob withdrew the offer",
       {},
       kReceived},
      {Sharing::kFileShareOn, End::kAccepted, "File share on, accepted", "Transfer complete",
       QSize(900, 700)},
      {Sharing::kFileShareOn, End::kDeclined, "File share on, declined", "bob declined the offer",
       QSize(240, 320)},
      {Sharing::kFileShareOn, End::kCancelledHere, "File share on, cancelled by alice",
       "You withdrew the offer"},
      {Sharing::kFileShareOn, End::kCancelledByBuddy, "File share on, cancelled by bob",
       "bob declined the offer"},
      {Sharing::kFileShareOn,
       End::kAccepted,
       "File share on, received, accepted",
       "Open | Open containing folder",
       {},
       kReceived},
      {Sharing::kFileShareOn,
       End::kDeclined,
       "File share on, received, declined",
       "You declined the offer",
       {},
       kReceived},
      {Sharing::kFileShareOn,
       End::kCancelledHere,
       "File share on, received, cancelled by alice",
       "You declined the offer",
       {},
       kReceived},
      {Sharing::kFileShareOn,
       End::kCancelledByBuddy,
       "File share on, received, cancelled by bob",
       "bob withdrew the offer",
       {},
       kReceived},
  };
  return rows;
}

class FileShareOwnOfferWindowTest : public FileShareWindowTest,
                                    public ::testing::WithParamInterface<OwnOfferRow> {};

TEST_P(FileShareOwnOfferWindowTest, OnesOwnOfferKeepsItsItemWhateverOneShares) {
  const OwnOfferRow& row = GetParam();
  // What alice's conversation showed of the offer.
  struct Seen {
    bool item = false;
    QString headline;
    QStringList first_labels;
    bool progress = false;
    int state = -1;
    QStringList labels;
    // A received file: whether what "Open" opens is the file bob sent.
    bool opens_what_came = false;
  } what;
  const bool received = row.offer == Offer::kReceived;
  testing_support::RunWithDeadline([&] {
    const std::string outbox = scratch_ / "outbox";
    const std::string shared = scratch_ / "shared";
    const std::string tool_outbox = scratch_ / "tool-outbox";
    const std::string downloads = scratch_ / "Downloads";
    // Large enough that bytes are still to move when bob stands still.
    WriteRandomFile(outbox + "/holiday video.bin", 24 << 20);
    std::filesystem::create_directories(shared);
    BuildRoster();
    SetReceivedFilesFolder(downloads);
    StoreAccount();
    // How often alice was asked.
    int asked = 0;
    platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
      if (auto* question = dynamic_cast<CMyTextDialog*>(shown)) {
        ++asked;
        // Ok on the left soft key, Cancel on the right.
        QTest::mouseClick(row.end != End::kDeclined ? question->menu_bar()->left_key()
                                                    : question->menu_bar()->right_key(),
                          Qt::LeftButton);
        return;
      }
      if (auto* chooser = dynamic_cast<CFileSelectDialog*>(shown)) {
        AnswerChooser(chooser, shared, outbox, "holiday video.bin");
        return;
      }
      auto* window = dynamic_cast<CMainDialog*>(shown);
      ASSERT_NE(window, nullptr);
      CBuddyListDialog* page = nullptr;
      CBuddy* bob = BobOnTheList(window, &page);
      ASSERT_NE(bob, nullptr);
      ProgressWatch progress;
      progress.Watch(bob);
      bob->SignalItemChanged.connect(&progress, &ProgressWatch::OnItemChanged);
      bob->SignalHistoryChanged.connect(&progress, &ProgressWatch::OnHistoryChanged);
      const std::string inbox = scratch_ / "inbox";
      const std::string gate = scratch_ / "bob-goes-on";
      std::vector<std::string> role = {"--role", "share-receive", "--into",
                                       inbox,    "--share-caps",  "yes"};
      if (received) {
        role = {"--role",       "share-offer", "--peer",  "alice@localhost/velmora",
                "--base",       tool_outbox,   "--files", "holiday video.bin",
                "--share-caps", "yes"};
        WriteRandomFile(tool_outbox + "/holiday video.bin", 24 << 20);
      }
      if (row.end == End::kDeclined && !received) role.insert(role.end(), {"--answer", "decline"});
      if (row.end == End::kCancelledHere || row.end == End::kCancelledByBuddy) {
        role.insert(role.end(), {"--cancel-when", gate});
      }
      testing_support::PeerProcess tool;
      if (received) {
        // Bob offers as he starts: his chat is open, and the sharing set,
        // before he comes.
        window->OpenChatWithBuddy(bob, 1);
      } else {
        ASSERT_TRUE(StartTool(&tool, role));
        ASSERT_TRUE(tool.WaitForOutputLine("^READY ", nullptr)) << tool.err();
        ASSERT_EQ(OpenChatWithOnlineBob(window, page), bob);
      }
      CChatDialog* chat = window->tab_strip()->chat_page();
      if (row.sharing == Sharing::kBuddysFolder) {
        ModalPlayer player;
        player.PickCommand(menu_ids::kEnableFileShare);
        QTest::mouseClick(window->menu_bar()->right_key(), Qt::LeftButton);
        ASSERT_TRUE(ProcessEventsUntil([&] { return ModalPlayer::Idle(); }));
        ASSERT_TRUE(bob->HasSharedFolder()) << "Enable File Share";
      } else if (row.sharing == Sharing::kFileShareOn) {
        // Menu > Status > "File share on" on the buddy list; the folder is
        // chosen as it asks.
        window->ShowTab(0, nullptr);
        ModalPlayer player;
        player.PickCommand(menu_ids::kStatus);
        player.PickLabel(QStringLiteral("File share on"));
        QTest::mouseClick(window->menu_bar()->left_key(), Qt::LeftButton);
        ASSERT_TRUE(ProcessEventsUntil([&] { return ModalPlayer::Idle(); }));
        ASSERT_TRUE(hub_->IsFileShareOn()) << "File share on";
        window->OpenChatWithBuddy(bob, 1);
        chat = window->tab_strip()->chat_page();
      }
      if (!row.shots.isEmpty()) window->resize(row.shots);
      auto shoot = [&](const char* stage) {
        if (row.shots.isEmpty()) return;
        chat->message_list()->repaint();
        const std::string size =
            std::to_string(row.shots.width()) + "x" + std::to_string(row.shots.height());
        std::string slug = row.name;
        slug.erase(std::remove(slug.begin(), slug.end(), ','), slug.end());
        for (char& c : slug) c = c == ' ' ? '-' : c;
        SaveShot(window, ("own-offer-" + slug + "-" + stage + "-" + size + ".png").c_str());
      };
      const CFileTransferMessage* before = LastTransfer(bob);
      const int asked_before = asked;
      if (received) {
        ASSERT_TRUE(StartTool(&tool, role));
      } else {
        ASSERT_NO_FATAL_FAILURE(SendFilesThroughTheMenu(window));
      }
      // The item comes with the offer, before bob has it; once bob has it,
      // it is there or never comes. Bob's offer has its item before alice
      // is asked or it is taken unasked.
      CFileTransferMessage* item = nullptr;
      const bool reached = ProcessEventsUntil([&] {
        item = LastTransfer(bob) != before ? LastTransfer(bob) : nullptr;
        if (received) {
          return item != nullptr || asked > asked_before ||
                 tool.WaitForOutputLine("^SHARE-STATE [0-9]+ ", nullptr, 20);
        }
        return item != nullptr || tool.WaitForOutputLine("^(SHARE-SESSION|DECLINED) ", nullptr, 20);
      });
      EXPECT_TRUE(reached) << (received ? "bob's offer reaches alice" : "the offer reaches bob");
      testing_support::ProcessEventsUntil(
          [&] {
            item = LastTransfer(bob) != before ? LastTransfer(bob) : nullptr;
            return item != nullptr;
          },
          std::chrono::seconds(1));
      if (item) {
        what.item = true;
        what.headline = item->text;
        const auto first = progress.first_labels.find(item);
        what.first_labels =
            first != progress.first_labels.end() ? first->second : item->action_labels;
        shoot("made");
        if (row.end != End::kDeclined) {
          // Progress shows, while bob takes the file or stands still.
          what.progress = ProcessEventsUntil([&] {
            return progress.Percent(item) > 0 ||
                   (row.end != End::kAccepted && progress.Percent(item) == 0);
          });
          if (row.end == End::kAccepted && !row.shots.isEmpty()) {
            // A quarter in, so that the bar shows.
            ProcessEventsUntil([&] {
              return (item->state == CFileTransferMessage::kStateProgress && item->number >= 25) ||
                     IsEnd(item->state);
            });
          }
          shoot("progress");
        }
        if (row.end == End::kCancelledHere) {
          // "Cancel" in the item's action row, as bob stands still.
          DoubleTapFirstAction(chat->message_list(), item);
        }
        if (row.end == End::kCancelledByBuddy) testing_support::WriteWholeFile(gate, "");
        ProcessEventsUntil([&] { return IsEnd(item->state); });
        what.state = item->state;
        what.labels = item->action_labels;
        if (received && row.end == End::kAccepted) {
          what.opens_what_came =
              testing_support::ReadWholeFile(item->ReceivedPath().toStdString()) ==
              testing_support::ReadWholeFile(tool_outbox + "/holiday video.bin");
        }
        shoot("ended");
      }
      // Bob goes on and ends; his presence leaves with him.
      testing_support::WriteWholeFile(gate, "");
      tool.Wait(120000);
      ASSERT_TRUE(ProcessEventsUntil([&] { return bob->GetPresences().empty(); })) << "bob offline";
      window->OnCommand(menu_ids::kExit);
    });
    hub_->Run();
    platform_ui::SetModalHook(nullptr);
  });
  if (!what.item) {
    ADD_FAILURE() << row.name << ": alice's conversation shows no item for "
                  << (received ? "bob's offer" : "her own offer");
    return;
  }
  EXPECT_TRUE(what.headline.startsWith(received ? QStringLiteral("bob is sharing a file ")
                                                : QStringLiteral("You are sharing a file ")))
      << "headline: " << what.headline.toStdString();
  EXPECT_EQ(what.first_labels, QStringList{QStringLiteral("Cancel")})
      << "first action row: " << what.first_labels.join(QStringLiteral(" | ")).toStdString();
  if (row.end != End::kDeclined) {
    EXPECT_TRUE(what.progress) << "no progress shown";
  }
  EXPECT_EQ(what.labels.join(QStringLiteral(" | ")).toStdString(), row.label)
      << "closing row, state " << what.state;
  if (received && row.end == End::kAccepted) {
    EXPECT_TRUE(what.opens_what_came) << "Open does not open the file bob sent";
  }
}

INSTANTIATE_TEST_SUITE_P(OwnOffers, FileShareOwnOfferWindowTest,
                         ::testing::ValuesIn(OwnOfferRows()), RowNamed());

// A file and a folder of one's own, sent with Menu > Send > Files and
// folders as a person does, end on their own item: in the first sign-in,
// and in each sign-in after signing out and in again, when the
// conversation still holds the items of the earlier ones. Bob (the test
// tool, a new process each time) takes the offer whole, or stands still
// while alice cancels it with the keys: Down to its Cancel, Enter. Every
// item keeps its own closing row, and bob's folder holds both items whole
// or nothing.
TEST_F(FileShareWindowTest, AFileAndAFolderOfOnesOwnEndOnTheirOwnItemInEverySignIn) {
  struct Row {
    const char* name;
    bool sign_in_again;      // Menu > Sign out, then Sign in, first
    bool cancel;             // alice cancels while bob stands still
    const char* label;       // alice's closing row
    const char* bobs_label;  // null: not read
    QSize shots;             // the offer, its progress and its end at this size
  };
  const Row rows[] = {
      {"first sign-in, taken whole", false, false, "Transfer complete", "Open containing folder",
       QSize(240, 320)},
      {"signed in again, taken whole", true, false, "Transfer complete", "Open containing folder",
       QSize(900, 700)},
      // Bob, standing still, cancels on his side as he goes on: his row
      // is his own.
      {"signed in again, cancelled with Enter", true, true, "You withdrew the offer", nullptr,
       QSize(240, 320)},
  };
  struct Seen {
    bool item = false;
    QString headline;
    bool progress = false;
    QStringList labels;
    std::string bobs_label;
    // The closing rows of the items before this one, when this one ended.
    std::vector<QStringList> earlier;
  };
  std::vector<Seen> seen(std::size(rows));
  const std::string outbox = scratch_ / "outbox";
  testing_support::RunWithDeadline([&] {
    WriteRandomFile(outbox + "/a.txt", 16 << 20);
    testing_support::WriteWholeFile(outbox + "/project/main.cc", "int main() {}\n");
    testing_support::WriteWholeFile(outbox + "/project/doc/README", "read me\n");
    std::filesystem::create_directories(outbox + "/project/build");
    BuildRoster();
    StoreAccount();
    platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
      if (auto* chooser = dynamic_cast<CFileSelectDialog*>(shown)) {
        // Both ticked in the list of their folder, then OK.
        QTreeWidgetItem* folder = chooser->OpenTreeAlong(QString::fromStdString(outbox));
        EXPECT_NE(folder, nullptr);
        chooser->tree()->setCurrentItem(folder);
        chooser->PreTranslateKey(
            platform_ui::KeyMessage{platform_ui::VK_RETURN, true, {}, chooser->tree()});
        for (const char* name : {"project", "a.txt"}) {
          const int row = chooser->FindRow(QString::fromUtf8(name));
          EXPECT_GE(row, 0) << name;
          if (row >= 0) chooser->list()->topLevelItem(row)->setCheckState(0, Qt::Checked);
        }
        chooser->OnCommand(platform_ui::IDOK);
        return;
      }
      auto* window = dynamic_cast<CMainDialog*>(shown);
      ASSERT_NE(window, nullptr);
      CJabber* account = hub_->GetFirstAccount();
      ASSERT_NE(account, nullptr);
      for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        if (row.sign_in_again) {
          window->OnCommand(menu_ids::kLogout);
          ASSERT_TRUE(ProcessEventsUntil([&] {
            return !account->HasThread() && !account->IsSuspended() && account->GetState() == 0;
          })) << "signed out";
          const int sign_ins = hub_->SignInsHandled();
          window->OnCommand(menu_ids::kLogin);
          ASSERT_TRUE(ProcessEventsUntil([&] { return hub_->SignInsHandled() > sign_ins; }))
              << "signed in again";
        }
        const std::string inbox = scratch_ / ("inbox-" + std::to_string(i));
        const std::string gate = scratch_ / ("bob-goes-on-" + std::to_string(i));
        // Bob's presence says he takes files: Send is open to him.
        std::vector<std::string> role = {"--role", "share-receive", "--into",
                                         inbox,    "--share-caps",  "yes"};
        if (row.cancel) role.insert(role.end(), {"--cancel-when", gate});
        testing_support::PeerProcess tool;
        ASSERT_TRUE(StartTool(&tool, role));
        ASSERT_TRUE(tool.WaitForOutputLine("^READY ", nullptr)) << tool.err();
        const BobsChat opened = OpenBobsChat(window);
        ASSERT_NE(opened.chat, nullptr);
        CBuddy* bob = opened.bob;
        CMultilineList* list = opened.chat->message_list();
        const QSize normal = window->size();
        window->resize(row.shots);
        auto shoot = [&](const char* stage) {
          list->repaint();
          const std::string size =
              std::to_string(row.shots.width()) + "x" + std::to_string(row.shots.height());
          SaveShot(window,
                   ("file-and-folder-" + std::to_string(i + 1) + "-" + stage + "-" + size + ".png")
                       .c_str());
        };
        std::vector<const CFileTransferMessage*> earlier;
        for (const auto& item : bob->GetHistory()) {
          if (item->file_transfer) {
            earlier.push_back(static_cast<const CFileTransferMessage*>(item.get()));
          }
        }
        ASSERT_NO_FATAL_FAILURE(SendFilesThroughTheMenu(window));
        CFileTransferMessage* item = nullptr;
        ASSERT_TRUE(ProcessEventsUntil([&] {
          item = LastTransfer(bob);
          return item != nullptr &&
                 std::find(earlier.begin(), earlier.end(), item) == earlier.end();
        })) << "no item for the offer";
        Seen& what = seen[i];
        what.item = true;
        what.headline = item->text;
        shoot("offer");
        // A folder has no size: the bar stays empty, the name of what
        // moves shows beside it.
        what.progress =
            ProcessEventsUntil([&] {
              return item->state == CFileTransferMessage::kStateProgress || IsEnd(item->state);
            }) &&
            item->state == CFileTransferMessage::kStateProgress;
        shoot("progress");
        if (row.cancel) {
          EXPECT_TRUE(tool.WaitForOutputLine("^(HELD)$", nullptr, 60000)) << tool.out();
          // The keys: Down selects the newest item's Cancel, Enter
          // presses it.
          list->setFocus();
          QTest::keyClick(list, Qt::Key_Down);
          QTest::keyClick(list, Qt::Key_Return);
        }
        ProcessEventsUntil([&] { return IsEnd(item->state); });
        what.labels = item->action_labels;
        for (const CFileTransferMessage* before : earlier) {
          what.earlier.push_back(before->action_labels);
        }
        shoot("end");
        testing_support::WriteWholeFile(gate, "");
        tool.WaitForOutputLine("^SHARE-LABEL (.*)$", &what.bobs_label, 60000);
        tool.Wait(60000);
        window->resize(normal);
        ASSERT_TRUE(ProcessEventsUntil([&] { return bob->GetPresences().empty(); }))
            << "bob offline";
      }
      window->OnCommand(menu_ids::kExit);
    });
    hub_->Run();
    platform_ui::SetModalHook(nullptr);
  });
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    const Seen& what = seen[i];
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(what.item) << row.name << ": no item for alice's own offer";
    EXPECT_EQ(what.headline.toStdString(),
              "You are sharing 1 file and 1 folder (Unknown size) with bob");
    EXPECT_TRUE(what.progress) << "no progress shown";
    EXPECT_EQ(what.labels.join(QStringLiteral(" | ")).toStdString(), row.label)
        << "alice's closing row";
    if (row.bobs_label) {
      EXPECT_EQ(what.bobs_label, row.bobs_label) << "bob's closing row";
    }
    for (size_t before = 0; before < what.earlier.size(); ++before) {
      EXPECT_EQ(what.earlier[before].join(QStringLiteral(" | ")).toStdString(), rows[before].label)
          << "the item of \"" << rows[before].name << "\" once this one ended";
    }
    const std::string inbox = scratch_ / ("inbox-" + std::to_string(i));
    if (row.cancel) {
      EXPECT_TRUE(testing_support::SnapshotTree(inbox).empty()) << "bob kept part of it";
    } else {
      EXPECT_EQ(testing_support::SnapshotTree(outbox), testing_support::SnapshotTree(inbox))
          << "bob's folder";
    }
  }
}

// One conversation holds transfer items of every kind at once: an offer
// bob made that failed (his program killed half-way), the user's own offers
// taken or turned down, offers bob made that she took or declined, and the
// file-share bot's offer, which has no item. Between them alice signs out
// and in again through the menu, which gives the account's file sharing a
// new start. After each end every item's closing row is read: each end is
// written on its own item, whatever came before it and whatever its name.
enum class StoryStep {
  kReceivedFails,
  kSignOutAndIn,
  kOwnTaken,
  kOwnDeclined,
  kBotsOfferTaken,
  kReceivedTaken,
  kReceivedDeclined,
};

struct Story {
  const char* name;
  // Each step with the file it offers (none for a sign-in).
  std::vector<std::pair<StoryStep, const char*>> steps;
  // Pictures of the conversation after each end at this size.
  QSize shots;
};

void PrintTo(const Story& story, std::ostream* out) { *out << story.name; }

class TransferStoryWindowTest : public FileShareWindowTest,
                                public ::testing::WithParamInterface<Story> {};

TEST_P(TransferStoryWindowTest, EachEndLandsOnItsOwnItem) {
  const Story& story = GetParam();
  // Every item's closing row as read after each step, and what it should
  // read: "<step>: item <n> (<headline>) reads ..., not ...".
  std::vector<std::string> wrong;
  testing_support::RunWithDeadline([&] {
    const std::string outbox = scratch_ / "outbox";
    const std::string tool_outbox = scratch_ / "tool-outbox";
    const std::string shared = scratch_ / "shared";
    const std::string downloads = scratch_ / "Downloads";
    // Bob's big file is still on its way when his program dies; an
    // older file of that name waits in alice's download folder.
    WriteRandomFile(tool_outbox + "/big.bin", 24 << 20);
    testing_support::WriteWholeFile(tool_outbox + "/notes.md", "bob's notes\n");
    testing_support::WriteWholeFile(outbox + "/big.bin", "alice's own big.bin\n");
    testing_support::WriteWholeFile(outbox + "/notes.md", "alice's notes\n");
    testing_support::WriteWholeFile(shared + "/notes.md", "shared notes\n");
    testing_support::WriteWholeFile(downloads + "/big.bin", "an older big.bin\n");
    BuildRoster();
    SetReceivedFilesFolder(downloads);
    StoreAccount();
    const char* own_file = "";
    bool decline = false;
    platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
      if (auto* question = dynamic_cast<CMyTextDialog*>(shown)) {
        // Ok on the left soft key, Cancel on the right.
        QTest::mouseClick(
            decline ? question->menu_bar()->right_key() : question->menu_bar()->left_key(),
            Qt::LeftButton);
        return;
      }
      if (auto* chooser = dynamic_cast<CFileSelectDialog*>(shown)) {
        AnswerChooser(chooser, shared, outbox, own_file);
        return;
      }
      auto* window = dynamic_cast<CMainDialog*>(shown);
      ASSERT_NE(window, nullptr);
      CBuddyListDialog* page = nullptr;
      CBuddy* bob = BobOnTheList(window, &page);
      ASSERT_NE(bob, nullptr);
      auto signed_in = [&] {
        const CJabber* alice = hub_->GetFirstAccount();
        return alice != nullptr && alice->GetState() == kAccountSignedIn;
      };
      // A command of the left soft key's menu on the buddy list, or of
      // the right one's in bob's chat.
      auto pick = [&](int command, bool in_chat) {
        if (in_chat) {
          window->OpenChatWithBuddy(bob, 1);
        } else {
          window->ShowTab(0, nullptr);
        }
        ModalPlayer player;
        player.PickCommand(command);
        QTest::mouseClick(
            in_chat ? window->menu_bar()->right_key() : window->menu_bar()->left_key(),
            Qt::LeftButton);
        EXPECT_TRUE(ProcessEventsUntil([&] { return ModalPlayer::Idle(); }));
        EXPECT_EQ(player.log(), std::vector<std::string>{"pick " + std::to_string(command)});
      };
      // Each item of the conversation, the closing row it must keep and
      // the state it ended in.
      struct Kept {
        const CFileTransferMessage* item;
        std::string end;
        int32_t state;
      };
      std::vector<Kept> items;
      auto transfers = [&] {
        std::vector<const CFileTransferMessage*> all;
        for (const auto& item : bob->GetHistory()) {
          if (item->file_transfer)
            all.push_back(static_cast<const CFileTransferMessage*>(item.get()));
        }
        return all;
      };
      int shot = 0;
      for (const auto& [step, file] : story.steps) {
        const size_t before = transfers().size();
        const std::string gate = scratch_ / ("bob-goes-on-" + std::to_string(shot));
        const std::string inbox = scratch_ / ("inbox-" + std::to_string(shot));
        testing_support::PeerProcess tool;
        std::string name;
        std::string end;
        int32_t state = CFileTransferMessage::kStateCompleted;
        const bool received = step == StoryStep::kReceivedFails ||
                              step == StoryStep::kReceivedTaken ||
                              step == StoryStep::kReceivedDeclined;
        const bool own = step == StoryStep::kOwnTaken || step == StoryStep::kOwnDeclined;
        decline = step == StoryStep::kReceivedDeclined;
        if (received) {
          std::vector<std::string> role = {
              "--role", "share-offer", "--peer",  "alice@localhost/velmora",
              "--base", tool_outbox,   "--files", file};
          if (step == StoryStep::kReceivedFails) role.insert(role.end(), {"--cancel-when", gate});
          window->OpenChatWithBuddy(bob, 1);
          ASSERT_TRUE(StartTool(&tool, role));
        } else if (own) {
          std::vector<std::string> role = {"--role", "share-receive", "--into",
                                           inbox,    "--share-caps",  "yes"};
          if (step == StoryStep::kOwnDeclined) role.insert(role.end(), {"--answer", "decline"});
          ASSERT_TRUE(StartTool(&tool, role));
          ASSERT_TRUE(tool.WaitForOutputLine("^READY ", nullptr)) << tool.err();
          ASSERT_EQ(OpenChatWithOnlineBob(window, page), bob);
          own_file = file;
          pick(menu_ids::kSendFiles, true);
        } else if (step == StoryStep::kBotsOfferTaken) {
          // Bob browses the folder alice shares with him through her
          // bot and takes the file it offers.
          window->OpenChatWithBuddy(bob, 1);
          pick(menu_ids::kEnableFileShare, true);
          ASSERT_TRUE(bob->HasSharedFolder()) << "Enable File Share";
          ASSERT_TRUE(
              StartTool(&tool, {"--role", "share-receive", "--into", inbox, "--share-caps", "yes",
                                "--chat-to", "alice@localhost/velmora", "--say", "L,1"}));
          EXPECT_TRUE(ProcessEventsUntil([&] {
            return tool.WaitForOutputLine("^SHARE-CODE 7$", nullptr, 20);
          })) << tool.out()
              << tool.err();
          EXPECT_EQ(testing_support::ReadWholeFile(inbox + "/" + file), "shared notes\n");
          pick(menu_ids::kEnableFileShare, true);
          ASSERT_FALSE(bob->HasSharedFolder()) << "Disable File Share";
        }
        switch (step) {
          case StoryStep::kReceivedFails:
            name = "bob's offer of " + std::string(file) + " fails";
            end = "^(bob went offline|the connection to bob was lost)$";
            state = CFileTransferMessage::kStateFailed;
            break;
          case StoryStep::kSignOutAndIn:
            name = "alice signs out and in again";
            pick(menu_ids::kLogout, false);
            ASSERT_TRUE(ProcessEventsUntil([&] { return !signed_in(); })) << "signed out";
            pick(menu_ids::kLogin, false);
            ASSERT_TRUE(ProcessEventsUntil(signed_in)) << "signed in again";
            break;
          case StoryStep::kOwnTaken:
            name = "alice's offer of " + std::string(file) + " is taken";
            end = "^Transfer complete$";
            break;
          case StoryStep::kOwnDeclined:
            name = "alice's offer of " + std::string(file) + " is declined";
            end = "^bob declined the offer$";
            state = CFileTransferMessage::kStateEndedByPeer;
            break;
          case StoryStep::kBotsOfferTaken:
            name = "the bot's offer of " + std::string(file) + " is taken";
            break;
          case StoryStep::kReceivedTaken:
            name = "bob's offer of " + std::string(file) + " is taken";
            end = "^Open \\| Open containing folder$";
            break;
          case StoryStep::kReceivedDeclined:
            name = "bob's offer of " + std::string(file) + " is declined";
            end = "^You declined the offer$";
            state = CFileTransferMessage::kStateEndedByUser;
            break;
        }
        SCOPED_TRACE(name);
        if (received || own) {
          const CFileTransferMessage* item = nullptr;
          ASSERT_TRUE(ProcessEventsUntil([&] {
            if (transfers().size() > before) item = transfers().back();
            return item != nullptr;
          })) << "the offer's item";
          // What the items read before this session could change them.
          std::vector<std::pair<QStringList, int32_t>> earlier;
          for (const Kept& kept : items) {
            earlier.emplace_back(kept.item->action_labels, kept.item->state);
          }
          items.push_back({item, end, state});
          if (step == StoryStep::kReceivedFails) {
            // Half-way, bob's program dies.
            ASSERT_TRUE(ProcessEventsUntil([&] {
              return tool.WaitForOutputLine("^HELD$", nullptr, 20);
            })) << tool.out()
                << tool.err();
            ::kill(tool.pid(), SIGKILL);
          }
          // This session's end, on its own item or on another.
          EXPECT_TRUE(ProcessEventsUntil([&] {
            if (IsEnd(item->state)) return true;
            for (size_t n = 0; n < earlier.size(); ++n) {
              const CFileTransferMessage* other = items[n].item;
              if (other->action_labels != earlier[n].first || other->state != earlier[n].second) {
                return true;
              }
            }
            return false;
          })) << "an end";
        }
        tool.Wait(120000);
        // Bob's session stanzas come before his leaving: once he is
        // seen gone, all his sessions said has been shown.
        if (step != StoryStep::kSignOutAndIn) {
          ASSERT_TRUE(ProcessEventsUntil([&] { return bob->GetPresences().empty(); }))
              << "bob offline";
        }
        const std::vector<const CFileTransferMessage*> now = transfers();
        if (now.size() != items.size()) {
          wrong.push_back(name + ": " + std::to_string(now.size()) + " items, not " +
                          std::to_string(items.size()));
        }
        for (size_t n = 0; n < items.size(); ++n) {
          const Kept& kept = items[n];
          const std::string reads =
              kept.item->action_labels.join(QStringLiteral(" | ")).toStdString();
          if (!std::regex_search(reads, std::regex(kept.end)) || kept.item->state != kept.state) {
            wrong.push_back(name + ": item " + std::to_string(n + 1) + " (" +
                            kept.item->text.toStdString() + ") reads \"" + reads + "\" in state " +
                            std::to_string(kept.item->state) + ", not " + kept.end + " in state " +
                            std::to_string(kept.state));
          }
        }
        if (!story.shots.isEmpty()) {
          window->OpenChatWithBuddy(bob, 1);
          const QSize normal = window->size();
          window->resize(story.shots);
          CChatDialog* chat = window->tab_strip()->chat_page();
          chat->message_list()->repaint();
          const std::string shot_name = "transfer-story-" + std::string(story.name) + "-" +
                                        std::to_string(++shot) + "-" +
                                        std::to_string(story.shots.width()) + "x" +
                                        std::to_string(story.shots.height()) + ".png";
          SaveShot(window, shot_name.c_str());
          window->resize(normal);
        } else {
          ++shot;
        }
      }
      window->OnCommand(menu_ids::kExit);
    });
    hub_->Run();
    platform_ui::SetModalHook(nullptr);
  });
  std::string all;
  for (const std::string& line : wrong) all += "\n  " + line;
  EXPECT_TRUE(wrong.empty()) << story.name << ":" << all;
}

const Story kStories[] = {
    // The first session after the sign-in is the user's own offer of a
    // file named as the failed one.
    {"own-offer-first",
     {{StoryStep::kReceivedFails, "big.bin"},
      {StoryStep::kSignOutAndIn, ""},
      {StoryStep::kOwnTaken, "big.bin"},
      {StoryStep::kBotsOfferTaken, "notes.md"},
      {StoryStep::kReceivedTaken, "notes.md"}},
     QSize(240, 320)},
    // The bot's offer comes first after the sign-in, then bob's offers.
    {"bots-offer-first",
     {{StoryStep::kReceivedFails, "big.bin"},
      {StoryStep::kOwnDeclined, "notes.md"},
      {StoryStep::kSignOutAndIn, ""},
      {StoryStep::kBotsOfferTaken, "notes.md"},
      {StoryStep::kReceivedTaken, "notes.md"},
      {StoryStep::kReceivedDeclined, "big.bin"},
      {StoryStep::kOwnTaken, "big.bin"}},
     QSize(900, 700)},
};

INSTANTIATE_TEST_SUITE_P(Stories, TransferStoryWindowTest, ::testing::ValuesIn(kStories),
                         [](const ::testing::TestParamInfo<Story>& info) {
                           std::string name = info.param.name;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// A time stamp after a line and a later offer of one's own, which bob turns
// down, stands right after the line it dates, not below the offer's closing
// row, which it would seem to date. The hub's clock is the test's; its
// timers run ten times faster, so the stamp comes 12 s after the last item
// (the offer comes well within that wait of the line).
TEST_F(FileShareWindowTest, AStampStandsRightAfterItsLineNotBelowALaterOffer) {
  std::atomic<time_t> now{0};
  // Wednesday 16 December 2026, 01:MM:SS local time.
  auto at = [](int minute, int second) {
    std::tm local{};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 11;
    local.tm_mday = 16;
    local.tm_hour = 1;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    return std::mktime(&local);
  };
  std::vector<QString> read;
  testing_support::RunWithDeadline([&] {
    const std::string outbox = scratch_ / "outbox";
    testing_support::WriteWholeFile(outbox + "/note.txt", "seventeen bytes!\n");
    BuildRoster();
    testing_support::PeerProcess tool;
    ASSERT_TRUE(StartTool(&tool, {"--role", "share-receive", "--into", scratch_ / "inbox",
                                  "--answer", "decline", "--share-caps", "yes"}));
    ASSERT_TRUE(tool.WaitForOutputLine("^READY ", nullptr)) << tool.err();
    now = at(5, 5);
    tune_options_ = [&](CMainApp::Options* options) {
      options->clock = [&now] { return now.load(); };
      options->time_scale = 0.1;
    };
    StoreAccount();
    platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
      if (auto* chooser = dynamic_cast<CFileSelectDialog*>(shown)) {
        ChooseFile(chooser, outbox, "note.txt");
        return;
      }
      const BobsChat opened = OpenBobsChat(shown);
      ASSERT_NE(opened.chat, nullptr);
      CMainDialog* window = opened.window;
      CBuddy* bob = opened.bob;
      CChatDialog* chat = opened.chat;
      chat->entry_field()->setFocus();
      QTest::keyClicks(chat->entry_field(), QStringLiteral("alice line"));
      QTest::keyClick(chat->entry_field(), Qt::Key_Return);
      ASSERT_TRUE(ProcessEventsUntil([&] {
        for (const auto& item : bob->GetHistory()) {
          if (item->text.endsWith(QStringLiteral("alice line"))) return IsFinal(item->line_state);
        }
        return false;
      })) << "the line";
      now = at(5, 40);
      ModalPlayer player;
      player.PickCommand(menu_ids::kSendFiles);
      QTest::mouseClick(window->menu_bar()->right_key(), Qt::LeftButton);
      CFileTransferMessage* offer = nullptr;
      ASSERT_TRUE(ProcessEventsUntil([&] {
        offer = LastTransfer(bob);
        return offer && offer->state == CFileTransferMessage::kStateEndedByPeer;
      })) << "bob declines";
      // The silence runs past two minutes.
      now = at(8, 0);
      ASSERT_TRUE(ProcessEventsUntil([&] {
        for (const auto& item : bob->GetHistory()) {
          if (item->time_stamp) return true;
        }
        return false;
      })) << "a stamp";
      chat->message_list()->repaint();
      SaveShot(window, "own-offer-time-stamp.png");
      read = chat->message_list()->ItemTexts();
      window->OnCommand(menu_ids::kExit);
    });
    hub_->Run();
    platform_ui::SetModalHook(nullptr);
    tool.Wait(60000);
  });
  // Where the line, the stamp and the offer stand (bob's leaving may add
  // a note after them).
  std::string reads;
  size_t line = read.size(), stamp = read.size(), offer = read.size();
  for (size_t i = 0; i < read.size(); ++i) {
    reads += read[i].toStdString() + " / ";
    if (read[i].endsWith(QStringLiteral("alice line"))) line = i;
    if (read[i].startsWith(QStringLiteral("Sent at "))) stamp = i;
    if (read[i].startsWith(QStringLiteral("You are sharing a file"))) offer = i;
  }
  SCOPED_TRACE("reads: " + reads);
  ASSERT_LT(line, read.size());
  ASSERT_LT(stamp, read.size());
  ASSERT_LT(offer, read.size());
  EXPECT_EQ(read[stamp].toStdString(), "Sent at 01:05 AM on Wednesday");
  EXPECT_EQ(stamp, line + 1) << "the stamp is not right after its line";
  EXPECT_GT(offer, stamp) << "the stamp stands below the later offer";
}

// What can go wrong while the program receives from the test tool: the
// server stops (TERM) or dies (KILL) and comes back, the buddy's program is
// killed or terminated, the received-files folder has no room, the buddy
// serves less than it offered. A server restart is no end, with the program
// receiving or offering, whichever side signs in again first: the server's
// "unavailable" for a buddy between two sign-ins (as it closes the streams,
// or answering the program's probe while the buddy is still away) leaves a
// share its link carries alone; the whole file arrives and both sides say
// so. Any other fault: the item names what happened, at once; the folder
// holds nothing of the file and no staging folder; the tool, where it lives
// on, names its end too.
enum class ReceiveFault {
  kServerTerm,
  kServerKill,
  kOffererKilled,
  kOffererTerminated,
  kDiskFull,
  // The tool serves its one file short of the size it offered.
  kShortBody,
};

// Who signs in again first after a server restart. The program is held
// back by its window standing still (its account's threads, and the share,
// go on); the buddy by the tool's sign-in gate (the tool stands still).
enum class SignIn { kBuddyFirst, kProgramFirst };

struct ReceiveRow {
  const char* name;
  ReceiveFault fault;
  // Regular expressions: the item's closing label, and the tool's (empty
  // when the tool is gone).
  const char* item_label;
  const char* tool_label;
  // The share completes (else it fails).
  bool whole = false;
  // The program offers the file through Send Files (else the tool does).
  bool program_offers = false;
  SignIn first = SignIn::kBuddyFirst;
  // A regular expression the accept question must match; empty: any.
  const char* question = "";
};

void PrintTo(const ReceiveRow& row, std::ostream* out) { *out << row.name; }

class FileShareFaultWindowTest : public FileShareWindowTest,
                                 public ::testing::WithParamInterface<ReceiveRow> {};

TEST_P(FileShareFaultWindowTest, TheItemNamesWhatHappenedAndNothingIsKept) {
  const ReceiveRow& row = GetParam();
  // Long enough over loopback that the fault strikes mid-way.
  constexpr size_t kSize = 96 << 20;
  testing_support::RunWithDeadline([&] {
    const std::string downloads = scratch_ / "Downloads";
    const std::string tool_outbox = scratch_ / "tool-outbox";
    const std::string outbox = scratch_ / "outbox";
    const std::string tool_inbox = scratch_ / "tool-inbox";
    const std::string gate = scratch_ / "buddy-may-sign-in";
    std::filesystem::create_directories(downloads);
    std::filesystem::create_directories(tool_inbox);
    // What is offered, and where it must arrive whole.
    const std::string offered = (row.program_offers ? outbox : tool_outbox) + "/archive.bin";
    const std::string arrived = (row.program_offers ? tool_inbox : downloads) + "/archive.bin";
    WriteRandomFile(offered, kSize);
    struct Tmpfs {
      std::string at;
      ~Tmpfs() {
        if (!at.empty()) ::umount2(at.c_str(), MNT_DETACH);
      }
    } tmpfs;
    if (row.fault == ReceiveFault::kDiskFull) {
      ASSERT_EQ(0, ::mount("tmpfs", downloads.c_str(), "tmpfs", 0, "size=8m")) << errno;
      tmpfs.at = downloads;
    }
    BuildRoster();
    SetReceivedFilesFolder(downloads);
    const bool restart =
        row.fault == ReceiveFault::kServerTerm || row.fault == ReceiveFault::kServerKill;
    // Each side's traces say what its outbox sent again and what it
    // refused of the other's session stanzas: the program's in a file,
    // the tool's on its standard error.
    const std::string program_trace = scratch_ / "program-trace.log";
    talk_base::SetTraceLevel(talk_base::TraceLevel::kInfo);
    ASSERT_TRUE(talk_base::SetTraceFile(program_trace));
    struct TraceBack {
      ~TraceBack() { talk_base::ResetTraceFromEnvironment(); }
    } trace_back;
    testing_support::ScopedEnvironment tool_trace("QUORVANE_TRACE_LEVEL", "info");
    std::vector<std::string> reconnect = {"--reconnect", "yes"};
    if (restart && row.first == SignIn::kProgramFirst) {
      reconnect.insert(reconnect.end(), {"--sign-in-when", gate});
    }
    // The tool as the buddy: it receives, signed in before the program,
    // or offers once the program is signed in.
    testing_support::PeerProcess tool;
    if (row.program_offers) {
      std::vector<std::string> role = {"--role", "share-receive", "--into", tool_inbox};
      role.insert(role.end(), reconnect.begin(), reconnect.end());
      ASSERT_TRUE(StartTool(&tool, role));
      ASSERT_TRUE(tool.WaitForOutputLine("^READY (.*)$", nullptr)) << tool.err();
    }
    StoreAccount();

    QStringList labels;
    // The closing text as laid out to be drawn, line by line.
    QStringList shown_lines;
    int final_state = -1;
    double seconds = -1;
    std::string tool_label;
    double tool_seconds = -1;
    QString asked;
    auto struck = std::chrono::steady_clock::now();
    auto signed_in = [&] {
      const CJabber* alice = hub_->GetFirstAccount();
      return alice != nullptr && alice->GetState() == kAccountSignedIn;
    };
    platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
      if (auto* question = dynamic_cast<CMyTextDialog*>(shown)) {
        asked = question->text_label()->text();
        if (row.question[0] != '\0') SaveShot(question, "share-fault-question.png");
        question->OnCommand(platform_ui::IDOK);
        return;
      }
      if (auto* chooser = dynamic_cast<CFileSelectDialog*>(shown)) {
        ChooseFile(chooser, outbox, "archive.bin");
        return;
      }
      auto* window = dynamic_cast<CMainDialog*>(shown);
      ASSERT_NE(window, nullptr);
      auto* page = dynamic_cast<CBuddyListDialog*>(window->GetBuddyListView());
      ASSERT_NE(page, nullptr);
      // The buddy's program offers as soon as it is signed in.
      ASSERT_TRUE(ProcessEventsUntil(signed_in)) << "signed in";
      if (row.program_offers) {
        // Send Files to bob once he shows online.
        ASSERT_NE(OpenChatWithOnlineBob(window, page), nullptr);
        window->OnCommand(menu_ids::kSendFiles);
      } else {
        // The buddy offers from the list: an offer from someone not
        // (yet) in it gets no item, only the question.
        ASSERT_TRUE(ProcessEventsUntil([&] { return page->buddy_list()->GetItemCount() > 0; }))
            << "bob in the buddy list";
        if (row.fault == ReceiveFault::kShortBody) {
          ASSERT_TRUE(StartTool(&tool, {"--role", "share-short", "--peer",
                                        "alice@localhost/velmora", "--shape", "0"}));
        } else {
          std::vector<std::string> role = {
              "--role", "share-offer", "--peer",  "alice@localhost/velmora",
              "--base", tool_outbox,   "--files", "archive.bin"};
          role.insert(role.end(), reconnect.begin(), reconnect.end());
          ASSERT_TRUE(StartTool(&tool, role));
        }
      }
      CBuddy* bob = nullptr;
      auto buddy_rows = [&] {
        std::string rows;
        for (int i = 0; i < page->buddy_list()->GetItemCount(); ++i) {
          const CBuddy* buddy = page->BuddyOfRow(i);
          rows +=
              "\n  row " + std::to_string(i) + ": " +
              (buddy != nullptr ? buddy->GetJid().ToString() + ", " +
                                      std::to_string(buddy->GetHistory().size()) + " history items"
                                : std::string("no buddy"));
        }
        return rows;
      };
      ASSERT_TRUE(ProcessEventsUntil([&] {
        bob = page->buddy_list()->GetItemCount() > 0 ? page->BuddyOfRow(0) : nullptr;
        return bob && LastTransfer(bob) != nullptr;
      })) << "the offer; the buddy list:"
          << buddy_rows() << "\nthe tool: " << tool.out() << tool.err().substr(0, 4000);
      window->OpenChatWithBuddy(bob, 1);
      CChatDialog* chat = window->tab_strip()->chat_page();
      ASSERT_NE(chat, nullptr);
      CFileTransferMessage* item = nullptr;
      auto ended = [&] {
        return item->state == CFileTransferMessage::kStateFailed ||
               item->state >= CFileTransferMessage::kStateEndedByUser;
      };
      // A full folder, or a short body, ends it by itself, perhaps before
      // any byte moves.
      ASSERT_TRUE(ProcessEventsUntil([&] {
        item = LastTransfer(bob);
        return item != nullptr &&
               (ended() ||
                (item->state == CFileTransferMessage::kStateProgress && item->number > 0));
      })) << "the offer is made and moves";
      if (row.whole) {
        // A quarter of the way, and no more: the rest goes while the
        // server is away and after.
        ASSERT_TRUE(ProcessEventsUntil([&] {
          return item->state == CFileTransferMessage::kStateProgress && item->number >= 25;
        })) << "a quarter";
      }
      struck = std::chrono::steady_clock::now();
      switch (row.fault) {
        case ReceiveFault::kServerTerm:
        case ReceiveFault::kServerKill:
          if (row.fault == ReceiveFault::kServerKill) {
            server_.Kill();
          } else {
            server_.Stop();
          }
          ASSERT_TRUE(ProcessEventsUntil([&] { return !signed_in(); })) << "signed out";
          if (row.first == SignIn::kBuddyFirst) {
            // The window stands still, so the program cannot sign in,
            // until the buddy is back; offering, until the buddy has
            // the whole file, too.
            ASSERT_TRUE(server_.Start());
            // Offering, the buddy may have the whole file before it is
            // back, or after.
            for (int lines = row.program_offers ? 2 : 1; lines > 0; --lines) {
              std::string line;
              ASSERT_TRUE(
                  tool.WaitForOutputLine("^(RECONNECTED .*|SHARE-LABEL .*)$", &line, 120000))
                  << tool.out() << tool.err();
              if (line.rfind("SHARE-LABEL ", 0) == 0) tool_label = line.substr(12);
            }
            if (row.program_offers) {
              ASSERT_FALSE(tool_label.empty()) << tool.out();
              tool_seconds =
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - struck).count();
              // The acknowledged file is complete at once, not at the
              // next sign-in: with the server held still the program
              // cannot sign in, and the verdict comes all the same.
              // Let go on every way out of this block; should the test
              // process die meanwhile, the server dies with it.
              struct ServerHeld {
                pid_t pid;
                ~ServerHeld() { ::kill(pid, SIGCONT); }
              } held{server_.pid()};
              ASSERT_EQ(::kill(server_.pid(), SIGSTOP), 0);
              EXPECT_TRUE(ProcessEventsUntil(ended)) << "the item waited for the sign-in";
              EXPECT_FALSE(signed_in()) << "signed in with the server held still";
            }
          } else {
            // The tool stands still at its gate; the program signs in
            // again, and hears from the server that bob is unavailable.
            ASSERT_TRUE(server_.Start());
            ASSERT_TRUE(ProcessEventsUntil(signed_in)) << "signed in again";
            // Receiving, the tool may have the whole file before the
            // server goes away, and say so before it stands still, or
            // after: either order.
            for (std::string line; line != "HELD";) {
              ASSERT_TRUE(tool.WaitForOutputLine("^(HELD|SHARE-LABEL .*)$", &line, 30000))
                  << tool.out();
              if (line.rfind("SHARE-LABEL ", 0) == 0) {
                tool_label = line.substr(12);
                tool_seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - struck)
                        .count();
              }
            }
            testing_support::WriteWholeFile(gate, "");
          }
          break;
        case ReceiveFault::kOffererKilled:
          ::kill(tool.pid(), SIGKILL);
          break;
        case ReceiveFault::kOffererTerminated:
          ::kill(tool.pid(), SIGTERM);
          break;
        case ReceiveFault::kDiskFull:
        case ReceiveFault::kShortBody:
          break;
      }
      EXPECT_TRUE(ProcessEventsUntil(ended)) << "a verdict";
      if (row.fault == ReceiveFault::kOffererKilled) {
        // The buddy is gone for good: the share's hang-up is tried
        // again (a buddy back within the bound would want it), nothing
        // else of the ended share is. Three of its tries show that.
        auto hang_ups = [&] {
          const std::vector<std::string> resent =
              ResentTypes(testing_support::ReadWholeFile(program_trace));
          return std::count(resent.begin(), resent.end(), "terminate");
        };
        EXPECT_TRUE(ProcessEventsUntil([&] { return hang_ups() >= 3; })) << "hang-up tries";
        std::vector<std::string> resent =
            ResentTypes(testing_support::ReadWholeFile(program_trace));
        const auto end = std::find(resent.begin(), resent.end(), "terminate");
        std::string after_end;
        for (auto it = end; it != resent.end(); ++it) {
          if (*it != "terminate") after_end += *it + " ";
        }
        EXPECT_EQ(after_end, "") << "resent after the share's end";
      }
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - struck).count();
      final_state = item->state;
      labels = item->action_labels;
      chat->message_list()->repaint();
      shown_lines = item->closing_lines;
      std::string shot = std::string("share-fault-") + row.name + ".png";
      for (char& c : shot) {
        if (c == ' ' || c == '(' || c == ')' || c == ',') c = '-';
      }
      SaveShot(window, shot.c_str());
      if (row.whole) {
        // The program signs in again, and its closing stanzas, kept
        // while the server was away, reach the tool (unless the tool
        // has counted the file sent by itself first).
        EXPECT_TRUE(ProcessEventsUntil(signed_in)) << "signed in again";
        if (tool_label.empty()) {
          EXPECT_TRUE(ProcessEventsUntil([&] {
            return tool.WaitForOutputLine("^SHARE-LABEL (.*)$", &tool_label, 10);
          })) << "the tool's verdict";
          tool_seconds =
              std::chrono::duration<double>(std::chrono::steady_clock::now() - struck).count();
        }
        // What each side still had to say reaches the other while both
        // are signed in: the tool's last stanzas are answered and it ends.
        EXPECT_TRUE(ProcessEventsUntil([&] {
          return tool.WaitForOutputLine("^(DONE)$", nullptr, 10);
        })) << "the tool's closing stanzas";
      }
      window->OnCommand(menu_ids::kExit);
    });
    hub_->Run();
    platform_ui::SetModalHook(nullptr);
    std::printf("%s: the item says \"%s\" after %.1f s\n", row.name,
                labels.join(QStringLiteral(" | ")).toStdString().c_str(), seconds);
    EXPECT_TRUE(std::regex_search(asked.toStdString(), std::regex(row.question)))
        << asked.toStdString();
    EXPECT_EQ(
        row.whole ? CFileTransferMessage::kStateCompleted : CFileTransferMessage::kStateFailed,
        final_state);
    const std::string said = labels.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(std::regex_search(said, std::regex(row.item_label))) << said;
    if (!row.whole) {
      ASSERT_EQ(1, labels.size());
      // All of it on screen, however narrow: lines break at blanks (or
      // inside a word too long for one), nothing is cut off.
      EXPECT_EQ(QString(labels.front()).remove(QLatin1Char(' ')),
                shown_lines.join(QString()).remove(QLatin1Char(' ')));
    }
    if (row.tool_label[0] != '\0') {
      if (tool_label.empty()) {
        EXPECT_TRUE(tool.WaitForOutputLine("^SHARE-LABEL (.*)$", &tool_label, 60000))
            << tool.out() << tool.err();
      }
      // Read once the program is gone, where it was not read before.
      std::printf(
          "%s: the tool says \"%s\" %s %.1f s\n", row.name, tool_label.c_str(),
          tool_seconds >= 0 ? "after" : "by",
          tool_seconds >= 0
              ? tool_seconds
              : std::chrono::duration<double>(std::chrono::steady_clock::now() - struck).count());
      EXPECT_TRUE(std::regex_search(tool_label, std::regex(row.tool_label))) << tool_label;
    }
    tool.Wait(60000);
    if (restart) {
      // What each side held for the other over the restart arrived in
      // the order it was said: neither refused a stanza of the share.
      EXPECT_EQ(RefusalsOfALiveSession(tool.err()), "") << "refused by the tool";
      EXPECT_EQ(RefusalsOfALiveSession(testing_support::ReadWholeFile(program_trace)), "")
          << "refused by the program";
    }
    if (row.whole) {
      EXPECT_EQ(cricket::Sha256OfFile(offered), cricket::Sha256OfFile(arrived));
      std::filesystem::remove(arrived);
    }
    for (const std::string& folder : {downloads, tool_inbox}) {
      for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        ADD_FAILURE() << "left in a received-files folder: " << entry.path();
      }
    }
  });
}

const ReceiveRow kReceiveRows[] = {
    // A server restart, with the program receiving or offering, whoever
    // signs in again first. The tool hears the program's closing stanzas
    // once both are back, or learns first from the link that they went:
    // either way every byte was acknowledged, and it counts the file sent.
    {"server stopped, buddy back first", ReceiveFault::kServerTerm,
     "^Open \\| Open containing folder$", "^Transfer complete$", true},
    {"server killed, buddy back first", ReceiveFault::kServerKill,
     "^Open \\| Open containing folder$", "^Transfer complete$", true},
    {"server stopped, program back first", ReceiveFault::kServerTerm,
     "^Open \\| Open containing folder$", "^Transfer complete$", true, false,
     SignIn::kProgramFirst},
    {"server killed, program back first", ReceiveFault::kServerKill,
     "^Open \\| Open containing folder$", "^Transfer complete$", true, false,
     SignIn::kProgramFirst},
    {"offering, server stopped, buddy back first", ReceiveFault::kServerTerm, "^Transfer complete$",
     "^Open$", true, true},
    {"offering, server killed, buddy back first", ReceiveFault::kServerKill, "^Transfer complete$",
     "^Open$", true, true},
    {"offering, server stopped, program back first", ReceiveFault::kServerTerm,
     "^Transfer complete$", "^Open$", true, true, SignIn::kProgramFirst},
    {"offering, server killed, program back first", ReceiveFault::kServerKill,
     "^Transfer complete$", "^Open$", true, true, SignIn::kProgramFirst},
    {"offerer killed", ReceiveFault::kOffererKilled,
     "^bob went offline$|^the connection to bob was lost$", ""},
    {"offerer terminated", ReceiveFault::kOffererTerminated,
     "^bob went offline$|^the connection to bob was lost$", ""},
    // The question already says it will not fit; taken all the same, it
    // fails at once with the same figures.
    {"no room in the folder", ReceiveFault::kDiskFull,
     "^could not be stored: disk full \\(needs 96 MB, [0-8] MB free in .*Downloads\\)$",
     "^alice could not store the file$", false, false, SignIn::kBuddyFirst,
     "\\(archive\\.bin - 96\\.0 MB\\) with you\\. .*\\? Not enough space: needs 96 MB, [0-8] MB "
     "free in .*Downloads\\.$"},
    {"a body short of the offered size", ReceiveFault::kShortBody,
     "^Transfer failed: the data arrived incomplete$", "^ended by the receiver: general-error$"},
};

INSTANTIATE_TEST_SUITE_P(ReceiveFaults, FileShareFaultWindowTest, ::testing::ValuesIn(kReceiveRows),
                         RowNamed());

// An item alice offers with Menu > Send > Files and folders and then
// deletes before bob (the test tool) takes the offer: her program finds it
// gone as bob asks for it, and both say so, naming it a folder or a file;
// nothing reaches bob's folder. Nobody blames bob's folder.
struct GoneRow {
  const char* name;
  bool folder;
  const char* alice_says;
  const char* bob_says;
};

void PrintTo(const GoneRow& row, std::ostream* out) { *out << row.name; }

const GoneRow kGoneRows[] = {
    {"a folder deleted", true, "the folder photos is no longer there",
     "alice could not send the folder photos"},
    {"a file deleted", false, "the file notes.txt is no longer there",
     "alice could not send the file notes.txt"},
};

class FileShareGoneWindowTest : public FileShareWindowTest,
                                public ::testing::WithParamInterface<GoneRow> {};

TEST_P(FileShareGoneWindowTest, AnItemGoneBeforeBobTakesTheOfferIsAlicesToReport) {
  const GoneRow& row = GetParam();
  const char* name = row.folder ? "photos" : "notes.txt";
  const std::string outbox = scratch_ / "outbox";
  const std::string inbox = scratch_ / "inbox";
  bool item = false;
  std::string alices_row, bobs_row;
  testing_support::RunWithDeadline([&] {
    const std::string gate = scratch_ / "bob-takes-it";
    if (row.folder) {
      testing_support::WriteWholeFile(outbox + "/photos/beach.txt", "sand");
    } else {
      testing_support::WriteWholeFile(outbox + "/notes.txt", "notes");
    }
    BuildRoster();
    StoreAccount();
    platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
      if (auto* chooser = dynamic_cast<CFileSelectDialog*>(shown)) {
        ChooseFile(chooser, outbox, name);
        return;
      }
      auto* window = dynamic_cast<CMainDialog*>(shown);
      ASSERT_NE(window, nullptr);
      testing_support::PeerProcess tool;
      ASSERT_TRUE(StartTool(&tool, {"--role", "share-receive", "--into", inbox, "--share-caps",
                                    "yes", "--answer-when", gate}));
      ASSERT_TRUE(tool.WaitForOutputLine("^READY ", nullptr)) << tool.err();
      const BobsChat opened = OpenBobsChat(window);
      ASSERT_NE(opened.chat, nullptr);
      window->resize(QSize(240, 320));
      ASSERT_NO_FATAL_FAILURE(SendFilesThroughTheMenu(window));
      CFileTransferMessage* sent = nullptr;
      ASSERT_TRUE(ProcessEventsUntil([&] { return (sent = LastTransfer(opened.bob)) != nullptr; }))
          << "no item for the offer";
      item = true;
      // Bob has the offer before him; alice deletes what she offered.
      ASSERT_TRUE(ProcessEventsUntil([&] {
        return tool.WaitForOutputLine("^ASKED ", nullptr, 20);
      })) << tool.out()
          << tool.err();
      std::filesystem::remove_all(outbox + "/" + name);
      testing_support::WriteWholeFile(gate, "");
      EXPECT_TRUE(ProcessEventsUntil([&] { return IsEnd(sent->state); })) << "alice's item";
      alices_row = sent->action_labels.join(QStringLiteral(" | ")).toStdString();
      opened.chat->message_list()->repaint();
      SaveShot(window, ("gone-" + TestNameOf(row.name) + "-240x320.png").c_str());
      tool.WaitForOutputLine("^SHARE-LABEL (.*)$", &bobs_row, 60000);
      tool.Wait(60000);
      ASSERT_TRUE(ProcessEventsUntil([&] { return opened.bob->GetPresences().empty(); }))
          << "bob offline";
      window->OnCommand(menu_ids::kExit);
    });
    hub_->Run();
    platform_ui::SetModalHook(nullptr);
  });
  ASSERT_TRUE(item) << "alice's conversation shows no item for her offer";
  EXPECT_EQ(alices_row, row.alice_says) << "alice's closing row";
  EXPECT_EQ(bobs_row, row.bob_says) << "bob's closing row";
  EXPECT_TRUE(testing_support::SnapshotTree(inbox).empty()) << "bob's folder holds something";
}

INSTANTIATE_TEST_SUITE_P(GoneItems, FileShareGoneWindowTest, ::testing::ValuesIn(kGoneRows),
                         RowNamed());

// Bob (the test tool) offers a file and a folder; alice takes them with
// the question's OK. The file is whole in her folder when the folder's
// first bytes move; then bob withdraws the offer, or alice cancels it from
// her item. What arrived whole stays, and her item shows it and opens it:
// the closing text, "Kept:" with its name, "Open" and "Open containing
// folder"; nothing of the folder (no part, no private folder) is left.
struct KeptRow {
  const char* name;
  bool alice_cancels;
  const char* alice_says;  // her item's row, " | " between two labels
  const char* bob_says;    // null: not read (his own cancel may overtake hers)
};

void PrintTo(const KeptRow& row, std::ostream* out) { *out << row.name; }

const KeptRow kKeptRows[] = {
    {"bob withdraws it half-way", false, "bob withdrew the offer | Open | Open containing folder",
     "You withdrew the offer"},
    {"alice cancels it half-way", true, "You declined the offer | Open | Open containing folder",
     nullptr},
};

class FileShareKeptWindowTest : public FileShareWindowTest,
                                public ::testing::WithParamInterface<KeptRow> {};

TEST_P(FileShareKeptWindowTest, WhatArrivedWholeBeforeTheEndIsShownAndOpensFromTheItem) {
  const KeptRow& row = GetParam();
  const std::string tool_outbox = scratch_ / "tool-outbox";
  const std::string downloads = scratch_ / "Downloads";
  testing_support::ScratchFolder fakes;
  bool item = false;
  std::string alices_row, description, bobs_row;
  testing_support::RunWithDeadline([&] {
    const std::string gate = scratch_ / "bob-goes-on";
    WriteRandomFile(tool_outbox + "/a.txt", 64 << 10);
    // More than bob's streams take in while he stands still.
    WriteRandomFile(tool_outbox + "/project/main.bin", 8 << 20);
    testing_support::WriteWholeFile(tool_outbox + "/project/src/README", "read me\n");
    testing_support::MakeRecordingFake(fakes, "xdg-open", 0);
    testing_support::ScopedEnvironment path("PATH", fakes.path() + ":" + std::getenv("PATH"));
    BuildRoster();
    SetReceivedFilesFolder(downloads);
    StoreAccount();
    int asked = 0;
    platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
      if (auto* question = dynamic_cast<CMyTextDialog*>(shown)) {
        ++asked;
        QTest::mouseClick(question->menu_bar()->left_key(), Qt::LeftButton);
        return;
      }
      auto* window = dynamic_cast<CMainDialog*>(shown);
      ASSERT_NE(window, nullptr);
      CBuddyListDialog* page = nullptr;
      CBuddy* bob = BobOnTheList(window, &page);
      ASSERT_NE(bob, nullptr);
      window->OpenChatWithBuddy(bob, 1);
      CChatDialog* chat = window->tab_strip()->chat_page();
      window->resize(QSize(240, 320));
      testing_support::PeerProcess tool;
      ASSERT_TRUE(
          StartTool(&tool, {"--role", "share-offer", "--peer", "alice@localhost/velmora", "--base",
                            tool_outbox, "--files", "a.txt", "--folders", "project", "--share-caps",
                            "yes", "--cancel-when", gate, "--cancel-from", "second-item"}));
      CFileTransferMessage* received = nullptr;
      ASSERT_TRUE(ProcessEventsUntil([&] { return (received = LastTransfer(bob)) != nullptr; }))
          << "no item for bob's offer\n"
          << tool.out() << tool.err();
      item = true;
      // Bob stands still once the folder's first bytes went out: the file
      // is whole in alice's folder by then.
      ASSERT_TRUE(ProcessEventsUntil([&] { return tool.WaitForOutputLine("^HELD$", nullptr, 20); }))
          << tool.out() << tool.err();
      if (row.alice_cancels) {
        ASSERT_EQ(received->action_labels, QStringList{QStringLiteral("Cancel")});
        DoubleTapFirstAction(chat->message_list(), received);
      } else {
        testing_support::WriteWholeFile(gate, "");
      }
      EXPECT_TRUE(ProcessEventsUntil([&] { return IsEnd(received->state); })) << "alice's item";
      alices_row = received->action_labels.join(QStringLiteral(" | ")).toStdString();
      description = received->progress_text.toStdString();
      // Bob goes on, ends and leaves: his going offline is a line after
      // her item.
      testing_support::WriteWholeFile(gate, "");
      tool.WaitForOutputLine("^SHARE-LABEL (.*)$", &bobs_row, 60000);
      tool.Wait(60000);
      ASSERT_TRUE(ProcessEventsUntil([&] { return bob->GetPresences().empty(); })) << "bob offline";
      chat->message_list()->repaint();
      SaveShot(window, ("kept-" + TestNameOf(row.name) + "-240x320.png").c_str());
      // "Open", the first action of her item's row, opens the kept file.
      DoubleTapFirstActionOf(chat->message_list(), bob, received);
      EXPECT_TRUE(ProcessEventsUntil([&] {
        return !testing_support::RecordedCalls(fakes).empty();
      })) << "xdg-open";
      chat->message_list()->repaint();
      SaveShot(window, ("kept-" + TestNameOf(row.name) + "-open-240x320.png").c_str());
      window->OnCommand(menu_ids::kExit);
    });
    hub_->Run();
    platform_ui::SetModalHook(nullptr);
    EXPECT_EQ(asked, 1);
  });
  ASSERT_TRUE(item) << "alice's conversation shows no item for bob's offer";
  EXPECT_EQ(alices_row, row.alice_says) << "alice's closing row";
  EXPECT_EQ(description, "Kept: a.txt ") << "alice's item's description";
  if (row.bob_says) {
    EXPECT_EQ(bobs_row, row.bob_says) << "bob's closing row";
  }
  EXPECT_EQ(testing_support::SnapshotTree(downloads),
            (testing_support::FileTree{
                {"a.txt", "f:" + testing_support::DescribeContents(
                                     testing_support::ReadWholeFile(tool_outbox + "/a.txt"))}}))
      << "alice's folder";
  EXPECT_EQ(testing_support::RecordedCalls(fakes),
            std::vector<std::string>{"xdg-open|" + downloads + "/a.txt"})
      << "what Open opened";
}

INSTANTIATE_TEST_SUITE_P(KeptItems, FileShareKeptWindowTest, ::testing::ValuesIn(kKeptRows),
                         RowNamed());

// Alice and carol are two accounts of one program, and bob is the buddy of
// each. Bob (two test tools, one resource each) offers a file to alice,
// who declines it, then to carol, who takes it: each account's first
// session, of the same id. Each offer, and each end, lands on the item of
// its own account's bob.
class FileShareTwoAccountsWindowTest : public FileShareWindowTest {
 protected:
  std::vector<std::string> Users() const override { return {"alice", "bob", "carol"}; }
};

TEST_F(FileShareTwoAccountsWindowTest, TheSameBuddyOnTwoAccountsHasEachEndOnItsOwnItem) {
  const std::string tool_outbox = scratch_ / "tool-outbox";
  const std::string downloads = scratch_ / "Downloads";
  // Every transfer item of each account's bob, its row as read at the end.
  std::map<std::string, std::vector<std::string>> rows;
  std::string alices_tool, carols_tool;
  testing_support::RunWithDeadline([&] {
    testing_support::WriteWholeFile(tool_outbox + "/minutes.txt", "minutes of the meeting\n");
    BuildRoster({"bob"}, "alice");
    BuildRoster({"bob"}, "carol");
    SetReceivedFilesFolder(downloads);
    StoreAccounts({"alice", "carol"});
    int asked = 0;
    platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
      if (auto* question = dynamic_cast<CMyTextDialog*>(shown)) {
        // Alice's offer comes first: Cancel; carol's: OK.
        ++asked;
        QTest::mouseClick(
            asked == 1 ? question->menu_bar()->right_key() : question->menu_bar()->left_key(),
            Qt::LeftButton);
        return;
      }
      auto* window = dynamic_cast<CMainDialog*>(shown);
      ASSERT_NE(window, nullptr);
      // Each account's bob, once its roster is in.
      const std::map<std::string, CBuddy*> bobs = BuddyOnEachAccount(buzz::Jid("bob@localhost"));
      ASSERT_EQ(bobs.size(), 2u) << "bob on both accounts";
      auto ended_anywhere = [&](int32_t state) {
        for (const auto& buddy : hub_->GetBuddyCollection()->GetList()) {
          for (const auto& line : buddy->GetHistory()) {
            if (line->file_transfer &&
                static_cast<const CFileTransferMessage*>(line.get())->state == state) {
              return true;
            }
          }
        }
        return false;
      };
      const struct {
        const char* user;
        const char* resource;
        int32_t end;
        std::string* tool_says;
      } offers[] = {
          {"alice", "to-alice", CFileTransferMessage::kStateEndedByUser, &alices_tool},
          {"carol", "to-carol", CFileTransferMessage::kStateCompleted, &carols_tool},
      };
      for (const auto& offer : offers) {
        SCOPED_TRACE(offer.user);
        testing_support::PeerProcess tool;
        ASSERT_TRUE(StartTool(&tool, {"--resource", offer.resource, "--role", "share-offer",
                                      "--peer", std::string(offer.user) + "@localhost/velmora",
                                      "--base", tool_outbox, "--files", "minutes.txt"}));
        EXPECT_TRUE(ProcessEventsUntil([&] {
          return tool.WaitForOutputLine("^SHARE-LABEL (.*)$", offer.tool_says, 20);
        })) << tool.out()
            << tool.err();
        // The end reaches the program's window after the tool has it.
        EXPECT_TRUE(ProcessEventsUntil([&] { return ended_anywhere(offer.end); }));
        tool.Wait(60000);
      }
      for (const auto& [user, bob] : bobs) {
        for (const auto& line : bob->GetHistory()) {
          if (!line->file_transfer) continue;
          rows[user].push_back(static_cast<const CFileTransferMessage*>(line.get())
                                   ->action_labels.join(QStringLiteral(" | "))
                                   .toStdString());
        }
        window->OpenChatWithBuddy(bob, 1);
        window->tab_strip()->chat_page()->message_list()->repaint();
        SaveShot(window, ("two-accounts-" + user + "s-bob.png").c_str());
      }
      window->OnCommand(menu_ids::kExit);
    });
    hub_->Run();
    platform_ui::SetModalHook(nullptr);
  });
  EXPECT_EQ(alices_tool, "alice declined the offer");
  EXPECT_EQ(carols_tool, "Transfer complete");
  EXPECT_EQ(rows["alice"], std::vector<std::string>{"You declined the offer"}) << "alice's bob";
  EXPECT_EQ(rows["carol"], std::vector<std::string>{"Open | Open containing folder"})
      << "carol's bob";
  EXPECT_EQ(testing_support::ReadWholeFile(downloads + "/minutes.txt"), "minutes of the meeting\n");
}

}  // namespace
