// CDEDAzodeZaza: the audio engine as the rest of the program sees it. It
// builds the stages, wires them into a transmit and a receive chain when a
// path starts, and unwires them when it stops. Every operation returns 0 or
// a negative status.
#ifndef QUORVANE_VOICE_AUDIO_DEDAZODE_ZAZA_H_
#define QUORVANE_VOICE_AUDIO_DEDAZODE_ZAZA_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "voice/audio/codec_stages.h"
#include "voice/audio/processing_stages.h"
#include "voice/audio/rtp_audio_sink.h"
#include "voice/audio/rtp_audio_source.h"
#include "voice/audio/rtp_jitter_buffer.h"
#include "voice/audio/trace_user.h"
#include "voice/audio/voice_activity_detector.h"
#include "voice/audio/wave_audio_sink.h"
#include "voice/audio/wave_audio_source.h"

namespace audio {

// Codec numbers of both directions.
inline constexpr int kCodecGenericRtp = 0;  // receive only
inline constexpr int kCodecALaw = 2;
inline constexpr int kCodecMuLaw = 4;
inline constexpr int kCodecSpeex = 98;
inline constexpr int kCodecIlbc = 102;

// The playout queue's bounds in time: ten 20 ms buffers at least, thirty at
// most.
inline constexpr uint32_t kPlayoutQueueMinMs = 200;
inline constexpr uint32_t kPlayoutQueueMaxMs = 600;
// Playout buffers of |frame_ms| each that hold the queue's time.
int PlayoutFrames(uint32_t jitter_buffer_ms, int32_t frame_ms, bool dynamic);

class CDEDAzodeZaza : public TraceUser {
 public:
  CDEDAzodeZaza();
  ~CDEDAzodeZaza() override;
  CDEDAzodeZaza(const CDEDAzodeZaza&) = delete;
  CDEDAzodeZaza& operator=(const CDEDAzodeZaza&) = delete;

  int ReadTraceLevel() override;
  virtual int Initialize();
  virtual int UnInitialize();
  virtual int SetAudioReceiveGoogle(ReceiveHook* hook);
  virtual int SetAudioReceivePort(int32_t port);
  virtual int SetAudioDestinationGoogle(NetworkInterfaceLocation* location);
  virtual int SetAudioCodecTX(int32_t codec, int32_t frame_ms, int32_t c, int32_t vad_request, int16_t d,
                              int32_t e);
  virtual int SetAudioCodecRX(int32_t codec, int32_t frame_ms, int32_t a, int32_t b);
  // The seven operations that do nothing.
  virtual int Reserved9(...) { return 0; }
  virtual int Reserved10(...) { return 0; }
  virtual int Reserved11(...) { return 0; }
  virtual int Reserved12(...) { return 0; }
  virtual int Reserved13(...) { return 0; }
  virtual int Reserved14(...) { return 0; }
  virtual int Reserved15(...) { return 0; }
  virtual int SetFilePlayVolume(int32_t /*cookie*/, int32_t /*volume*/) { return 0; }
  virtual int SetMicrophoneVolume(int32_t device, uint32_t volume);
  virtual int SetSpeakerVolume(int32_t device, uint32_t volume);
  virtual int StopRX();
  virtual int StartRX(int32_t device);
  virtual int StopTX();
  virtual int StartTX(int32_t device);
  virtual int StopPlayingFileRX(int32_t /*cookie*/) { return 0; }
  virtual int StopPlayingFileTX(int32_t /*cookie*/) { return 0; }
  // Runs on the caller's thread without the facade's lock.
  virtual int PushReceivedPacket(const uint8_t* bytes, int32_t length);

  bool initialized() const;
  bool rx_running() const;
  bool tx_running() const;
  bool vad_in_tx_chain() const;
  int32_t rx_frame_ms() const;
  int32_t tx_frame_ms() const;
  int32_t bound_receive_port() const;
  // Stages, for tests; null before Initialize.
  WaveAudioSource* wave_source() { return waveSource.get(); }
  WaveAudioSink* wave_sink() { return waveSink.get(); }
  RTPAudioSink* rtp_sink() { return rtpSink.get(); }
  RTPAudioSource* rtp_source() { return rtpSource.get(); }
  RTPJitterBuffer* jitter_buffer() { return rtpJitterBuffer.get(); }
  Speex2PCMTransformer* speex_decoder() { return speexDecoder.get(); }
  AudioTransformer* rx_transformer() { return rxTransformer; }
  AudioTransformer* tx_transformer() { return txTransformer; }
  Limiter* limiter() { return limiter_.get(); }
  PCMVolumeMaximizer* maximizer() { return maximizer_.get(); }

 private:
  int StopRXLocked();
  int StartRXLocked(int32_t device);
  int StopTXLocked();
  int StartTXLocked(int32_t device);

  std::unique_ptr<WaveAudioSource> waveSource;
  std::unique_ptr<WaveAudioSink> waveSink;
  std::unique_ptr<WaveAudioSink> filePlayWaveSink;
  std::unique_ptr<RTPAudioSink> rtpSink;
  std::unique_ptr<RTPAudioSource> rtpSource;
  std::unique_ptr<FIRTransformer> rxFir;
  std::unique_ptr<FIRTransformer> txFir;
  std::unique_ptr<Limiter> limiter_;
  std::unique_ptr<G7112PCMTransformer> g711Decoder;
  std::unique_ptr<PCM2G711Transformer> g711Encoder;
  std::unique_ptr<ILBC2PCMTransformer> ilbcDecoder;
  std::unique_ptr<PCM2ILBCTransformer> ilbcEncoder;
  std::unique_ptr<Speex2PCMTransformer> speexDecoder;
  std::unique_ptr<PCM2SpeexTransformer> speexEncoder;
  std::unique_ptr<PCMMixer> mixer1, mixer2;
  AudioTransformer* rxTransformer = nullptr;
  EncoderStage* txTransformer = nullptr;
  std::unique_ptr<VoiceActivityDetector> voiceActivityDetector;
  std::unique_ptr<RTPJitterBuffer> rtpJitterBuffer;
  std::unique_ptr<FixedSizeAudioBuffer> fixedSizeBuffer;
  std::unique_ptr<GenericRTP2PCMDecoder> genericDecoder;
  std::unique_ptr<PCMVolumeMaximizer> maximizer_;

  bool initialize = false;
  bool vad_ = false;
  bool microphonePreprocess = true, speakerPostprocess = true, limitVolume = true;
  bool brxRunning = false, btxRunning = false, bFilePlayRunning = false;
  int32_t rxFrameMs = 20, txFrameMs = 20;
  int32_t txDevice = -1, rxDevice = -1;
  int32_t rxCodec = -1, rxFrame = -1, rxA = -1, rxB = -1;
  int32_t boundReceivePort = -1;
  int32_t txCodec = -1, txFrame = -1, txC = -1, txVad = -1;
  int16_t txD = 0;
  int32_t txE = -1;
  mutable std::recursive_mutex cLock;
  // What PushReceivedPacket hands packets to, read without cLock.
  std::atomic<RTPAudioSource*> pushTarget{nullptr};
};

}  // namespace audio

#endif  // QUORVANE_VOICE_AUDIO_DEDAZODE_ZAZA_H_
