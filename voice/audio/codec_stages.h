// The encoder and decoder stages: each wraps one codec and converts between
// 16-bit PCM and a codec's payloads.
#ifndef QUORVANE_VOICE_AUDIO_CODEC_STAGES_H_
#define QUORVANE_VOICE_AUDIO_CODEC_STAGES_H_

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "voice/audio/audio_codec.h"
#include "voice/audio/audio_stage.h"
#include "voice/audio/sequence_order.h"

namespace audio {

// Shared rules of the three encoders: silence passes as silence, audio is
// encoded into a new sample of the codec's format.
// Each start of the sending path begins a new RTP stream, and the encoder
// begins it afresh.
class EncoderStage : public AudioTransformer {
 public:
  int TransformStarted() override;
  int TransformAudioSamples(InputList& inputs, SampleRef* out) override;
  // The format of what the stage sends on.
  virtual const WaveFormat& output_format() const = 0;

 protected:
  virtual AudioCodec& codec() = 0;
};

// Shared rules of the three decoders: the RTP header fields travel along.
// A decoder whose codec keeps state from frame to frame takes the pushed
// packets in sequence order (see SequenceOrder), and keeps that state per
// stream: what it learnt of one sender's voice would play another's frames
// garbled and at a wrong level, and a stream the call returns to (the peer
// taking it back from strangers) would start again from nothing and ramp
// up. So each SSRC the stage decodes has a decoder of its own, kept while
// the stream may play again; a stream never decoded before starts from a
// decoder just made.
class DecoderStage : public AudioTransformer {
 public:
  // Without KeepDecodersOf: streams whose decoder state is kept; beyond,
  // the one decoded longest ago is forgotten.
  static constexpr size_t kMaxStreamDecoders = 4;

  int TransformStarted() override;
  int TransformStopped() override;
  int TransformAudioSamples(InputList& inputs, SampleRef* out) override;
  int RenderAudioSamples(InputList& inputs) override;

  // The jitter buffer's target (JitterBufferTime): how long a packet may
  // wait for a missing one before it.
  void SetJitterTarget(int32_t ms);
  // Whether a stream may play again (the receive gate's memory, see
  // RTPAudioSource::MayPlayAgain), asked on the thread that pushes the
  // packets: the decoders of such streams are kept, however many others
  // were decoded since, and the others' are dropped.
  void KeepDecodersOf(std::function<bool(uint32_t ssrc)> may_play_again);
  // Packets dropped because the decoder had moved past their place, and
  // lost packets the codec concealed, since the stage was made.
  uint64_t late() const;
  uint64_t concealed() const;

 protected:
  virtual AudioCodec& codec() = 0;
  // Whether the codec predicts each frame from the ones before.
  virtual bool KeepsState() const { return false; }
  // A decoder just made, for a stream of its own (codecs that keep state).
  virtual std::unique_ptr<AudioCodec> NewDecoder() const { return nullptr; }

 private:
  // One packet (or silence) into a new PCM sample carrying its header.
  int Decode(const AudioSample* in, SampleRef* out);
  // A frame in place of the lost packet of |step|, with |like|'s header
  // fields but the lost packet's number and place.
  int Conceal(const SequenceOrder::Step& step, const RTPPacket& like, SampleRef* out);

  // The decoder of the stream |header| belongs to, made when the stream is
  // new; the stage's one codec for a codec without state.
  AudioCodec& DecoderFor(const RTPPacket* header);

  struct StreamDecoder {
    uint32_t ssrc;
    std::unique_ptr<AudioCodec> codec;
    uint64_t used;  // when it last decoded, by the stage's count
  };
  mutable std::mutex order_mutex_;  // the order and the codecs' state
  SequenceOrder order_;
  std::vector<StreamDecoder> decoders_;
  std::function<bool(uint32_t ssrc)> may_play_again_;
  AudioCodec* current_ = nullptr;  // the decoder used last
  uint64_t uses_ = 0;
  std::vector<SequenceOrder::Step> steps_;
};

class PCM2G711Transformer : public EncoderStage {
 public:
  PCM2G711Transformer();
  ~PCM2G711Transformer() override;
  void SetLaw(G711Codec::Law law) { codec_.SetLaw(law); }

 protected:
  AudioCodec& codec() override { return codec_; }
  const WaveFormat& output_format() const override;

 private:
  G711Codec codec_;
};

class G7112PCMTransformer : public DecoderStage {
 public:
  G7112PCMTransformer();
  ~G7112PCMTransformer() override;
  void SetLaw(G711Codec::Law law) { codec_.SetLaw(law); }

 protected:
  AudioCodec& codec() override { return codec_; }

 private:
  G711Codec codec_;
};

class PCM2SpeexTransformer : public EncoderStage {
 public:
  PCM2SpeexTransformer();
  ~PCM2SpeexTransformer() override;

 protected:
  AudioCodec& codec() override { return codec_; }
  const WaveFormat& output_format() const override;

 private:
  SpeexCodec codec_;
};

class Speex2PCMTransformer : public DecoderStage {
 public:
  Speex2PCMTransformer();
  ~Speex2PCMTransformer() override;

 protected:
  AudioCodec& codec() override { return codec_; }
  bool KeepsState() const override { return true; }
  std::unique_ptr<AudioCodec> NewDecoder() const override { return std::make_unique<SpeexCodec>(); }

 private:
  SpeexCodec codec_;
};

class PCM2ILBCTransformer : public EncoderStage {
 public:
  PCM2ILBCTransformer();
  ~PCM2ILBCTransformer() override;

 protected:
  AudioCodec& codec() override { return codec_; }
  const WaveFormat& output_format() const override;

 private:
  ILBCCodec codec_;
};

class ILBC2PCMTransformer : public DecoderStage {
 public:
  ILBC2PCMTransformer();
  ~ILBC2PCMTransformer() override;

 protected:
  AudioCodec& codec() override { return codec_; }
  bool KeepsState() const override { return true; }
  std::unique_ptr<AudioCodec> NewDecoder() const override { return std::make_unique<ILBCCodec>(); }

 private:
  ILBCCodec codec_;
};

// Re-cuts audio into frames of a fixed length.
class FixedSizeAudioBuffer : public AudioTransformer {
 public:
  FixedSizeAudioBuffer();
  ~FixedSizeAudioBuffer() override;

  void SetFrameLength(int32_t milliseconds);
  int TransformStarted() override;
  int TransformStopped() override;
  int RenderAudioSamples(InputList& inputs) override;
  int GenerateData(SampleRef* out, AudioSourceListener* requester) override;

 private:
  // Appends the sample's bytes (or its silence) to the queue.
  void Enqueue(const AudioSample* sample);
  // One frame from the queue, or none when less than a frame is queued.
  SampleRef TakeFrame();

  int32_t frame_ms_ = 20;
  int32_t frame_bytes_ = 320;
  WaveFormat format_;
  bool running_ = false;
  std::vector<uint8_t> queue_;
  std::recursive_mutex mutex_;
};

}  // namespace audio

#endif  // QUORVANE_VOICE_AUDIO_CODEC_STAGES_H_
