// The XMPP client over a scripted socket, the XMPP task base on an open
// client, and the pump's scheduling and clock.
#include "net/xmpp/xmpp_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "net/base/thread.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/task_runner.h"
#include "net/xmpp/xmpp_pump.h"
#include "net/xmpp/xmpp_task.h"
#include "platform/socket_error.h"
#include "platform/tick.h"
#include "tests/support/pump.h"

namespace buzz {
namespace {

// Hands the client what the test queues, records what it writes.
class ScriptedSocket : public AsyncSocket {
 public:
  // Reports open from the start and raises no connection event of its own; a test raises
  // SignalConnected when it wants the client to go on.
  State state() override { return STATE_OPEN; }
  Error error() override { return ERROR_NONE; }
  int GetError() override { return close_error; }
  bool Connect(const talk_base::SocketAddress&) override { return connect_ok; }
  // Hands out bytes from the front and removes them, at most capacity per call. With nothing
  // queued it returns false and leaves *count alone, so the result must be checked first.
  bool Read(char* data, size_t capacity, size_t* count) override {
    if (incoming.empty()) return false;
    size_t n = std::min(capacity, incoming.size());
    std::copy(incoming.begin(), incoming.begin() + n, data);
    incoming.erase(0, n);
    *count = n;
    return true;
  }
  // Accepts everything, even while backed up, and never clears what it has, so a test can search
  // all the output since the connection began.
  bool Write(const char* data, size_t length) override {
    written.append(data, length);
    return true;
  }
  // While the network takes nothing, what was written since waits.
  size_t unsent() override { return backed_up ? written.size() - taken : 0; }
  // Remembers how much had been written when the network stopped. With 100 bytes written at that
  // point and 150 now, unsent() gives 50.
  void BackUp() {
    backed_up = true;
    taken = written.size();
  }
  // The network takes everything written so far.
  void Drain() {
    // Cleared before the signal, so a handler that asks unsent() while it runs already sees 0.
    backed_up = false;
    SignalDrained();
  }
  // Raises no event; a test that wants the client to see a close raises SignalClosed itself.
  bool Close() override {
    ++closes;
    return true;
  }
  // Records the name and reports success without any handshake.
  bool StartTls(const std::string& domain) override {
    tls_domains.push_back(domain);
    return true;
  }

  // Queues |text| and raises the read event.
  void Deliver(const std::string& text) {
    // Queued before the signal, because the slots run inside it and read at once.
    incoming += text;
    SignalRead();
  }

  bool connect_ok = true;
  int close_error = 0;
  int closes = 0;
  std::string incoming;
  std::string written;
  bool backed_up = false;
  size_t taken = 0;
  std::vector<std::string> tls_domains;
};

// Counts wake requests instead of running anything, so tasks move on only when a test calls
// RunTasks(). That lets a test look at the state between two steps.
class FakeRunner : public talk_base::TaskRunner {
 public:
  void WakeTasks() override { ++wakes; }
  int wakes = 0;
};

// The opening tag is left unclosed because an XMPP stream is one long document whose end tag
// closes the session.
const char kServerStart[] =
    "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
    "id='1' version='1.0'>";

class ClientHarness : public sigslot::has_slots {
 public:
  // The signals are connected here, before any Connect(), because Connect() already reports
  // STATE_START.
  ClientHarness() : client(new XmppClient(&runner)) {
    client->SignalStateChange.connect(this, &ClientHarness::OnState);
    client->SignalLogInput.connect(this, &ClientHarness::OnInput);
  }
  // The runner deletes only the tasks that were started.
  ~ClientHarness() override {
    if (!started) delete client;
  }

  void Start() {
    started = true;
    client->Start();
  }

  // The client takes ownership of the socket; the raw pointer is kept to script it and is good
  // only while the client keeps the socket.
  XmppReturnStatus Connect(const XmppClientSettings& settings) {
    auto owned = std::make_unique<ScriptedSocket>();
    socket = owned.get();
    return client->Connect(settings, "", std::move(owned), nullptr, false);
  }

  // A clear-text login with PLAIN allowed, up to the open state.
  void LogIn() {
    // Plays the server's side of a login step by step. A failed ASSERT leaves this method but not
    // the calling test.
    XmppClientSettings settings;
    settings.set_user("alice");
    settings.set_host("example.org");
    settings.set_resource("res");
    // The scripted server offers PLAIN and no TLS, so TLS has to be off and PLAIN allowed for the
    // login to get through.
    settings.set_use_tls(false);
    settings.set_allow_plain(true);
    ASSERT_EQ(Connect(settings), XMPP_RETURN_OK);
    Start();
    runner.RunTasks();
    socket->SignalConnected();
    socket->Deliver(std::string(kServerStart) +
                    "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
                    "<mechanism>PLAIN</mechanism></mechanisms></stream:features>");
    socket->Deliver("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>");
    // After a successful SASL login the stream starts anew, so the server sends its header again,
    // now with the features of a logged-in user.
    socket->Deliver(std::string(kServerStart) +
                    "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
                    "<session xmlns='urn:ietf:params:xml:ns:xmpp-session'/></stream:features>");
    // The ids have to be those the client gave its requests: it counts from 0, so the bind is 0
    // and the session 1.
    socket->Deliver("<iq type='result' id='0'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
                    "<jid>alice@example.org/res</jid></bind></iq>");
    socket->Deliver("<iq type='result' id='1'/>");
    ASSERT_EQ(client->GetState(), XmppEngine::STATE_OPEN);
  }

  void OnState(XmppEngine::State state) {
    states.push_back(state);
    // Read as the close is told: the runner deletes a finished client.
    if (state == XmppEngine::STATE_CLOSED) closed_error = client->GetError(&closed_subcode);
  }
  void OnInput(const char*, int length) { input_blocks.push_back(length); }

  FakeRunner runner;
  XmppClient* client;  // owned by the runner once started
  bool started = false;
  ScriptedSocket* socket = nullptr;
  std::vector<XmppEngine::State> states;
  XmppEngine::Error closed_error = XmppEngine::ERROR_NONE;
  int closed_subcode = 0;
  std::vector<int> input_blocks;
};

TEST(XmppClientTest, ConnectTakesOneSocketOnly) {
  ClientHarness h;
  XmppClientSettings settings;
  EXPECT_EQ(h.client->GetState(), XmppEngine::STATE_NONE);
  // Starts at -1 so that the check for 0 proves GetError() wrote the value.
  int subcode = -1;
  EXPECT_EQ(h.client->GetError(&subcode), XmppEngine::ERROR_NONE);
  EXPECT_EQ(subcode, 0);
  // A missing socket is refused before any state is reported and leaves the client usable: the
  // next Connect() succeeds.
  EXPECT_EQ(h.client->Connect(settings, "", nullptr, nullptr, false), XMPP_RETURN_BAD_ARGUMENT);
  EXPECT_TRUE(h.states.empty());
  EXPECT_EQ(h.Connect(settings), XMPP_RETURN_OK);
  EXPECT_EQ(h.states, std::vector<XmppEngine::State>{XmppEngine::STATE_START});
  EXPECT_EQ(h.client->Connect(settings, "", std::make_unique<ScriptedSocket>(), nullptr, false),
            XMPP_RETURN_BAD_STATE);
  EXPECT_EQ(h.states.size(), 1u);
}

TEST(XmppClientTest, StreamHeaderAndCertificateNames) {
  // These names are shared by the whole process, so the defaults are put back at the end of the
  // test.
  ServiceNames names = DefaultServiceNames();
  names.company_domain = "corp.test";
  names.mail_domain = "mail.test";
  names.alt_mail_domain = "altmail.test";
  names.xmpp_hosts[0] = "xmpp.mail.test";
  names.xmpp_hosts[1] = "xmpp2.mail.test";
  SetServiceNamesForTesting(names);
  // The stream header names the user's host in each case. The certificate name depends on the
  // server: on one of the xmpp_hosts it is the host for the two mail domains, but xmpp_hosts[0]
  // for any other domain, even when connected to xmpp_hosts[1]. For a server outside that list it
  // is the server as given, name or address.
  const struct {
    const char* server;  // a name, or a dotted address
    const char* host;
    const char* header_to;
    const char* tls_name;
  } kCases[] = {
      {"xmpp.mail.test", "mail.test", "mail.test", "mail.test"},
      {"xmpp2.mail.test", "altmail.test", "altmail.test", "altmail.test"},
      {"xmpp2.mail.test", "hosted.example", "hosted.example", "xmpp.mail.test"},
      {"chat.example.net", "example.net", "example.net", "chat.example.net"},
      {"10.1.2.3", "example.net", "example.net", "10.1.2.3"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.server);
    ClientHarness h;
    XmppClientSettings settings;
    settings.set_user("u");
    settings.set_host(c.host);
    settings.set_server(talk_base::SocketAddress(c.server, 5222, false));
    ASSERT_EQ(h.Connect(settings), XMPP_RETURN_OK);
    // The client's task is never started here; the socket's signals alone carry the stream as far
    // as TLS, and the harness deletes the client.
    h.socket->SignalConnected();
    EXPECT_NE(h.socket->written.find(std::string("to=\"") + c.header_to + "\""), std::string::npos)
        << h.socket->written;
    // TLS is on by default in the settings, so the offer makes the client ask for it, and
    // StartTls() follows the server's proceed.
    h.socket->Deliver(std::string(kServerStart) +
                      "<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>"
                      "</stream:features>");
    h.socket->Deliver("<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>");
    EXPECT_EQ(h.socket->tls_domains, std::vector<std::string>{c.tls_name});
  }
  SetServiceNamesForTesting(DefaultServiceNames());
}

TEST(XmppClientTest, ReadsInBlocksAndSignalsClosedOnce) {
  ClientHarness h;
  h.LogIn();
  // Drops the blocks logged during the login, leaving those of the big message.
  h.input_blocks.clear();
  // The tags take 32 characters (9 + 6 + 7 + 10), so 4968 times x brings the stanza to 5000. Read
  // in blocks of 4096, that leaves 904 for the second.
  std::string big = "<message><body>" + std::string(5000 - 32, 'x') + "</body></message>";
  ASSERT_EQ(big.size(), 5000u);
  h.socket->Deliver(big);
  EXPECT_EQ(h.input_blocks, (std::vector<int>{4096, 904}));

  // Set before the signal, since the client asks the socket for its reason while handling the
  // close.
  h.socket->close_error = platform::WSAECONNRESET;
  h.socket->SignalClosed();
  int subcode = 0;
  // Has to be asked before RunTasks(), which deletes the client.
  EXPECT_EQ(h.client->GetError(&subcode), XmppEngine::ERROR_SOCKET);
  EXPECT_EQ(subcode, platform::WSAECONNRESET);
  h.runner.RunTasks();  // the client finishes and is deleted
  EXPECT_EQ(h.runner.task_count(), 0u);
  EXPECT_EQ(std::count(h.states.begin(), h.states.end(), XmppEngine::STATE_CLOSED), 1);
}

// A server that relays a peer's burst of requests faster than it takes our
// answers: the client leaves the rest of the burst unread while its answers
// wait for the network, so what waits here stays within its bound however
// long the burst; once the network takes the answers it reads on, and every
// request is answered.
TEST(XmppClientTest, ABurstIsNotReadFurtherWhileOurAnswersWaitForTheNetwork) {
  constexpr int kRequests = 20000;
  // One block of input (4 KiB) holds a few dozen of these requests, and the
  // engine answers each as it parses it.
  constexpr size_t kAnswersToOneBlock = 16 * 1024;
  ClientHarness h;
  h.LogIn();
  talk_base::Thread* thread = talk_base::Thread::Current();
  std::string burst;
  for (int i = 0; i < kRequests; ++i) {
    burst += "<iq type='set' from='bob@example.org/peer' id='q" + std::to_string(i) +
             "'><note xmlns='urn:quorvane:test:burst'/></iq>";
  }
  // Counts answers by their ids. The client writes attributes in double quotes, and the login's
  // ids 0 and 1 do not begin with q, so neither is counted.
  const auto answered = [&h] {
    size_t count = 0;
    for (size_t at = h.socket->written.find("id=\"q"); at != std::string::npos;
         at = h.socket->written.find("id=\"q", at + 1)) {
      ++count;
    }
    return count;
  };
  // Called after the login, so the login's own output counts as taken and unsent() measures only
  // what is written from here on.
  h.socket->BackUp();
  h.socket->Deliver(burst);
  // The turns of the thread's loop, far more than reading the whole burst a
  // turn's worth at a time takes.
  for (int turn = 0; turn < 1000 && !h.socket->incoming.empty(); ++turn) {
    thread->ProcessMessages(0);
  }
  const size_t unsent = h.socket->unsent();
  // The allowance for one block is needed because a block already read is answered in full, even
  // when its first answers cross the limit.
  EXPECT_LE(unsent, XmppClient::kMaxUnsentOutput + kAnswersToOneBlock)
      << "answers waiting: " << answered() << " of " << kRequests
      << "; input left unread: " << h.socket->incoming.size() << " of " << burst.size();
  EXPECT_FALSE(h.socket->incoming.empty()) << "the whole burst was read while nothing was taken";

  h.socket->Drain();
  ASSERT_TRUE(testing_support::PumpUntil(thread, [&] { return h.socket->incoming.empty(); }))
      << "input left unread after the network took our answers: " << h.socket->incoming.size();
  // An exact count, so a request answered twice fails just like one left unanswered.
  EXPECT_EQ(answered(), static_cast<size_t>(kRequests));
  EXPECT_EQ(h.client->GetState(), XmppEngine::STATE_OPEN);
}

// The close says why: a socket error with the socket's reason, or, for a
// server name that does not resolve, that the host was not found.
TEST(XmppClientTest, SocketThatCannotConnectEndsTheTaskWithItsReason) {
  // In the first case the socket reports 0, so the host-not-found code can't have come from it. In
  // the second the subcode is the socket's own error.
  const struct {
    const char* name;
    talk_base::SocketAddress server;
    int socket_error;
    int subcode;
  } kCases[] = {
      {"unresolvable name", talk_base::SocketAddress("no-such-host.invalid", 5222, true), 0,
       platform::WSAHOST_NOT_FOUND},
      {"refused at once", talk_base::SocketAddress("127.0.0.1", 5222, false),
       platform::WSAECONNREFUSED, platform::WSAECONNREFUSED},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ClientHarness h;
    XmppClientSettings settings;
    settings.set_server(c.server);
    ASSERT_EQ(h.Connect(settings), XMPP_RETURN_OK);
    // The socket exists only after Connect(), and its answers have to be in place before the task
    // runs and tries to connect.
    h.socket->connect_ok = false;
    h.socket->close_error = c.socket_error;
    h.Start();
    h.runner.RunTasks();
    EXPECT_EQ(h.runner.task_count(), 0u);
    EXPECT_EQ(h.states.back(), XmppEngine::STATE_CLOSED);
    // Read from the harness's record, because the client has been deleted by now.
    EXPECT_EQ(h.closed_error, XmppEngine::ERROR_SOCKET);
    EXPECT_EQ(h.closed_subcode, c.subcode);
  }
}

// A push-style task that takes every message.
class MessageTask : public XmppTask {
 public:
  MessageTask(talk_base::Task* parent, XmppEngine::HandlerLevel level) : XmppTask(parent, level) {}
  // Runs while the engine dispatches, so it just queues the stanza and claims it with true; the
  // work waits for ProcessStart(). False declines whatever isn't a message.
  bool HandleStanza(const XmlElement* stanza) override {
    if (stanza->Name() != QN_MESSAGE) return false;
    QueueStanza(stanza);
    return true;
  }
  // Takes one stanza per step. Returning STATE_START runs the step again until the queue is empty,
  // then the task blocks. With a and b queued, one RunTasks() handles both.
  int32_t ProcessStart() override {
    const XmlElement* stanza = NextStanza();
    if (!stanza) return STATE_BLOCKED;
    taken.push_back(stanza->GetAttr(QN_ID));
    if (outliving) outliving->push_back(stanza->GetAttr(QN_ID));
    return STATE_START;
  }
  using XmppTask::SendStanza;
  std::vector<std::string> taken;
  // A copy of |taken| that outlives the task.
  std::vector<std::string>* outliving = nullptr;
};

TEST(XmppTaskTest, TakenStanzasWaitForTheNextStepInOrder) {
  ClientHarness h;
  h.LogIn();
  auto* silent = new MessageTask(h.client, XmppEngine::LEVEL_NONE);
  auto* push = new MessageTask(h.client, XmppEngine::LEVEL_PUSH);
  // The login used ids 0 and 1 and the silent task, created first, took 2, so this one gets 3.
  // Creating the tasks in another order changes the number.
  EXPECT_EQ(push->task_id(), "3") << "ids come from the engine's counter";
  push->Start();
  silent->Start();
  h.runner.RunTasks();
  h.socket->Deliver("<message id='a'/><message id='b'/>");
  EXPECT_TRUE(push->taken.empty()) << "nothing runs inside the dispatch";
  h.runner.RunTasks();
  EXPECT_EQ(push->taken, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(silent->taken.empty()) << "level 0 never receives";

  XmlElement presence(QN_PRESENCE);
  EXPECT_EQ(push->SendStanza(&presence), XMPP_RETURN_OK);
  h.client->Disconnect();
  h.runner.RunTasks();
  EXPECT_EQ(h.runner.task_count(), 0u) << "the client's end stops every task under it";
}

TEST(XmppTaskTest, StanzasTakenBeforeTheCloseAreHandledBeforeTheTasksStop) {
  const struct {
    const char* name;
    const char* input;
    bool socket_closes;
  } kCases[] = {
      {"the server's end in the same read", "<message id='a'/></stream:stream>", false},
      {"a lost connection before the next pass", "<message id='a'/>", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ClientHarness h;
    h.LogIn();
    auto* push = new MessageTask(h.client, XmppEngine::LEVEL_PUSH);
    push->Start();
    std::vector<std::string> taken;
    // The task is deleted in the same RunTasks() that handles its last stanza, so the result has
    // to be kept outside it.
    push->outliving = &taken;
    h.runner.RunTasks();
    h.socket->Deliver(c.input);
    if (c.socket_closes) h.socket->SignalClosed();
    // The client is already closed while the stanza still sits in the task's queue, since no task
    // has run since it was delivered.
    ASSERT_EQ(h.client->GetState(), XmppEngine::STATE_CLOSED);
    h.runner.RunTasks();
    EXPECT_EQ(h.runner.task_count(), 0u) << "the client and its tasks have ended";
    EXPECT_EQ(taken, std::vector<std::string>{"a"});
  }
}

TEST(XmppTaskTest, IqBuildersAndMatchers) {
  // Empty arguments add no attributes at all, rather than empty ones.
  auto bare = XmppTask::MakeIq("", EmptyJid, "");
  EXPECT_EQ(bare->FirstAttr(), nullptr);
  auto get = XmppTask::MakeIq("get", Jid("srv.example.org"), "r1");
  EXPECT_EQ(get->GetAttr(QN_TYPE), "get");
  EXPECT_EQ(get->GetAttr(QN_TO), "srv.example.org");
  EXPECT_EQ(get->GetAttr(QN_ID), "r1");
  XmlElement request(QN_IQ);
  request.AddAttr(QN_ID, "q");
  // The request has no from, so there is nobody to address and the result carries no to.
  auto result = XmppTask::MakeIqResult(&request);
  EXPECT_FALSE(result->HasAttr(QN_TO));
  EXPECT_EQ(result->GetAttr(QN_TYPE), "result");

  ClientHarness h;
  h.LogIn();
  auto* task = new MessageTask(h.client, XmppEngine::LEVEL_REQUEST);
  // A request sent to a given address accepts an answer from exactly that address: for bob's home,
  // neither his work resource nor his bare address will do. With no address given, the strict
  // matcher accepts no from, the user's own server or the user's bare address. The loose one is
  // static and has no client to learn the user from, so it lets mallory through.
  const struct {
    const char* from;  // null: no from
    const char* to;    // null: the request went to the user's own server
    bool loose;
    bool strict;
  } kCases[] = {
      {nullptr, nullptr, true, true},
      {nullptr, "bob@example.org/home", false, false},
      {"example.org", nullptr, true, true},
      {"alice@example.org", nullptr, true, true},
      {"mallory@example.org", nullptr, true, false},
      {"bob@example.org/home", "bob@example.org/home", true, true},
      {"bob@example.org/work", "bob@example.org/home", false, false},
      {"bob@example.org", "bob@example.org/home", false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.from ? c.from : "(no from)");
    XmlElement answer(QN_IQ);
    answer.AddAttr(QN_TYPE, "result");
    answer.AddAttr(QN_ID, "r1");
    if (c.from) answer.AddAttr(QN_FROM, c.from);
    Jid to = c.to ? Jid(c.to) : EmptyJid;
    EXPECT_EQ(XmppTask::MatchResponseIq(&answer, to, "r1"), c.loose);
    EXPECT_EQ(task->MatchResponseIqStrict(&answer, to, "r1"), c.strict);
    // Another id is refused even where the sender matches.
    EXPECT_FALSE(XmppTask::MatchResponseIq(&answer, to, "r2"));
  }
  // The task was never started, so the runner does not own it and the test has to delete it.
  delete task;
}

TEST(XmppPumpTest, ClockDoesNotWrapWithTheTickCount) {
  XmppPump pump;
  platform::SetTickOffsetForTesting(0xFFFFFFF0u);
  int64_t before = pump.CurrentTime();
  platform::SetTickOffsetForTesting(0x100u);  // the 32-bit tick wrapped
  int64_t after = pump.CurrentTime();
  // Set back before the check, so that later tests read the plain tick count.
  platform::SetTickOffsetForTesting(0);
  EXPECT_GE(after, before);
}

TEST(XmppPumpTest, FinishedClientIsNotLoggedInAgain) {
  // Declared before the pump, so it is destroyed after it and the pointer the pump was given stays
  // valid.
  struct Notify : XmppPumpNotify {
    void OnStateChange(XmppEngine::State state) override { states.push_back(state); }
    std::vector<XmppEngine::State> states;
  } notify;
  XmppPump pump(&notify);
  XmppClientSettings settings;
  auto socket = std::make_unique<ScriptedSocket>();
  // Scripted before the socket is handed over, because Login() takes ownership of it.
  socket->connect_ok = false;
  pump.Login(settings, std::move(socket), nullptr, false);
  ASSERT_TRUE(testing_support::PumpUntil(talk_base::Thread::Current(),
                                         [&] { return pump.client() == nullptr; }));
  // The lists are compared whole: a pump that logged in again would add another STATE_START.
  EXPECT_EQ(notify.states,
            (std::vector<XmppEngine::State>{XmppEngine::STATE_START, XmppEngine::STATE_CLOSED}));

  notify.states.clear();
  pump.Login(settings, std::make_unique<ScriptedSocket>(), nullptr, false);
  // No turn of the thread's loop comes between Login() and Disconnect(), so both states and the
  // removal of the client's task have to be complete when the call returns.
  pump.Disconnect();
  EXPECT_EQ(notify.states,
            (std::vector<XmppEngine::State>{XmppEngine::STATE_START, XmppEngine::STATE_CLOSED}));
  EXPECT_EQ(pump.task_count(), 0u);
}

}  // namespace
}  // namespace buzz
