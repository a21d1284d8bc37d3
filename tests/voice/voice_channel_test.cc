// Voice channels on the worker thread with a recording media channel: no
// audio before the call has the focus, the transport is writable and the
// negotiated codecs arrived; mute stops only sending; the call's end stops
// both and frees the channels.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/net/p2p/session_fixture.h"
#include "voice/call.h"
#include "voice/channel_manager.h"
#include "voice/phone_session_client.h"
#include "voice/win_rtp_media_engine.h"

namespace voice_test {
namespace {

using cricket::Codec;

// What the media channels did, in order, as "send 1", "playout 0",
// "codecs 8 0"; shared with the test thread.
struct MediaLog {
  // Runs on whichever thread drives the media channel, while the test thread calls Take; the mutex
  // guards the list between them.
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(line);
  }
  // Swaps the list out under the lock, so each expectation sees only what was logged since the
  // previous Take, and an empty result means that nothing changed in between.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> out;
    out.swap(lines);
    return out;
  }
  std::mutex mutex;
  std::vector<std::string> lines;
  // Raised by each channel's constructor and lowered by its destructor, so zero after a call means
  // that the channels made for it were deleted. It is atomic because it is touched without the
  // mutex.
  std::atomic<int> alive{0};
};

// Logs only what the tests compare. Packets and monitoring are ignored and the output level is
// always 0.
class RecordingMediaChannel : public cricket::MediaChannel {
 public:
  explicit RecordingMediaChannel(MediaLog* log) : log_(log) { log_->alive.fetch_add(1); }
  ~RecordingMediaChannel() override { log_->alive.fetch_sub(1); }
  // Unlike the two switches below, this logs every call, even one with an unchanged list. The ids
  // keep the order they were given in: PCMA 8 before PCMU 0 gives "codecs 8 0".
  void SetCodecs(const std::vector<Codec>& codecs) override {
    std::string line = "codecs";
    for (const Codec& codec : codecs) line += " " + std::to_string(codec.id);
    log_->Add(line);
  }
  void OnPacketReceived(const void*, int) override {}
  // A repeated value is dropped, so the log holds changes only. Since playing_ starts false, a
  // first SetPlayout(false) leaves no line.
  void SetPlayout(bool playout) override {
    if (playout == playing_) return;
    playing_ = playout;
    log_->Add(std::string("playout ") + (playout ? "1" : "0"));
  }
  void SetSend(bool send) override {
    if (send == sending_) return;
    sending_ = send;
    log_->Add(std::string("send ") + (send ? "1" : "0"));
  }
  int GetOutputLevel() override { return 0; }
  void StartMediaMonitor(cricket::VoiceChannel*, int) override {}
  void StopMediaMonitor() override {}

 private:
  MediaLog* log_;
  bool playing_ = false;
  bool sending_ = false;
};

// The account's codecs, with channels that record.
class RecordingMediaEngine : public cricket::WinRTPMediaEngine {
 public:
  explicit RecordingMediaEngine(MediaLog* log) : log_(log) {}
  // The new channel is handed over as a raw pointer and the engine keeps no record of it; the
  // tests check through the alive count that it gets deleted.
  cricket::MediaChannel* CreateChannel() override { return new RecordingMediaChannel(log_); }

 private:
  MediaLog* log_;
};

class VoiceChannelTest : public p2p_test::SessionFixture, public sigslot::has_slots {
 protected:
  // The base set-up has to run first, because the phone client is built on its manager_.
  void SetUp() override {
    SessionFixture::SetUp();
    phone_ = std::make_unique<cricket::PhoneSessionClient>(
        buzz::Jid(p2p_test::kLocal), manager_.get(),
        std::make_unique<RecordingMediaEngine>(&media_));
    phone_->SignalCallCreate.connect(this, &VoiceChannelTest::OnCallCreate);
  }
  void OnCallCreate(cricket::Call* call) { incoming_ = call; }
  // The phone client holds a raw pointer to manager_, so it must go before the base fixture is
  // torn down.
  void TearDown() override {
    phone_.reset();
    SessionFixture::TearDown();
  }

  // Declared before phone_ and so destroyed after it: the engine and its channels write here
  // through a raw pointer.
  MediaLog media_;
  cricket::Call* incoming_ = nullptr;
  std::unique_ptr<cricket::PhoneSessionClient> phone_;
};

TEST_F(VoiceChannelTest, AudioWaitsForFocusTransportAndCodecs) {
  cricket::Call* call = phone_->CreateCall();
  cricket::Session* session = call->InitiateSession(buzz::Jid(p2p_test::kRemote), nullptr);
  const std::string sid = session->id().id_str();
  // Focus is given before the peer has answered, which leaves the transport and the codecs as the
  // conditions still unmet.
  phone_->SetFocus(call);
  // The peer's transport and candidate make the channel writable: the
  // caller still sends nothing before the answer names the codecs.
  Deliver(SessionText("transport-accept", P2PTransport(), sid, p2p_test::kLocal, p2p_test::kRemote,
                      "in-1"));
  Deliver(SessionText("transport-info", P2PTransport(CandidateXml(GoodCandidateAttrs())), sid,
                      p2p_test::kLocal, p2p_test::kRemote, "in-2"));
  ASSERT_TRUE(RunUntil([&] { return session->GetChannel("rtp")->writable(); }));
  Settle();
  EXPECT_TRUE(media_.Take().empty());

  Deliver(SessionText("accept",
                      "<description xmlns='http://www.google.com/session/phone'>"
                      "<payload-type id='8' name='PCMA'/><payload-type id='0' name='PCMU'/>"
                      "</description>",
                      sid, p2p_test::kLocal, p2p_test::kRemote, "in-3"));
  Settle();
  // The codecs must be set before sending starts. The answer lists 8 and then 0, and that order is
  // expected to reach the media channel.
  EXPECT_EQ(media_.Take(), (std::vector<std::string>{"codecs 8 0", "send 1", "playout 1"}));

  call->Mute(true);
  Settle();
  // A single line shows that playout went on: a "playout 0" would have been logged as a change.
  EXPECT_EQ(media_.Take(), std::vector<std::string>{"send 0"});
  call->Mute(false);
  Settle();
  EXPECT_EQ(media_.Take(), std::vector<std::string>{"send 1"});

  // Losing the focus stops playout first, then sending.
  phone_->SetFocus(nullptr);
  Settle();
  EXPECT_EQ(media_.Take(), (std::vector<std::string>{"playout 0", "send 0"}));
  phone_->SetFocus(call);
  Settle();
  EXPECT_EQ(media_.Take(), (std::vector<std::string>{"send 1", "playout 1"}));

  call->Terminate();
  ASSERT_TRUE(RunUntil([&] { return phone_->call_count() == 0; }));
  Settle();
  EXPECT_EQ(media_.Take(), (std::vector<std::string>{"playout 0", "send 0"}));
  // Checked while phone_ and its engine still exist, so it is the end of the call that frees the
  // channel, not the teardown.
  EXPECT_EQ(media_.alive.load(), 0);
  EXPECT_EQ(factory_.log.channels_alive.load(), 0);
}

TEST_F(VoiceChannelTest, IncomingCallPlaysOnlyOnceAccepted) {
  Deliver(SessionText("initiate",
                      "<description xmlns='http://www.google.com/session/phone'>"
                      "<payload-type id='98' name='speex'/><payload-type id='0' name='PCMU'/>"
                      "</description>" +
                          P2PTransport(CandidateXml(GoodCandidateAttrs())),
                      "in-call", p2p_test::kRemote));
  Settle();
  ASSERT_EQ(phone_->call_count(), 1u);
  // The offer's codecs are known at once, but nothing runs without focus.
  EXPECT_EQ(media_.Take(), std::vector<std::string>{"codecs 98 0"});
  ASSERT_EQ(manager_->session_count(), 1u);
  // The peer opened this session, so its key pairs the id with the peer's address instead of the
  // local one.
  cricket::Session* session = manager_->GetSession(cricket::SessionID("in-call", p2p_test::kRemote));
  ASSERT_NE(session, nullptr);
  Deliver(SessionText("transport-info", P2PTransport(CandidateXml(GoodCandidateAttrs())),
                      "in-call", p2p_test::kRemote, p2p_test::kRemote, "in-2"));
  ASSERT_TRUE(RunUntil([&] { return session->GetChannel("rtp")->writable(); }));
  Settle();
  // The codecs line was already taken above, so this covers only the transport turning writable,
  // which must start nothing by itself.
  EXPECT_TRUE(media_.Take().empty());

  ASSERT_NE(incoming_, nullptr);
  EXPECT_EQ(phone_->focus_call(), nullptr);
  // What accepting a call does: the answer, then the focus.
  incoming_->AcceptSession(session);
  // The codecs are known and the transport is writable by now, so sending and playout start
  // without another "codecs" line.
  phone_->SetFocus(incoming_);
  Settle();
  EXPECT_EQ(media_.Take(), (std::vector<std::string>{"send 1", "playout 1"}));
  // The peer hangs up.
  Deliver(SessionText("terminate", "", "in-call", p2p_test::kRemote, p2p_test::kRemote, "in-3"));
  ASSERT_TRUE(RunUntil([&] { return phone_->call_count() == 0; }));
  Settle();
  // The same order as after a local hang-up: playout stops before sending.
  EXPECT_EQ(media_.Take(), (std::vector<std::string>{"playout 0", "send 0"}));
  EXPECT_EQ(media_.alive.load(), 0);
}

}  // namespace
}  // namespace voice_test
