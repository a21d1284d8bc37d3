// The engine facade: stage ownership, chain wiring, codec choice and the
// start and stop protocols of both paths.
#include "voice/audio/dedazode_zaza.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "voice/audio/engine_settings.h"

namespace audio {

namespace {
using Lock = std::lock_guard<std::recursive_mutex>;
// Bounds the frame length both codec setters accept. At 16 bytes per millisecond, 200 ms is 3200
// bytes, the same ceiling SetAudioCodecRX puts on the speaker's buffer size.
constexpr int32_t kMaxFrameMs = 200;  // one sample's worth of 16-bit PCM

// Text with no leading number gives 0, and so do values such as "inf", "nan" or "1e999", so no
// infinite or undefined number reaches the limiter or the maximizer.
double ParseDecimal(const std::string& text) {
  double v = std::strtod(text.c_str(), nullptr);
  return std::isfinite(v) ? v : 0.0;
}
}  // namespace

// A jitter time of 100 ms is raised to the 200 ms minimum: 20 ms frames give (200 + 19) / 20 = 10
// buffers, and 30 ms frames give (200 + 29) / 30 = 7, which hold 210 ms. With |dynamic| set, the
// jitter time is ignored and the minimum is used.
int PlayoutFrames(uint32_t jitter_buffer_ms, int32_t frame_ms, bool dynamic) {
  // The queue is sized in time: counted in frames, a 30 ms frame would
  // hold half as much again as the silence between talk spurts, and the
  // first frames of each spurt would be pulled faster than they arrive.
  uint32_t queue_ms = dynamic ? kPlayoutQueueMinMs : std::clamp(jitter_buffer_ms, kPlayoutQueueMinMs, kPlayoutQueueMaxMs);
  // Keeps the division below from dividing by zero, and a negative length from turning into a huge
  // unsigned one.
  int32_t frame = std::max(frame_ms, 1);
  // Rounds up, so the buffers together hold at least the queue's time until the clamp below limits
  // their number.
  int frames = static_cast<int>((queue_ms + static_cast<uint32_t>(frame) - 1) / static_cast<uint32_t>(frame));
  return std::clamp(frames, 1, WaveAudioSink::kMaxFrames);
}

CDEDAzodeZaza::CDEDAzodeZaza() : TraceUser("DUD", "DUD") { ReadTraceLevel(); }

// Both paths must be stopped before the members go, because the running stages hold plain pointers
// to one another. After an explicit UnInitialize this call returns at once.
CDEDAzodeZaza::~CDEDAzodeZaza() { UnInitialize(); }

int CDEDAzodeZaza::ReadTraceLevel() {
  uint32_t level = ReadRegistryDword(kTracingKey, "DUD", kDefaultTraceLevel);
  uint32_t all = ReadRegistryDword(kTracingKey, "AllComponents", 0);
  // A nonzero "AllComponents" wins over the engine's own level: with 3 for the engine and 5 for
  // all the result is 5, with 0 for all it is 3.
  set_trace_level(all != 0 ? all : level);
  return 0;
}

// Builds the stages but starts nothing; the chains are wired only when a path starts. A second
// call returns 0 and keeps the existing stages and settings.
int CDEDAzodeZaza::Initialize() {
  Lock lock(cLock);
  if (initialize) return 0;
  AudioSampleManager* pool = AudioSampleManager::Instance();
  pool->ReadTraceLevel();
  if (SampleRef probe = pool->GetAudioSample(this)) probe->ReadTraceLevel();
  waveSource = std::make_unique<WaveAudioSource>();
  waveSink = std::make_unique<WaveAudioSink>();
  filePlayWaveSink = std::make_unique<WaveAudioSink>();
  rtpSink = std::make_unique<RTPAudioSink>();
  rtpSource = std::make_unique<RTPAudioSource>();
  // Each FIR stage starts with its own direction's table; every start sets
  // it again from the registry.
  rxFir = std::make_unique<FIRTransformer>();
  rxFir->SetCoefficients(ReadRegistryDword(kEngineKey, "RxFIRFilter", 1) == 2 ? kRxFir2 : kRxFirDefault);
  txFir = std::make_unique<FIRTransformer>();
  txFir->SetCoefficients(ReadRegistryDword(kEngineKey, "TxFIRFilter", 1) == 2 ? kTxFir2 : kTxFirDefault);
  g711Encoder = std::make_unique<PCM2G711Transformer>();
  g711Decoder = std::make_unique<G7112PCMTransformer>();
  ilbcDecoder = std::make_unique<ILBC2PCMTransformer>();
  ilbcEncoder = std::make_unique<PCM2ILBCTransformer>();
  speexDecoder = std::make_unique<Speex2PCMTransformer>();
  speexEncoder = std::make_unique<PCM2SpeexTransformer>();
  // The peer's decoder waits for it through any number of strangers.
  const auto may_play_again = [source = rtpSource.get()](uint32_t ssrc) {
    // The lambda holds a plain pointer to the source, so the two decoders that keep it must be
    // destroyed before rtpSource. UnInitialize resets them in that order.
    return source->MayPlayAgain(ssrc);
  };
  speexDecoder->KeepDecodersOf(may_play_again);
  ilbcDecoder->KeepDecodersOf(may_play_again);
  limiter_ = std::make_unique<Limiter>();
  voiceActivityDetector = std::make_unique<VoiceActivityDetector>();
  rtpJitterBuffer = std::make_unique<RTPJitterBuffer>();
  // A late packet is waited for on what the speaker still holds.
  rtpJitterBuffer->SetPlayoutReserve(waveSink.get());
  fixedSizeBuffer = std::make_unique<FixedSizeAudioBuffer>();
  genericDecoder = std::make_unique<GenericRTP2PCMDecoder>();
  mixer1 = std::make_unique<PCMMixer>();
  mixer2 = std::make_unique<PCMMixer>();
  maximizer_ = std::make_unique<PCMVolumeMaximizer>();
  // G.711 is the choice in both directions until a codec is set, so a path can start without any
  // earlier codec call.
  rxTransformer = g711Decoder.get();
  txTransformer = g711Encoder.get();
  // Set only once the source exists. From here on PushReceivedPacket gets through; before this it
  // returns -10.
  pushTarget = rtpSource.get();
  rxFrameMs = txFrameMs = 20;
  brxRunning = btxRunning = bFilePlayRunning = false;
  txDevice = rxDevice = -1;
  initialize = true;
  return 0;
}

int CDEDAzodeZaza::UnInitialize() {
  Lock lock(cLock);
  if (!initialize) return 0;
  // Stopping needs the stages and the two transformer pointers intact, so it comes before anything
  // is cleared or destroyed.
  StopRXLocked();
  StopTXLocked();
  // Pushes that begin after this return -10. One that has already loaded the pointer would still
  // use it.
  pushTarget = nullptr;
  rxTransformer = txTransformer = nullptr;
  // Stages go before those they point to: the jitter buffer before waveSink, which it uses as its
  // playout reserve, and the Speex and iLBC decoders before rtpSource.
  maximizer_.reset();
  mixer2.reset();
  mixer1.reset();
  genericDecoder.reset();
  fixedSizeBuffer.reset();
  rtpJitterBuffer.reset();
  voiceActivityDetector.reset();
  limiter_.reset();
  speexEncoder.reset();
  speexDecoder.reset();
  ilbcEncoder.reset();
  ilbcDecoder.reset();
  g711Decoder.reset();
  g711Encoder.reset();
  txFir.reset();
  rxFir.reset();
  rtpSource.reset();
  rtpSink.reset();
  filePlayWaveSink.reset();
  waveSink.reset();
  waveSource.reset();
  // The sample pool stays: it is shared by every engine of the process.
  initialize = false;
  return 0;
}

// Without a source the hook is dropped and the result is still 0, so call this after Initialize.
// UnInitialize destroys the source, so the hook has to be set again after the next Initialize.
int CDEDAzodeZaza::SetAudioReceiveGoogle(ReceiveHook* hook) {
  Lock lock(cLock);
  if (rtpSource) rtpSource->SetReceiveHook(hook);
  return 0;
}

int CDEDAzodeZaza::SetAudioReceivePort(int32_t port) {
  Lock lock(cLock);
  if (!initialize) return -10;
  // Only the low 16 bits count: 70540 becomes 5004.
  uint16_t p = static_cast<uint16_t>(port & 0xFFFF);
  int result = 0;
  // A running path has to be stopped around the port change. Each step runs only if the one before
  // succeeded, so after -20 a path that was running remains stopped.
  if (p != rtpSource->bound_receive_port()) {
    bool was_running = brxRunning;
    if (was_running && StopRXLocked() < 0) {
      result = -10;
    } else if (rtpSource->SetReceivePort(p) < 0) {
      result = -20;
    } else if (was_running && StartRXLocked(rxDevice) < 0) {
      result = -30;
    }
  }
  // Taken from the source, not from the argument, so after a failure it still tells which port the
  // source reports.
  boundReceivePort = rtpSource->bound_receive_port();
  return result;
}

// As with the receive hook, a destination given before Initialize is dropped with a result of 0,
// and a new Initialize needs it again.
int CDEDAzodeZaza::SetAudioDestinationGoogle(NetworkInterfaceLocation* location) {
  Lock lock(cLock);
  if (rtpSink) rtpSink->SetDestination(location);
  return 0;
}

int CDEDAzodeZaza::SetAudioCodecTX(int32_t codec, int32_t frame_ms, int32_t c, int32_t vad_request,
                                   int16_t d, int32_t e) {
  Lock lock(cLock);
  ReadTraceLevel();
  if (!initialize) return -10;
  // A frame must have a length, and fit one sample.
  if (frame_ms <= 0 || frame_ms > kMaxFrameMs) return -30;
  bool force = ReadRegistryBool(kEngineKey, "ForceVADOff", false);
  int32_t effective_vad = (force && vad_request != 0) ? 1 : 0;
  int status = 0;
  // The other three arguments are only recorded; a change in them alone does not interrupt
  // sending.
  if (codec != txCodec || frame_ms != txFrame || effective_vad != txVad) {
    bool was_running = btxRunning;
    if (was_running && StopTXLocked() < 0) status = -10;
    // Must follow StopTXLocked, which reads the old value to know whether the detector is in the
    // chain it takes apart. The encoder pointer below changes after the stop for the same reason.
    vad_ = effective_vad != 0;
    if (status == -10) return -10;
    txFrameMs = frame_ms;
    // 16 bytes per millisecond, so a 20 ms frame is 320 bytes. The size is left alone while the
    // source runs.
    if (!waveSource->running()) waveSource->SetBufferSize(frame_ms * 16);
    switch (codec) {
      case kCodecIlbc: txTransformer = ilbcEncoder.get(); break;
      case kCodecSpeex: txTransformer = speexEncoder.get(); break;
      case kCodecALaw:
        g711Encoder->SetLaw(G711Codec::kALaw);
        txTransformer = g711Encoder.get();
        break;
      case kCodecMuLaw:
        g711Encoder->SetLaw(G711Codec::kMuLaw);
        txTransformer = g711Encoder.get();
        break;
      // An unknown number leaves the previous encoder selected, and a path that was running starts
      // again with it before -30 is returned.
      default: status = -30; break;
    }
    if (was_running && StartTXLocked(txDevice) < 0) return -20;
    if (status == -30) return -30;
  }
  // Reached only on success. After a failure the old values stay, so a repeated request is
  // compared with the last one that worked.
  txCodec = codec;
  txFrame = frame_ms;
  txC = c;
  txVad = effective_vad;
  txD = d;
  txE = e;
  return status;
}

int CDEDAzodeZaza::SetAudioCodecRX(int32_t codec, int32_t frame_ms, int32_t a, int32_t b) {
  Lock lock(cLock);
  ReadTraceLevel();
  if (!initialize) return -10;
  if (frame_ms <= 0 || frame_ms > kMaxFrameMs) return -30;
  if (brxRunning && codec == rxCodec) return 0;
  rxCodec = codec;
  rxFrame = frame_ms;
  rxA = a;
  rxB = b;
  bool was_running = brxRunning;
  // rxTransformer must still be the decoder of the running chain here, since StopRXLocked stops
  // and disconnects whatever it points to.
  if (was_running && StopRXLocked() < 0) return -10;
  rxFrameMs = frame_ms;
  waveSink->SetBufferSize(std::min(frame_ms * 16, 3200));
  int status = 0;
  switch (codec) {
    case kCodecGenericRtp: rxTransformer = genericDecoder.get(); break;
    case kCodecALaw:
      g711Decoder->SetLaw(G711Codec::kALaw);
      rxTransformer = g711Decoder.get();
      break;
    case kCodecMuLaw:
      g711Decoder->SetLaw(G711Codec::kMuLaw);
      rxTransformer = g711Decoder.get();
      break;
    case kCodecSpeex: rxTransformer = speexDecoder.get(); break;
    case kCodecIlbc: rxTransformer = ilbcDecoder.get(); break;
    // The previous decoder stays selected, and a path that was running is started again with it
    // before -30 is returned.
    default: status = -30; break;
  }
  if (was_running && StartRXLocked(rxDevice) < 0) return -20;
  return status;
}

// The device number is ignored; the volume goes to the one microphone source.
int CDEDAzodeZaza::SetMicrophoneVolume(int32_t, uint32_t volume) {
  Lock lock(cLock);
  if (waveSource) waveSource->SetVolume(volume);
  return 0;
}

int CDEDAzodeZaza::SetSpeakerVolume(int32_t device, uint32_t volume) {
  Lock lock(cLock);
  // A volume for another device, or one given while the path is stopped, is ignored and still
  // answered with 0.
  if (waveSink && device == waveSink->device_id() && brxRunning) waveSink->SetVolume(volume);
  return 0;
}

int CDEDAzodeZaza::StartTX(int32_t device) {
  Lock lock(cLock);
  if (!initialize) return -10;
  return StartTXLocked(device);
}

// The caller holds cLock and has checked that the engine is initialized, because the stages are
// used here without null checks. If the path already runs, the result is 0 and |device| is not
// applied.
int CDEDAzodeZaza::StartTXLocked(int32_t device) {
  if (btxRunning) return 0;
  microphonePreprocess = ReadRegistryBool(kEngineKey, "MicrophonePreprocess", true);
  txFir->SetCoefficients(ReadRegistryDword(kEngineKey, "TxFIRFilter", 1) == 2 ? kTxFir2 : kTxFirDefault, 16);
  txDevice = device;
  waveSource->SetDevice(device);
  // The detector sits between microphone and encoder only when vad_ is set. StopTXLocked tests the
  // same flag, so it must not change while the path runs.
  if (vad_) {
    Connect(waveSource.get(), voiceActivityDetector.get());
    Connect(voiceActivityDetector.get(), txTransformer);
  } else {
    Connect(waveSource.get(), txTransformer);
  }
  Connect(txTransformer, rtpSink.get());
  rtpSink->SetTOS(ReadRegistryDword(kEngineKey, "TransmitTOS", 184));
  // Asked of the encoder at each start, because the codec may have changed since the last one.
  rtpSink->AnnounceFormat(txTransformer->output_format().format_tag);
  // The stages start from the network end and the microphone comes last, so no audio arrives
  // before the encoder and the sink are ready. A failure stops what was started before it.
  if (rtpSink->StartSink() < 0) return -10;
  if (txTransformer->StartTransform() < 0) {
    rtpSink->StopSink();
    return -20;
  }
  if (waveSource->StartSourceThread() < 0) {
    rtpSink->StopSink();
    txTransformer->StopTransform();
    mixer2->StopTransform();
    if (vad_) voiceActivityDetector->StopTransform();
    return -60;
  }
  btxRunning = true;
  return 0;
}

int CDEDAzodeZaza::StopTX() {
  Lock lock(cLock);
  if (!initialize) return 0;
  return StopTXLocked();
}

int CDEDAzodeZaza::StopTXLocked() {
  if (!btxRunning) return 0;
  bool failed = false;
  // The microphone stops first, so nothing new enters while the stages after it shut down. A
  // failure is noted but the remaining steps still run.
  if (waveSource->StopSourceThread() < 0) failed = true;
  if (vad_ && voiceActivityDetector->StopTransform() < 0) failed = true;
  if (txTransformer->StopTransform() < 0) failed = true;
  if (rtpSink->StopSink() < 0) failed = true;
  if (vad_) {
    Disconnect(waveSource.get(), voiceActivityDetector.get());
    Disconnect(voiceActivityDetector.get(), txTransformer);
  } else {
    Disconnect(waveSource.get(), txTransformer);
  }
  Disconnect(txTransformer, rtpSink.get());
  // btxRunning stays set after a failure, so a later stop goes through the steps again instead of
  // returning early.
  if (failed) return -10;
  btxRunning = false;
  return 0;
}

int CDEDAzodeZaza::StartRX(int32_t device) {
  Lock lock(cLock);
  if (!initialize) return -10;
  return StartRXLocked(device);
}

// Called with cLock held on an initialized engine. The registry is read at each start, so changed
// settings take effect at the next start, not in a running path.
int CDEDAzodeZaza::StartRXLocked(int32_t device) {
  if (brxRunning) return 0;
  speakerPostprocess = ReadRegistryBool(kEngineKey, "SpeakerPostprocess", true);
  limitVolume = ReadRegistryBool(kEngineKey, "LimitVolume", true);
  rxFir->SetCoefficients(ReadRegistryDword(kEngineKey, "RxFIRFilter", 1) == 2 ? kRxFir2 : kRxFirDefault, 16);
  uint32_t jitter_time = ReadRegistryDword(kEngineKey, "JitterBufferTime", 100);
  // The cap keeps the conversion to a signed number valid: 4294967295 becomes 100000 instead of
  // -1.
  const int32_t jitter_ms = static_cast<int32_t>(std::min<uint32_t>(jitter_time, 100000));
  // The jitter buffer, both decoders that keep state and the source get the same target, so they
  // agree on how long a missing packet is waited for.
  rtpJitterBuffer->SetJitterBufferTime(jitter_ms);
  speexDecoder->SetJitterTarget(jitter_ms);
  ilbcDecoder->SetJitterTarget(jitter_ms);
  rtpSource->SetJitterTarget(jitter_ms);
  fixedSizeBuffer->SetFrameLength(rxFrameMs);
  rtpJitterBuffer->SetFrameLength(rxFrameMs);
  bool dynamic = ReadRegistryBool(kEngineKey, "UseDynamicJitterBuffer", false);
  // With the defaults, 100 ms and 20 ms frames, this asks for 10 buffers. The uncapped time can be
  // passed because PlayoutFrames limits it itself.
  waveSink->SetNumFrames(PlayoutFrames(jitter_time, rxFrameMs, dynamic));
  limiter_->SetParameters(ParseDecimal(ReadRegistryText(kEngineKey, "LimiterThreshold", "-8.0")),
                          ParseDecimal(ReadRegistryText(kEngineKey, "LimiterLossIncrement", "0.075")),
                          ParseDecimal(ReadRegistryText(kEngineKey, "LimiterLossDecrement", "-0.00075")));
  rxDevice = device;
  waveSink->SetDevice(device);
  maximizer_->SetPercentile(ParseDecimal(ReadRegistryText(kEngineKey, "VolumeMaximizePercentile", "95.00")));
  // The gain is held in hundredths: "8.00" becomes 800. The sign is dropped and the value limited
  // before the cast, since converting a negative or too large double to unsigned is undefined.
  double gain = std::min(std::fabs(ParseDecimal(ReadRegistryText(kEngineKey, "VolumeMaximizeMaxGain", "8.00"))) * 100,
                         1e6);
  // The floor of 100 is a gain of one: a setting of 0.5 gives 50 and is raised to 100, as is
  // unreadable text, which gives 0.
  maximizer_->SetMaximumAmplification(std::max<uint32_t>(static_cast<uint32_t>(gain), 100));
  Connect(rtpSource.get(), rxTransformer);
  Connect(rxTransformer, rtpJitterBuffer.get());
  Connect(rtpJitterBuffer.get(), waveSink.get());
  int status = 0;
  // The source starts last, once the decoder, the jitter buffer and the speaker are ready for
  // packets. Each failing branch stops the stages started before it and has its own status.
  if (rxTransformer->StartTransform() < 0) {
    status = -10;
  } else if (rtpJitterBuffer->StartTransform() < 0) {
    rxTransformer->StopTransform();
    status = -20;
  } else if (waveSink->StartSinkThread() < 0) {
    rxTransformer->StopTransform();
    rtpJitterBuffer->StopTransform();
    status = -80;
  } else if (rtpSource->StartSource() < 0) {
    waveSink->StopSinkThread();
    rxTransformer->StopTransform();
    rtpJitterBuffer->StopTransform();
    status = -90;
  }
  if (status == 0) brxRunning = true;
  return status;
}

int CDEDAzodeZaza::StopRX() {
  Lock lock(cLock);
  if (!initialize) return 0;
  return StopRXLocked();
}

int CDEDAzodeZaza::StopRXLocked() {
  if (!brxRunning) return 0;
  bool failed = false;
  // The speaker's thread ends first, so it is no longer drawing on the jitter buffer when that
  // stops. As in StopTXLocked, one failure does not skip the remaining steps.
  if (waveSink->StopSinkThread() < 0) failed = true;
  if (rtpSource->UnprepareSource() < 0) failed = true;
  if (rtpSource->StopSource() < 0) failed = true;
  if (rtpJitterBuffer->StopTransform() < 0) failed = true;
  if (rxTransformer->StopTransform() < 0) failed = true;
  Disconnect(rtpSource.get(), rxTransformer);
  Disconnect(rxTransformer, rtpJitterBuffer.get());
  Disconnect(rtpJitterBuffer.get(), waveSink.get());
  // brxRunning stays set, so another stop tries again. SetAudioCodecRX and SetAudioReceivePort
  // pass this failure on as -10.
  if (failed) return -10;
  brxRunning = false;
  return 0;
}

// Takes no lock, so a packet does not wait while another thread holds cLock to start or stop a
// path.
int CDEDAzodeZaza::PushReceivedPacket(const uint8_t* bytes, int32_t length) {
  // The caller (the voice channel's worker thread) stops pushing before it
  // uninitialises the engine.
  RTPAudioSource* source = pushTarget.load();
  // The pointer is loaded once, so the one tested here is the one used below even if UnInitialize
  // clears pushTarget in between.
  if (!source) return -10;
  return source->PushData(bytes, length);
}

bool CDEDAzodeZaza::initialized() const {
  Lock lock(cLock);
  return initialize;
}
bool CDEDAzodeZaza::rx_running() const {
  Lock lock(cLock);
  return brxRunning;
}
bool CDEDAzodeZaza::tx_running() const {
  Lock lock(cLock);
  return btxRunning;
}
// Tells the current setting, whether or not the sending path runs.
bool CDEDAzodeZaza::vad_in_tx_chain() const {
  Lock lock(cLock);
  return vad_;
}
// 20 after Initialize, until SetAudioCodecRX stores another length.
int32_t CDEDAzodeZaza::rx_frame_ms() const {
  Lock lock(cLock);
  return rxFrameMs;
}
int32_t CDEDAzodeZaza::tx_frame_ms() const {
  Lock lock(cLock);
  return txFrameMs;
}
// -1 until SetAudioReceivePort is first called on an initialized engine; UnInitialize does not
// reset it.
int32_t CDEDAzodeZaza::bound_receive_port() const {
  Lock lock(cLock);
  return boundReceivePort;
}

}  // namespace audio
