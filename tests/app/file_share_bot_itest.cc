// A buddy browses the user's shared folder against a real server: Prosody,
// the hub signed in as alice, bob (a slixmpp buddy on her roster whose
// presence advertises file sharing) and carol (a slixmpp user who is no
// buddy). Listing queries are answered only inside the shared folder and
// only for bob; bob's chat lines go to the bot, which answers with marked
// pages, and stay in the conversation; carol reaches nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <list>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/jabber.h"
#include "app/main_app.h"
#include "app/message.h"
#include "app/registry_settings.h"
#include "tests/support/build_paths.h"
#include "tests/support/bulk_data.h"
#include "tests/support/fake_hub_windows.h"
#include "tests/support/file_tree.h"
#include "tests/support/listed_items.h"
#include "tests/support/loopback_servers.h"
#include "tests/support/prosody_server.h"
#include "tests/support/qt_wait.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/script_peer.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_config_home.h"
#include "tests/support/test_ca.h"

namespace {

namespace fs = std::filesystem;
using testing_support::FakeWindowFactory;
using testing_support::ProsodyServer;
using testing_support::ScriptPeer;
using testing_support::WaitUntilProcessing;

using testing_support::kPassword;

constexpr auto& Items = testing_support::ListedItems;

class FileShareBotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing_support::TestCa::Get().ok());
    testing_support::EnsureQtApplication();
    ASSERT_TRUE(scratch_.ok());
    // share/ is the common shared folder; beside it a sibling whose name
    // begins like it, and private files a link inside share/ points to.
    share_ = scratch_ / "share";
    fs::create_directories(share_ + "/Music");
    fs::create_directories(share_ + "/Albums");
    testing_support::WriteWholeFile(share_ + "/Music/song.mp3", "la la");
    testing_support::WriteWholeFile(share_ + "/Albums/cover.jpg", "jpg");
    testing_support::WriteWholeFile(share_ + "/notes.txt", std::string(1200, 'n'));
    testing_support::WriteWholeFile(share_ + "/.hidden", "h");
    // Sparse: 2^31 + 5 bytes that take no room.
    testing_support::WriteWholeFile(share_ + "/disk.img", "");
    fs::resize_file(share_ + "/disk.img", (1ull << 31) + 5);
    fs::create_directories(scratch_ / "share2");
    testing_support::WriteWholeFile(scratch_ / "share2/beside.txt", "b");
    testing_support::WriteWholeFile(scratch_ / "outside/private.txt", "p");
    fs::create_directory_symlink(scratch_ / "outside", share_ + "/out");

    server_ = std::make_unique<ProsodyServer>();
    for (const char* user : {"alice", "bob", "carol"}) ASSERT_TRUE(server_->AddUser(user, kPassword));
    ASSERT_TRUE(server_->Start()) << server_->log();

    // bob is on alice's roster before the hub signs in: another client of
    // hers puts him there.
    ScriptPeer other;
    ASSERT_TRUE(StartPeer(&other, "alice@localhost/other", "xmpp_user_peer.py"));
    other.Send("<iq type='set' id='add-bob'><query xmlns='jabber:iq:roster'>"
               "<item jid='bob@localhost'/></query></iq>");
    ASSERT_TRUE(other.WaitForLine("^RECV <iq[^>]*id=\"add-bob\"")) << other.Transcript();

    std::vector<std::unique_ptr<buzz::XmppClientSettings>> accounts;
    auto settings = std::make_unique<buzz::XmppClientSettings>();
    settings->set_user("alice");
    settings->set_host("localhost");
    settings->set_pass(talk_base::CryptString(talk_base::InsecureCryptStringImpl(kPassword)));
    settings->set_server(talk_base::SocketAddress("127.0.0.1", server_->port(), false));
    accounts.push_back(std::move(settings));
    CRegistrySettings registry;
    registry.SaveAccounts(accounts);
    testing_support::StoreLoopbackJingleServers();
    registry.Flush();
  }

  void TearDown() override {
    if (HasFailure() && server_) std::fprintf(stderr, "prosody log:\n%s\n", server_->log().c_str());
  }

  bool StartPeer(ScriptPeer* peer, const std::string& jid, const char* script) {
    return peer->Start(script, {jid, kPassword, "127.0.0.1", std::to_string(server_->port())}) &&
           peer->WaitForLine("^READY ");
  }

  // Runs the UI thread's loop until |peer| reports a line matching
  // |pattern|; gives that line.
  static std::string AwaitLine(ScriptPeer* peer, const std::string& pattern) {
    int index = -1;
    if (!WaitUntilProcessing([&] { return (index = peer->Find(pattern)) >= 0; })) {
      ADD_FAILURE() << "no line " << pattern << "\n" << peer->Transcript();
      return std::string();
    }
    return peer->lines()[index];
  }

  // |peer| asks the hub's account (|to|) for the listing of |path|; gives
  // the items of the answer.
  std::vector<std::string> Query(ScriptPeer* peer, const std::string& to, const std::string& path) {
    const std::string id = "q" + std::to_string(++queries_);
    peer->Send("<iq type='get' to='" + to + "' id='" + id +
               "'><query xmlns='quorvane:iq:fileshare'><path>" + path + "</path><list/></query></iq>");
    const std::string line = AwaitLine(peer, "^RECV <iq[^>]*id=\"" + id + "\"");
    EXPECT_NE(line.find("type=\"result\""), std::string::npos) << line;
    EXPECT_NE(line.find("quorvane:iq:fileshare"), std::string::npos) << line;
    return Items(line);
  }

  // The bot's next reply to |peer| after |from_line|, as one line.
  static std::string AwaitBotReply(ScriptPeer* peer, size_t from_line) {
    int index = -1;
    const std::string pattern = "^RECV <message[^>]*>.*<bot";
    if (!WaitUntilProcessing([&] { return (index = peer->Find(pattern, from_line)) >= 0; })) {
      ADD_FAILURE() << "no bot reply\n" << peer->Transcript();
      return std::string();
    }
    return peer->lines()[index];
  }

  testing_support::TempConfigHome home_;
  testing_support::ScratchFolder scratch_;
  std::string share_;
  std::unique_ptr<ProsodyServer> server_;
  FakeWindowFactory windows_;
  int queries_ = 0;
};

TEST_F(FileShareBotTest, ABuddyBrowsesTheSharedFolderAndAStrangerReachesNothing) {
  ScriptPeer bob, carol;
  windows_.scenario = [&](CMainApp* hub) {
    CJabber* account = hub->GetFirstAccount();
    CBuddy* buddy = nullptr;
    ASSERT_TRUE(WaitUntilProcessing([&] {
      buddy = hub->GetBuddyCollection()->FindByJid(buzz::Jid("bob@localhost"));
      return account->GetState() == 3 && buddy != nullptr;
    }));
    hub->SetGlobalFileSharePath(false, QString::fromStdString(share_));
    hub->SetFileShareOn(true);
    const std::string alice = account->GetStatus().jid.ToString();
    ASSERT_NE(alice.find('/'), std::string::npos) << alice;

    ASSERT_TRUE(StartPeer(&bob, "bob@localhost/peer", "file_share_peer.py")) << bob.Transcript();
    ASSERT_TRUE(StartPeer(&carol, "carol@localhost/peer", "file_share_peer.py")) << carol.Transcript();
    const std::string caps =
        "<c xmlns='http://jabber.org/protocol/caps' node='http://www.google.com/xmpp/client/caps'"
        " ver='1.0' ext='share-v1'/>";
    bob.Send("<presence to='" + alice + "'>" + caps + "</presence>");
    carol.Send("<presence to='" + alice + "'>" + caps + "</presence>");
    ASSERT_TRUE(WaitUntilProcessing([&] { return buddy->GetFirstStatus().share_capable; }));

    // The root: folders first, then files; 2^31 + 5 bytes read as signed;
    // hidden entries and the link out are not listed.
    std::vector<std::string> root = Query(&bob, alice, share_);
    ASSERT_EQ(root.size(), 4u);
    EXPECT_EQ(std::multiset<std::string>(root.begin(), root.begin() + 2),
              (std::multiset<std::string>{"Albums folder", "Music folder"}));
    EXPECT_EQ(std::multiset<std::string>(root.begin() + 2, root.end()),
              (std::multiset<std::string>{"notes.txt file 1200", "disk.img file -2147483643"}));
    EXPECT_EQ(Query(&bob, alice, share_ + "/Music"), std::vector<std::string>{"song.mp3 file 5"});
    for (const std::string& refused :
         {share_ + "/..", share_ + "/Music/..", scratch_ / "outside", scratch_ / "share2",
          share_ + "/out", share_ + "//Music", std::string("Music")}) {
      EXPECT_TRUE(Query(&bob, alice, refused).empty()) << refused;
    }
    // A stranger gets an empty answer for the very folder bob may list.
    EXPECT_TRUE(Query(&carol, alice, share_).empty());

    // bob's chat goes to the bot: marked pages, nothing in the conversation.
    size_t mark = bob.lines().size();
    bob.Send("<message to='" + alice + "' type='chat'><body>L</body></message>");
    std::string page = AwaitBotReply(&bob, mark);
    EXPECT_NE(page.find("My shared folders are:"), std::string::npos) << page;
    EXPECT_NE(page.find("My shared files are:"), std::string::npos) << page;
    EXPECT_EQ(page.find("out"), std::string::npos) << page;
    EXPECT_NE(page.find("type=\"chat\""), std::string::npos) << page;
    mark = bob.lines().size();
    bob.Send("<message to='" + alice + "' type='chat'><body>1</body></message>");
    page = AwaitBotReply(&bob, mark);
    EXPECT_NE(page.find("UP(Previous Menu) or FF(Get Full Folder)"), std::string::npos) << page;
    mark = bob.lines().size();
    bob.Send("<message to='" + alice + "' type='chat'><body>zzz</body></message>");
    page = AwaitBotReply(&bob, mark);
    EXPECT_NE(page.find("No results found for this search"), std::string::npos) << page;
    EXPECT_NE(page.find("Currently finding *zzz*. To see all files C (Cancel)"), std::string::npos)
        << page;

    // carol's chat reaches no bot; bob's next line shows the bot still
    // answers, after carol's was handled.
    const size_t carol_mark = carol.lines().size();
    carol.Send("<message to='" + alice + "' type='chat'><body>L</body></message>");
    mark = bob.lines().size();
    bob.Send("<message to='" + alice + "' type='chat'><body>UP</body></message>");
    page = AwaitBotReply(&bob, mark);
    EXPECT_NE(page.find("My shared folders are:"), std::string::npos) << page;
    EXPECT_LT(carol.Find("^RECV <message", carol_mark), 0) << carol.Transcript();
    // Each line the bot answered is in the conversation all the same.
    std::vector<QString> shown;
    for (const auto& held : buddy->GetHistory()) {
      // A pause may put a time stamp in between, and the name again after it.
      if (held->message_type != CMessage::kStatus)
        shown.push_back(QString(held->text).remove(QStringLiteral("bob: ")));
    }
    EXPECT_EQ(shown, (std::vector<QString>{QStringLiteral("L"), QStringLiteral("1"),
                                           QStringLiteral("zzz"), QStringLiteral("UP")}));
    EXPECT_EQ(hub->GetBuddyCollection()->FindByJid(buzz::Jid("carol@localhost")), nullptr);

    // "FF" offers the folder being browsed to bob alone; the manifest names
    // that folder and nothing else. (Offers of single files by their
    // numbers are checked against a recording account in the unit tests.)
    mark = bob.lines().size();
    bob.Send("<message to='" + alice + "' type='chat'><body>L</body></message>");
    page = AwaitBotReply(&bob, mark);
    std::smatch music;
    ASSERT_TRUE(std::regex_search(page, music, std::regex("(\\d+)\\. Music"))) << page;
    mark = bob.lines().size();
    bob.Send("<message to='" + alice + "' type='chat'><body>" + music[1].str() + "</body></message>");
    page = AwaitBotReply(&bob, mark);
    EXPECT_NE(page.find("1. song.mp3"), std::string::npos) << page;
    const std::string initiate =
        "^RECV <iq[^>]*>.*type=\"initiate\".*<manifest[^>]*>(.*)</manifest>";
    mark = bob.lines().size();
    bob.Send("<message to='" + alice + "' type='chat'><body>FF</body></message>");
    std::string offer = AwaitLine(&bob, initiate);
    EXPECT_TRUE(std::regex_search(offer, std::regex("<folder[^>]*>.*<name>Music</name>"))) << offer;
    EXPECT_EQ(offer.find("song.mp3"), std::string::npos) << offer;
    EXPECT_LT(carol.Find("type=\"initiate\""), 0);

    // bob's client knows no share sessions and refuses that one; a file
    // asked for by its number right after is offered all the same, in a
    // session of its own.
    std::smatch first_match;
    ASSERT_TRUE(std::regex_search(offer, first_match, std::regex("<session [^>]*id=\"(\\d+)\""))) << offer;
    const std::string first_id = first_match[1].str();
    mark = bob.lines().size();
    bob.Send("<message to='" + alice + "' type='chat'><body>1</body></message>");
    int second = -1;
    ASSERT_TRUE(WaitUntilProcessing([&] { return (second = bob.Find(initiate, mark)) >= 0; }))
        << bob.Transcript();
    offer = bob.lines()[second];
    EXPECT_TRUE(std::regex_search(offer, std::regex("<file[^>]*size=\"5\"[^>]*>.*<name>song.mp3</name>")))
        << offer;
    EXPECT_EQ(offer.find("<folder"), std::string::npos) << offer;
    EXPECT_EQ(offer.find("id=\"" + first_id + "\""), std::string::npos) << offer;

    // A bot-marked line is the conversation's, not a command.
    mark = bob.lines().size();
    bob.Send("<message to='" + alice + "' type='chat'><body>marked</body><bot/></message>");
    ASSERT_TRUE(WaitUntilProcessing([&] {
      return buddy->GetHistory().back()->text == QStringLiteral("bob (file-share bot): marked");
    }));
    EXPECT_LT(bob.Find("^RECV <message", mark), 0);

    // A buddy's answer to a listing request is shown on the UI thread; the
    // account's thread only posts it and goes on.
    std::thread network([&] {
      hub->GetEventSink()->PostHubEvent(MakeHubEvent(
          kMsgFileShareListResult, FileShareListResultEvent{QStringLiteral("Live\nRock\n")}));
    });
    network.join();
    EXPECT_TRUE(windows_.messages.empty());
    ASSERT_TRUE(WaitUntilProcessing([&] { return !windows_.messages.empty(); }));
    EXPECT_EQ(windows_.messages.back(), "Live\nRock\n");
  };
  CMainApp hub([&] {
    CMainApp::Options options;
    options.windows = &windows_;
    return options;
  }());
  hub.Run();
}

// The bot's offers reach a buddy whose client speaks the share protocol (the
// test tool as bob): bob browses into a folder, declines the file he asked
// for by its number, then asks for the whole folder, which arrives byte for
// byte; neither offer shows in the conversation.
TEST_F(FileShareBotTest, AFolderAskedForByChatArrivesWhole) {
  // One folder at the root, so the numbers the tool says are known: "Live"
  // is 1; inside it the folder "Encore" is 1 and the file "set.bin" 2.
  const std::string shared = scratch_ / "tool-share";
  const std::string bytes = testing_support::RandomBytes(700000, 7);
  testing_support::WriteWholeFile(shared + "/Live/set.bin", bytes);
  testing_support::WriteWholeFile(shared + "/Live/Encore/last song.bin", bytes.substr(0, 61441));
  testing_support::WriteWholeFile(shared + "/Live/Encore/empty", "");
  const std::string inbox = scratch_ / "tool-inbox";
  testing_support::Subprocess tool;
  int tool_code = -1;
  windows_.scenario = [&](CMainApp* hub) {
    CJabber* account = hub->GetFirstAccount();
    CBuddy* buddy = nullptr;
    ASSERT_TRUE(WaitUntilProcessing([&] {
      buddy = hub->GetBuddyCollection()->FindByJid(buzz::Jid("bob@localhost"));
      return account->GetState() == 3 && buddy != nullptr;
    }));
    hub->SetGlobalFileSharePath(false, QString::fromStdString(shared));
    hub->SetFileShareOn(true);
    const std::string alice = account->GetStatus().jid.ToString();
    ASSERT_TRUE(tool.Start({testing_support::JinglePeerPath(), "--server",
                            "127.0.0.1:" + std::to_string(server_->port()), "--user", "bob",
                            "--password", kPassword, "--role", "share-receive", "--into", inbox,
                            "--chat-to", alice, "--say", "L,1,2,FF", "--decline-first", "yes"}));
    // The tool talks to the bot, which runs on this thread.
    ASSERT_TRUE(WaitUntilProcessing(
        [&] {
          tool.Pump(0);
          return tool.TryReap();
        },
        120000))
        << tool.out() << tool.err();
    tool_code = tool.exit_code();
    // The bot's offers, made long before the tool ended, left nothing in
    // the conversation.
    for (const auto& item : buddy->GetHistory()) {
      EXPECT_FALSE(item->file_transfer)
          << "the bot's offer left an item: " << item->text.toStdString();
    }
  };
  CMainApp hub([&] {
    CMainApp::Options options;
    options.windows = &windows_;
    return options;
  }());
  hub.Run();
  tool.Wait(60000);
  EXPECT_EQ(0, tool_code) << tool.out() << tool.err();
  // The file asked for first was declined; the folder came second, whole.
  EXPECT_NE(tool.out().find("DECLINED "), std::string::npos) << tool.out();
  EXPECT_NE(tool.out().find("SHARE-CODE 7"), std::string::npos) << tool.out();
  EXPECT_EQ(testing_support::SnapshotTree(shared + "/Live"), testing_support::SnapshotTree(inbox + "/Live"));
  EXPECT_EQ(bytes, testing_support::ReadWholeFile(inbox + "/Live/set.bin"));
  EXPECT_FALSE(fs::exists(inbox + "/set.bin"));
}

}  // namespace
