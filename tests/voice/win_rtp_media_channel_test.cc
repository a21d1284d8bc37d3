// The media engine over a real audio engine with file devices: the engine's
// life, the codec a negotiated list selects, restarts on a codec change,
// which received packets reach the engine, and what the channel's end stops.
#include "voice/win_rtp_media_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/wave_file_backend.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/wait_until.h"
#include "tests/support/wav_file.h"
#include "voice/win_rtp_media_engine.h"

namespace voice_test {
namespace {

using cricket::Codec;
using cricket::WinRTPMediaChannel;
using cricket::WinRTPMediaEngine;

class MediaChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    in_ = folder_.path() + "in.wav";
    ASSERT_TRUE(testing_support::WriteWav(in_, testing_support::Tone(8000 * 5, 500, 0.3)));
    platform::SetWaveBackendFactoryForTesting(
        [this](platform::WaveDirection direction, int, int* result) -> std::unique_ptr<platform::WaveBackend> {
          platform::WaveFileBackend::Options options;
          options.path = direction == platform::WaveDirection::kCapture ? in_ : folder_.path() + "out.wav";
          return platform::WaveFileBackend::Create(direction, options, result);
        });
    ASSERT_TRUE(engine_.Init());
    channel_.reset(static_cast<WinRTPMediaChannel*>(engine_.CreateChannel()));
    ASSERT_TRUE(channel_);
  }
  void TearDown() override {
    channel_.reset();
    engine_.Terminate();
    platform::SetWaveBackendFactoryForTesting(nullptr);
  }

  static std::vector<Codec> List(std::initializer_list<int> ids) {
    std::vector<Codec> out;
    for (int id : ids) out.emplace_back(id, "", 8000, 0, 1, 0);
    return out;
  }
  // An RTP packet of |length| bytes in a buffer of exactly that size, so
  // that a read past it is caught.
  static std::unique_ptr<uint8_t[]> Packet(int second_byte, int length, uint32_t ssrc = 7) {
    auto p = std::make_unique<uint8_t[]>(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i) p[static_cast<size_t>(i)] = 0x55;
    if (length > 0) p[0] = 0x80;
    if (length > 1) p[1] = static_cast<uint8_t>(second_byte);
    if (length >= 12) {
      for (int i = 0; i < 4; ++i) p[static_cast<size_t>(8 + i)] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
    }
    return p;
  }

  testing_support::ScratchFolder folder_;
  std::string in_;
  WinRTPMediaEngine engine_;
  std::unique_ptr<WinRTPMediaChannel> channel_;
};

TEST_F(MediaChannelTest, TheEngineLivesFromInitToTerminate) {
  ASSERT_NE(engine_.audio_engine(), nullptr);
  EXPECT_TRUE(engine_.audio_engine()->initialized());
  EXPECT_EQ(engine_.GetCodecs().size(), 3u);
  channel_.reset();
  engine_.Terminate();
  EXPECT_EQ(engine_.audio_engine(), nullptr);
  EXPECT_EQ(engine_.CreateChannel(), nullptr);
  WinRTPMediaEngine never_initialised;
  EXPECT_EQ(never_initialised.CreateChannel(), nullptr);
}

TEST_F(MediaChannelTest, TheNegotiatedListSelectsItsLastKnownCodec) {
  struct Row {
    std::vector<Codec> negotiated;
    int payload_type;
    int engine_codec;
    int frame_ms;
  } rows[] = {
      {List({98, 0, 8}), 8, audio::kCodecALaw, 30},
      {List({0, 8, 98}), 98, audio::kCodecSpeex, 20},
      {List({103, 9}), 0, audio::kCodecMuLaw, 30},
      {List({8, 102}), 8, audio::kCodecALaw, 30},  // iLBC is not ours
  };
  for (const Row& row : rows) {
    WinRTPMediaChannel channel(engine_.audio_engine(), &engine_);
    EXPECT_EQ(channel.payload_type(), -1);
    channel.SetCodecs(row.negotiated);
    EXPECT_EQ(channel.payload_type(), row.payload_type);
    EXPECT_EQ(channel.engine_codec(), row.engine_codec);
    EXPECT_EQ(channel.frame_ms(), row.frame_ms);
  }
}

TEST_F(MediaChannelTest, ACodecChangeRestartsWhatRunsAndTheSameCodecNothing) {
  audio::CDEDAzodeZaza* audio = engine_.audio_engine();
  channel_->SetCodecs(List({0}));
  channel_->SetSend(true);
  channel_->SetPlayout(true);
  ASSERT_TRUE(audio->tx_running() && audio->rx_running());
  EXPECT_EQ(audio->tx_frame_ms(), 30);
  // Each start of the sender draws a new SSRC: it shows a restart.
  uint32_t ssrc = audio->rtp_sink()->ssrc();
  channel_->SetCodecByName(Codec(0, "PCMU", 8000, 0, 1, 0));
  EXPECT_EQ(audio->rtp_sink()->ssrc(), ssrc);
  channel_->SetCodecByName(Codec(98, "speex", 8000, 0, 1, 0));
  EXPECT_NE(audio->rtp_sink()->ssrc(), ssrc);
  EXPECT_EQ(audio->tx_frame_ms(), 20);
  EXPECT_EQ(audio->rx_frame_ms(), 20);
  EXPECT_TRUE(audio->tx_running() && audio->rx_running());
  // A name outside the four always restarts, with mu-law.
  ssrc = audio->rtp_sink()->ssrc();
  channel_->SetCodecByName(Codec(0, "G729", 8000, 0, 1, 0));
  EXPECT_NE(audio->rtp_sink()->ssrc(), ssrc);
  EXPECT_EQ(channel_->engine_codec(), audio::kCodecMuLaw);
  ssrc = audio->rtp_sink()->ssrc();
  channel_->SetCodecByName(Codec(0, "G729", 8000, 0, 1, 0));
  EXPECT_NE(audio->rtp_sink()->ssrc(), ssrc);
  // Muted: sending stops, playout goes on.
  channel_->SetSend(false);
  EXPECT_FALSE(audio->tx_running());
  EXPECT_TRUE(audio->rx_running());
  // The channel's end stops the rest.
  channel_.reset();
  EXPECT_FALSE(audio->tx_running() || audio->rx_running());
}

TEST_F(MediaChannelTest, WhichReceivedPacketsReachTheEngine) {
  audio::CDEDAzodeZaza* audio = engine_.audio_engine();
  channel_->SetCodecs(List({0}));
  struct Row {
    const char* what;
    int second_byte;
    int length;
    bool playing;
    size_t streams;     // streams in the jitter buffer afterwards
    int payload_type;   // the channel's afterwards
  } rows[] = {
      {"mu-law", 0, 172, true, 1, 0},
      {"marked mu-law", 0x80, 172, true, 1, 0},
      {"A-law switches first", 8, 172, true, 1, 8},
      {"marked A-law switches too", 0x88, 172, true, 1, 8},
      {"comfort noise", 13, 16, true, 0, 0},
      {"marked comfort noise", 13 | 0x80, 16, true, 0, 0},
      {"iLBC is not ours", 102, 62, true, 0, 0},
      {"before playout, switched but dropped", 8, 172, false, 0, 8},
      {"no whole header", 8, 11, true, 0, 0},
      {"one byte", 8, 1, true, 0, 0},
      {"nothing", 8, 0, true, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    channel_->SetCodecByName(Codec(0, "PCMU", 8000, 0, 1, 0));
    channel_->SetPlayout(false);
    channel_->SetPlayout(row.playing);
    auto packet = Packet(row.second_byte, row.length);
    channel_->OnPacketReceived(packet.get(), row.length);
    EXPECT_EQ(channel_->payload_type(), row.payload_type);
    EXPECT_EQ(audio->jitter_buffer()->stream_count(), row.streams);
    if (row.playing) {
      EXPECT_EQ(audio->rx_frame_ms(), 30);
    }
  }
}

// The capture thread hands packets to the voice channel through the media
// channel: clearing the channel's interface waits for a hand-over in
// flight, and nothing reaches the interface after that.
TEST_F(MediaChannelTest, ClearingTheInterfaceWaitsForAPacketInFlight) {
  struct HeldInterface : cricket::MediaChannel::NetworkInterface {
    int SendPacket(const void*, size_t length) override {
      calls.fetch_add(1);
      entered = true;
      while (!release.load()) std::this_thread::yield();
      return static_cast<int>(length);
    }
    std::atomic<int> calls{0};
    std::atomic<bool> entered{false}, release{false};
  } held;
  channel_->SetInterface(&held);
  channel_->SetCodecs(List({0}));
  channel_->SetSend(true);
  ASSERT_TRUE(testing_support::WaitUntil([&] { return held.entered.load(); }));
  std::atomic<bool> cleared{false};
  std::thread clearer([&] {
    channel_->SetInterface(nullptr);
    cleared = true;
  });
  EXPECT_FALSE(cleared.load());
  held.release = true;
  clearer.join();
  EXPECT_TRUE(cleared.load());
  const int calls = held.calls.load();
  channel_->SetSend(false);  // the capture thread has ended
  EXPECT_EQ(held.calls.load(), calls);
}

}  // namespace
// A device that cannot be opened is told once, whichever side fails; the
// channel's switches stay as the voice channel set them, so that the call
// goes on and the user decides whether to hang up.
TEST_F(MediaChannelTest, ADeviceThatDoesNotOpenIsToldOnceAndTheCallGoesOn) {
  struct Row {
    const char* name;
    bool capture_fails, playout_fails;
    int told;
  };
  const Row rows[] = {
      {"both devices open", false, false, 0},
      {"no microphone", true, false, 1},
      {"no speaker", false, true, 1},
      {"no sound card", true, true, 1},
  };
  struct Told : sigslot::has_slots {
    void On(cricket::MediaChannel*, const std::string& text) { texts.push_back(text); }
    std::vector<std::string> texts;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    channel_.reset();
    platform::SetWaveBackendFactoryForTesting(
        [this, &row](platform::WaveDirection direction, int,
                     int* result) -> std::unique_ptr<platform::WaveBackend> {
          const bool capture = direction == platform::WaveDirection::kCapture;
          if (capture ? row.capture_fails : row.playout_fails) {
            *result = platform::kWaveBadDevice;
            return nullptr;
          }
          platform::WaveFileBackend::Options options;
          options.path = capture ? in_ : folder_.path() + "out.wav";
          return platform::WaveFileBackend::Create(direction, options, result);
        });
    channel_.reset(static_cast<WinRTPMediaChannel*>(engine_.CreateChannel()));
    Told told;
    channel_->SignalMediaError.connect(&told, &Told::On);
    channel_->SetCodecs(List({0}));
    channel_->SetSend(true);
    channel_->SetPlayout(true);
    // A restart (a codec change) does not say it again.
    channel_->SetCodecs(List({8}));
    EXPECT_EQ(static_cast<int>(told.texts.size()), row.told);
    for (const std::string& text : told.texts)
      EXPECT_EQ(text, "No audio device: the call has no sound");
    EXPECT_TRUE(channel_->sending());
    EXPECT_TRUE(channel_->playing());
    channel_->SetSend(false);
    channel_->SetPlayout(false);
  }
}

}  // namespace voice_test
