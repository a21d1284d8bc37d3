// The encoder and decoder stages: each wraps one codec and converts between
// 16-bit PCM and a codec's payloads.
#ifndef QUORVANE_VOICE_AUDIO_CODEC_STAGES_H_
#define QUORVANE_VOICE_AUDIO_CODEC_STAGES_H_

#include "voice/audio/audio_codec.h"
#include "voice/audio/audio_stage.h"

namespace audio {

// Shared rules of the three encoders: silence passes as silence, audio is
// encoded into a new sample of the codec's format.
class EncoderStage : public AudioTransformer {
 public:
  int TransformAudioSamples(InputList& inputs, SampleRef* out) override;
  // The format of what the stage sends on.
  virtual const WaveFormat& output_format() const = 0;

 protected:
  virtual AudioCodec& codec() = 0;
};

// Shared rules of the three decoders: the RTP header fields travel along.
class DecoderStage : public AudioTransformer {
 public:
  int TransformAudioSamples(InputList& inputs, SampleRef* out) override;

 protected:
  virtual AudioCodec& codec() = 0;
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
