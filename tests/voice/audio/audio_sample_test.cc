// Samples: units and durations, RTP ordering, reference counting, the pool.
#include "voice/audio/audio_sample.h"

#include <gtest/gtest.h>

#include <vector>

namespace audio {
namespace {

SampleRef NewSample(int format) {
  SampleRef s = AudioSampleManager::Instance()->GetAudioSample(nullptr);
  s->SetFormat(kAudioFormats[format]);
  return s;
}

TEST(AudioSampleTest, DurationFollowsTheFormatUnits) {
  struct Case {
    int format;
    int32_t bytes;
    int32_t ms;
  } cases[] = {{kFormatPcm, 320, 20}, {kFormatIlbc, 50, 30}, {kFormatSpeex, 28, 20},
               {kFormatMuLaw, 160, 20}, {kFormatALaw, 240, 30}, {kFormatG729, 20, 20},
               {kFormatG723_20, 20, 30}, {kFormatG723_24, 48, 60}, {kFormatPcm, 3200, 200}};
  for (const Case& c : cases) {
    SampleRef s = NewSample(c.format);
    s->DataSize = c.bytes;
    EXPECT_EQ(s->DurationMs(), c.ms) << "format " << c.format;
    EXPECT_EQ(s->BytesFor(c.ms), c.bytes) << "format " << c.format;
  }
}

TEST(AudioSampleTest, HandedOutEmptyWithOneReference) {
  SampleRef s = NewSample(kFormatPcm);
  EXPECT_EQ(s->refCount(), 1);
  EXPECT_EQ(s->DataSize, 0);
  EXPECT_EQ(s->silenceDuration, 0);
  EXPECT_EQ(s->capacity(), 3200);
  EXPECT_EQ(s->rtpHeader(), nullptr);
}

std::unique_ptr<RTPPacket> Header(uint32_t ts, uint16_t seq) {
  auto p = std::make_unique<RTPPacket>();
  p->timestamp = ts;
  p->sequenceNumber = seq;
  return p;
}

TEST(AudioSampleTest, RtpOrderUsesTheEnginesWindows) {
  struct Case {
    uint32_t ts_a;
    uint16_t seq_a;
    uint32_t ts_b;
    uint16_t seq_b;
    bool a_before_b;
  } cases[] = {
      {10, 1, 20, 2, true},
      {20, 2, 10, 1, false},
      {0xFFFFFFF0u, 1, 0x10, 2, true},   // beyond the window: the wrap decides
      {0x10, 2, 0xFFFFFFF0u, 1, false},
      {5, 65530, 5, 5, true},            // equal timestamps: sequence wraps
      {5, 5, 5, 65530, false},
      {5, 100, 5, 200, true},
      {0, 1, 0x8FFFFFFEu, 2, true},      // just inside the timestamp window
      {0, 1, 0x8FFFFFFFu, 2, false},     // at the window the larger one is earlier
  };
  for (const Case& c : cases) {
    SampleRef a = NewSample(kFormatPcm), b = NewSample(kFormatPcm);
    a->SetRTPHeader(Header(c.ts_a, c.seq_a));
    b->SetRTPHeader(Header(c.ts_b, c.seq_b));
    EXPECT_EQ(RTPSampleBefore(a.get(), b.get()), c.a_before_b) << c.ts_a << "/" << c.seq_a << " vs " << c.ts_b << "/" << c.seq_b;
  }
  SampleRef plain = NewSample(kFormatPcm), with = NewSample(kFormatPcm);
  with->SetRTPHeader(Header(1, 1));
  EXPECT_FALSE(RTPSampleBefore(plain.get(), with.get()));
  EXPECT_FALSE(RTPSampleBefore(with.get(), plain.get()));
}

TEST(AudioSampleTest, FormatOfASharedSampleIsKept) {
  SampleRef s = NewSample(kFormatPcm);
  s->AddRef(nullptr);
  s->SetFormat(kAudioFormats[kFormatMuLaw]);
  EXPECT_EQ(s->sampleFormat.format_tag, kTagPcm);
  s->Release(nullptr);
  s->SetFormat(kAudioFormats[kFormatMuLaw]);
  EXPECT_EQ(s->sampleFormat.format_tag, kTagMuLaw);
  EXPECT_EQ(s->minFrameDuration, 125);
}

TEST(AudioSampleTest, ReleasedSampleReturnsToThePoolAndIsReused) {
  AudioSampleManager* pool = AudioSampleManager::Instance();
  // The pool is shared: a sample another test pinned waits in its free list
  // and is set aside, with a new one made in its place, when it comes up.
  // Taking the whole list once sets every such sample aside first.
  {
    std::vector<SampleRef> held;
    for (int32_t n = pool->free_count(); n > 0; --n) held.push_back(pool->GetAudioSample(nullptr));
  }
  // The count itself is under test: the sample is held by hand.
  AudioSample* first = pool->GetAudioSample(nullptr).release();
  first->SetRTPHeader(Header(1, 1));
  first->DataSize = 100;
  int32_t created = pool->created();
  EXPECT_EQ(first->Release(nullptr), 0);
  // The pool hands recycled samples out again before it makes new ones.
  for (int i = 0; i < 100; ++i) {
    SampleRef s = pool->GetAudioSample(nullptr);
    EXPECT_EQ(s->DataSize, 0);
    EXPECT_EQ(s->rtpHeader(), nullptr);
  }
  EXPECT_EQ(pool->created(), created);
}

TEST(AudioSampleTest, SecondReleasePinsTheSample) {
  AudioSampleManager* pool = AudioSampleManager::Instance();
  AudioSample* s = pool->GetAudioSample(nullptr).release();
  EXPECT_EQ(s->Release(nullptr), 0);
  EXPECT_EQ(s->Release(nullptr), -10);
  EXPECT_EQ(s->refCount(), 1000);
  // The pinned sample sits in the free list but is never handed out again.
  for (int i = 0; i < 200; ++i) {
    SampleRef other = pool->GetAudioSample(nullptr);
    EXPECT_NE(other.get(), s);
  }
}

}  // namespace
}  // namespace audio
