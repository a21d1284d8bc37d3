// Encoder, decoder and frame-cutting stages.
#include "voice/audio/codec_stages.h"

#include <algorithm>
#include <cstring>

namespace audio {

int EncoderStage::TransformStarted() {
  codec().ResetEncoder();
  return 0;
}

// Encodes only the first input; the others are ignored.
int EncoderStage::TransformAudioSamples(InputList& inputs, SampleRef* out) {
  out->reset();
  if (inputs.empty() || !inputs.front().first) return 0;
  AudioSample* in = inputs.front().first.get();
  *out = NewSample(output_format());
  AudioSample* o = out->get();
  if (!o) return -10;
  // Silence goes through as a duration, without running the codec.
  if (in->DataSize < 1) {
    o->silenceDuration = in->silenceDuration;
    return 0;
  }
  // Goes in as the room in the output buffer and comes back as the number of bytes written.
  int32_t produced = AudioSample::kCapacity;
  int r = codec().Encode(in->data(), std::min(in->DataSize, AudioSample::kCapacity), o->data(),
                         &produced);
  // Set even when the codec fails; the callers in AudioTransformer drop the sample on a non-zero
  // result.
  o->DataSize = produced;
  if (produced > 0) o->silenceDuration = 0;
  return r;
}

int DecoderStage::TransformStarted() {
  std::lock_guard<std::mutex> lock(order_mutex_);
  order_.Reset();
  decoders_.clear();
  // Points into a codec owned by decoders_, so it must be cleared together with them.
  current_ = nullptr;
  return 0;
}

int DecoderStage::TransformStopped() {
  // What waited goes back to the pool when the path stops.
  std::lock_guard<std::mutex> lock(order_mutex_);
  order_.Reset();
  decoders_.clear();
  current_ = nullptr;
  return 0;
}

// Picks the decoder whose state belongs to the packet's stream, making one for a new ssrc. The
// caller must hold order_mutex_, which guards the list and current_.
AudioCodec& DecoderStage::DecoderFor(const RTPPacket* header) {
  if (!KeepsState()) return codec();
  // Without a header the stream is unknown, so the decoder used last carries on.
  if (!header) return current_ ? *current_ : codec();
  ++uses_;
  for (StreamDecoder& d : decoders_) {
    if (d.ssrc != header->ssrc) continue;
    d.used = uses_;
    current_ = d.codec.get();
    return *current_;
  }
  std::unique_ptr<AudioCodec> fresh = NewDecoder();
  if (!fresh) return codec();
  if (may_play_again_) {
    // With a predicate set, the streams it rejects are dropped and the kMaxStreamDecoders limit is
    // not applied.
    std::erase_if(decoders_, [this](const StreamDecoder& d) { return !may_play_again_(d.ssrc); });
  } else if (decoders_.size() >= kMaxStreamDecoders) {
    // Without a predicate, a full list loses the decoder used longest ago: with |used| values 4, 9
    // and 7, the one with 4 goes.
    decoders_.erase(std::min_element(
        decoders_.begin(), decoders_.end(),
        [](const StreamDecoder& a, const StreamDecoder& b) { return a.used < b.used; }));
  }
  decoders_.push_back(StreamDecoder{header->ssrc, std::move(fresh), uses_});
  // Points at the codec itself, not at the list entry, so it stays valid when entries move within
  // the list.
  current_ = decoders_.back().codec.get();
  return *current_;
}

void DecoderStage::SetJitterTarget(int32_t ms) {
  std::lock_guard<std::mutex> lock(order_mutex_);
  order_.SetJitterTarget(ms);
}

// The predicate is later called with order_mutex_ held, so it must not call back into methods of
// this stage that take that lock.
void DecoderStage::KeepDecodersOf(std::function<bool(uint32_t ssrc)> may_play_again) {
  std::lock_guard<std::mutex> lock(order_mutex_);
  may_play_again_ = std::move(may_play_again);
}

uint64_t DecoderStage::late() const {
  std::lock_guard<std::mutex> lock(order_mutex_);
  return order_.late();
}

uint64_t DecoderStage::concealed() const {
  std::lock_guard<std::mutex> lock(order_mutex_);
  return order_.concealed();
}

int DecoderStage::Decode(const AudioSample* in, SampleRef* out) {
  *out = NewSample(kAudioFormats[kFormatPcm]);
  AudioSample* o = out->get();
  if (!o) return -10;
  // The decoded sample keeps a copy of the packet's header, so later stages can still order it by
  // timestamp and sequence number.
  if (const RTPPacket* header = in->rtpHeader()) o->SetRTPHeader(header->CopyHeader());
  if (in->DataSize < 1) {
    o->silenceDuration = in->silenceDuration;
    return 0;
  }
  AudioCodec& decoder = DecoderFor(in->rtpHeader());
  int32_t produced = AudioSample::kCapacity;
  int r = decoder.Decode(in->data(), std::min(in->DataSize, AudioSample::kCapacity), o->data(),
                         &produced);
  o->DataSize = produced;
  return r;
}

// Fills a gap with a frame made by the stream's own decoder. The header is copied from |like|, the
// packet that arrived, then given the sequence number and timestamp of the missing one.
int DecoderStage::Conceal(const SequenceOrder::Step& step, const RTPPacket& like, SampleRef* out) {
  *out = NewSample(kAudioFormats[kFormatPcm]);
  AudioSample* o = out->get();
  if (!o) return -10;
  std::unique_ptr<RTPPacket> header = like.CopyHeader();
  header->sequenceNumber = step.sequence;
  header->timestamp = step.timestamp;
  // In RTP audio the marker usually flags the start of a talkspurt, which a filled-in frame is
  // not.
  header->marker = false;
  o->SetRTPHeader(std::move(header));
  int32_t produced = AudioSample::kCapacity;
  int r = DecoderFor(&like).Conceal(o->data(), &produced);
  o->DataSize = produced;
  return r;
}

// Decodes the first input as it comes, without reordering: this serves pulls, codecs that keep no
// state and samples without a header.
int DecoderStage::TransformAudioSamples(InputList& inputs, SampleRef* out) {
  out->reset();
  if (inputs.empty() || !inputs.front().first) return 0;
  if (inputs.front().first->decodeOnly && !KeepsState()) return 0;  // no state to bring up
  std::lock_guard<std::mutex> lock(order_mutex_);
  return Decode(inputs.front().first.get(), out);
}

// For codecs that keep state, order_ turns each arriving packet into steps, possibly none or
// several, and these are decoded or concealed in sequence.
int DecoderStage::RenderAudioSamples(InputList& inputs) {
  AudioSample* in = inputs.empty() ? nullptr : inputs.front().first.get();
  if (!KeepsState() || !in || !in->rtpHeader()) return AudioTransformer::RenderAudioSamples(inputs);
  std::vector<SampleRef> decoded;
  int result = 0;
  {
    std::lock_guard<std::mutex> lock(order_mutex_);
    const size_t first_step = steps_.size();
    order_.Add(in, &steps_);
    if (in->decodeOnly) {
      // Only the steps this packet added are silenced; they are still decoded below, because the
      // decoder's state depends on it.
      for (size_t i = first_step; i < steps_.size(); ++i) steps_[i].play = false;
    }
    for (const SequenceOrder::Step& step : steps_) {
      SampleRef out;
      // A step without a packet stands for a gap to conceal.
      int r = step.packet ? Decode(step.packet.get(), &out) : Conceal(step, *in->rtpHeader(), &out);
      if (r != 0) {
        // One failure does not stop the remaining steps, since later packets still have to pass
        // through the decoder; the last error is returned.
        result = r;
        continue;
      }
      if (step.play && out) decoded.push_back(std::move(out));
    }
    steps_.clear();
  }
  // Delivered outside the lock: the jitter buffer takes its own.
  for (const SampleRef& sample : decoded) DeliverToSinks(sample.get(), nullptr);
  return result;
}

// TraceUser is a virtual base of AudioSource and AudioSink, so the concrete stage has to construct
// it, here and in the classes below.
PCM2G711Transformer::PCM2G711Transformer() : TraceUser("PCM2G711Transformer", "PCM2G711Transformer") {
  ReadTraceLevel();
}
PCM2G711Transformer::~PCM2G711Transformer() = default;
const WaveFormat& PCM2G711Transformer::output_format() const {
  // Looked up anew for each encoded sample, so the format follows the law the codec has at that
  // moment.
  return kAudioFormats[codec_.law() == G711Codec::kALaw ? kFormatALaw : kFormatMuLaw];
}

G7112PCMTransformer::G7112PCMTransformer() : TraceUser("G7112PCMTransformer", "G7112PCMTransformer") {
  ReadTraceLevel();
}
G7112PCMTransformer::~G7112PCMTransformer() = default;

PCM2SpeexTransformer::PCM2SpeexTransformer()
    : TraceUser("PCM2SpeexTransformer", "PCM2SpeexTransformer") {
  ReadTraceLevel();
}
PCM2SpeexTransformer::~PCM2SpeexTransformer() = default;
const WaveFormat& PCM2SpeexTransformer::output_format() const { return kAudioFormats[kFormatSpeex]; }

Speex2PCMTransformer::Speex2PCMTransformer()
    : TraceUser("Speex2PCMTransformer", "Speex2PCMTransformer") {
  ReadTraceLevel();
}
Speex2PCMTransformer::~Speex2PCMTransformer() = default;

PCM2ILBCTransformer::PCM2ILBCTransformer() : TraceUser("PCM2ILBCTransformer", "PCM2ILBCTransformer") {
  ReadTraceLevel();
}
PCM2ILBCTransformer::~PCM2ILBCTransformer() = default;
const WaveFormat& PCM2ILBCTransformer::output_format() const { return kAudioFormats[kFormatIlbc]; }

ILBC2PCMTransformer::ILBC2PCMTransformer() : TraceUser("ILBC2PCMTransformer", "ILBC2PCMTransformer") {
  ReadTraceLevel();
}
ILBC2PCMTransformer::~ILBC2PCMTransformer() = default;

// ---- FixedSizeAudioBuffer ----

FixedSizeAudioBuffer::FixedSizeAudioBuffer()
    : TraceUser("FixedSizeAudioBuffer", "FixedSizeAudioBuffer"), format_(kAudioFormats[kFormatPcm]) {
  ReadTraceLevel();
}

FixedSizeAudioBuffer::~FixedSizeAudioBuffer() = default;

// Takes effect with the next sample queued, when Enqueue works out the frame size again; bytes
// already queued are kept.
void FixedSizeAudioBuffer::SetFrameLength(int32_t milliseconds) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  frame_ms_ = milliseconds;
}

int FixedSizeAudioBuffer::TransformStarted() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Bytes left over from an earlier run must not lead the first frame of this one.
  queue_.clear();
  format_ = kAudioFormats[kFormatPcm];
  running_ = true;
  return 0;
}

int FixedSizeAudioBuffer::TransformStopped() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  running_ = false;
  return 0;
}

// The caller must hold mutex_. A duration of zero or less is refused because it is the divisor
// below.
void FixedSizeAudioBuffer::Enqueue(const AudioSample* sample) {
  if (!sample || sample->minFrameDuration <= 0) return;
  // With 20 ms frames and units of 2 bytes per 125 microseconds, 20 x 1000 x 2 / 125 gives 320
  // bytes. The 64-bit product keeps the multiplication from overflowing.
  frame_bytes_ = static_cast<int32_t>(int64_t{frame_ms_} * 1000 * sample->minFrameSize /
                                      sample->minFrameDuration);
  // Zero means no usable frame size and makes TakeFrame return nothing. In the same units 200 ms
  // gives 3200 bytes and still fits, while 201 ms gives 3216 and does not.
  if (frame_bytes_ <= 0 || frame_bytes_ > AudioSample::kCapacity) frame_bytes_ = 0;
  if (sample->DataSize > 0) {
    queue_.insert(queue_.end(), sample->data(), sample->data() + sample->DataSize);
  } else {
    // Silence is written out as zero bytes, which is silence in 16-bit PCM, so it takes its proper
    // time in the frames.
    int32_t bytes = sample->BytesFor(sample->silenceDuration);
    if (bytes > 0) queue_.insert(queue_.end(), static_cast<size_t>(bytes), 0);
  }
}

// Cuts one full frame from the front and leaves the rest: 700 queued bytes with 320-byte frames
// give two frames and keep 60 bytes.
SampleRef FixedSizeAudioBuffer::TakeFrame() {
  if (frame_bytes_ <= 0 || queue_.size() < static_cast<size_t>(frame_bytes_)) return SampleRef();
  SampleRef s = NewSample(format_);
  // Returns before the queue is touched, so without a pool sample no audio is lost.
  if (!s) return s;
  std::memcpy(s->data(), queue_.data(), static_cast<size_t>(frame_bytes_));
  s->DataSize = frame_bytes_;
  queue_.erase(queue_.begin(), queue_.begin() + frame_bytes_);
  return s;
}

int FixedSizeAudioBuffer::RenderAudioSamples(InputList& inputs) {
  std::vector<SampleRef> frames;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!running_) return 0;
    // Several inputs are joined end to end, not mixed. One call may complete several frames or
    // none.
    for (auto& entry : inputs) Enqueue(entry.first.get());
    while (SampleRef frame = TakeFrame()) frames.push_back(std::move(frame));
  }
  // Delivered outside the lock: a sink may call back into the stage.
  for (const SampleRef& frame : frames) DeliverToSinks(frame.get(), nullptr);
  return 0;
}

// Keeps pulling from upstream until a whole frame is queued, so one request may take several input
// samples.
int FixedSizeAudioBuffer::GenerateData(SampleRef* out, AudioSourceListener*) {
  out->reset();
  for (;;) {
    {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      // Checked again on each round, so a stop from another thread ends the loop.
      if (!running_) return 0;
      if ((*out = TakeFrame())) return 0;
    }
    InputList inputs;
    // Pulled with mutex_ released, since the sources may take long or call back into this stage.
    PullFromSources(inputs, nullptr);
    if (inputs.empty()) return 0;  // nothing upstream: no frame this time
    {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      for (auto& entry : inputs) Enqueue(entry.first.get());
    }
  }
}

}  // namespace audio
