// A test tool, not part of the product: one account that signs in with the
// project's XMPP client, builds its session stack as the program does, adds
// the test session client, and then either calls a
// peer or answers the first call, with stand-in channels that greet the
// first remote candidate they learn. It reports its progress as lines on
// standard output and exits 0 when everything it expected happened and
// nothing was left behind.
//
// Usage: quorvane_jingle_peer PORT USER PASSWORD call|answer [PEER_JID]
//        quorvane_jingle_peer PORT USER PASSWORD voice-call|voice-answer [PEER_JID]
// The voice roles place or answer a call through a call client instead, and
// report every call state it signals.
//
// With options it runs the real transport instead: the basic port allocator
// over the host's interfaces (STUN and relay servers from the options), the
// peer-to-peer channel, and a pseudo-TCP stream over it that moves one file
// from the sender to the receiver. It prints the SHA-256 of the bytes it
// sent or received, the time and CPU the transfer took, and the candidate
// pair the channel chose ("PAIR local=TYPE/PROTO remote=TYPE/PROTO", where a
// relay's protocol is the one that reaches the relay server and a remote
// address learned from a check is "prflx").
//
// quorvane_jingle_peer --server IP:PORT --user U --password P
//     --role call|answer [--peer JID] [--stun IP:PORT]
//     [--relay IP:UDP:TCP:SSLTCP | --http-relay HOST] --send FILE | --receive FILE
//
// --reconnect yes signs in again (a second after a lost server connection,
// and after each failed attempt) and hands the new stream to the sessions
// under way; "RECONNECTED JID" follows each new stream. With
// --sign-in-when PATH each new sign-in waits until PATH exists, the tool
// standing still meanwhile ("HELD" when it starts waiting): nothing on its
// own thread moves (its share's data stops), while its worker keeps its
// peer-to-peer links alive.
//
// --ping PROBE:PAUSE checks the server connection as the program does: a
// ping answered within PROBE seconds, then a pause of PAUSE seconds; an
// unanswered one ("PING-UNANSWERED") closes the stream, as a lost one.
//
// --answer-only-initiate yes makes the tool a buddy that answers a
// session's opening and none of its later requests (its candidate
// messages, its hang-up); "UNANSWERED ID TYPE" names each one left so.
// --answer-none yes makes it one that answers none of them, the opening
// included, while it takes part in the session as usual.
// --report-requests yes prints "HEARD-REQUEST ID TYPE SESSION" (the iq's id,
// the session's message type and id) for each session request that reaches
// the tool, on every stream it signs in with.
//
// For timing one process against the other, both print moments on the
// monotonic clock they share: the caller "CALLED at_ms=..." and "HEARD
// at_ms=...", the offerer "OFFERED at_ms=...", the receiver "FIRST-BYTE
// at_ms=..." (its first bytes of the share).
//
// --datagram-offload off sends and receives datagram by datagram, without
// the kernel's segmentation and coalescing (the wire is the same).
//
// --settle-ms N waits up to N ms after the transfer, before telling the
// pair, until no pair the channel would rather use is still being checked.
//
// --http-relay takes the HTTP-configured allocator instead, with HOST as its
// one relay host (asked for a relay session on port 80) and the --stun
// address as its STUN server.
//
// With --role voice-call|voice-answer (and no file) the same transport
// carries a voice call through the account's media engine: the audio
// devices are the ones QUORVANE_AUDIO_BACKEND chooses (tests use the file
// back end). The caller talks for --talk-ms milliseconds (default 3000) and
// hangs up; with --calls N it places (or answers) N calls in a row and
// prints "RESOURCES call=... threads=... fds=... samples=... made=..." after
// each (samples in use and made by the pool). Without more, the caller calls
// again as soon as its side of the last call is gone; with --turns DIR (on
// both sides) it waits until the answerer has counted its resources for the
// last call (the answerer leaves DIR/answered-N), so that no new call is
// under way while it counts.
// With --mute-at-ms N --mute-ms M the caller mutes the call N ms into its
// talk, through the call client as the program's mute does, and unmutes it
// M ms later ("MUTED", "UNMUTED ms=" the time between the two reaching the
// media thread). With --call-when PATH the caller, signed in, says
// "SIGNED-IN" and calls only once PATH exists. --codec NAME makes the account know that
// codec alone. With
// --answer-when PATH the answerer lets a call ring until PATH exists; with
// --hang-up-when PATH the caller talks on until PATH exists too. With
// --answer decline the answerer turns the call down, with --answer never it
// lets it ring; --no-answer-ms N shortens the caller's no-answer time-out.
// --unheard yes (on both sides) expects the one call to end before it is
// heard: each side only waits for its end (an unheard caller with
// --hang-up-when PATH gives up once PATH exists, printing "GAVE-UP" if its
// call was still ringing), and then, with --leave-when
// PATH, until PATH exists before it signs out. Each side prints "CALL-LINE
// TEXT" with the line its conversation shows for a call that ended unheard
// (the peer named by its user name). The tool
// prints "IN-PROGRESS ms=..." (set-up time), "HEARING" (the caller, at the
// peer's first audio packet), "AUDIO sent=... received=...
// played=... repeats=... rebuffers=... late=..." (with every counter of an
// audible gap) and "CPU ms=... wall_ms=... engine_ms=...", engine_ms being
// the CPU time of every thread but the tool's own main thread (which wakes
// every few milliseconds to poll and signals on XMPP).
//
// The file-share roles run the account's file-share client over the same
// transport instead of a bare stream:
//     --role share-offer --peer JID --base DIR [--files A,B] [--files-from PATH]
//         [--folders C,D] [--then-files E,F]
//         [--cancel-when PATH [--cancel-from second-item]] [--withdraw-when PATH]
//         [--offer-when PATH]
//     --role share-receive --into DIR [--chat-to JID --say A,B [--decline-first yes]]
//         [--flood-infos N]
//         [--answer decline|never] [--answer-when PATH] [--cancel-offline yes]
//         [--cancel-when PATH [--cancel-from accept|second-item]]
//     --role share-forge --peer JID --sid ID --initiator JID
//     --role share-short --peer JID --shape N
// The offerer offers the named items of DIR (the files also one a line
// from --files-from; with --then-files, once that offer has ended and
// "FIRST-SHARE-CODE <code>" is printed, it offers those and follows them;
// and with --withdraw-when
// withdraws the offer once PATH exists); the receiver accepts the first
// offer into DIR, or declines it, or leaves it unanswered. With --offer-when
// the offerer, signed in, says "SIGNED-IN" and offers only once PATH exists;
// with --answer-when the receiver says "ASKED <id>" once the offer has come
// and answers it only once PATH exists. Both print
// "SHARE-CODE <code>" with the code the client ended with, the receiver also
// the transfer's time and CPU and the route of its first stream. With
// --chat-to the receiver first asks that account's file-share bot for the
// offer by saying the --say lines (see ChatWithBot). The receiver prints
// "SHARE-SESSION <id> <initiator>" once accepted; the forger then sends that
// session a terminate and a stream request in its own name and waits for the
// answers. With --cancel-offline the receiver cancels the share
// ("CANCELLED-OFFLINE") the moment its server connection is lost; with
// --cancel-when either side stands still from its first bytes (the receiver
// also from its accept, with --cancel-from accept; either side from the
// second item's first bytes, with --cancel-from second-item) until PATH
// exists, then cancels (see RunShare). --resource NAME signs in under that
// resource. The short offerer serves its one item short in one
// of four ways (OfferShortContent). With --flood-infos N the receiver, once
// bytes move, sends the offerer N distinct infos of the share's session, a
// once ("FLOODED N"). Both say at the end whether their server connection
// lasted ("STREAM-STATE open" or "closed"), and the CPU time of their
// signalling thread (the tool's own) and their peak memory
// ("SIGNALLING-CPU ms=... peak_rss_kb=...").
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <dirent.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <fstream>
#include <list>
#include <map>

#include "fileshare/file_share_client.h"
#include "fileshare/file_share_session.h"
#include "net/base/network.h"
#include "net/base/physical_socket_server.h"
#include "net/base/random.h"
#include "net/base/thread.h"
#include "net/p2p/basic_port_allocator.h"
#include "net/p2p/http_port_allocator.h"
#include "net/p2p/p2p_transport.h"
#include "net/p2p/p2p_transport_channel.h"
#include "net/p2p/pseudo_tcp_channel.h"
#include "net/p2p/relay_port.h"
#include "net/p2p/session.h"
#include "net/p2p/session_manager.h"
#include "net/p2p/session_stack.h"
#include "net/p2p/transport_channel.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/ping_out_task.h"
#include "net/xmpp/presence_out_task.h"
#include "net/xmpp/session_outbox.h"
#include "net/xmpp/session_send_task.h"
#include "net/xmpp/status.h"
#include "net/xmpp/xmpp_task.h"
#include "tests/fileshare/rogue_offerer.h"
#include "tests/support/jingle_stand_ins.h"
#include "tests/support/stanza_text.h"
#include "tests/support/xmpp_test_client.h"
#include "voice/call.h"
#include "voice/call_client.h"
#include "voice/channel_manager.h"
#include "voice/phone_session_client.h"
#include "voice/win_rtp_media_engine.h"

namespace {

using cricket::Session;
using testing_support::XmppTestClient;

constexpr int kWaitMs = 30000;
// The tasks' time-outs are looked at as often as the program's account does.
constexpr int kPollTimeoutsMs = 5000;

// A moment on the clock both processes share (monotonic, milliseconds), for
// lines that time one process's step against the other's.
std::string AtMs() {
  char text[64];
  std::snprintf(
      text, sizeof(text), " at_ms=%.1f",
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
  return text;
}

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

// The program's check of its server connection: a ping that goes
// unanswered closes the stream (a dead one is seen so, and not before).
class PingWatch : public talk_base::MessageHandler, public sigslot::has_slots {
 public:
  // |intervals| is "PROBE:PAUSE" in seconds; empty: no check.
  PingWatch(XmppTestClient* xmpp, const std::string& intervals) : xmpp_(xmpp) {
    const size_t colon = intervals.find(':');
    if (colon == std::string::npos) return;
    probe_seconds_ = std::atoi(intervals.substr(0, colon).c_str());
    pause_seconds_ = std::atoi(intervals.substr(colon + 1).c_str());
  }
  ~PingWatch() override { talk_base::Thread::Current()->Clear(this); }
  // On each new stream.
  void Start() {
    if (probe_seconds_ <= 0) return;
    auto* ping = new buzz::PeriodicPingOutTask(xmpp_->client());
    ping->set_intervals(probe_seconds_, pause_seconds_);
    ping->SignalTimeout.connect(this, &PingWatch::OnTimeout);
    ping->PreparePing();
    ping->Start();
  }
  void OnMessage(talk_base::Message*) override { xmpp_->pump()->Disconnect(); }

 private:
  void OnTimeout() {
    Report("PING-UNANSWERED");
    // Not from inside the task's own turn.
    talk_base::Thread::Current()->Post(this);
  }
  XmppTestClient* xmpp_;
  int probe_seconds_ = 0;
  int pause_seconds_ = 0;
};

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

// Says "online" to the account's contacts.
// With |voice| the presence says the account takes calls, as a voice
// client's does, so a program's Call command offers itself for it; with
// |share| that it takes files, so that its Send commands do.
void GoOnline(XmppTestClient* xmpp, bool voice = false, bool share = false) {
  buzz::Status online;
  online.available = true;
  online.show = buzz::Status::SHOW_ONLINE;
  if (voice || share) {
    online.caps_present = true;
    online.service_caps_node = true;
    online.caps_version = "1.0";
    online.voice_capable = voice;
    online.share_capable = share;
  }
  auto* presence = new buzz::PresenceOutTask(xmpp->client());
  presence->PrepareStatus(online);
  presence->Start();
}

// A signed-in, online account with its session stack (as the program builds
// it) and stand-in channels: what the session and voice roles start from.
// A role adds its client after SignIn(), then Start()s the stack, and drops
// the client between SignOut() and StopManager().
class SignedInPeer {
 public:
  // An empty string on success, else what failed.
  std::string SignIn(int port, const std::string& user, const std::string& password) {
    const uint32_t local_ip = testing_support::FirstNonLoopbackIp();
    if (local_ip == 0) return "no network interface besides loopback";

    xmpp.Login(testing_support::XmppTestSettings(user, password, port));
    xmpp.PollTimeoutsEvery(kPollTimeoutsMs);
    if (!xmpp.WaitForOpen(kWaitMs)) return "login";
    GoOnline(&xmpp);

    factory = std::make_unique<testing_support::StandInChannelFactory>(local_ip);
    stack.Build(xmpp.client(), &allocator);
    manager = stack.manager();
    manager->set_channel_factory(factory.get());
    return std::string();
  }
  void Start() { stack.Start(); }
  void SignOut() {
    xmpp.pump()->Disconnect();
    xmpp.WaitForClosed(kWaitMs);
  }
  void StopManager() {
    manager = nullptr;
    stack.Stop();
  }

  XmppTestClient xmpp;
  testing_support::NoPortAllocator allocator;
  std::unique_ptr<testing_support::StandInChannelFactory> factory;
  cricket::SessionStack stack;
  cricket::SessionManager* manager = nullptr;
};

int Run(int port, const std::string& user, const std::string& password, const std::string& role,
        const std::string& peer) {
  SignedInPeer account;
  const std::string error = account.SignIn(port, user, password);
  if (!error.empty()) return Fail(error);
  XmppTestClient& xmpp = account.xmpp;
  const std::string me = xmpp.client()->BoundJid().ToString();
  testing_support::StandInChannelFactory& factory = *account.factory;
  cricket::SessionManager* manager = account.manager;
  auto session_client = std::make_unique<testing_support::TestSessionClient>(manager);
  account.Start();
  SessionWatch watch(manager);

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

  account.SignOut();
  session_client.reset();
  account.StopManager();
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
    client->SignalCallLost.connect(this, &CallWatch::OnLost);
    client->SignalCallEnd.connect(this, &CallWatch::OnEnd);
    client->SignalCallNotConnected.connect(this, &CallWatch::OnNotConnected);
  }
  void OnEnd(const buzz::Jid& peer, CallEnd end) {
    Report("CALL-LINE " + CallEndText(end, peer.node()));
  }
  void OnNotConnected(const buzz::Jid& peer) { OnEnd(peer, CallEnd::kNotConnected); }
  void OnLost(const buzz::Jid& peer, const std::string& why) {
    Report("CALL-LOST " + peer.ToString() + " " + why);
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
  bool Saw(Session::State state) const { return Count(state) > 0; }
  int Count(Session::State state) const {
    int n = 0;
    for (int seen : states) n += seen == state;
    return n;
  }
  std::vector<int> states;
  buzz::Jid incoming_peer;
};

// The voice roles: the caller hangs up once the call is in progress; the
// callee accepts and waits for the caller's terminate.
int RunVoice(int port, const std::string& user, const std::string& password,
             const std::string& role, const std::string& peer) {
  SignedInPeer account;
  const std::string error = account.SignIn(port, user, password);
  if (!error.empty()) return Fail(error);
  XmppTestClient& xmpp = account.xmpp;
  const std::string me = xmpp.client()->BoundJid().ToString();
  auto calls = std::make_unique<CallClient>(xmpp.client()->BoundJid(), account.manager);
  calls->InitPhone();
  account.Start();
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
  if (!xmpp.RunUntil([&] { return calls->call_count() == 0 && account.manager->session_count() == 0; },
                     kWaitMs)) {
    return Fail("call not ended");
  }
  Report("CALL-ENDED");

  account.SignOut();
  calls.reset();
  account.StopManager();
  Report("DONE");
  return 0;
}

// The allocator of the tool: the basic one, with a relay reachable by every
// protocol the relay server offers.
class RelayListSession : public cricket::BasicPortAllocatorSession {
 public:
  RelayListSession(cricket::BasicPortAllocator* allocator, const std::string& name,
                   const std::string& type, std::vector<cricket::ProtocolAddress> relays)
      : BasicPortAllocatorSession(allocator, name, type), relays_(std::move(relays)) {}

 protected:
  void GetPortConfigurations() override {
    if (!allocator()->stun_address()) {
      ConfigReady(nullptr);
      return;
    }
    auto* config = new cricket::PortConfiguration(*allocator()->stun_address(),
                                                  talk_base::CreateRandomString(16),
                                                  talk_base::CreateRandomString(16), "");
    if (!relays_.empty()) config->AddRelay(relays_, 0.0f);
    ConfigReady(config);
  }

 private:
  std::vector<cricket::ProtocolAddress> relays_;
};

class RelayListAllocator : public cricket::BasicPortAllocator {
 public:
  RelayListAllocator(talk_base::NetworkManager* manager, const talk_base::SocketAddress& stun,
                     std::vector<cricket::ProtocolAddress> relays)
      : BasicPortAllocator(manager, stun, stun), relays_(std::move(relays)) {}
  explicit RelayListAllocator(talk_base::NetworkManager* manager) : BasicPortAllocator(manager) {}

  std::unique_ptr<cricket::PortAllocatorSession> CreateSession(const std::string& name,
                                                               const std::string& type) override {
    return std::make_unique<RelayListSession>(this, name, type, relays_);
  }

 private:
  std::vector<cricket::ProtocolAddress> relays_;
};

// Moves one file over a stream: the sender writes its size (8 bytes, big
// endian) and the bytes; the receiver answers one byte once it has them all,
// since the stream has no end of its own.
class FileMover : public sigslot::has_slots {
 public:
  FileMover(talk_base::StreamInterface* stream, bool sending, const std::string& path)
      : stream_(stream), sending_(sending), path_(path), buffer_(64 * 1024) {
    stream_->SignalEvent.connect(this, &FileMover::OnEvent);
    if (sending_) {
      in_.open(path_, std::ios::binary);
      in_.seekg(0, std::ios::end);
      size_ = static_cast<uint64_t>(in_.tellg());
      in_.seekg(0);
      for (int i = 7; i >= 0; --i) header_.push_back(static_cast<char>((size_ >> (8 * i)) & 0xFF));
      pending_ = header_.data();
      pending_size_ = header_.size();
    } else {
      // Written in large pieces, as a program saving a download would: a
      // write per arriving piece would cost more than the piece.
      out_.rdbuf()->pubsetbuf(file_buffer_.data(),
                              static_cast<std::streamsize>(file_buffer_.size()));
      out_.open(path_, std::ios::binary | std::ios::trunc);
    }
  }

  bool done() const { return done_; }
  bool failed() const { return failed_; }
  uint64_t size() const { return size_; }
  // Of the file sent or received, read once the transfer is over: the
  // transfer's CPU figure is the stream's and the file's alone, as a
  // kernel TCP's would be.
  std::string Sha256() {
    EVP_MD_CTX* sha = EVP_MD_CTX_new();
    EVP_DigestInit_ex(sha, EVP_sha256(), nullptr);
    std::ifstream in(path_, std::ios::binary);
    while (in.read(buffer_.data(), static_cast<std::streamsize>(buffer_.size())) ||
           in.gcount() > 0) {
      EVP_DigestUpdate(sha, buffer_.data(), static_cast<size_t>(in.gcount()));
    }
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_DigestFinal_ex(sha, digest, &length);
    EVP_MD_CTX_free(sha);
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
      text += kHex[digest[i] >> 4];
      text += kHex[digest[i] & 15];
    }
    return text;
  }
  // Wall-clock and CPU milliseconds from the stream's opening to the end.
  double elapsed_ms = 0;
  double cpu_ms = 0;
  // From the session's start (initiate or accept) to the stream's opening.
  std::chrono::steady_clock::time_point session_start;
  double connect_ms = 0;
  // The longest wait with no byte moving (written into the stream by the
  // sender, read out of it by the receiver), from the opening to the end: a
  // stalled stream shows here whatever the machine's speed.
  double longest_gap_ms = 0;

 private:
  static double CpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
  }

  void OnEvent(talk_base::StreamInterface*, int events, int error) {
    if (done_ || failed_) return;
    if (events & talk_base::SE_OPEN) {
      start_ = std::chrono::steady_clock::now();
      start_cpu_ = CpuMs();
      connect_ms = std::chrono::duration<double, std::milli>(start_ - session_start).count();
      last_progress_ = start_;
      Report("STREAM-OPEN");
    }
    if (events & talk_base::SE_CLOSE) {
      Report("STREAM-CLOSED " + std::to_string(error));
      failed_ = true;
      return;
    }
    if (sending_) {
      if (events & (talk_base::SE_OPEN | talk_base::SE_WRITE)) Pump();
      if (events & talk_base::SE_READ) ReadAck();
    } else if (events & (talk_base::SE_OPEN | talk_base::SE_READ)) {
      Receive();
    }
  }

  void Progressed() {
    const auto now = std::chrono::steady_clock::now();
    longest_gap_ms = std::max(
        longest_gap_ms, std::chrono::duration<double, std::milli>(now - last_progress_).count());
    last_progress_ = now;
  }

  void Finish() {
    Progressed();
    elapsed_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_)
                     .count();
    cpu_ms = CpuMs() - start_cpu_;
    done_ = true;
  }

  // Sender: keep the stream full. The size header first, then the file in
  // chunks read into the reused buffer.
  void Pump() {
    for (;;) {
      if (offset_ == pending_size_) {
        if (sent_ == size_) return;
        in_.read(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
        const std::streamsize got = in_.gcount();
        if (got <= 0) {
          failed_ = true;
          return;
        }
        pending_ = buffer_.data();
        pending_size_ = static_cast<size_t>(got);
        sent_ += static_cast<uint64_t>(got);
        offset_ = 0;
      }
      size_t written = 0;
      int error = 0;
      const talk_base::StreamResult result =
          stream_->Write(pending_ + offset_, pending_size_ - offset_, &written, &error);
      if (result == talk_base::SR_BLOCK) return;
      if (result != talk_base::SR_SUCCESS) {
        Report("WRITE-ERROR " + std::to_string(error));
        failed_ = true;
        return;
      }
      if (written > 0) Progressed();
      offset_ += written;
    }
  }

  void ReadAck() {
    char byte = 0;
    size_t read = 0;
    if (stream_->Read(&byte, 1, &read, nullptr) == talk_base::SR_SUCCESS && read == 1) Finish();
  }

  // Receiver: the size, then the bytes, then the answer.
  void Receive() {
    std::vector<char>& buffer = buffer_;
    for (;;) {
      size_t read = 0;
      int error = 0;
      const talk_base::StreamResult result =
          stream_->Read(buffer.data(), buffer.size(), &read, &error);
      if (result == talk_base::SR_BLOCK) return;
      if (result != talk_base::SR_SUCCESS) {
        Report("READ-ERROR " + std::to_string(error));
        failed_ = true;
        return;
      }
      if (read > 0) Progressed();
      size_t at = 0;
      while (header_.size() < 8 && at < read) header_.push_back(buffer[at++]);
      if (header_.size() == 8 && !have_size_) {
        have_size_ = true;
        size_ = 0;
        for (char c : header_) size_ = (size_ << 8) | static_cast<unsigned char>(c);
      }
      if (at < read) {
        const size_t n = read - at;
        out_.write(buffer.data() + at, static_cast<std::streamsize>(n));
        received_ += n;
      }
      if (have_size_ && received_ == size_) {
        out_.flush();
        const char ack = 1;
        size_t written = 0;
        stream_->Write(&ack, 1, &written, nullptr);
        Finish();
        return;
      }
    }
  }

  talk_base::StreamInterface* stream_;
  bool sending_;
  std::string path_;
  // Reused: allocating and clearing 64 KB on every event would cost more
  // than the bytes it carries.
  std::vector<char> buffer_;
  std::vector<char> file_buffer_ = std::vector<char>(1 << 20);
  std::ifstream in_;
  std::ofstream out_;
  uint64_t size_ = 0;
  uint64_t sent_ = 0;
  uint64_t received_ = 0;
  // What is being written: the header or a chunk in |buffer_|.
  const char* pending_ = nullptr;
  size_t pending_size_ = 0;
  size_t offset_ = 0;
  std::string header_;
  bool have_size_ = false;
  bool done_ = false;
  bool failed_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_progress_;
  double start_cpu_ = 0;
};

// "TYPE/PROTO" of each end of the channel's best connection, on the worker.
std::string DescribePair(cricket::P2PTransportChannel* channel) {
  cricket::Connection* best = channel->best_connection();
  if (best == nullptr) return "none";
  const cricket::Candidate& local = best->local_candidate();
  std::string local_proto = local.protocol();
  if (auto* relay = dynamic_cast<cricket::RelayPort*>(best->port())) {
    if (!relay->entries().empty()) {
      if (const cricket::ProtocolAddress* server =
              relay->ServerAddress(relay->entries().front()->server_index())) {
        local_proto = cricket::ProtoToString(server->proto);
      }
    }
  }
  const cricket::Candidate& remote = best->remote_candidate();
  const std::string remote_type = channel->IsPeerReflexive(best) ? "prflx" : remote.type();
  return "local=" + local.type() + "/" + local_proto + " remote=" + remote_type + "/" +
         remote.protocol() + " at " + remote.address().ToString();
}

// No pair the channel would rather use is still being checked.
bool Settled(cricket::P2PTransportChannel* channel) {
  const cricket::Connection* best = channel->best_connection();
  if (best == nullptr) return false;
  const double chosen = cricket::P2PTransportChannel::PreferenceProduct(best);
  for (const cricket::Connection* conn : channel->connections()) {
    if (conn->write_state() == cricket::Connection::STATE_WRITE_CONNECT &&
        cricket::P2PTransportChannel::PreferenceProduct(conn) > chosen) {
      return false;
    }
  }
  return true;
}

bool ParseAddress(const std::string& text, talk_base::SocketAddress* address) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  uint32_t ip = 0;
  if (inet_pton(AF_INET, text.substr(0, colon).c_str(), &ip) != 1) return false;
  *address = talk_base::SocketAddress(ntohl(ip), std::atoi(text.c_str() + colon + 1));
  return true;
}

// The account's media engine knowing one codec only, so that both ends of
// a call agree on it.
class OneCodecEngine : public cricket::WinRTPMediaEngine {
 public:
  explicit OneCodecEngine(std::string name) : name_(std::move(name)) {}
  std::vector<cricket::Codec> GetCodecs() override {
    std::vector<cricket::Codec> out;
    for (const cricket::Codec& codec : WinRTPMediaEngine::GetCodecs()) {
      if (codec.name == name_) out.push_back(codec);
    }
    return out;
  }
  bool FindCodec(const cricket::Codec& codec) override {
    for (const cricket::Codec& own : GetCodecs()) {
      if (own.id == codec.id) return true;
    }
    return false;
  }

 private:
  std::string name_;
};

int CountEntries(const char* folder) {
  int n = 0;
  if (DIR* dir = opendir(folder)) {
    while (dirent* entry = readdir(dir)) n += entry->d_name[0] != '.';
    closedir(dir);
  }
  return n;
}

double CpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

std::list<std::string> SplitList(const std::string& text) {
  std::list<std::string> out;
  std::string rest = text;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    out.push_back(rest.substr(0, comma));
    rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
  }
  return out;
}

// The calling thread's CPU time.
double ThreadCpuMs() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

// The process's peak resident memory (VmHWM), in KiB; 0 when unknown.
long PeakRssKb() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  long kb = 0;
  char line[256];
  while (std::fgets(line, sizeof(line), status) != nullptr) {
    if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
  }
  std::fclose(status);
  return kb;
}

double CpuMsNow() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

// The pair the focused call's audio travels on.
std::string VoiceRoute(CallClient* calls) {
  cricket::Call* focus = calls->phone_client()->focus_call();
  if (focus == nullptr || focus->sessions().empty()) return "none";
  cricket::Transport* transport = focus->sessions().front()->transport();
  auto* channel = transport
                      ? dynamic_cast<cricket::P2PTransportChannel*>(transport->GetChannel("rtp"))
                      : nullptr;
  if (channel == nullptr) return "none";
  std::string pair;
  RunOn(channel->worker_thread(), [&] { pair = DescribePair(channel); });
  return pair;
}

// Wakes on the signalling stack's worker every 10 ms while a call runs and
// keeps the wake-ups that came late, for the device clock log
// (QUORVANE_AUDIO_CLOCK_LOG): received audio reaches the engine on that
// thread, so a stretch the machine kept it from running explains a gap
// just as a late device thread does. Written as "late worker network AT
// LATENESS" lines, beside the devices' own.
class WorkerPacer : public talk_base::MessageHandler {
 public:
  explicit WorkerPacer(talk_base::Thread* worker) : worker_(worker) {
    if (const char* log = getenv("QUORVANE_AUDIO_CLOCK_LOG")) log_ = log;
    if (log_.empty()) return;
    RunOn(worker_, [this] { Arm(); });
  }
  ~WorkerPacer() override {
    if (log_.empty()) return;
    RunOn(worker_, [this] { worker_->Clear(this); });
    FILE* log = fopen(log_.c_str(), "ae");
    if (!log) return;
    for (const auto& [at, late] : late_) {
      fprintf(log, "late worker network %lld %lld\n", static_cast<long long>(at),
              static_cast<long long>(late));
    }
    fclose(log);
  }
  void OnMessage(talk_base::Message*) override {
    const int64_t now = NowNs();
    if (now - due_ >= 1000000 && late_.size() < kMaxLate) late_.emplace_back(now, now - due_);
    Arm();
  }

 private:
  static constexpr int kPeriodMs = 10;
  static constexpr size_t kMaxLate = 1 << 17;
  static int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void Arm() {
    due_ = NowNs() + int64_t{kPeriodMs} * 1000000;
    worker_->PostDelayed(kPeriodMs, this);
  }
  talk_base::Thread* worker_;
  std::string log_;
  int64_t due_ = 0;
  std::vector<std::pair<int64_t, int64_t>> late_;  // (when it woke, how late), ns
};

// A voice call over the real transport; the caller hangs up after talking.
// |stack| is built, not started: the call client joins first.
int RunRealVoice(std::map<std::string, std::string>& opts, XmppTestClient* xmpp,
                 cricket::SessionStack* stack) {
  const bool call = opts["--role"] == "voice-call";
  const int talk_ms = opts.count("--talk-ms") != 0 ? std::atoi(opts["--talk-ms"].c_str()) : 3000;
  cricket::SessionManager* manager = stack->manager();
  talk_base::Thread* worker = stack->worker();
  auto calls = std::make_unique<CallClient>(xmpp->client()->BoundJid(), manager);
  if (opts.count("--codec") != 0) {
    calls->InitPhone(std::make_unique<OneCodecEngine>(opts["--codec"]));
  } else {
    calls->InitPhone();
  }
  stack->Start();
  cricket::ChannelManager* channels = calls->phone_client()->channel_manager();
  if (!channels->initialized()) return Fail("the audio engine did not start");
  auto* engine = static_cast<cricket::WinRTPMediaEngine*>(channels->media_engine());
  WorkerPacer pacer(worker);
  CallWatch watch(calls.get());
  if (opts.count("--no-answer-ms") != 0) {
    calls->phone_client()->set_no_answer_timeout_ms(std::atoi(opts["--no-answer-ms"].c_str()));
  }
  const bool unheard = opts["--unheard"] == "yes";
  const double cpu_before = CpuMs();
  const double main_cpu_before = ThreadCpuMs();
  const auto start = std::chrono::steady_clock::now();
  auto since_start = [&] {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  };
  char line[1024];
  const int call_count = opts.count("--calls") != 0 ? std::atoi(opts["--calls"].c_str()) : 1;
  if (!call) Report("READY " + xmpp->client()->BoundJid().ToString());
  for (int n = 1; n <= call_count; ++n) {
    // Counted, not cleared: the next call may ring before this side has
    // finished with the last one.
    if (!call) {
      if (!xmpp->RunUntil([&] { return watch.Count(Session::STATE_RECEIVEDINITIATE) >= n; }, kWaitMs)) {
        return Fail("no call came");
      }
      // A test that watches the ringing holds the answer until it has seen it.
      if (opts.count("--answer-when") != 0 &&
          !xmpp->RunUntil([&] { return access(opts["--answer-when"].c_str(), F_OK) == 0; }, kWaitMs)) {
        return Fail("never told to answer");
      }
      const std::string answer = opts.count("--answer") != 0 ? opts["--answer"] : "accept";
      if (answer == "decline") {
        calls->RejectCall(watch.incoming_peer);
      } else if (answer == "accept") {
        calls->AcceptCall(watch.incoming_peer);
      }
    } else {
      const std::string turn =
          opts.count("--turns") != 0 ? opts["--turns"] + "/answered-" + std::to_string(n - 1) : "";
      if (n > 1 && !turn.empty() &&
          !xmpp->RunUntil([&] { return access(turn.c_str(), F_OK) == 0; }, kWaitMs)) {
        return Fail("the answerer never finished counting");
      }
      // A test that changes the network before the call holds it until then.
      if (n == 1 && opts.count("--call-when") != 0) {
        Report("SIGNED-IN");
        if (!xmpp->RunUntil([&] { return access(opts["--call-when"].c_str(), F_OK) == 0; },
                            kWaitMs)) {
          return Fail("never told to call");
        }
      }
      if (n == 1) Report("CALLED" + AtMs());
      calls->MakeCallTo(buzz::Jid(opts["--peer"]));
    }
    if (unheard) {
      // A caller that gives up before it is answered: hangs up once told to,
      // unless the call has gone already.
      if (call && opts.count("--hang-up-when") != 0) {
        if (!xmpp->RunUntil([&] { return access(opts["--hang-up-when"].c_str(), F_OK) == 0; },
                            4 * kWaitMs)) {
          return Fail("never told to hang up");
        }
        if (calls->call_count() != 0) {
          Report("GAVE-UP");
          calls->TerminateCall(buzz::Jid(opts["--peer"]));
        }
      }
      // However long the checks take: the session's own connect time-out
      // bounds them.
      if (!xmpp->RunUntil([&] { return calls->call_count() == 0 && manager->session_count() == 0; },
                          4 * kWaitMs)) {
        return Fail("call not ended");
      }
      std::snprintf(line, sizeof(line), "CALL-ENDED ms=%.1f", since_start());
      Report(line);
      // The last words (a reject, a terminate) leave on this stream: it
      // stays open until the test says both sides are done.
      if (opts.count("--leave-when") != 0 &&
          !xmpp->RunUntil([&] { return access(opts["--leave-when"].c_str(), F_OK) == 0; },
                          4 * kWaitMs)) {
        return Fail("never told to leave");
      }
      break;
    }
    if (!xmpp->RunUntil([&] { return watch.Count(Session::STATE_INPROGRESS) >= n; }, kWaitMs)) {
      return Fail("call never in progress");
    }
    if (n == 1) {
      std::snprintf(line, sizeof(line), "IN-PROGRESS ms=%.1f", since_start());
      Report(line);
    }
    if (call) {
      // The talk time counts from the peer's first packet: on a busy machine
      // the checks that pick the route can take a good part of it.
      audio::RTPAudioSource* heard = nullptr;
      RunOn(worker, [&] { heard = engine->audio_engine()->rtp_source(); });
      const uint64_t heard_before = heard->packets_received();
      if (!xmpp->RunUntil([&] { return heard->packets_received() > heard_before; }, kWaitMs)) {
        return Fail("no audio from the peer");
      }
      Report("HEARING");
      if (n == 1) Report("HEARD" + AtMs());
      if (opts.count("--mute-at-ms") != 0) {
        const int mute_at = std::atoi(opts["--mute-at-ms"].c_str());
        const int mute_ms = std::atoi(opts["--mute-ms"].c_str());
        // The call client hands the mute to the media thread; this stamp,
        // posted behind it, marks when it got there. A busy media thread
        // may take either turn late: the mute counts from there.
        struct Reached : talk_base::MessageHandler {
          std::atomic<bool> done{false};
          std::chrono::steady_clock::time_point at;
          void OnMessage(talk_base::Message*) override {
            at = std::chrono::steady_clock::now();
            done = true;
          }
        };
        auto turn = [&](bool mute, Reached* reached) {
          calls->MuteCall(buzz::Jid(opts["--peer"]), mute);
          worker->Post(reached);
          if (xmpp->RunUntil([&] { return reached->done.load(); }, kWaitMs)) return true;
          worker->Clear(reached);
          return false;
        };
        Reached muted, unmuted;
        xmpp->RunUntil([] { return false; }, mute_at);
        if (!turn(true, &muted)) return Fail("the mute never reached the media thread");
        Report("MUTED");
        xmpp->RunUntil([] { return false; }, mute_ms);
        if (!turn(false, &unmuted)) return Fail("the unmute never reached the media thread");
        std::snprintf(line, sizeof(line), "UNMUTED ms=%.1f",
                      std::chrono::duration<double, std::milli>(unmuted.at - muted.at).count());
        Report(line);
      }
      xmpp->RunUntil([] { return false; }, talk_ms);
      // A test that picks the moment of the hang-up holds it until then.
      if (opts.count("--hang-up-when") != 0 &&
          !xmpp->RunUntil([&] { return access(opts["--hang-up-when"].c_str(), F_OK) == 0; },
                          4 * kWaitMs)) {
        return Fail("never told to hang up");
      }
      Report("ROUTE " + VoiceRoute(calls.get()));
      calls->TerminateCall(buzz::Jid(opts["--peer"]));
    } else if (!xmpp->RunUntil([&] { return watch.Count(Session::STATE_RECEIVEDTERMINATE) >= n; },
                               talk_ms + kWaitMs)) {
      return Fail("the caller never hung up");
    }
    // The answerer may see the next call's initiate before this one is
    // gone; it counts as ended once no call other than a newer one is left.
    if (!xmpp->RunUntil([&] { return calls->call_count() <= size_t(call ? 0 : watch.Count(Session::STATE_RECEIVEDINITIATE) - n) &&
                                     manager->session_count() <= calls->call_count(); },
                        kWaitMs)) {
      return Fail("call not ended");
    }
    Report("CALL-ENDED");
    if (call_count > 1) {
      // What each call must give back: threads, descriptors, pool samples
      // (in use, and made: a busy moment may need one more, never more
      // with every call).
      int in_use = 0, made = 0;
      RunOn(worker, [&] {
        audio::AudioSampleManager* pool = audio::AudioSampleManager::Instance();
        made = pool->created();
        in_use = made - pool->free_count();
      });
      std::snprintf(line, sizeof(line), "RESOURCES call=%d threads=%d fds=%d samples=%d made=%d", n,
                    CountEntries("/proc/self/task"), CountEntries("/proc/self/fd"), in_use, made);
      Report(line);
      if (!call && opts.count("--turns") != 0) {
        std::ofstream(opts["--turns"] + "/answered-" + std::to_string(n)) << n << "\n";
      }
    }
  }
  RunOn(worker, [&] {
    audio::CDEDAzodeZaza* audio = engine->audio_engine();
    audio::JitterCounters counters = audio->jitter_buffer()->counters();
    using ull = unsigned long long;
    std::snprintf(
        line, sizeof(line),
        "AUDIO sent=%llu received=%llu played=%llu repeats=%llu concealments=%llu underruns=%llu "
        "rebuffers=%llu regathers=%llu device_underruns=%llu late=%llu overflow=%llu "
        "duplicates=%llu gate_duplicates=%llu foreign=%llu empty=%llu pauses=%llu "
        "comfort_noise=%llu "
        "drift_drops=%llu drift_fills=%llu resets=%llu silence=%llu longest_send_gap_ms=%llu "
        "longest_arrival_gap_ms=%llu "
        "longest_buffer_wait_ms=%llu longest_send_gap_at_ms=%llu holds=%llu decoder_late=%llu "
        "decoder_concealed=%llu",
        ull(audio->rtp_sink()->packets_sent()), ull(audio->rtp_source()->packets_received()),
        ull(counters.played), ull(counters.repeats), ull(counters.concealments),
        ull(counters.underruns), ull(counters.rebuffers), ull(counters.regathers),
        ull(audio->wave_sink()->device_underruns()), ull(counters.late_drops),
        ull(counters.overflow_drops), ull(counters.duplicate_drops),
        ull(audio->rtp_source()->duplicates_dropped()), ull(audio->rtp_source()->foreign_dropped()),
        ull(counters.empty_drops), ull(counters.pauses), ull(counters.comfort_noise),
        ull(counters.drift_drops), ull(counters.drift_fills), ull(counters.resets),
        ull(counters.silence), ull(audio->rtp_sink()->longest_send_gap_ms()),
        ull(counters.longest_arrival_gap_ms), ull(audio->wave_sink()->longest_buffer_wait_ms()),
        ull(audio->rtp_sink()->longest_send_gap_at_ms()), ull(counters.holds),
        ull(audio->speex_decoder()->late()), ull(audio->speex_decoder()->concealed()));
  });
  Report(line);
  const double cpu_ms = CpuMs() - cpu_before;
  std::snprintf(line, sizeof(line), "CPU ms=%.1f wall_ms=%.1f engine_ms=%.1f", cpu_ms,
                since_start(), cpu_ms - (ThreadCpuMs() - main_cpu_before));
  Report(line);
  calls.reset();
  return 0;
}

// What the file-share client signals, kept for the share roles.
class ShareWatch : public sigslot::has_slots {
 public:
  explicit ShareWatch(FileShareClient* client) : client_(client) {
    client->SignalOffer.connect(this, &ShareWatch::OnOffer);
    client->SignalState.connect(this, &ShareWatch::OnState);
    client->SignalProgress.connect(this, &ShareWatch::OnProgress);
  }
  void OnOffer(int id, int incoming, std::string&, buzz::Jid& peer, bool single,
               FileShareClient::ItemList& items, std::string&, FileShareSizes* sizes) {
    std::unique_ptr<FileShareSizes> owned(sizes);
    Report("SHARE-OFFER " + std::to_string(id) + " " + std::to_string(incoming) + " " +
           std::to_string(items.size()) + " " + owned->size_text + " " + peer.ToString());
    if (incoming) offered.push_back(id);
    incoming_[id] = incoming != 0;
    single_[id] = single;
  }
  void OnState(int id, int code, buzz::Jid& peer) {
    Report("SHARE-STATE " + std::to_string(id) + " " + std::to_string(code));
    if (code != kShareTransferStarted && code != kShareProgress) {
      Report("SHARE-LABEL " + Label(id, code, peer.node()));
    }
    if (code != kShareTransferStarted && (watched < 0 || id == watched)) final_code = code;
  }
  void OnProgress(int id, int percent, std::string&, buzz::Jid&, FileShareClient::ItemList&) {
    if (!first_byte && incoming_[id]) {
      first_byte = true;
      Report("FIRST-BYTE" + AtMs());
    }
    progressed = true;
    if (const cricket::FileShareSession* share = client_->GetSession(id);
        share != nullptr && share->current_index() >= 1) {
      second_item = true;
    }
    if (percent / 25 > last_quarter) {
      last_quarter = percent / 25;
      Report("SHARE-PROGRESS " + std::to_string(percent));
    }
    if (!pair.empty()) return;
    // The route of the first stream, read once bytes move.
    cricket::FileShareSession* share = client_->GetSession(id);
    cricket::Session* session = share ? share->session() : nullptr;
    cricket::Transport* transport = session ? session->transport() : nullptr;
    auto* channel = transport ? dynamic_cast<cricket::P2PTransportChannel*>(
                                    transport->GetChannel("private-1"))
                              : nullptr;
    if (channel) RunOn(channel->worker_thread(), [&] { pair = DescribePair(channel); });
  }
  std::vector<int> offered;
  // Once set, only this session's end counts.
  int watched = -1;
  int final_code = 0;
  int last_quarter = 0;
  bool first_byte = false;
  // Bytes of the transfer have been read.
  bool progressed = false;
  // Bytes of an item after the first have been read (or served): the
  // first is whole by then.
  bool second_item = false;
  std::string pair;

 private:
  // The closing text the chat's transfer item shows for this end; for a
  // received offer that ended with items stored whole, the whole row the
  // item shows: the closing text and the actions that open what was kept
  // (" | " between them).
  std::string Label(int id, int code, const std::string& peer) {
    const bool received = incoming_[id];
    std::string detail;
    std::string closing;
    switch (code) {
      case kShareCompleted:
        // The first action of a received item: a single file opens, more
        // items open in their folder.
        if (!received) return "Transfer complete";
        return single_[id] ? "Open" : "Open containing folder";
      case kShareCancelledHere:
        closing = received ? "You declined the offer" : "You withdrew the offer";
        break;
      case kShareCancelledByPeer:
        closing = peer + (received ? " withdrew the offer" : " declined the offer");
        break;
      default: {
        const cricket::FileShareEnd end = client_->EndOf(id, &detail);
        closing = cricket::FileShareEndText(end, peer, detail);
        break;
      }
    }
    // What the session stored whole, read while it still exists.
    const cricket::FileShareSession* share = client_->GetSession(id);
    if (!received || share == nullptr || share->manifest() == nullptr) return closing;
    std::vector<const cricket::FileShareManifest::Item*> kept;
    for (size_t i = 0; i < share->stored_paths().size(); ++i) {
      if (!share->stored_paths()[i].empty()) kept.push_back(&share->manifest()->item(i));
    }
    if (kept.empty()) return closing;
    const bool one_file =
        kept.size() == 1 && kept.front()->type != cricket::FileShareManifest::T_FOLDER;
    return closing + (one_file ? " | Open" : "") + " | Open containing folder";
  }

  FileShareClient* client_;
  std::map<int, bool> incoming_;
  std::map<int, bool> single_;
};

// Sends the receiver's session, in this account's name, what only its
// offerer may send: a terminate and a stream request.
int ForgeSessionStanzas(XmppTestClient& xmpp, std::map<std::string, std::string>& opts) {
  const std::string me = xmpp.client()->BoundJid().ToString();
  int answers = 0;
  struct Answers : sigslot::has_slots {
    int* count;
    void OnStanza(const buzz::XmlElement*) { ++*count; }
  };
  const char* kinds[] = {"terminate", "info"};
  for (const char* kind : kinds) {
    std::string text = "<iq type='set' id='forged-" + std::string(kind) + "' to='" + opts["--peer"] +
                       "'><session xmlns='http://www.google.com/session' type='" + kind +
                       "' id='" + opts["--sid"] + "' initiator='" + opts["--initiator"] + "'>";
    if (std::string(kind) == "info") {
      text += "<channel xmlns='http://www.google.com/session/share' name='private-7'/>";
    }
    text += "</session></iq>";
    std::unique_ptr<buzz::XmlElement> stanza = testing_support::ParseStanza(text);
    if (!stanza) return Fail("forged stanza does not parse");
    xmpp.client()->SendStanza(stanza.get());
    Report(std::string("FORGED ") + kind + " from " + me);
  }
  // The peer's answers come back as errors; waiting a moment lets them.
  xmpp.RunUntil([] { return false; }, 2000);
  (void)answers;
  Report("DONE");
  return 0;
}

// Number of bot-marked messages the account received so far.
size_t CountBotReplies(XmppTestClient& xmpp) {
  size_t count = 0;
  const std::string& log = xmpp.input_log();
  for (size_t at = log.find("<bot"); at != std::string::npos; at = log.find("<bot", at + 1)) ++count;
  return count;
}

// The receiver as a buddy chatting with the offerer's file-share bot: makes
// itself known to --chat-to as share-capable, then says each of the --say
// lines, each once the bot answered the one before or an offer came. With
// --decline-first the first offer is declined and the next one awaited.
// Empty on success, else what went wrong.
std::string ChatWithBot(XmppTestClient& xmpp, FileShareClient* shares, ShareWatch& watch,
                        std::map<std::string, std::string>& opts) {
  const std::string to = opts["--chat-to"];
  std::unique_ptr<buzz::XmlElement> presence = testing_support::ParseStanza(
      "<presence to='" + to + "'><c xmlns='http://jabber.org/protocol/caps'"
      " node='http://www.google.com/xmpp/client/caps' ver='1.0' ext='share-v1'/></presence>");
  if (!presence) return "presence does not parse";
  xmpp.client()->SendStanza(presence.get());
  const bool decline_first = opts.count("--decline-first") != 0;
  bool declined = false;
  // Declines the first offer as soon as it shows.
  auto decline = [&] {
    if (decline_first && !declined && !watch.offered.empty()) {
      declined = true;
      shares->DeclineById(watch.offered.front());
      Report("DECLINED " + std::to_string(watch.offered.front()));
    }
  };
  for (const std::string& line : SplitList(opts["--say"])) {
    const size_t replies = CountBotReplies(xmpp);
    const size_t offers = watch.offered.size();
    std::unique_ptr<buzz::XmlElement> message = testing_support::ParseStanza(
        "<message to='" + to + "' type='chat'><body>" + line + "</body></message>");
    if (!message) return "line does not parse: " + line;
    xmpp.client()->SendStanza(message.get());
    Report("SAID " + line);
    if (!xmpp.RunUntil(
            [&] {
              decline();
              return CountBotReplies(xmpp) > replies || watch.offered.size() > offers;
            },
            kWaitMs)) {
      return "no answer to " + line;
    }
  }
  if (decline_first &&
      !xmpp.RunUntil([&] { return decline(), declined && watch.offered.size() >= 2; }, kWaitMs)) {
    return "no offer after the declined one";
  }
  return std::string();
}

// An offerer that serves one item short, in the --shape'th way (see
// ShortShapes): it prints "SERVED" once the body is handed to the stream,
// then the reason the receiver gave for ending the session.
int OfferShortContent(XmppTestClient& xmpp, cricket::SessionManager* manager,
                      std::map<std::string, std::string>& opts) {
  const std::vector<share_test::ShortShape> shapes = share_test::ShortShapes(1 << 20);
  const size_t shape = static_cast<size_t>(std::atoi(opts["--shape"].c_str()));
  if (opts["--shape"].empty() || shape >= shapes.size()) return Fail("bad --shape");
  share_test::RogueOfferer rogue(manager, xmpp.client()->BoundJid().ToString(), opts["--peer"],
                                 shapes[shape].item);
  if (!xmpp.RunUntil([&] { return rogue.served; }, kWaitMs)) return Fail("nothing was asked for");
  Report("SERVED");
  if (!xmpp.RunUntil([&] { return rogue.session() == nullptr; }, kWaitMs)) {
    return Fail("the session never ended");
  }
  Report("SHARE-LABEL ended by the receiver: " +
         (rogue.terminate_reason.empty() ? std::string("no reason") : rogue.terminate_reason));
  return 0;
}

// A buddy that answers a session's opening (unless |opening_too|) and none
// of its later requests (its candidate messages, its hang-up): the answers
// the session manager gives to those are dropped on their way out
// ("UNANSWERED ID TYPE").
class InitiateOnlyAnswers {
 public:
  InitiateOnlyAnswers(buzz::XmppClient* client, cricket::SessionManager* manager,
                      bool opening_too = false)
      : client_(client), manager_(manager) {
    auto* tap = new Tap(client, &unanswered_, opening_too);
    tap->Start();
  }
  cricket::SessionOutbox::Sender sender() {
    return [this](const buzz::XmlElement* stanza, cricket::SessionSendTask::FailureHook hook) {
      auto held = unanswered_.find(stanza->GetAttr(buzz::QN_ID));
      if (stanza->GetAttr(buzz::QN_TYPE) == buzz::STR_RESULT && held != unanswered_.end()) {
        Report("UNANSWERED " + held->first + " " + held->second);
        unanswered_.erase(held);
        return;
      }
      auto* send = new cricket::SessionSendTask(client_, manager_);
      send->set_failure_hook(std::move(hook));
      send->Send(stanza);
      send->Start();
    };
  }

 private:
  // Sees every request a session receives before the session manager does.
  class Tap : public buzz::XmppTask {
   public:
    Tap(talk_base::Task* parent, std::map<std::string, std::string>* unanswered, bool opening_too)
        : XmppTask(parent, buzz::XmppEngine::LEVEL_OBSERVE),
          unanswered_(unanswered),
          opening_too_(opening_too) {}
    bool HandleStanza(const buzz::XmlElement* stanza) override {
      const buzz::XmlElement* session = stanza->FirstNamed(buzz::QN_SESSION);
      if (stanza->GetAttr(buzz::QN_TYPE) == buzz::STR_SET && session != nullptr &&
          (opening_too_ || session->GetAttr(buzz::QN_TYPE) != "initiate")) {
        (*unanswered_)[stanza->GetAttr(buzz::QN_ID)] = session->GetAttr(buzz::QN_TYPE);
      }
      return false;
    }
    int32_t ProcessStart() override { return STATE_BLOCKED; }

   private:
    std::map<std::string, std::string>* unanswered_;
    bool opening_too_;
  };

  buzz::XmppClient* client_;
  cricket::SessionManager* manager_;
  std::map<std::string, std::string> unanswered_;
};

// Sees every session request the client receives, before the session
// manager does, and names it.
class RequestReport : public buzz::XmppTask {
 public:
  explicit RequestReport(talk_base::Task* parent)
      : XmppTask(parent, buzz::XmppEngine::LEVEL_OBSERVE) {}
  bool HandleStanza(const buzz::XmlElement* stanza) override {
    const buzz::XmlElement* session = stanza->FirstNamed(buzz::QN_SESSION);
    if (stanza->GetAttr(buzz::QN_TYPE) == buzz::STR_SET && session != nullptr) {
      Report("HEARD-REQUEST " + stanza->GetAttr(buzz::QN_ID) + " " +
             session->GetAttr(buzz::QN_TYPE) + " " + session->GetAttr(buzz::QN_ID));
    }
    return false;
  }
  int32_t ProcessStart() override { return STATE_BLOCKED; }
};

// Infos |first| to |first| + |count| - 1 of |share|'s session to its peer,
// each naming something no share knows, and each different (a session
// answers a repeated one as taken before). They go straight onto the
// stream, as a peer bent on flooding would write them: none is kept, timed
// or answered here, so the burst costs this side little and the share's own
// packets keep moving. False when there is no session to send them in.
bool FloodInfos(buzz::XmppClient* client, cricket::FileShareSession* share, int first, int count) {
  cricket::Session* session = share != nullptr ? share->session() : nullptr;
  if (session == nullptr) return false;
  const buzz::QName note(true, "urn:quorvane:test:flood", "note");
  for (int i = first; i < first + count; ++i) {
    buzz::XmlElement iq(buzz::QN_IQ);
    iq.AddAttr(buzz::QN_TO, session->remote_name());
    iq.AddAttr(buzz::QN_ID, "flood-" + std::to_string(i));
    iq.AddAttr(buzz::QN_TYPE, buzz::STR_SET);
    auto* element = new buzz::XmlElement(buzz::QN_SESSION, true);
    element->AddAttr(buzz::QN_TYPE, "info");
    element->AddAttr(buzz::QN_ID, session->id().id_str());
    element->AddAttr(buzz::QN_INITIATOR, session->id().initiator());
    auto* child = new buzz::XmlElement(note, true);
    child->AddAttr(buzz::QName(true, "", "n"), std::to_string(i));
    element->AddElement(child);
    iq.AddElement(element);
    client->SendStanza(&iq);
  }
  return true;
}

int RunShare(XmppTestClient& xmpp, cricket::SessionManager* manager,
             std::map<std::string, std::string>& opts) {
  constexpr int kShareWaitMs = 600000;
  const std::string role = opts["--role"];
  if (role == "share-forge") return ForgeSessionStanzas(xmpp, opts);
  if (role == "share-short") return OfferShortContent(xmpp, manager, opts);
  const std::string me = xmpp.client()->BoundJid().ToString();
  auto shares = std::make_unique<FileShareClient>(manager, xmpp.client()->BoundJid(), nullptr);
  std::unique_ptr<talk_base::StreamInterface> idle_stream;
  shares->RegisterShareClient();
  ShareWatch watch(shares.get());
  double start_ms = 0, start_cpu = 0;
  auto now_ms = [] {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  if (role == "share-receive") {
    Report("READY " + me);
    if (opts.count("--chat-to") != 0) {
      const std::string error = ChatWithBot(xmpp, shares.get(), watch, opts);
      if (!error.empty()) return Fail(error);
    }
    if (!xmpp.RunUntil([&] { return !watch.offered.empty(); }, kWaitMs)) return Fail("no offer came");
    const int id = watch.offered.back();
    // --answer-when PATH: the offer stands until PATH exists, the tool's
    // loop going on meanwhile (a lost server connection is signed in again).
    if (opts.count("--answer-when") != 0) {
      Report("ASKED " + std::to_string(id));
      if (!xmpp.RunUntil([&] { return access(opts["--answer-when"].c_str(), F_OK) == 0; },
                         kShareWaitMs)) {
        return Fail("never told to answer");
      }
    }
    watch.watched = id;
    watch.final_code = 0;
    start_ms = now_ms();
    start_cpu = CpuMsNow();
    // --answer decline: the offer is turned down as it shows; --answer
    // never: it stays asked ("LEFT-STANDING").
    if (opts["--answer"] == "decline") {
      shares->DeclineById(id);
      Report("DECLINED " + std::to_string(id));
    } else if (opts["--answer"] == "never") {
      Report("LEFT-STANDING " + std::to_string(id));
    } else {
      shares->AcceptSession(id, opts["--into"]);
    }
    if (cricket::FileShareSession* share = shares->GetSession(id); share && share->session()) {
      Report("SHARE-SESSION " + share->session()->id().id_str() + " " +
             share->session()->id().initiator());
      // A peer that asks for streams it never uses: --flood-channels names
      // N more that it never connects; --idle-channel opens one and never
      // sends a request on it.
      const int flood = std::atoi(opts["--flood-channels"].c_str());
      const bool idle = opts["--idle-channel"] == "yes";
      for (int i = 0; i < flood + (idle ? 1 : 0); ++i) {
        const std::string name = "private-" + std::to_string(1000 + i);
        auto channel = std::make_unique<buzz::XmlElement>(
            buzz::QName(true, cricket::NS_FILE_SHARE, "channel"), true);
        channel->AddAttr(buzz::QName(true, "", "name"), name);
        std::vector<std::unique_ptr<buzz::XmlElement>> elements;
        elements.push_back(std::move(channel));
        share->session()->SendInfoMessage(std::move(elements));
        if (idle && i == flood) {
          auto* tcp = new cricket::PseudoTcpChannel(talk_base::Thread::Current(), share->session());
          tcp->Connect(name);
          idle_stream.reset(tcp->GetStream());
        }
      }
      if (flood + (idle ? 1 : 0) > 0) Report("CHANNELS-ASKED " + std::to_string(flood));
    }
  } else if (role == "share-offer") {
    if (opts.count("--offer-when") != 0) {
      Report("SIGNED-IN");
      if (!xmpp.RunUntil([&] { return access(opts["--offer-when"].c_str(), F_OK) == 0; },
                         kWaitMs)) {
        return Fail("never told to offer");
      }
    }
    start_ms = now_ms();
    start_cpu = CpuMsNow();
    Report("OFFERED" + AtMs());
    std::list<std::string> files = SplitList(opts["--files"]);
    if (opts.count("--files-from") != 0) {
      std::ifstream names(opts["--files-from"]);
      for (std::string name; std::getline(names, name);) files.push_back(name);
    }
    int id = shares->SendItems(buzz::Jid(opts["--peer"]), opts["--base"], files,
                               SplitList(opts["--folders"]));
    if (id < 0) return Fail("nothing to offer");
    watch.watched = id;
    // --then-files A,B: once the first offer has ended, these go to the same
    // peer over the same account, and the tool follows them instead.
    if (opts.count("--then-files") != 0) {
      if (!xmpp.RunUntil([&] { return watch.final_code != 0; }, kShareWaitMs)) {
        return Fail("the first offer never ended");
      }
      Report("FIRST-SHARE-CODE " + std::to_string(watch.final_code));
      watch.final_code = 0;
      id = shares->SendItems(buzz::Jid(opts["--peer"]), opts["--base"],
                             SplitList(opts["--then-files"]), {});
      if (id < 0) return Fail("nothing to offer then");
      watch.watched = id;
    }
  } else {
    return Fail("unknown role " + role);
  }
  // --cancel-offline yes: the receiver cancels its share as soon as its
  // server connection is lost (the terminate waits for the next stream).
  const bool cancel_offline = role == "share-receive" && opts["--cancel-offline"] == "yes";
  // --cancel-when PATH: from the first bytes read (or served) on, the tool's
  // own thread stands still ("HELD") until PATH exists, while its worker
  // goes on with what is already on its way; then it cancels before it
  // reads or serves any further ("CANCELLED"): a receiver's cancel that
  // overtakes the end of the transfer on a busy receiver, or an offerer's
  // withdrawal half-way.
  const std::string cancel_when = opts["--cancel-when"];
  // --cancel-from accept: the receiver stands still from its accept on, before
  // it has asked for anything (an offer with no bytes to read part of).
  // --cancel-from second-item: either side stands still from the first bytes
  // of the second item on, the first one whole.
  const bool hold_from_accept = opts["--cancel-from"] == "accept";
  const bool hold_from_second = opts["--cancel-from"] == "second-item";
  // --withdraw-when PATH on the offerer: it cancels its offer once PATH
  // exists, whatever the share is doing then.
  const std::string withdraw_when = role == "share-offer" ? opts["--withdraw-when"] : std::string();
  // --flood-infos N on the receiver: once bytes move, N distinct infos of
  // the share's session go to the offerer ("FLOODED N"), a hundred in each
  // turn of this loop: far more than the offerer lets a peer ask, while this
  // side still reads its share's stream between them (written all at once,
  // they kept this thread from the share past its link bound on a loaded
  // machine, and the share ended here, not where the burst arrived).
  constexpr int kFloodPerTurn = 100;
  const int flood_infos = role == "share-receive" ? std::atoi(opts["--flood-infos"].c_str()) : 0;
  int flooded = 0;
  bool cancelled = false;
  if (!xmpp.RunUntil(
          [&] {
            if (flooded < flood_infos && watch.progressed) {
              const int count = std::min(kFloodPerTurn, flood_infos - flooded);
              if (FloodInfos(xmpp.client(), shares->GetSession(watch.watched), flooded, count)) {
                flooded += count;
                if (flooded == flood_infos) Report("FLOODED " + std::to_string(flooded));
              } else {
                Report("FLOODED " + std::to_string(flooded));
                flooded = flood_infos;
              }
            }
            if (!withdraw_when.empty() && !cancelled && access(withdraw_when.c_str(), F_OK) == 0) {
              cancelled = true;
              Report("CANCELLED");
              shares->CancelById(watch.watched);
            }
            if (cancel_offline && !cancelled && xmpp.closed()) {
              cancelled = true;
              Report("CANCELLED-OFFLINE");
              shares->CancelById(watch.watched);
            }
            const bool moment =
                hold_from_second ? watch.second_item : (watch.progressed || hold_from_accept);
            if (!cancel_when.empty() && !cancelled && moment) {
              cancelled = true;
              Report("HELD");
              // Bounded: a test that never opens the gate still sees the end.
              const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
              while (access(cancel_when.c_str(), F_OK) != 0 &&
                     std::chrono::steady_clock::now() < give_up) {
                usleep(10000);
              }
              Report("CANCELLED");
              shares->CancelById(watch.watched);
            }
            return watch.final_code != 0;
          },
          kShareWaitMs)) {
    return Fail("the share never ended");
  }
  char figures[160];
  std::snprintf(figures, sizeof(figures), "TRANSFER ms=%.1f cpu_ms=%.1f", now_ms() - start_ms,
                CpuMsNow() - start_cpu);
  Report(figures);
  Report("PAIR " + (watch.pair.empty() ? std::string("none") : watch.pair));
  Report("SHARE-CODE " + std::to_string(watch.final_code));
  // Whether the account's server connection lasted the whole share; the
  // signalling thread's CPU time and the process's peak memory so far.
  Report(std::string("STREAM-STATE ") + (xmpp.closed() ? "closed" : "open"));
  std::snprintf(figures, sizeof(figures), "SIGNALLING-CPU ms=%.1f peak_rss_kb=%ld", ThreadCpuMs(),
                PeakRssKb());
  Report(figures);
  idle_stream.reset();
  if (!xmpp.RunUntil([&] { return shares->session_count() == 0 && manager->session_count() == 0; },
                     kWaitMs)) {
    return Fail("share session not destroyed");
  }
  shares.reset();
  return watch.final_code == kShareCompleted ? 0 : 1;
}

int RunTransfer(std::map<std::string, std::string> opts) {
  if (opts["--datagram-offload"] == "off") talk_base::SetDatagramOffload(false);
  constexpr int kTransferWaitMs = 240000;
  talk_base::SocketAddress server;
  if (!ParseAddress(opts["--server"], &server)) return Fail("bad --server");
  const bool voice = opts["--role"].rfind("voice-", 0) == 0;
  const bool call = opts["--role"] == "call";
  const bool sending = opts.count("--send") != 0;
  const std::string path = sending ? opts["--send"] : opts["--receive"];
  const bool share = opts["--role"].rfind("share-", 0) == 0;
  if (path.empty() && !share && !voice) return Fail("--send or --receive needed");

  XmppTestClient xmpp;
  // The stream's logs would hold every byte of a long burst: only a chat
  // with the share bot reads one, what came in.
  xmpp.KeepLogs(opts.count("--chat-to") != 0, false);
  buzz::XmppClientSettings settings =
      testing_support::XmppTestSettings(opts["--user"], opts["--password"], server.GetPort());
  // --resource NAME: two tools may sign in as one user.
  if (opts.count("--resource") != 0) settings.set_resource(opts["--resource"]);
  talk_base::SocketAddress named("localhost", server.GetPort(), false);
  named.SetIP(server.GetIP());
  settings.set_server(named);
  xmpp.Login(settings);
  xmpp.PollTimeoutsEvery(kPollTimeoutsMs);
  if (!xmpp.WaitForOpen(kWaitMs)) return Fail("login");
  const std::string me = xmpp.client()->BoundJid().ToString();
  // --share-caps yes: the presence says the account takes files.
  const bool share_caps = opts["--share-caps"] == "yes";
  GoOnline(&xmpp, voice, share_caps);
  PingWatch ping(&xmpp, opts["--ping"]);
  ping.Start();

  cricket::SessionStack stack;
  std::unique_ptr<cricket::PortAllocator> allocator;
  talk_base::SocketAddress stun;
  if (opts.count("--http-relay") != 0) {
    auto http = std::make_unique<cricket::HttpPortAllocator>(stack.networks(), "Quorvane");
    std::vector<talk_base::SocketAddress> stuns;
    if (ParseAddress(opts["--stun"], &stun)) stuns.push_back(stun);
    http->SetRelayInformation("test-relay-token", {opts["--http-relay"]}, stuns);
    allocator = std::move(http);
  } else if (opts.count("--stun") != 0 && ParseAddress(opts["--stun"], &stun)) {
    std::vector<cricket::ProtocolAddress> relays;
    if (opts.count("--relay") != 0) {
      // IP:UDP:TCP:SSLTCP
      std::vector<std::string> parts;
      std::string rest = opts["--relay"];
      for (size_t at; (at = rest.find(':')) != std::string::npos; rest = rest.substr(at + 1)) {
        parts.push_back(rest.substr(0, at));
      }
      parts.push_back(rest);
      if (parts.size() != 4) return Fail("bad --relay");
      talk_base::SocketAddress relay_ip;
      if (!ParseAddress(parts[0] + ":0", &relay_ip)) return Fail("bad --relay");
      const cricket::ProtocolType protos[] = {cricket::PROTO_UDP, cricket::PROTO_TCP,
                                              cricket::PROTO_SSLTCP};
      for (int i = 0; i < 3; ++i) {
        relays.push_back({talk_base::SocketAddress(relay_ip.GetIP(), std::atoi(parts[i + 1].c_str())),
                          protos[i]});
      }
    }
    allocator = std::make_unique<RelayListAllocator>(stack.networks(), stun, relays);
  } else {
    allocator = std::make_unique<RelayListAllocator>(stack.networks());
  }
  stack.Build(xmpp.client(), std::move(allocator));
  cricket::SessionManager* manager = stack.manager();
  std::unique_ptr<InitiateOnlyAnswers> initiate_only;
  if (opts["--answer-only-initiate"] == "yes" || opts["--answer-none"] == "yes") {
    initiate_only = std::make_unique<InitiateOnlyAnswers>(xmpp.client(), manager,
                                                          opts["--answer-none"] == "yes");
    stack.outbox()->AttachSender(initiate_only->sender());
  }
  const bool report_requests = opts["--report-requests"] == "yes";
  if (report_requests) (new RequestReport(xmpp.client()))->Start();
  if (opts["--reconnect"] == "yes") {
    // As the program does after a lost server connection: the same account
    // signs in again, and the sessions under way take the new stream.
    const std::string gate = opts["--sign-in-when"];
    xmpp.ReconnectAfterClose(
        1000,
        [&xmpp, &stack, &ping, voice, share_caps, report_requests] {
          GoOnline(&xmpp, voice, share_caps);
          ping.Start();
          if (report_requests) (new RequestReport(xmpp.client()))->Start();
          stack.Attach(xmpp.client());
          Report("RECONNECTED " + xmpp.client()->BoundJid().ToString());
        },
        [gate] {
          if (gate.empty() || access(gate.c_str(), F_OK) == 0) return;
          Report("HELD");
          // Bounded: a test that never opens the gate still sees the tool end.
          const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(3);
          while (access(gate.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < give_up) {
            usleep(20000);
          }
        });
  }
  // The session stanzas that waited for a stream (a hang-up made while the
  // server was away) leave before the tool does.
  auto settle = [&xmpp, &stack] {
    if (!xmpp.RunUntil([&stack] { return stack.outbox()->unsettled() == 0; }, 120000)) {
      Report("UNSENT " + std::to_string(stack.outbox()->unsettled()));
    }
  };
  if (voice) {
    const int result = RunRealVoice(opts, &xmpp, &stack);
    settle();
    xmpp.StopReconnecting();
    xmpp.pump()->Disconnect();
    xmpp.WaitForClosed(kWaitMs);
    stack.Stop();
    if (result == 0) Report("DONE");
    return result;
  }
  if (share) {
    stack.Start();
    const int rc = RunShare(xmpp, manager, opts);
    // The streams' channels delete themselves on this thread once the
    // worker has let go of them.
    RunOn(stack.worker(), [] {});
    talk_base::Thread* self = talk_base::Thread::Current();
    for (talk_base::Message msg; self->Get(&msg, 0);) self->Dispatch(&msg);
    settle();
    xmpp.StopReconnecting();
    xmpp.pump()->Disconnect();
    xmpp.WaitForClosed(kWaitMs);
    stack.Stop();
    if (rc == 0) Report("DONE");
    return rc;
  }
  auto session_client = std::make_unique<testing_support::TestSessionClient>(manager);

  // The stream channel: made before the initiate goes out, or, answering,
  // as soon as the incoming session exists (the caller's candidates name it).
  static const char kChannel[] = "private-1";
  cricket::PseudoTcpChannel* tcp = nullptr;
  struct Creator : sigslot::has_slots {
    cricket::PseudoTcpChannel** tcp;
    void OnCreate(Session* session, bool received_initiate) {
      if (!received_initiate || *tcp != nullptr) return;
      *tcp = new cricket::PseudoTcpChannel(talk_base::Thread::Current(), session);
      (*tcp)->Connect(kChannel);
    }
  } creator;
  creator.tcp = &tcp;
  manager->SignalSessionCreate.connect(&creator, &Creator::OnCreate);
  SessionWatch watch(manager);
  manager->SignalSessionCreate.disconnect(&watch);
  stack.Start();

  Session* session = nullptr;
  std::chrono::steady_clock::time_point session_start;
  if (!call) {
    Report("READY " + me);
    if (!xmpp.RunUntil([&] { return !session_client->incoming.empty(); }, kWaitMs)) {
      return Fail("no call came");
    }
    session = session_client->incoming.front();
    watch.Watch(session);
    session_start = std::chrono::steady_clock::now();
    session->Accept(new testing_support::TestDescription("answer"));
  } else {
    session = manager->CreateSession(me, testing_support::kTestSessionNs);
    watch.Watch(session);
    tcp = new cricket::PseudoTcpChannel(talk_base::Thread::Current(), session);
    tcp->Connect(kChannel);
    session_start = std::chrono::steady_clock::now();
    session->Initiate(opts["--peer"], nullptr, new testing_support::TestDescription("offer"));
  }
  if (tcp == nullptr) return Fail("no stream channel");
  std::unique_ptr<talk_base::StreamInterface> stream(tcp->GetStream());
  FileMover mover(stream.get(), sending, path);
  mover.session_start = session_start;

  if (!xmpp.RunUntil([&] { return mover.done() || mover.failed() || watch.destroyed; },
                     kTransferWaitMs) ||
      !mover.done()) {
    return Fail("transfer did not finish");
  }
  Report("SHA256 " + mover.Sha256());
  char figures[200];
  std::snprintf(figures, sizeof(figures),
                "TRANSFER bytes=%llu ms=%.1f cpu_ms=%.1f connect_ms=%.1f longest_gap_ms=%.1f",
                static_cast<unsigned long long>(mover.size()), mover.elapsed_ms, mover.cpu_ms,
                mover.connect_ms, mover.longest_gap_ms);
  Report(figures);
  std::string pair = "none";
  if (cricket::Transport* transport = session->transport()) {
    auto* channel = dynamic_cast<cricket::P2PTransportChannel*>(transport->GetChannel(kChannel));
    if (channel != nullptr) {
      talk_base::Thread* channel_thread = channel->worker_thread();
      // The channel takes the first pair that works and moves to a better
      // one once that one's checks succeed, which on a busy machine may be
      // after the file has gone.
      auto settled = [&] {
        bool done = false;
        RunOn(channel_thread, [&] { done = Settled(channel); });
        return done;
      };
      const int settle_ms = std::atoi(opts["--settle-ms"].c_str());
      if (settle_ms > 0) xmpp.RunUntil(settled, settle_ms);
      RunOn(channel_thread, [&] { pair = DescribePair(channel); });
    }
  }
  Report("PAIR " + pair);

  // The receiver's answer reached the sender; the caller ends the session
  // once its side is done, and the other side waits for that.
  if (call) {
    // Let the last answer leave before the channel goes.
    xmpp.RunUntil([] { return false; }, 500);
    session->Terminate();
  }
  if (!xmpp.RunUntil([&] { return watch.destroyed; }, kWaitMs)) return Fail("session not destroyed");
  // The stream channel deletes itself on this thread once the worker has
  // let go of it and the stream is closed.
  stream.reset();
  RunOn(stack.worker(), [] {});
  talk_base::Thread* self = talk_base::Thread::Current();
  for (talk_base::Message msg; self->Get(&msg, 0);) self->Dispatch(&msg);
  xmpp.StopReconnecting();
  xmpp.pump()->Disconnect();
  xmpp.WaitForClosed(kWaitMs);
  session_client.reset();
  stack.Stop();
  Report("DONE");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]).rfind("--", 0) == 0) {
    std::map<std::string, std::string> opts;
    for (int i = 1; i + 1 < argc; i += 2) opts[argv[i]] = argv[i + 1];
    return RunTransfer(opts);
  }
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
