// The folder-listing query protocol against Prosody with slixmpp buddies:
// our client serves listings with the push task (the listener decides what
// is listed) and asks a buddy with the out task; queries it must leave
// alone reach the handlers after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "fileshare/file_share_out_task.h"
#include "fileshare/file_share_push_task.h"
#include "tests/net/xmpp/xmpp_feature_fixture.h"
#include "tests/support/listed_items.h"

namespace {

using testing_support::ScriptPeer;
using testing_support::XmppTestClient;
using xmpp_feature_test::XmppFeatureTest;

// Stands for the hub's listing slot: records who asked for what, and lists
// a fixed folder for "/share" only.
class ListingListener : public sigslot::has_slots {
 public:
  // The answer is whatever stands in entries when this returns; leaving the list untouched gives
  // an empty listing.
  void OnList(const buzz::Jid& requester, const std::string& path,
              std::list<platform::FileFindData>& entries) {
    // Noted before the path is checked, so refused requests are recorded as well.
    asked.push_back(requester.ToString() + " " + path);
    if (path != "/share") return;
    entries = {{platform::kFileAttributeDirectory, 0, "Albums"},
               {platform::kFileAttributeDirectory, 0, "Music"},
               {0, 1200, "notes.txt"},
               {0, (1ull << 31) + 5, "disk.img"}};
  }
  void OnItem(const buzz::Jid& requester, const std::string& path) {
    items.push_back(requester.ToString() + " " + path);
  }
  // Files and folders arrive as separate lists, and each result overwrites the one before. The
  // counter is what shows that a second result came, or that an empty one did.
  void OnResult(const buzz::Jid& from, std::list<buzz::SharedItemStrt>& files,
                std::list<std::string>& folders) {
    result_from = from.ToString();
    result_files = files;
    result_folders = folders;
    ++results;
  }
  // Peer, text and code are joined into one string so that a test can sort the errors and compare
  // them in one step.
  void OnError(const buzz::Jid& peer, const std::string& text, const std::string& code) {
    errors.push_back(peer.ToString() + " " + text + "/" + code);
  }

  std::vector<std::string> asked;
  std::vector<std::string> items;
  std::string result_from;
  std::list<buzz::SharedItemStrt> result_files;
  std::list<std::string> result_folders;
  int results = 0;
  std::vector<std::string> errors;
};

// Takes every iq that reaches the last handler level, so the test sees what
// the protocol's tasks left alone.
class LastHandler : public buzz::XmppTask {
 public:
  // The vector is borrowed from the test, which reads it directly.
  LastHandler(talk_base::Task* parent, std::vector<std::string>* ids)
      : XmppTask(parent, buzz::XmppEngine::LEVEL_5), ids_(ids) {}
  // Returning true takes the stanza, false leaves it alone. Only iqs are taken, and since the
  // protocol's tasks are offered them first, an id recorded here is one they passed over.
  bool HandleStanza(const buzz::XmlElement* stanza) override {
    if (stanza->Name() != buzz::QN_IQ) return false;
    ids_->push_back(stanza->GetAttr(buzz::QN_ID));
    return true;
  }

 protected:
  // The task has no work of its own; staying blocked keeps it from finishing, so it goes on
  // receiving stanzas.
  int32_t ProcessStart() override { return STATE_BLOCKED; }

 private:
  std::vector<std::string>* ids_;
};

// A reference to the function, used as a short name. It turns a stanza's items into texts of name,
// type and, where there is one, size.
constexpr auto& Items = testing_support::ListedItems;

class FileShareQueryTest : public XmppFeatureTest {
 protected:
  // A buddy whose queries the test answers itself.
  bool StartQueryPeer(ScriptPeer* peer, const std::string& user) {
    // True only once the script has printed its READY line, so a test sends nothing through a peer
    // that is still starting. If the script does not start, there is no waiting.
    return peer->Start("file_share_peer.py", {user + "@localhost/peer", xmpp_feature_test::kPassword,
                                              "127.0.0.1", std::to_string(server_->port())}) &&
           peer->WaitForLine("^READY ");
  }

  // The path goes in as raw markup, so it must need no escaping. The id is how the tests find the
  // matching answer in the peer's transcript.
  static std::string ListQuery(const std::string& id, const std::string& path) {
    return "<iq type='get' to='alice@localhost/test' id='" + id +
           "'><query xmlns='quorvane:iq:fileshare'><path>" + path + "</path><list/></query></iq>";
  }
};

TEST_F(FileShareQueryTest, ListQueriesAreAnsweredAndTheRestLeftUnanswered) {
  XmppTestClient alice;
  ASSERT_TRUE(Login(&alice, "alice"));
  ListingListener listener;
  // The client is the parent task and owns this one, so nothing here deletes it. The signals are
  // connected before Start, so that no request can arrive with nobody listening.
  auto* push = new buzz::FileSharePushTask(alice.client());
  push->SignalListRequest.connect(&listener, &ListingListener::OnList);
  push->SignalItemRequest.connect(&listener, &ListingListener::OnItem);
  push->Start();
  std::vector<std::string> left_alone;
  (new LastHandler(alice.client(), &left_alone))->Start();
  ScriptPeer bob;
  ASSERT_TRUE(StartPeer(&bob, "bob")) << bob.Transcript();

  // Folders first without a size, then files; 2^31 + 5 bytes read as signed.
  bob.Send(ListQuery("q1", "/share"));
  // The transcript keeps each received stanza as a RECV line, and the id picks out the answer to
  // this one query.
  const std::string answer = "RECV <iq[^>]*id=\"q1\"[^>]*>";
  // Alice has to keep running while Bob waits, since it is her client that produces the answer.
  ASSERT_TRUE(RunUntilPeer(&alice, &bob, answer)) << bob.Transcript();
  const std::string& line = bob.lines()[bob.Find(answer)];
  EXPECT_NE(line.find("type=\"result\""), std::string::npos) << line;
  EXPECT_NE(line.find("<query xmlns=\"quorvane:iq:fileshare\">"), std::string::npos) << line;
  // 2147483653 bytes do not fit a signed 32-bit number, and 2147483653 - 4294967296 gives
  // -2147483643.
  EXPECT_EQ(Items(line), (std::vector<std::string>{"Albums folder", "Music folder",
                                                   "notes.txt file 1200",
                                                   "disk.img file -2147483643"}))
      << line;
  // The listener sees the full address with its resource, so it can tell one client of a user from
  // another.
  EXPECT_EQ(listener.asked, std::vector<std::string>{"bob@localhost/peer /share"});

  // What the listener refuses is an empty answer.
  bob.Send(ListQuery("q2", "/elsewhere"));
  ASSERT_TRUE(RunUntilPeer(&alice, &bob, "RECV <iq[^>]*id=\"q2\"")) << bob.Transcript();
  const std::string& empty = bob.lines()[bob.Find("RECV <iq[^>]*id=\"q2\"")];
  // An empty query still comes back as an answer. The pattern allows the closing slash with or
  // without a space before it.
  EXPECT_TRUE(std::regex_search(empty, std::regex("<query xmlns=\"quorvane:iq:fileshare\" ?/>")))
      << empty;

  // A path alone, a "set" and an item request are taken without an answer;
  // a query in another namespace is left to the handlers after the task.
  bob.Send("<iq type='get' to='alice@localhost/test' id='q3'>"
           "<query xmlns='quorvane:iq:fileshare'><path>/share</path></query></iq>");
  bob.Send("<iq type='set' to='alice@localhost/test' id='q4'>"
           "<query xmlns='quorvane:iq:fileshare'><item name='x' type='file' size='1'/></query></iq>");
  bob.Send("<iq type='get' to='alice@localhost/test' id='q5'>"
           "<query xmlns='quorvane:iq:fileshare'><path>/share/notes.txt</path><shareitem/></query></iq>");
  bob.Send("<iq type='get' to='alice@localhost/test' id='q6'>"
           "<query xmlns='jabber:iq:version'><path>/share</path><list/></query></iq>");
  // This query marks the end of the batch. Stanzas from one sender to one receiver keep their
  // order, so once q7 is answered, any answer to q3 to q6 would already be in the transcript.
  bob.Send(ListQuery("q7", "/share"));
  ASSERT_TRUE(RunUntilPeer(&alice, &bob, "RECV <iq[^>]*id=\"q7\"")) << bob.Transcript();
  for (const char* id : {"q3", "q4", "q5", "q6"}) {
    // Find gives a negative index when no line matches.
    EXPECT_LT(bob.Find(std::string("RECV <iq[^>]*id=\"") + id + "\""), 0) << id;
  }
  EXPECT_EQ(listener.items, std::vector<std::string>{"bob@localhost/peer /share/notes.txt"});
  // q3, q4 and q5 are missing here, which shows that the push task took them even though it sent
  // no answer.
  EXPECT_EQ(left_alone, std::vector<std::string>{"q6"});
}

TEST_F(FileShareQueryTest, AListIsAskedOfTheBuddyAndOnlyItsAnswerCounts) {
  XmppTestClient alice;
  ASSERT_TRUE(Login(&alice, "alice"));
  ScriptPeer bob, carol;
  ASSERT_TRUE(StartQueryPeer(&bob, "bob")) << bob.Transcript();
  ASSERT_TRUE(StartQueryPeer(&carol, "carol")) << carol.Transcript();

  ListingListener listener;
  // One task carries one request: RequestList prepares it and fixes the id, and Start lets it go
  // out.
  auto* ask = new buzz::FileShareOutTask(alice.client());
  ask->SignalListResult.connect(&listener, &ListingListener::OnResult);
  ASSERT_EQ(ask->RequestList(buzz::Jid("bob@localhost/peer"), "/music"), buzz::XMPP_RETURN_OK);
  // Copied before Start, because the forged and the real answer below both need it and a task may
  // be gone once it has finished.
  const std::string id = ask->request_id();
  ask->Start();
  const std::string request = "RECV <iq[^>]*id=\"" + id + "\"[^>]*>";
  ASSERT_TRUE(RunUntilPeer(&alice, &bob, request)) << bob.Transcript();
  // Asked while the first answer is still outstanding: a second request on the same task is turned
  // down and must not replace the first.
  EXPECT_EQ(ask->RequestList(buzz::Jid("bob@localhost/peer"), "/other"), buzz::XMPP_RETURN_BAD_STATE);
  const std::string& line = bob.lines()[bob.Find(request)];
  EXPECT_NE(line.find("type=\"get\""), std::string::npos) << line;
  EXPECT_NE(line.find("<query xmlns=\"quorvane:iq:fileshare\"><path>/music</path><list /></query>"),
            std::string::npos)
      << line;

  // Someone else answering with the request's id is not the buddy.
  carol.Send("<iq type='result' to='alice@localhost/test' id='" + id +
             "'><query xmlns='quorvane:iq:fileshare'><item name='forged' type='folder'/></query></iq>");
  // The id is the same as in Carol's stanza, so only the sender tells the two apart. The items
  // also cover a negative size and a missing type.
  bob.Send("<iq type='result' to='alice@localhost/test' id='" + id +
           "'><query xmlns='quorvane:iq:fileshare'><item name='Live' type='folder'/>"
           "<item name='a.mp3' type='file' size='-5'/><item name='odd'/></query></iq>");
  ASSERT_TRUE(RunUntil(&alice, [&] { return listener.results > 0; }));
  // Exactly one result, from Bob and without the forged folder, whichever of the two stanzas
  // reached Alice first.
  EXPECT_EQ(listener.results, 1);
  EXPECT_EQ(listener.result_from, "bob@localhost/peer");
  EXPECT_EQ(listener.result_folders, std::list<std::string>{"Live"});
  // An item without a type is listed as a file; only type "folder" puts one among the folders.
  ASSERT_EQ(listener.result_files.size(), 2u);
  EXPECT_EQ(listener.result_files.front().name, "a.mp3");
  // The size stays the text the peer sent, so a negative number passes through unchanged.
  EXPECT_EQ(listener.result_files.front().size, "-5");
  EXPECT_EQ(listener.result_files.back().name, "odd");

  // An error answer ends the request without a result, and says so with
  // the peer asked; a request that goes unanswered times out once.
  auto* refused = new buzz::FileShareOutTask(alice.client());
  // Both signals are connected, so an error that also raised a result would show in the count
  // checked further down.
  refused->SignalListResult.connect(&listener, &ListingListener::OnResult);
  refused->SignalError.connect(&listener, &ListingListener::OnError);
  refused->RequestList(buzz::Jid("bob@localhost/peer"), "/x");
  const std::string refused_id = refused->request_id();
  refused->Start();
  ASSERT_TRUE(RunUntilPeer(&alice, &bob, "RECV <iq[^>]*id=\"" + refused_id + "\"")) << bob.Transcript();
  bob.Send("<iq type='error' to='alice@localhost/test' id='" + refused_id +
           "'><error type='cancel'><item-not-found xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
           "</error></iq>");
  auto* unanswered = new buzz::FileShareOutTask(alice.client());
  unanswered->SignalError.connect(&listener, &ListingListener::OnError);
  // The script peer answers nothing by itself and the test sends no reply to this request, so only
  // the timeout can end it.
  unanswered->RequestShareItem(buzz::Jid("bob@localhost/peer"), "/x");
  unanswered->set_timeout_seconds(1);
  unanswered->Start();
  ASSERT_TRUE(alice.RunUntil([&] {
    // Timeouts take effect only when polled, so the wait does it each time it checks its
    // condition.
    alice.pump()->PollTimeouts();
    return listener.errors.size() >= 2;
  }));
  // The refusal and the timeout can come in either order. Sorted, "Error" stands before "Timed
  // Out" for the same peer.
  std::sort(listener.errors.begin(), listener.errors.end());
  EXPECT_EQ(listener.errors, (std::vector<std::string>{"bob@localhost/peer Error/item-not-found",
                                                       "bob@localhost/peer Timed Out/tout"}));
  // Still the one result from the first request: neither the error nor the timeout raised another.
  EXPECT_EQ(listener.results, 1);

  // A pushed listing is a "set" holding our entries.
  auto* push = new buzz::FileShareOutTask(alice.client());
  push->SendItemList(buzz::Jid("bob@localhost/peer"),
                     {{platform::kFileAttributeDirectory, 0, "Mine"}, {0, 3, "a.txt"}});
  // As with the queries, the id is read before Start and then used to find the stanza on Bob's
  // side.
  const std::string push_id = push->request_id();
  push->Start();
  const std::string pushed = "RECV <iq[^>]*id=\"" + push_id + "\"[^>]*>";
  ASSERT_TRUE(RunUntilPeer(&alice, &bob, pushed)) << bob.Transcript();
  const std::string& push_line = bob.lines()[bob.Find(pushed)];
  EXPECT_NE(push_line.find("type=\"set\""), std::string::npos) << push_line;
  // The folder is sent without a size although its entry holds 0, while the file carries its 3
  // bytes.
  EXPECT_EQ(Items(push_line), (std::vector<std::string>{"Mine folder", "a.txt file 3"})) << push_line;

  // No valid peer: nothing is sent.
  auto* nobody = new buzz::FileShareOutTask(alice.client());
  // An unusable address is reported at once by the return value, not later through the error
  // signal.
  EXPECT_EQ(nobody->RequestList(buzz::Jid(""), "/x"), buzz::XMPP_RETURN_BAD_ARGUMENT);
  nobody->Start();
}

}  // namespace
