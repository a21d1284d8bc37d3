// G.711 by the rules of ITU-T G.711 as table look-ups, Speex through libspeex,
// and the iLBC length rules.
#include "voice/audio/audio_codec.h"

#include <speex/speex.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>

#include "net/base/logging.h"

namespace audio {

namespace {

int Segment(int value, const int* ends) {
  for (int i = 0; i < 8; ++i)
    if (value <= ends[i]) return i;
  return 8;
}

// |x14| is the sample's 14 most significant bits.
uint8_t MuLawFrom14(int x14) {
  static const int kEnds[8] = {0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};
  int mask = 0xFF;
  if (x14 < 0) {
    x14 = -x14;
    mask = 0x7F;
  }
  if (x14 > 8159) x14 = 8159;
  x14 += 0x84 >> 2;
  int seg = Segment(x14, kEnds);
  if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  return static_cast<uint8_t>(((seg << 4) | ((x14 >> (seg + 1)) & 0xF)) ^ mask);
}

uint8_t ALawFrom14(int x14) {
  static const int kEnds[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
  int x13 = x14 >> 1;
  int mask = 0xD5;
  if (x13 < 0) {
    mask = 0x55;
    x13 = -x13 - 1;
  }
  int seg = Segment(x13, kEnds);
  if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  int code = seg << 4;
  code |= seg < 2 ? (x13 >> 1) & 0xF : (x13 >> seg) & 0xF;
  return static_cast<uint8_t>(code ^ mask);
}

int16_t MuLawToLinear(uint8_t code) {
  int u = ~code & 0xFF;
  int t = ((u & 0xF) << 3) + 0x84;
  t <<= (u & 0x70) >> 4;
  return static_cast<int16_t>((u & 0x80) ? (0x84 - t) : (t - 0x84));
}

int16_t ALawToLinear(uint8_t code) {
  int a = code ^ 0x55;
  int t = (a & 0xF) << 4;
  int seg = (a & 0x70) >> 4;
  if (seg == 0) {
    t += 8;
  } else {
    t += 0x108;
    if (seg > 1) t <<= seg - 1;
  }
  return static_cast<int16_t>((a & 0x80) ? t : -t);
}

// Indexed by the 16-bit sample + 32768. The sample is rounded to the law's
// precision (14 bits for mu-law, 13 for A-law) rather than truncated, which
// halves the quantisation error and matches the common reference coders.
struct G711Tables {
  std::array<uint8_t, 65536> encode[2];
  std::array<int16_t, 256> decode[2];
  G711Tables() {
    for (int i = 0; i < 65536; ++i) {
      int x = i - 32768;
      int x14 = std::min((x + 2) >> 2, 8191);
      int x13 = std::min((x + 4) >> 3, 4095);
      encode[0][static_cast<size_t>(i)] = MuLawFrom14(x14);
      encode[1][static_cast<size_t>(i)] = ALawFrom14(x13 * 2);
    }
    for (int c = 0; c < 256; ++c) {
      decode[0][static_cast<size_t>(c)] = MuLawToLinear(static_cast<uint8_t>(c));
      decode[1][static_cast<size_t>(c)] = ALawToLinear(static_cast<uint8_t>(c));
    }
  }
};

const G711Tables& Tables() {
  static const G711Tables tables;
  return tables;
}

}  // namespace

uint8_t G711Codec::EncodeSample(Law law, int16_t sample) {
  return Tables().encode[law][static_cast<size_t>(sample + 32768)];
}

int16_t G711Codec::DecodeSample(Law law, uint8_t code) { return Tables().decode[law][code]; }

int G711Codec::Encode(const uint8_t* in, int32_t in_length, uint8_t* out, int32_t* out_length) {
  int32_t n = in_length / 2;
  if (in_length < 0 || n > *out_length) {
    *out_length = 0;
    return -10;
  }
  const auto& table = Tables().encode[law_];
  for (int32_t i = 0; i < n; ++i) {
    int16_t s;
    std::memcpy(&s, in + 2 * i, 2);
    out[i] = table[static_cast<size_t>(s + 32768)];
  }
  *out_length = n;
  return 0;
}

int G711Codec::Decode(const uint8_t* in, int32_t in_length, uint8_t* out, int32_t* out_length) {
  if (in_length < 0 || int64_t{in_length} * 2 > *out_length) {
    *out_length = 0;
    return -10;
  }
  const auto& table = Tables().decode[law_];
  for (int32_t i = 0; i < in_length; ++i) {
    int16_t s = table[in[i]];
    std::memcpy(out + 2 * i, &s, 2);
  }
  *out_length = in_length * 2;
  return 0;
}

namespace {

// Bits of one narrowband frame by its mode (0-8), header included.
constexpr int kNarrowbandModeBits[9] = {5, 43, 119, 160, 220, 300, 364, 492, 79};

uint32_t ReadBits(const uint8_t* in, int first_bit, int count) {
  uint32_t v = 0;
  for (int i = first_bit; i < first_bit + count; ++i) v = (v << 1) | ((in[i / 8] >> (7 - i % 8)) & 1u);
  return v;
}

// Whether |in| starts with one whole narrowband frame. Checked before the
// decoder sees it: libspeex answers a terminator, a wideband layer, a mode
// it does not know or too few bits with an error, leaves the frame it was
// given unwritten and reports on stderr.
bool IsWholeNarrowbandFrame(const uint8_t* in, int32_t length) {
  if (length < 1) return false;
  uint32_t header = ReadBits(in, 0, 5);
  if (header & 0x10) return false;  // a wideband layer: not what we negotiated
  uint32_t mode = header & 0x0F;
  if (mode > 8) return false;  // 9-12 invalid, 13 and 14 in-band requests, 15 the terminator
  return int64_t{length} * 8 >= kNarrowbandModeBits[mode];
}

// At most one trace line per interval: a peer sending nothing but
// malformed packets must not fill the trace.
void TraceRefusedPayload(int32_t length) {
  static std::atomic<int64_t> next_ms{0};
  static std::atomic<uint32_t> refused{0};
  uint32_t count = refused.fetch_add(1) + 1;
  int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now().time_since_epoch())
                    .count();
  int64_t next = next_ms.load();
  if (now < next || !next_ms.compare_exchange_strong(next, now + SpeexCodec::kRefusalTraceIntervalMs)) return;
  refused.fetch_sub(count);
  talk_base::TraceFormat(talk_base::TraceLevel::kInfo,
                         "SpeexCodec: %u payload(s) refused and played as lost frames (last: %d bytes)", count,
                         length);
}

}  // namespace

std::atomic<uint64_t> SpeexCodec::refused_total_{0};

struct SpeexCodec::State {
  void* decoder = nullptr;
  void* encoder = nullptr;
  SpeexBits decoder_bits;
  SpeexBits encoder_bits;
  char decoder_buffer[kBitBufferBytes];
  char encoder_buffer[kBitBufferBytes];
};

SpeexCodec::SpeexCodec() : state_(new State) {
  StartDecoder();
  StartEncoder();
  speex_bits_init_buffer(&state_->decoder_bits, state_->decoder_buffer, kBitBufferBytes);
  speex_bits_init_buffer(&state_->encoder_bits, state_->encoder_buffer, kBitBufferBytes);
}

void SpeexCodec::StartEncoder() {
  state_->encoder = speex_encoder_init(&speex_nb_mode);
  int rate = 8000;
  speex_encoder_ctl(state_->encoder, SPEEX_SET_SAMPLING_RATE, &rate);
  int bitrate = kBitRate;
  speex_encoder_ctl(state_->encoder, SPEEX_SET_BITRATE, &bitrate);
  // The library's default search is too coarse for a steady tone (a
  // quarter of its frames come out under 20 dB) and falls apart under a
  // few per cent of loss; 3 keeps 31 dB. The decoder does not depend on it.
  int complexity = kEncoderComplexity;
  speex_encoder_ctl(state_->encoder, SPEEX_SET_COMPLEXITY, &complexity);
  int frame = kFrameSamples;
  speex_encoder_ctl(state_->encoder, SPEEX_GET_FRAME_SIZE, &frame);
  frame_size_ = frame;
}

void SpeexCodec::StartDecoder() {
  state_->decoder = speex_decoder_init(&speex_nb_mode);
  int rate = 8000;
  speex_decoder_ctl(state_->decoder, SPEEX_SET_SAMPLING_RATE, &rate);
  int enhance = 1;
  speex_decoder_ctl(state_->decoder, SPEEX_SET_ENH, &enhance);
}

// Made anew: the stream the encoder feeds next is a new one, which the
// receiver decodes from a decoder just made; an encoder that went on from
// what it said before would have that decoder ramp up over its first
// frames.
void SpeexCodec::ResetEncoder() {
  speex_encoder_destroy(state_->encoder);
  StartEncoder();
}

SpeexCodec::~SpeexCodec() {
  speex_encoder_destroy(state_->encoder);
  speex_decoder_destroy(state_->decoder);
  speex_bits_destroy(&state_->encoder_bits);
  speex_bits_destroy(&state_->decoder_bits);
  delete state_;
}

int SpeexCodec::Encode(const uint8_t* in, int32_t in_length, uint8_t* out, int32_t* out_length) {
  // One whole frame is encoded whatever the length; a short input must not
  // make the encoder read past it.
  spx_int16_t frame[kFrameSamples] = {};
  int32_t bytes = in_length < 0 ? 0 : in_length;
  if (bytes > kFrameSamples * 2) bytes = kFrameSamples * 2;
  std::memcpy(frame, in, static_cast<size_t>(bytes));
  speex_bits_reset(&state_->encoder_bits);
  speex_encode_int(state_->encoder, frame, &state_->encoder_bits);
  speex_bits_insert_terminator(&state_->encoder_bits);
  int capacity = *out_length < 0 ? 0 : *out_length;
  *out_length = speex_bits_write(&state_->encoder_bits, reinterpret_cast<char*>(out), capacity);
  return 0;
}

int SpeexCodec::Decode(const uint8_t* in, int32_t in_length, uint8_t* out, int32_t* out_length) {
  if (*out_length < kFrameSamples * 2) {
    *out_length = 0;
    return -10;
  }
  int32_t bytes = in_length < 0 ? 0 : in_length;
  if (bytes > kBitBufferBytes) bytes = kBitBufferBytes;
  spx_int16_t frame[kFrameSamples] = {};
  bool whole = IsWholeNarrowbandFrame(in, bytes);
  if (whole) {
    speex_bits_reset(&state_->decoder_bits);
    speex_bits_read_from(&state_->decoder_bits, reinterpret_cast<const char*>(in), bytes);
    whole = speex_decode_int(state_->decoder, &state_->decoder_bits, frame) == 0;
  }
  if (!whole) {
    // Played as a lost frame: the decoder conceals it from what it heard.
    ++refused_total_;
    TraceRefusedPayload(bytes);
    return Conceal(out, out_length);
  }
  std::memcpy(out, frame, sizeof(frame));
  *out_length = kFrameSamples * 2;
  return 0;
}

int SpeexCodec::Conceal(uint8_t* out, int32_t* out_length) {
  if (*out_length < kFrameSamples * 2) {
    *out_length = 0;
    return -10;
  }
  spx_int16_t frame[kFrameSamples] = {};
  speex_decode_int(state_->decoder, nullptr, frame);
  std::memcpy(out, frame, sizeof(frame));
  *out_length = kFrameSamples * 2;
  return 0;
}

int ILBCCodec::Encode(const uint8_t*, int32_t in_length, uint8_t*, int32_t* out_length) {
  *out_length = 0;
  if (in_length == 320) {
    encoder_mode_ = 20;
  } else if (in_length == 480) {
    encoder_mode_ = 30;
  } else {
    return kInvalidLength;
  }
  return kCodecUnavailable;
}

int ILBCCodec::Decode(const uint8_t*, int32_t in_length, uint8_t*, int32_t* out_length) {
  *out_length = 0;
  if (in_length == 38) {
    decoder_mode_ = 20;
  } else if (in_length == 50) {
    decoder_mode_ = 30;
  } else {
    return kInvalidLength;
  }
  return kCodecUnavailable;
}

}  // namespace audio
