// The engine facade: settings it creates, codec choice, start and stop, and
// both paths running over file devices.
#include "voice/audio/dedazode_zaza.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <random>

#include "net/base/logging.h"
#include "platform/registry.h"
#include "platform/wave_file_backend.h"
#include "tests/support/counting_wave_backend.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/temp_config_home.h"
#include "tests/support/wait_until.h"
#include "tests/support/wav_file.h"
#include "tests/voice/audio/input_list.h"
#include "voice/audio/engine_settings.h"

namespace audio {
namespace {

// Capture reads a tone file and playout writes a file, in a scratch folder.
class FacadeTest : public ::testing::Test {
 protected:
  // Runs before each test. The configuration folder is shared by the whole program, so settings
  // left by an earlier test are deleted first; otherwise tests that expect an absent value or a
  // default would depend on the order they run in.
  void SetUp() override {
    platform::RegKey root;
    ASSERT_EQ(root.Create(platform::RegRoot::kCurrentUser, "Software"), platform::RegResult::kOk);
    root.DeleteKeyTree("Zezez Systems");
    in_ = folder_.path() + "in.wav";
    out_ = folder_.path() + "out.wav";
    ASSERT_TRUE(testing_support::WriteWav(in_, testing_support::Tone(8000 * 5, 500, 0.3)));
    // Engines built after this open files instead of sound devices. The function keeps a pointer
    // to this fixture, for the paths and the counters, so TearDown has to take it out before the
    // fixture goes.
    platform::SetWaveBackendFactoryForTesting(
        [this](platform::WaveDirection direction, int, int* result) -> std::unique_ptr<platform::WaveBackend> {
          platform::WaveFileBackend::Options options;
          options.path = direction == platform::WaveDirection::kCapture ? in_ : out_;
          std::unique_ptr<platform::WaveBackend> file =
              platform::WaveFileBackend::Create(direction, options, result);
          // A failed open is passed on as null, with the reason in result. Only playout gets the
          // counting wrapper, since only what was played is counted.
          if (!file || direction == platform::WaveDirection::kCapture) return file;
          return std::make_unique<testing_support::CountingWaveBackend>(
              std::move(file), &played_bytes_, &loud_played_);
        });
  }
  void TearDown() override { platform::SetWaveBackendFactoryForTesting(nullptr); }

  // Reads a key as plain text: numbers become decimal and strings lose their trailing NULs. A key
  // that cannot be opened gives an empty map. Because both kinds end up as text, a comparison
  // cannot tell the number 1 from the string "1".
  std::map<std::string, std::string> Values(const char* key) {
    std::map<std::string, std::string> out;
    platform::RegKey k;
    if (k.Open(platform::RegRoot::kCurrentUser, key) != platform::RegResult::kOk) return out;
    std::string name;
    platform::RegType type;
    std::vector<uint8_t> data;
    // Values are asked for by index until one is not kOk, which ends the list.
    for (uint32_t i = 0; k.EnumValue(i, &name, &type, &data) == platform::RegResult::kOk; ++i) {
      if (type == platform::RegType::kDword) {
        uint32_t v = 0;
        std::memcpy(&v, data.data(), 4);
        out[name] = std::to_string(v);
      } else {
        out[name] = std::string(data.begin(), data.end());
        while (!out[name].empty() && out[name].back() == '\0') out[name].pop_back();
      }
    }
    return out;
  }

  testing_support::ScratchFolder folder_;
  std::string in_, out_;
  // What reached the playout file so far.
  std::atomic<size_t> played_bytes_{0};
  // Atomic, like the counter above it, because the test polls it while playout is still running.
  std::atomic<size_t> loud_played_{0};
};

class Network : public NetworkInterface {
 public:
  // Copies the packet, so the list does not depend on the caller's buffer. The lock is needed
  // because a test reads the list while the engine is still sending.
  int SendPacket(const void* data, size_t length) override {
    std::lock_guard<std::mutex> lock(mutex);
    auto p = static_cast<const uint8_t*>(data);
    packets.emplace_back(p, p + length);
    return 0;
  }
  std::mutex mutex;
  std::vector<std::vector<uint8_t>> packets;
};

struct Hook : ReceiveHook {};

TEST_F(FacadeTest, OneCallOfEachLeavesEverySettingWithItsDefault) {
  {
    // The engine lives in a block of its own, so its destructor has run before the registry is
    // read.
    CDEDAzodeZaza engine;
    ASSERT_EQ(engine.Initialize(), 0);
    Hook hook;
    engine.SetAudioReceiveGoogle(&hook);
    EXPECT_EQ(engine.SetAudioCodecTX(kCodecMuLaw, 30, 0, 0, 0, 0), 0);
    EXPECT_EQ(engine.StartTX(-1), 0);
    EXPECT_EQ(engine.StartRX(-1), 0);
    EXPECT_EQ(engine.StopTX(), 0);
    EXPECT_EQ(engine.StopRX(), 0);
  }
  std::map<std::string, std::string> expected = {
      {"ForceVADOff", "false"},        {"MicrophonePreprocess", "true"},
      {"TxFIRFilter", "1"},            {"TransmitTOS", "184"},
      {"SpeakerPostprocess", "true"},  {"LimitVolume", "true"},
      {"RxFIRFilter", "1"},            {"JitterBufferTime", "100"},
      {"UseDynamicJitterBuffer", "false"}, {"LimiterThreshold", "-8.0"},
      {"LimiterLossIncrement", "0.075"}, {"LimiterLossDecrement", "-0.00075"},
      {"VolumeMaximizePercentile", "95.00"}, {"VolumeMaximizeMaxGain", "8.00"},
      {"RTPReceiveCodec", ""},         {"RTPTransmitCodec", ""},
      {"DestinationAddress", ""},      {"DestinationPort", "0"},
      {"ReceivePort", "0"}};
  // The whole map is compared, so a setting too many fails just as a missing or changed one does.
  EXPECT_EQ(Values(kEngineKey), expected);
  std::map<std::string, std::string> tracing = Values(kTracingKey);
  // 1048576 is 0x100000, the level a component falls back to when AllComponents is 0.
  EXPECT_EQ(tracing["DUD"], "1048576");
  EXPECT_EQ(tracing["AllComponents"], "0");
  for (const char* component : kTraceComponents) EXPECT_EQ(tracing[component], "1048576") << component;
  // Two general values and one per component. The size check catches entries that the lookups
  // above would not ask for.
  EXPECT_EQ(tracing.size(), 2 + std::size(kTraceComponents));
}

TEST_F(FacadeTest, RegistryReadersReplaceWhatTheyCannotRead) {
  WriteRegistryText(kEngineKey, "LimitVolume", "TRUE");
  // The stored text wins over the default of false, and its case does not matter.
  EXPECT_TRUE(ReadRegistryBool(kEngineKey, "LimitVolume", false));
  WriteRegistryText(kEngineKey, "LimitVolume", "yes");
  // A text that is neither true nor false reads as false, even though the default given is true.
  EXPECT_FALSE(ReadRegistryBool(kEngineKey, "LimitVolume", true));
  WriteRegistryText(kEngineKey, "JitterBufferTime", "250");
  // A number stored as text is not parsed: the 250 is dropped, the default of 100 is returned and
  // also written back, as the next line checks.
  EXPECT_EQ(ReadRegistryDword(kEngineKey, "JitterBufferTime", 100), 100u);
  EXPECT_EQ(Values(kEngineKey)["JitterBufferTime"], "100");
  // A value other than 0 in AllComponents overrides the component's own level. It is written
  // before the limiter is built, which picks it up without a further call.
  WriteRegistryDword(kTracingKey, "AllComponents", 0x400000);
  Limiter limiter;
  EXPECT_EQ(limiter.trace_level(), 0x400000u);
  WriteRegistryDword(kTracingKey, "AllComponents", 0);
  // With the override back at 0 the level is read again, and the component's own value counts once
  // more.
  limiter.ReadTraceLevel();
  EXPECT_EQ(limiter.trace_level(), 0x100000u);
}

TEST_F(FacadeTest, TracesFollowTheTracingKey) {
  std::string file = folder_.path() + "trace.log";
  ASSERT_TRUE(talk_base::SetTraceFile(file));
  // Eleven bytes, one short of the fixed 12-byte RTP header, so the packet is invalid whatever it
  // contains.
  std::vector<uint8_t> runt(11, 0x80);
  {
    RTPAudioSource quiet;  // default levels: errors are not traced
    quiet.StartSource();
    quiet.PushData(runt.data(), 11);
  }
  WriteRegistryDword(kTracingKey, "AllComponents", 0x10000);
  {
    // Built after the level was written, so this source starts with the new one; the quiet source
    // above had the default.
    RTPAudioSource loud;
    loud.StartSource();
    loud.PushData(runt.data(), 11);
  }
  WriteRegistryDword(kTracingKey, "AllComponents", 0);
  talk_base::SetTraceFile("");
  std::string text = testing_support::ReadFileBytes(file);
  EXPECT_NE(text.find("RTPAudioSource:"), std::string::npos) << text;
  EXPECT_NE(text.find("GenerateData : invalid RTP Packet"), std::string::npos) << text;
  // First and last match being the same means exactly one line: the quiet source wrote none and
  // the loud one did not repeat itself.
  EXPECT_EQ(text.find("invalid RTP Packet"), text.rfind("invalid RTP Packet")) << "traced once";
}

TEST_F(FacadeTest, CodecChoiceRules) {
  CDEDAzodeZaza engine;
  ASSERT_EQ(engine.Initialize(), 0);
  Hook hook;
  engine.SetAudioReceiveGoogle(&hook);
  // Decoders are compared by pointer, which shows whether a call replaced the object or left it in
  // place.
  AudioTransformer* g711 = engine.rx_transformer();
  // A refused choice must leave the current decoder as it was, which the next line checks.
  EXPECT_EQ(engine.SetAudioCodecRX(7, 20, 0, 0), -30);
  EXPECT_EQ(engine.rx_transformer(), g711);
  EXPECT_EQ(engine.SetAudioCodecRX(0, 0, 0, 0), -30);   // a frame needs a length
  EXPECT_EQ(engine.SetAudioCodecRX(0, -20, 0, 0), -30);
  EXPECT_EQ(engine.SetAudioCodecRX(kCodecSpeex, 20, 0, 0), 0);
  AudioTransformer* speex = engine.rx_transformer();
  EXPECT_NE(speex, g711);
  ASSERT_EQ(engine.StartRX(-1), 0);
  EXPECT_EQ(engine.StartRX(-1), 0);
  // The codec is the same and only the frame length differs. The call succeeds, yet the length
  // stays at the 20 ms set before.
  EXPECT_EQ(engine.SetAudioCodecRX(kCodecSpeex, 30, 0, 0), 0);  // frame alone: nothing changes
  EXPECT_EQ(engine.rx_frame_ms(), 20);
  EXPECT_EQ(engine.SetAudioCodecRX(5, 20, 0, 0), -30);  // running: restarted with the old decoder
  EXPECT_TRUE(engine.rx_running());
  EXPECT_EQ(engine.rx_transformer(), speex);
  EXPECT_EQ(engine.SetAudioCodecRX(kCodecIlbc, 30, 0, 0), 0);  // kept valid, never offered
  EXPECT_EQ(engine.StopRX(), 0);
  EXPECT_EQ(engine.StopRX(), 0);

  EXPECT_EQ(engine.SetAudioCodecTX(3, 30, 0, 0, 0, 0), -30);
  EXPECT_EQ(engine.SetAudioCodecTX(3, 30, 0, 0, 0, 0), -30);  // nothing stored: tried again
  EXPECT_EQ(engine.SetAudioCodecTX(kCodecALaw, 0, 0, 0, 0, 0), -30);
  EXPECT_EQ(engine.SetAudioCodecTX(kCodecALaw, 30, 0, 1, 0, 0), 0);
  EXPECT_FALSE(engine.vad_in_tx_chain());  // ForceVADOff absent: never
  // 30 ms at 8000 samples a second and two bytes each: 30 * 16 = 480 bytes.
  EXPECT_EQ(engine.wave_source()->buffer_size(), 480);
  WriteRegistryText(kEngineKey, "ForceVADOff", "true");
  // The same call as before; with ForceVADOff now present and "true", it puts the detector into
  // the chain.
  EXPECT_EQ(engine.SetAudioCodecTX(kCodecALaw, 30, 0, 1, 0, 0), 0);
  EXPECT_TRUE(engine.vad_in_tx_chain());
  // By the same arithmetic 500 ms would need 8000 bytes in one sample.
  EXPECT_EQ(engine.SetAudioCodecTX(kCodecALaw, 500, 0, 1, 0, 0), -30);  // more than a sample holds
  EXPECT_EQ(engine.StopTX(), 0);
  for (int r : {engine.Reserved9(1), engine.Reserved12(), engine.Reserved15(1, 2, 3), engine.SetFilePlayVolume(1, 2),
                engine.StopPlayingFileRX(3), engine.StopPlayingFileTX(4)})
    EXPECT_EQ(r, 0);
}

TEST_F(FacadeTest, TheSamplePoolOutlivesEveryEngine) {
  AudioSampleManager* pool = AudioSampleManager::Instance();
  CDEDAzodeZaza first;
  first.Initialize();
  // Held across the life of the second engine, so that its shutdown happens while a sample is
  // still out.
  SampleRef held = pool->GetAudioSample(nullptr);
  {
    CDEDAzodeZaza second;
    second.Initialize();
    EXPECT_EQ(second.UnInitialize(), 0);
  }
  // The other engine's shutdown left the pool and the held sample alone.
  EXPECT_EQ(AudioSampleManager::Instance(), pool);
  // Writes the full capacity, so memory that had been given back would be touched and a memory
  // checker would notice.
  std::memset(held->data(), 1, AudioSample::kCapacity);
  // release() takes the pointer out of the reference first, so the sample is returned once and not
  // again by the destructor.
  EXPECT_EQ(held.release()->Release(nullptr), 0);
  EXPECT_EQ(first.UnInitialize(), 0);
  EXPECT_EQ(first.PushReceivedPacket(nullptr, 0), -10);
}

// Two accounts signing in at once set up an engine each on their own
// threads; both read the tracing key into the shared sample pool while a
// running call's stages take samples from it (the thread sanitizer build
// is what judges this one).
TEST_F(FacadeTest, TwoEnginesSetUpAtOnceShareThePoolSafely) {
  AudioSampleManager* pool = AudioSampleManager::Instance();
  std::atomic<bool> done{false};
  // Stands in for the running call: it takes a sample and drops it at once, over and over, while
  // the engines come and go.
  std::thread call([&] {
    while (!done.load()) SampleRef sample = pool->GetAudioSample(nullptr);
  });
  auto set_up = [] {
    CDEDAzodeZaza engine;
    EXPECT_EQ(engine.Initialize(), 0);
    EXPECT_EQ(engine.UnInitialize(), 0);
  };
  for (int round = 0; round < 3; ++round) {
    // Both set-ups run side by side and are joined before the next round, so three rounds give
    // three chances for them to collide.
    std::thread first(set_up);
    std::thread second(set_up);
    first.join();
    second.join();
  }
  // Has to come before the join, or the loop would never end.
  done.store(true);
  call.join();
  EXPECT_EQ(AudioSampleManager::Instance(), pool);
}

TEST_F(FacadeTest, PlayoutFramesFollowTheJitterBufferTime) {
  // The rows fit a delay held between 200 and 600 ms, divided by the frame length and rounded up:
  // 100 ms with 30 ms frames gives 200 / 30, so 7, and 1000 ms with 20 ms frames gives 600 / 20 =
  // 30. The dynamic row fits the lower end, 200 / 20 = 10, despite its 1000 ms.
  struct Case {
    uint32_t jitter_ms;
    int frame_ms;
    bool dynamic;
    int frames;
  } cases[] = {{100, 30, false, 7}, {1000, 30, false, 20}, {1000, 20, false, 30}, {100, 20, false, 10}, {300, 20, false, 15},
               {1000, 20, true, 10}};
  for (const Case& c : cases) {
    CDEDAzodeZaza engine;
    engine.Initialize();
    Hook hook;
    engine.SetAudioReceiveGoogle(&hook);
    // Written after Initialize but before the codec is chosen and playout starts, so the engine
    // has to read these values later than at set-up.
    WriteRegistryDword(kEngineKey, "JitterBufferTime", c.jitter_ms);
    WriteRegistryText(kEngineKey, "UseDynamicJitterBuffer", c.dynamic ? "true" : "false");
    engine.SetAudioCodecRX(kCodecMuLaw, c.frame_ms, 0, 0);
    ASSERT_EQ(engine.StartRX(-1), 0);
    EXPECT_EQ(engine.wave_sink()->num_frames(), c.frames) << c.jitter_ms << "/" << c.frame_ms;
    // Each buffer holds one frame of 16-bit PCM at 8 kHz, 16 bytes to the millisecond: 480 for 30
    // ms.
    EXPECT_EQ(engine.wave_sink()->buffer_size(), c.frame_ms * 16);
    engine.StopRX();
  }
}

TEST_F(FacadeTest, BothPathsRunOverFileDevices) {
  Network network;
  NetworkInterfaceLocation location{&network};
  Hook hook;
  {
    CDEDAzodeZaza engine;
    ASSERT_EQ(engine.Initialize(), 0);
    engine.SetAudioDestinationGoogle(&location);
    ASSERT_EQ(engine.SetAudioCodecTX(kCodecMuLaw, 30, 0, 0, 0, 0), 0);
    ASSERT_EQ(engine.StartTX(-1), 0);
    EXPECT_EQ(engine.SetMicrophoneVolume(-1, 50), 0);
    // The default of TransmitTOS, which has reached the sink without being set here.
    EXPECT_EQ(engine.rtp_sink()->tos(), 184);
    engine.SetAudioReceiveGoogle(&hook);
    ASSERT_EQ(engine.SetAudioCodecRX(kCodecMuLaw, 30, 0, 0), 0);
    ASSERT_EQ(engine.StartRX(-1), 0);
    EXPECT_EQ(engine.SetSpeakerVolume(-1, 80), 0);
    // Play back what was sent, as the peer would hear it.
    size_t pushed = 0;
    // Feeds the engine its own output. New packets are copied under the lock and pushed after it
    // is released, so sending is not held up while the receive path works. The list only grows, so
    // pushed always marks the first packet not yet taken.
    auto push_new = [&] {
      std::vector<std::vector<uint8_t>> fresh;
      {
        std::lock_guard<std::mutex> lock(network.mutex);
        fresh.assign(network.packets.begin() + static_cast<long>(pushed), network.packets.end());
      }
      for (const auto& p : fresh) EXPECT_EQ(engine.PushReceivedPacket(p.data(), static_cast<int32_t>(p.size())), 0);
      pushed += fresh.size();
    };
    // 25 packets of 30 ms are 750 ms of speech. push_new runs as part of the wait, since nothing
    // else moves the count.
    ASSERT_TRUE(testing_support::WaitUntil([&] { return pushed >= 25; }, testing_support::kWaitBound, push_new));
    // The tone has played out once the jitter buffer's delay has passed.
    ASSERT_TRUE(testing_support::WaitUntil([&] { return loud_played_ > 1000; },
                                           testing_support::kWaitBound,
                                           [&] {
                                             // Packets keep flowing during this wait too, so
                                             // playout does not run dry before the tone is heard.
                                             push_new();
                                             testing_support::PauseBriefly();
                                           }));
    EXPECT_EQ(engine.StopTX(), 0);
    EXPECT_EQ(engine.StopRX(), 0);
    std::vector<uint8_t> first;
    {
      std::lock_guard<std::mutex> lock(network.mutex);
      first = network.packets.front();
    }
    // A 12-byte RTP header and one byte per sample: 30 ms * 8 = 240.
    EXPECT_EQ(first.size(), 12u + 240u);  // 30 ms of mu-law
    EXPECT_EQ(first[1], 0x80);           // marker, payload type 0
    EXPECT_EQ(engine.UnInitialize(), 0);
    EXPECT_FALSE(engine.initialized());
  }
  // Read only after the block above has ended, when the engine is gone and no longer writes to the
  // file.
  std::vector<int16_t> played = testing_support::ReadWav(out_);
  int loud = 0;
  for (int16_t v : played) loud += std::abs(v) > 1000;
  EXPECT_GT(loud, 1000) << played.size();
}

// The playout device on a simulated clock: each queued buffer plays for its
// own length, and the sink fills every freed buffer with the jitter
// buffer's next sample at once. Talk spurts of 30 ms frames with pauses
// between them; a dropout is a repeat or a silence inside a spurt.
TEST_F(FacadeTest, ThirtyMillisecondFramesPlayTalkSpurtsWithoutDropouts) {
  CDEDAzodeZaza engine;
  ASSERT_EQ(engine.Initialize(), 0);
  Hook hook;
  engine.SetAudioReceiveGoogle(&hook);
  ASSERT_EQ(engine.SetAudioCodecRX(kCodecMuLaw, 30, 0, 0), 0);
  // Started and stopped once, so that the engine works out the number and size of its playout
  // buffers. The test then drives the jitter buffer itself, with no device pulling from it.
  ASSERT_EQ(engine.StartRX(-1), 0);
  ASSERT_EQ(engine.StopRX(), 0);
  // The engine's own playout set-up, driven by hand.
  const int buffers = engine.wave_sink()->num_frames();
  const int32_t buffer_bytes = engine.wave_sink()->buffer_size();
  RTPJitterBuffer* jitter = engine.jitter_buffer();
  ASSERT_EQ(jitter->StartTransform(), 0);

  // Pauses of varied length, so that spurts start at every phase of the
  // playout clock, and a few milliseconds of scheduling jitter.
  constexpr int kSpurts = 20, kSpurtFrames = 40, kFrameMs = 30;
  // A fixed seed, so a failure comes back with the same arrival times on the next run.
  std::mt19937 random(11);
  std::uniform_int_distribution<int> late(0, 10);
  std::uniform_int_distribution<int> pause(300, 1500);
  std::multimap<int, std::pair<int, int>> arrivals;  // time -> (seq, spurt)
  int t0 = 0, seq = 0;
  uint32_t ts = 5000;
  std::map<int, uint32_t> stamp;
  for (int spurt = 0; spurt < kSpurts; ++spurt) {
    for (int k = 0; k < kSpurtFrames; ++k, ++seq) {
      stamp[seq] = ts;
      // The RTP clock runs at 8 ticks per millisecond, so a 30 ms frame adds 240.
      ts += 8 * kFrameMs;
      // A frame can be sent only once it has been recorded, hence k + 1, and arrives up to 10 ms
      // late. Neighbours are 30 ms apart, so at least 20 ms remain between them and they never
      // change places.
      arrivals.emplace(t0 + kFrameMs * (k + 1) + late(random), std::make_pair(seq, spurt));
    }
    const int pause_ms = pause(random);
    t0 += kFrameMs * kSpurtFrames + pause_ms;
    // The timestamp runs on through the pause while the sequence number does not: after a pause of
    // 500 ms it is 4000 ticks further, but no packet is missing. That is what separates a pause
    // from a loss.
    ts += 8 * static_cast<uint32_t>(pause_ms);
  }
  std::map<int, int> spurt_of;
  std::deque<int> device;  // lengths of the queued buffers; the front plays
  int free = buffers, front_ends = -1;
  std::vector<int> pulled;  // seq of each pulled sample, -1 for silence
  // One pass per millisecond: first arrivals, then buffers that finish, then refills. The extra
  // second lets the last spurt play out.
  for (int t = 0; t < t0 + 1000; ++t) {
    for (auto it = arrivals.begin(); it != arrivals.end() && it->first == t; it = arrivals.erase(it)) {
      auto [n, spurt] = it->second;
      spurt_of[n] = spurt;
      SampleRef s = AudioSampleManager::Instance()->GetAudioSample(nullptr);
      s->SetFormat(kAudioFormats[kFormatPcm]);
      // Only the length and the header matter here, so the PCM itself is not filled in.
      s->DataSize = 16 * kFrameMs;
      auto h = std::make_unique<RTPPacket>();
      h->ssrc = 9;
      h->sequenceNumber = static_cast<uint16_t>(n);
      h->timestamp = stamp[n];
      s->SetRTPHeader(std::move(h));
      InputList list = InputsOf({s.get()});
      ASSERT_EQ(jitter->RenderAudioSamples(list), 0);
    }
    // The front buffer ends at this tick, and the next one starts in the same tick, without a gap.
    while (!device.empty() && front_ends == t) {
      device.pop_front();
      ++free;
      if (!device.empty()) front_ends = t + device.front();
    }
    while (free > 0) {
      SampleRef s;
      jitter->GiveNextAudioSample(&s, nullptr);
      ASSERT_TRUE(s);
      // A sample with data plays for its bytes, a silent one for its duration turned into bytes;
      // neither can exceed one buffer.
      int32_t bytes = s->DataSize > 0 ? std::min(buffer_bytes, s->DataSize)
                                       : std::min(buffer_bytes, s->BytesFor(s->silenceDuration));
      pulled.push_back(s->DataSize > 0 ? s->rtpHeader()->sequenceNumber : -1);
      --free;
      // 16 bytes last one millisecond. The minimum of 1 keeps the clock going: a buffer of length
      // 0 would end at the current tick, whose check is already past, and would never be removed.
      device.push_back(std::max(bytes / 16, 1));
      // The device was empty, so this buffer starts to play now; otherwise its end is worked out
      // when it reaches the front.
      if (device.size() == 1) front_ends = t + device.front();
    }
  }
  jitter->StopTransform();
  // Inside each spurt every frame plays once, in order, with nothing between.
  int dropouts = 0, played = 0;
  for (int spurt = 0; spurt < kSpurts; ++spurt) {
    // Numbering runs on across spurts, so the third one covers frames 80 to 119.
    int first = spurt * kSpurtFrames, last = first + kSpurtFrames - 1;
    auto begin = std::find(pulled.begin(), pulled.end(), first);
    auto end = std::find(pulled.begin(), pulled.end(), last);
    // The first and last frame have to be there, since the loop below walks from one to the other.
    ASSERT_TRUE(begin != pulled.end() && end != pulled.end()) << spurt;
    for (auto it = begin; it <= end; ++it) {
      // Each entry must be one more than the one before. A repeat such as 41, 41 counts once; a
      // silence inside, 41, -1, 42, counts twice, going in and coming out.
      if (it != begin && *it != *(it - 1) + 1) ++dropouts;
      played += *it >= 0;
    }
  }
  EXPECT_EQ(dropouts, 0);
  // 20 spurts of 40 frames: all 800 have been played, so none was dropped to keep the order.
  EXPECT_EQ(played, kSpurts * kSpurtFrames);
}

}  // namespace
}  // namespace audio
