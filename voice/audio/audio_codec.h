// The codecs behind the encoder and decoder stages: G.711 of our own, Speex
// narrowband through libspeex, and iLBC, which this build does not carry.
#ifndef QUORVANE_VOICE_AUDIO_AUDIO_CODEC_H_
#define QUORVANE_VOICE_AUDIO_AUDIO_CODEC_H_

#include <atomic>
#include <cstdint>

namespace audio {

class AudioCodec {
 public:
  virtual ~AudioCodec() = default;
  // On entry |*out_length| holds the output capacity, on return the bytes
  // produced. 0 on success.
  virtual int Encode(const uint8_t* in, int32_t in_length, uint8_t* out, int32_t* out_length) = 0;
  virtual int Decode(const uint8_t* in, int32_t in_length, uint8_t* out, int32_t* out_length) = 0;
  // One frame made up in place of a lost packet, from what the decoder
  // heard before; a codec without its own concealment produces nothing
  // and returns -1.
  virtual int Conceal(uint8_t* /*out*/, int32_t* out_length) {
    *out_length = 0;
    return -1;
  }
  // Forgets what the encoder said, as an encoder just made: the next frame
  // is the first of a stream. A codec without state has nothing to forget.
  virtual void ResetEncoder() {}
};

class G711Codec : public AudioCodec {
 public:
  enum Law : int32_t { kMuLaw = 0, kALaw = 1 };

  void SetLaw(Law law) { law_ = law; }
  Law law() const { return law_; }

  // -10 when the output does not fit the capacity.
  int Encode(const uint8_t* in, int32_t in_length, uint8_t* out, int32_t* out_length) override;
  int Decode(const uint8_t* in, int32_t in_length, uint8_t* out, int32_t* out_length) override;

  static uint8_t EncodeSample(Law law, int16_t sample);
  static int16_t DecodeSample(Law law, uint8_t code);

 private:
  Law law_ = kMuLaw;
};

class SpeexCodec : public AudioCodec {
 public:
  // 20 ms at 8000 Hz.
  static constexpr int32_t kFrameSamples = 160;
  static constexpr int32_t kBitBufferBytes = 2000;
  static constexpr int kBitRate = 11000;
  static constexpr int kEncoderComplexity = 3;
  static constexpr int64_t kRefusalTraceIntervalMs = 10000;

  SpeexCodec();
  ~SpeexCodec() override;
  SpeexCodec(const SpeexCodec&) = delete;
  SpeexCodec& operator=(const SpeexCodec&) = delete;

  // Encodes exactly one 20 ms frame (a shorter input is padded with zeros).
  int Encode(const uint8_t* in, int32_t in_length, uint8_t* out, int32_t* out_length) override;
  // Decodes one frame: 320 bytes whatever the input's length.
  int Decode(const uint8_t* in, int32_t in_length, uint8_t* out, int32_t* out_length) override;
  // The library's packet-loss concealment: 320 bytes.
  int Conceal(uint8_t* out, int32_t* out_length) override;
  void ResetEncoder() override;

  int32_t frame_size() const { return frame_size_; }
  // Payloads refused by any decoder of the process.
  static uint64_t refused_total() { return refused_total_.load(); }

 private:
  struct State;
  void StartDecoder();
  void StartEncoder();
  static std::atomic<uint64_t> refused_total_;
  State* state_;
  int32_t frame_size_ = kFrameSamples;
};

// iLBC (RFC 3951) keeps its length rules; with no codec library in this
// build every valid frame reports kCodecUnavailable.
class ILBCCodec : public AudioCodec {
 public:
  static constexpr int kInvalidLength = -1;
  static constexpr int kCodecUnavailable = -2;

  // 320 bytes select 20 ms, 480 bytes 30 ms; anything else -1.
  int Encode(const uint8_t* in, int32_t in_length, uint8_t* out, int32_t* out_length) override;
  // 38 bytes select 20 ms, 50 bytes 30 ms; anything else -1.
  int Decode(const uint8_t* in, int32_t in_length, uint8_t* out, int32_t* out_length) override;

  int32_t encoder_mode() const { return encoder_mode_; }
  int32_t decoder_mode() const { return decoder_mode_; }

 private:
  int32_t encoder_mode_ = 0;
  int32_t decoder_mode_ = 0;
};

}  // namespace audio

#endif  // QUORVANE_VOICE_AUDIO_AUDIO_CODEC_H_
