// The stage framework: start and stop codes, failing hooks, the push and
// pull rules, and one push thread and one pull thread over a shared graph.
#include "voice/audio/audio_stage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "tests/support/deadline.h"
#include "tests/support/wait_until.h"
#include "voice/audio/codec_stages.h"
#include "voice/audio/engine_settings.h"
#include "voice/audio/rtp_jitter_buffer.h"

namespace audio {
namespace {

class CountingSource : public AudioSource {
 public:
  CountingSource() : TraceUser("CountingSource", "CountingSource") {}
  int SourceThreadStarted() override { return started_result; }
  int SourceThreadStopped() override {
    ++stopped_hooks;
    return 0;
  }
  int SourceStarted() override { return started_result; }
  int GenerateData(SampleRef* out, AudioSourceListener*) override {
    if (limit >= 0 && produced >= limit) return -1;
    *out = AudioSampleManager::Instance()->GetAudioSample(this);
    (*out)->SetFormat(kAudioFormats[kFormatPcm]);
    (*out)->DataSize = 2;
    ++produced;
    return fail_after_filling ? -3 : 0;
  }
  int GenerateDataFrom(SampleRef* out, const uint8_t* bytes, int32_t length) override {
    *out = AudioSampleManager::Instance()->GetAudioSample(this);
    std::memcpy((*out)->data(), bytes, static_cast<size_t>(length));
    (*out)->DataSize = length;
    return 0;
  }
  int started_result = 0;
  std::atomic<int> stopped_hooks{0};
  std::atomic<int> produced{0};
  int limit = -1;
  bool fail_after_filling = false;
};

class CountingSink : public AudioSink {
 public:
  CountingSink() : TraceUser("CountingSink", "CountingSink") {}
  int SinkThreadStarted() override { return started_result; }
  int RenderAudioSamples(InputList& inputs) override {
    renders++;
    for (auto& e : inputs)
      if (e.first) samples++;
    if (pace) std::this_thread::sleep_for(std::chrono::microseconds(20));
    return 0;
  }
  int started_result = 0;
  bool pace = false;
  std::atomic<int> renders{0};
  std::atomic<int> samples{0};
};

// A sink that runs |on_render| after counting what it got.
class HookSink : public CountingSink {
 public:
  int RenderAudioSamples(InputList& inputs) override {
    CountingSink::RenderAudioSamples(inputs);
    if (on_render) on_render();
    return 0;
  }
  std::function<void()> on_render;
};

class FailingTransform : public AudioTransformer {
 public:
  FailingTransform() : TraceUser("FailingTransform", "FailingTransform") {}
  int TransformAudioSamples(InputList&, SampleRef* out) override {
    *out = AudioSampleManager::Instance()->GetAudioSample(this);
    return -7;
  }
};

TEST(AudioStageTest, StartAndStopCodes) {
  CountingSource source;
  EXPECT_EQ(source.StartSource(), 0);
  EXPECT_EQ(source.StartSource(), -10);
  EXPECT_EQ(source.StartSourceThread(), -10);
  EXPECT_EQ(source.StopSource(), 0);
  source.started_result = 1;
  EXPECT_EQ(source.StartSource(), -20);
  EXPECT_FALSE(source.source_running());

  CountingSink sink;
  EXPECT_EQ(sink.StartSink(), 0);
  EXPECT_EQ(sink.StartSink(), -10);
  EXPECT_EQ(sink.StopSink(), 0);
  EXPECT_EQ(sink.StopSink(), 0);
}

TEST(AudioStageTest, FailingThreadHookEndsTheThread) {
  testing_support::RunWithDeadline([] {
    CountingSource source;
    source.started_result = 5;
    EXPECT_EQ(source.StartSourceThread(), -30);
    // The thread ran its stopped hook and ended without producing anything.
    EXPECT_TRUE(testing_support::WaitUntil([&] { return !source.source_thread_running(); }));
    source.StopSourceThread();
    EXPECT_EQ(source.stopped_hooks.load(), 1);
    EXPECT_EQ(source.produced.load(), 0);
    source.started_result = 0;
    EXPECT_EQ(source.StartSourceThread(), 0);
    EXPECT_EQ(source.StopSourceThread(), 0);
    EXPECT_EQ(source.stopped_hooks.load(), 2);

    CountingSink sink;
    sink.started_result = 1;
    EXPECT_EQ(sink.StartSinkThread(), -40);
    sink.StopSinkThread();
  });
}

TEST(AudioStageTest, PushDataNeedsAStartedSource) {
  CountingSource source;
  CountingSink sink;
  Connect(&source, &sink);
  Connect(&source, &sink);  // connecting twice links once
  uint8_t bytes[4] = {1, 2, 3, 4};
  EXPECT_EQ(source.PushData(bytes, 4), -10);
  EXPECT_EQ(sink.renders.load(), 0);
  source.StartSource();
  EXPECT_EQ(source.PushData(bytes, 4), 0);
  EXPECT_EQ(sink.renders.load(), 1);
  Disconnect(&source, &sink);
  Disconnect(&source, &sink);
  EXPECT_EQ(source.PushData(bytes, 4), 0);
  EXPECT_EQ(sink.renders.load(), 1);
}

TEST(AudioStageTest, FailedTransformOffersNothingAndOtherSourcesStillRender) {
  CountingSource a, b;
  FailingTransform failing;
  CountingSink sink;
  Connect(&a, &failing);
  Connect(&failing, &sink);
  Connect(&b, &sink);
  a.StartSource();
  uint8_t byte = 0;
  // The push through the failing transformer renders what the other source gave.
  EXPECT_EQ(a.PushData(&byte, 1), 0);
  EXPECT_EQ(sink.renders.load(), 1);
  EXPECT_EQ(sink.samples.load(), 1);
  EXPECT_EQ(b.produced.load(), 1);
}

TEST(AudioStageTest, FailedPullsRenderNothingAndReturnEverySampleToThePool) {
  AudioSampleManager* pool = AudioSampleManager::Instance();
  auto in_use = [&] { return pool->created() - pool->free_count(); };
  int32_t before = in_use();
  {
    CountingSource upstream, broken;
    FailingTransform failing;
    CountingSink sink;
    broken.fail_after_filling = true;
    Connect(&upstream, &failing);
    Connect(&failing, &sink);
    Connect(&broken, &sink);
    // Both sources fill a sample and then fail: the sink sees neither.
    EXPECT_EQ(sink.TakeNextAudioSample(nullptr, nullptr), 0);
    EXPECT_EQ(sink.renders.load(), 1);
    EXPECT_EQ(sink.samples.load(), 0);
    EXPECT_EQ(upstream.produced.load(), 1);
    EXPECT_EQ(broken.produced.load(), 1);
  }
  EXPECT_EQ(in_use(), before);
}

TEST(AudioStageTest, ThreadedSourceDrivesTheGraphUntilStopped) {
  testing_support::RunWithDeadline([] {
    CountingSource source;
    CountingSink sink;
    Connect(&source, &sink);
    source.limit = 1000;
    EXPECT_EQ(source.StartSourceThread(), 0);
    // A negative generator ends the thread by itself.
    EXPECT_TRUE(testing_support::WaitUntil([&] { return !source.source_thread_running(); }));
    EXPECT_EQ(sink.samples.load(), 1000);
    EXPECT_EQ(source.StopSourceThread(), 0);
    EXPECT_EQ(source.StartSourceThread(), 0);  // a finished thread leaves no record behind
    source.StopSourceThread();
  });
}

TEST(AudioStageTest, DisconnectingDuringDeliveryIsSafe) {
  CountingSource source;
  HookSink first, second, third;
  Connect(&source, &first);
  Connect(&source, &second);
  Connect(&source, &third);
  // The first sink leaves and takes the second with it while being delivered to.
  first.on_render = [&] {
    Disconnect(&source, &first);
    Disconnect(&source, &second);
  };
  source.StartSource();
  uint8_t byte = 0;
  EXPECT_EQ(source.PushData(&byte, 1), 0);
  EXPECT_EQ(first.renders.load(), 1);
  EXPECT_EQ(second.renders.load(), 0);
  EXPECT_EQ(third.renders.load(), 1);
  EXPECT_EQ(source.PushData(&byte, 1), 0);
  EXPECT_EQ(first.renders.load(), 1);
  EXPECT_EQ(third.renders.load(), 2);

  // The same on the pull side: a source removed by an earlier one is not asked.
  struct RemovingSource : CountingSource {
    std::function<void()> on_generate;
    int GenerateData(SampleRef* out, AudioSourceListener* r) override {
      if (on_generate) on_generate();
      return CountingSource::GenerateData(out, r);
    }
  } remover;
  CountingSource a, b;
  CountingSink puller;
  Connect(&remover, &puller);
  Connect(&a, &puller);
  Connect(&b, &puller);
  remover.on_generate = [&] { Disconnect(&b, &puller); };
  EXPECT_EQ(puller.TakeNextAudioSample(nullptr, nullptr), 0);
  EXPECT_EQ(remover.produced.load(), 1);
  EXPECT_EQ(a.produced.load(), 1);
  EXPECT_EQ(b.produced.load(), 0);
  EXPECT_EQ(puller.samples.load(), 2);
}

// A stage is never called once Disconnect has returned, so it may go at once,
// while another thread keeps pushing or pulling through its former partner.
TEST(AudioStageTest, StageMayGoRightAfterDisconnectWhileTheGraphRuns) {
  testing_support::RunWithDeadline([] {
    CountingSource pusher;
    ASSERT_EQ(pusher.StartSourceThread(), 0);
    for (int i = 0; i < 200; ++i) {
      auto sink = std::make_unique<CountingSink>();
      Connect(&pusher, sink.get());
      ASSERT_TRUE(testing_support::WaitUntil([&] { return sink->renders.load() > 0; }));
      Disconnect(&pusher, sink.get());
      const int renders = sink->renders.load();
      const int produced = pusher.produced.load();
      ASSERT_TRUE(
          testing_support::WaitUntil([&] { return pusher.produced.load() > produced + 2; }));
      EXPECT_EQ(sink->renders.load(), renders);
    }
    pusher.StopSourceThread();

    CountingSink puller;
    ASSERT_EQ(puller.StartSinkThread(), 0);
    for (int i = 0; i < 200; ++i) {
      auto source = std::make_unique<CountingSource>();
      Connect(source.get(), &puller);
      ASSERT_TRUE(testing_support::WaitUntil([&] { return source->produced.load() > 0; }));
      Disconnect(source.get(), &puller);
      const int produced = source->produced.load();
      const int renders = puller.renders.load();
      ASSERT_TRUE(testing_support::WaitUntil([&] { return puller.renders.load() > renders + 2; }));
      EXPECT_EQ(source->produced.load(), produced);
    }
    puller.StopSinkThread();
  });
}

// One thread pushes from a source into a sink while the sink's own thread
// pulls from that same source: each thread would hold one stage's list while
// calling the other, in opposite orders.
TEST(AudioStageTest, PushAndPullBetweenTheSameTwoStagesRunTogether) {
  testing_support::RunWithDeadline([] {
    CountingSource source;
    source.limit = 2000;
    CountingSink sink;
    sink.pace = true;
    Connect(&source, &sink);
    ASSERT_EQ(sink.StartSinkThread(), 0);
    ASSERT_EQ(source.StartSourceThread(), 0);
    EXPECT_TRUE(testing_support::WaitUntil([&] { return !source.source_thread_running(); },
                                           std::chrono::seconds(60)));
    source.StopSourceThread();
    sink.StopSinkThread();
    EXPECT_GE(source.produced.load(), 2000);
    EXPECT_EQ(sink.samples.load(), source.produced.load());
    Disconnect(&source, &sink);
  });
}

// What the receive path does: one thread pushes RTP-stamped G.711 through a
// decoder into the jitter buffer while another pulls from it.
class RtpFrames : public AudioSource {
 public:
  RtpFrames() : TraceUser("RtpFrames", "RtpFrames") {}
  int GenerateData(SampleRef* out, AudioSourceListener*) override {
    if (sent >= total) return -1;
    *out = AudioSampleManager::Instance()->GetAudioSample(this);
    (*out)->SetFormat(kAudioFormats[kFormatMuLaw]);
    std::memset((*out)->data(), 0x7F, 160);
    (*out)->DataSize = 160;
    auto h = std::make_unique<RTPPacket>();
    h->ssrc = 1;
    h->sequenceNumber = static_cast<uint16_t>(sent);
    h->timestamp = 160u * static_cast<uint32_t>(sent);
    (*out)->SetRTPHeader(std::move(h));
    ++sent;
    // Keep the queue from running far ahead of the puller.
    if (sent % 8 == 0) std::this_thread::yield();
    return 0;
  }
  int total = 0;
  std::atomic<int> sent{0};
};

TEST(AudioStageTest, PushAndPullThreadsShareTheGraph) {
  testing_support::RunWithDeadline(
      [] {
        WriteRegistryText(kEngineKey, "UseDynamicJitterBuffer", "false");
        RtpFrames frames;
        frames.total = 100000;
        G7112PCMTransformer decoder;
        RTPJitterBuffer jitter;
        CountingSink sink;
        sink.pace = true;  // a device takes its time; an idle puller would only spin
        Connect(&frames, &decoder);
        Connect(&decoder, &jitter);
        Connect(&jitter, &sink);
        jitter.StartTransform();
        AudioSampleManager* pool = AudioSampleManager::Instance();
        int32_t created_at_start = pool->created();
        ASSERT_EQ(sink.StartSinkThread(), 0);
        ASSERT_EQ(frames.StartSourceThread(), 0);
        int32_t created_at_half = 0;
        EXPECT_TRUE(testing_support::WaitUntil(
            [&] {
              if (created_at_half == 0 && frames.sent.load() >= 50000) created_at_half = pool->created();
              return !frames.source_thread_running();
            },
            std::chrono::seconds(200)));
        frames.StopSourceThread();
        sink.StopSinkThread();
        jitter.StopTransform();
        EXPECT_EQ(frames.sent.load(), 100000);
        EXPECT_GT(sink.samples.load(), 1000);
        // The pool levelled off: the second half of the run made almost no samples.
        int32_t created_at_end = pool->created();
        EXPECT_LE(created_at_end - created_at_half, 64) << "start " << created_at_start << " half "
                                                         << created_at_half;
        Disconnect(&jitter, &sink);
        Disconnect(&decoder, &jitter);
        Disconnect(&frames, &decoder);
      });
}

}  // namespace
}  // namespace audio
