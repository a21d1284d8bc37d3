// A test tool, not part of the product: one account that signs in with the
// project's XMPP client, builds a worker thread, a session manager with its
// signalling tasks and the test session client, and then either calls a
// peer or answers the first call, with stand-in channels that greet the
// first remote candidate they learn. It reports its progress as lines on
// standard output and exits 0 when everything it expected happened and
// nothing was left behind.
//
// Usage: quorvane_jingle_peer PORT USER PASSWORD call|answer [PEER_JID]
//        quorvane_jingle_peer PORT USER PASSWORD voice-call|voice-answer [PEER_JID]
// The voice roles place or answer a call through a call client instead, and
// report every call state it signals.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "net/base/thread.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/presence_out_task.h"
#include "net/xmpp/session_manager_task.h"
#include "net/xmpp/status.h"
#include "net/p2p/session.h"
#include "net/p2p/session_manager.h"
#include "net/p2p/transport_channel.h"
#include "tests/support/jingle_stand_ins.h"
#include "tests/support/xmpp_test_client.h"
#include "voice/call_client.h"

namespace {

using cricket::Session;
using testing_support::XmppTestClient;

constexpr int kWaitMs = 30000;

void Report(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

int Fail(const std::string& why) {
  Report("FAILED " + why);
  return 1;
}

// Runs |body| on |thread| and waits for it.
template <class F>
void RunOn(talk_base::Thread* thread, F body) {
  struct Handler : talk_base::MessageHandler {
    explicit Handler(F f) : f(std::move(f)) {}
    void OnMessage(talk_base::Message*) override { f(); }
    F f;
  } handler(std::move(body));
  thread->Send(&handler);
}

// Watches one session from the signalling thread.
class SessionWatch : public sigslot::has_slots {
 public:
  explicit SessionWatch(cricket::SessionManager* manager) {
    manager->SignalSessionCreate.connect(this, &SessionWatch::OnCreate);
    manager->SignalSessionDestroy.connect(this, &SessionWatch::OnDestroy);
  }
  // An incoming session gets its channel before its initiate is handled,
  // as a voice call does: the caller's candidates may follow at once, and
  // a candidate for a channel that does not exist is refused.
  void OnCreate(Session* session, bool received_initiate) {
    if (received_initiate) session->CreateChannel("rtp");
  }
  void Watch(Session* session) {
    session_ = session;
    session->SignalState.connect(this, &SessionWatch::OnState);
    session->SignalInfoMessage.connect(this, &SessionWatch::OnInfo);
  }
  void OnInfo(Session*, const std::vector<buzz::XmlElement*>& elements) {
    for (const buzz::XmlElement* element : elements) {
      if (element->Name().LocalPart() == "received") peer_received = true;
    }
  }
  void OnState(Session*, Session::State state) {
    Report("STATE " + std::to_string(state));
    if (state == Session::STATE_INPROGRESS) in_progress = true;
  }
  void OnDestroy(Session* session) {
    if (session == session_) {
      destroyed = true;
      session_ = nullptr;
    }
  }
  Session* session() const { return session_; }
  bool in_progress = false;
  bool destroyed = false;
  // The peer said, in an "info" message, that our greeting arrived.
  bool peer_received = false;

 private:
  Session* session_ = nullptr;
};

int Run(int port, const std::string& user, const std::string& password, const std::string& role,
        const std::string& peer) {
  const uint32_t local_ip = testing_support::FirstNonLoopbackIp();
  if (local_ip == 0) return Fail("no network interface besides loopback");

  XmppTestClient xmpp;
  xmpp.Login(testing_support::XmppTestSettings(user, password, port));
  if (!xmpp.WaitForOpen(kWaitMs)) return Fail("login");
  const std::string me = xmpp.client()->BoundJid().ToString();
  buzz::Status online;
  online.available = true;
  online.show = buzz::Status::SHOW_ONLINE;
  auto* presence = new buzz::PresenceOutTask(xmpp.client());
  presence->PrepareStatus(online);
  presence->Start();

  auto worker = std::make_unique<talk_base::Thread>();
  worker->Start();
  testing_support::NoPortAllocator allocator;
  testing_support::StandInChannelFactory factory(local_ip);
  auto manager = std::make_unique<cricket::SessionManager>(&allocator, worker.get());
  manager->set_channel_factory(&factory);
  auto session_client = std::make_unique<testing_support::TestSessionClient>(manager.get());
  auto* task = new cricket::SessionManagerTask(xmpp.client(), manager.get());
  task->AttachToSessionManager();
  task->Start();
  manager->OnSignalingReady();
  SessionWatch watch(manager.get());

  int result = 0;
  if (role == "answer") {
    Report("READY " + me);
    if (!xmpp.RunUntil([&] { return !session_client->incoming.empty(); }, kWaitMs)) {
      return Fail("no call came");
    }
    Session* session = session_client->incoming.front();
    watch.Watch(session);
    Report("INCOMING " + session->remote_name());
    session->Accept(new testing_support::TestDescription("answer"));
  } else {
    Session* session = manager->CreateSession(me, testing_support::kTestSessionNs);
    watch.Watch(session);
    session->CreateChannel("rtp");
    session->Initiate(peer, nullptr, new testing_support::TestDescription("offer"));
    if (!xmpp.RunUntil([&] { return session->transport() != nullptr; }, kWaitMs)) {
      return Fail("no transport-accept");
    }
    Report("TRANSPORT-ACCEPTED");
  }

  if (!xmpp.RunUntil([&] { return watch.in_progress || watch.destroyed; }, kWaitMs) ||
      !watch.in_progress) {
    return Fail("session never accepted");
  }
  Report("ACCEPTED");
  // The peer's greeting, sent by its stand-in channel to our candidate.
  // The peer's candidate (by signalling) and its greeting (by datagram)
  // travel separately; either may come first.
  if (!xmpp.RunUntil(
          [&] {
            std::lock_guard<std::mutex> lock(factory.log.mutex);
            return !factory.log.received.empty() && !factory.log.remote.empty();
          },
          kWaitMs)) {
    return Fail("no candidate or no datagram from the peer");
  }
  {
    std::lock_guard<std::mutex> lock(factory.log.mutex);
    Report("CANDIDATE " + factory.log.remote.front() +
           (factory.log.learned_off_worker ? " OFF-WORKER" : " ON-WORKER"));
    Report("RECEIVED " + factory.log.received.front() +
           (factory.log.received_off_worker ? " OFF-WORKER" : " ON-WORKER"));
    if (factory.log.received_off_worker || factory.log.learned_off_worker) result = 1;
  }

  if (role == "answer") {
    // Tell the caller, who ends the session only once both greetings
    // arrived.
    std::vector<std::unique_ptr<buzz::XmlElement>> info;
    info.push_back(std::make_unique<buzz::XmlElement>(
        buzz::QName(true, testing_support::kTestSessionNs, "received"), true));
    watch.session()->SendInfoMessage(std::move(info));
    Report("INFO-SENT");
  } else {
    if (!xmpp.RunUntil([&] { return watch.peer_received || watch.destroyed; }, kWaitMs) ||
        !watch.peer_received) {
      return Fail("the peer never confirmed our greeting");
    }
    Report("PEER-RECEIVED");
    watch.session()->Terminate();
    Report("TERMINATE");
  }
  if (!xmpp.RunUntil([&] { return watch.destroyed; }, kWaitMs)) return Fail("session not destroyed");
  Report("DESTROYED");

  xmpp.pump()->Disconnect();
  xmpp.WaitForClosed(kWaitMs);
  session_client.reset();
  manager.reset();
  worker->Stop();
  worker.reset();
  const int left = factory.log.channels_alive.load();
  Report("CHANNELS-LEFT " + std::to_string(left));
  if (left != 0) result = 1;
  Report(result == 0 ? "DONE" : "FAILED");
  return result;
}


// Reports the call client's signals as lines and keeps what the roles wait
// for.
class CallWatch : public sigslot::has_slots {
 public:
  explicit CallWatch(CallClient* client) {
    client->SignalCallState.connect(this, &CallWatch::OnCallState);
    client->SignalFocusChange.connect(this, &CallWatch::OnFocus);
  }
  void OnCallState(const buzz::Jid& peer, Session::State state) {
    Report("CALL-STATE " + std::to_string(state) + " " + peer.ToString());
    states.push_back(state);
    if (state == Session::STATE_RECEIVEDINITIATE) incoming_peer = peer;
  }
  void OnFocus(const buzz::Jid* now, const buzz::Jid* before) {
    Report("FOCUS " + (now ? now->ToString() : std::string("none")) + " " +
           (before ? before->ToString() : std::string("none")));
  }
  bool Saw(Session::State state) const {
    for (int seen : states) {
      if (seen == state) return true;
    }
    return false;
  }
  std::vector<int> states;
  buzz::Jid incoming_peer;
};

// The voice roles: the caller hangs up once the call is in progress; the
// callee accepts and waits for the caller's terminate.
int RunVoice(int port, const std::string& user, const std::string& password,
             const std::string& role, const std::string& peer) {
  const uint32_t local_ip = testing_support::FirstNonLoopbackIp();
  if (local_ip == 0) return Fail("no network interface besides loopback");

  XmppTestClient xmpp;
  xmpp.Login(testing_support::XmppTestSettings(user, password, port));
  if (!xmpp.WaitForOpen(kWaitMs)) return Fail("login");
  const std::string me = xmpp.client()->BoundJid().ToString();
  buzz::Status online;
  online.available = true;
  online.show = buzz::Status::SHOW_ONLINE;
  auto* presence = new buzz::PresenceOutTask(xmpp.client());
  presence->PrepareStatus(online);
  presence->Start();

  auto worker = std::make_unique<talk_base::Thread>();
  worker->Start();
  testing_support::NoPortAllocator allocator;
  testing_support::StandInChannelFactory factory(local_ip);
  auto manager = std::make_unique<cricket::SessionManager>(&allocator, worker.get());
  manager->set_channel_factory(&factory);
  auto* task = new cricket::SessionManagerTask(xmpp.client(), manager.get());
  task->AttachToSessionManager();
  task->Start();
  manager->OnSignalingReady();
  auto calls = std::make_unique<CallClient>(xmpp.client(), manager.get());
  calls->InitPhone();
  CallWatch watch(calls.get());

  if (role == "voice-answer") {
    Report("READY " + me);
    if (!xmpp.RunUntil([&] { return watch.Saw(Session::STATE_RECEIVEDINITIATE); }, kWaitMs)) {
      return Fail("no call came");
    }
    Report("INCOMING " + watch.incoming_peer.ToString());
    calls->AcceptCall(watch.incoming_peer);
    if (!xmpp.RunUntil([&] { return watch.Saw(Session::STATE_INPROGRESS); }, kWaitMs)) {
      return Fail("call never in progress");
    }
    Report("IN-PROGRESS");
    if (!xmpp.RunUntil([&] { return watch.Saw(Session::STATE_RECEIVEDTERMINATE); }, kWaitMs)) {
      return Fail("the caller never hung up");
    }
  } else {
    const buzz::Jid callee(peer);
    calls->MakeCallTo(callee);
    if (!xmpp.RunUntil([&] { return watch.Saw(Session::STATE_RECEIVEDACCEPT); }, kWaitMs)) {
      return Fail("call never accepted");
    }
    Report("ACCEPTED");
    if (!xmpp.RunUntil([&] { return watch.Saw(Session::STATE_INPROGRESS); }, kWaitMs)) {
      return Fail("call never in progress");
    }
    Report("IN-PROGRESS");
    calls->TerminateCall(callee);
    Report("TERMINATE");
  }
  if (!xmpp.RunUntil([&] { return calls->call_count() == 0 && manager->session_count() == 0; },
                     kWaitMs)) {
    return Fail("call not ended");
  }
  Report("CALL-ENDED");

  xmpp.pump()->Disconnect();
  xmpp.WaitForClosed(kWaitMs);
  calls.reset();
  manager.reset();
  worker->Stop();
  worker.reset();
  Report("DONE");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s PORT USER PASSWORD call|answer [PEER_JID]\n", argv[0]);
    return 2;
  }
  const std::string role = argv[4];
  if ((role == "call" || role == "voice-call") && argc < 6) return 2;
  if (role == "voice-call" || role == "voice-answer") {
    return RunVoice(std::atoi(argv[1]), argv[2], argv[3], role, argc > 5 ? argv[5] : "");
  }
  return Run(std::atoi(argv[1]), argv[2], argv[3], role, argc > 5 ? argv[5] : "");
}
