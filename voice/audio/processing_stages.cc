// FIR filtering, limiting, volume maximising and mixing.
#include "voice/audio/processing_stages.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace audio {

// Taps 0-3 and the centre tap are the engine's; taps 4-13 complete each
// table from a Hamming-windowed sinc (a 300 Hz high-pass for the default
// tables, whose taps then sum to zero; a 3400 Hz low-pass with unity DC gain
// for the second ones).
const FirTable kTxFirDefault = {
    0.001554, -0.004377, -0.017541, -0.009891, -0.005771, -0.010395, -0.016769, -0.024788,
    -0.034082, -0.044047, -0.053899, -0.062773, -0.069831, -0.074374, 0.853968, -0.074374,
    -0.069831, -0.062773, -0.053899, -0.044047, -0.034082, -0.024788, -0.016769, -0.010395,
    -0.005771, -0.009891, -0.017541, -0.004377, 0.001554};
// The taps sum to 1, so a constant input of 1000 settles at 1000. A changed tap needs its mirror
// around tap 14 changed too, or the phase is no longer linear.
const FirTable kTx2 = {
    -0.033925, -0.012966, 0.002133, -0.00738, -0.003228, 0.004297, -0.0041, 0.001539,
    0.004218, -0.013336, 0.025066, -0.037766, 0.049228, -0.05722, 1.16688, -0.05722,
    0.049228, -0.037766, 0.025066, -0.013336, 0.004218, 0.001539, -0.0041, 0.004297,
    -0.003228, -0.00738, 0.002133, -0.012966, -0.033925};
const FirTable kTxFir2 = kTx2;
const FirTable kRxFirDefault = {
    0.012562, -0.008807, -0.026119, -0.012092, -0.006343, -0.011427, -0.018434, -0.027248,
    -0.037466, -0.04842, -0.05925, -0.069005, -0.076764, -0.081758, 0.941143, -0.081758,
    -0.076764, -0.069005, -0.05925, -0.04842, -0.037466, -0.027248, -0.018434, -0.011427,
    -0.006343, -0.012092, -0.026119, -0.008807, 0.012562};
const FirTable kRxFir2 = {
    -0.008976, -0.056441, -0.024475, -0.019666, 0.008772, -0.011676, 0.01114, -0.004181,
    -0.011462, 0.036237, -0.068108, 0.102617, -0.133761, 0.155475, 1.04901, 0.155475,
    -0.133761, 0.102617, -0.068108, 0.036237, -0.011462, -0.004181, 0.01114, -0.011676,
    0.008772, -0.019666, -0.024475, -0.056441, -0.008976};

// Each output is the sum of the 29 newest inputs, each times its tap. The history outlives the
// call, so consecutive blocks join without a seam. With the symmetric tables the sound comes out
// 14 samples late.
template <typename T>
void FIRFilter<T>::Process(const T* in, T* out, int count) {
  for (int n = 0; n < count; ++n) {
    // The two ranges overlap, which memcpy does not allow; the oldest value drops off the end.
    std::memmove(&history_[1], &history_[0], sizeof(double) * (kFirTaps - 1));
    history_[0] = in[n];
    double y = 0;
    for (int i = 0; i < kFirTaps; ++i) y += coefficients_[static_cast<size_t>(i)] * history_[static_cast<size_t>(i)];
    // The sum can overshoot 16 bits, and casting an out-of-range double to an integer is
    // undefined.
    y = std::clamp(y, -32768.0, 32767.0);
    out[n] = static_cast<T>(y);
  }
}

template class FIRFilter<int16_t>;

FIRTransformer::FIRTransformer() : TraceUser("FIRTransformer", "FIRTransformer") { ReadTraceLevel(); }
FIRTransformer::~FIRTransformer() = default;

// The lock keeps the old filter from being destroyed while TransformAudioSamples runs it on
// another thread.
void FIRTransformer::SetCoefficients(const FirTable& table, int bits_per_sample) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  filter_ = std::make_unique<FIRFilter<int16_t>>(table);
  bits_ = bits_per_sample;
}

// Filters the first input into a new sample and leaves the input as it was. No input gives an
// empty |out| and 0, a sample without data is passed on itself, and -10 means NewSample gave none.
// Until SetCoefficients is called the audio is copied unfiltered.
int FIRTransformer::TransformAudioSamples(InputList& inputs, SampleRef* out) {
  out->reset();
  if (inputs.empty() || !inputs.front().first) return 0;
  AudioSample* in = inputs.front().first.get();
  if (in->DataSize <= 0) {
    *out = SampleRef::Share(in, this);
    return 0;
  }
  *out = NewSample(in->sampleFormat);
  AudioSample* o = out->get();
  if (!o) return -10;
  o->DataSize = in->DataSize;
  int bits = in->sampleFormat.bits_per_sample ? in->sampleFormat.bits_per_sample : 16;
  // 320 bytes at 16 bits give 160 samples; the second bound keeps the two-byte copies within
  // kCapacity.
  int count = std::min(in->DataSize, AudioSample::kCapacity) * 8 / bits;
  count = std::min(count, AudioSample::kCapacity / 2);
  std::vector<int16_t> x(static_cast<size_t>(count)), y(static_cast<size_t>(count));
  std::memcpy(x.data(), in->data(), static_cast<size_t>(count) * 2);
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (filter_) {
      filter_->Process(x.data(), y.data(), count);
    } else {
      y = x;
    }
  }
  std::memcpy(o->data(), y.data(), static_cast<size_t>(count) * 2);
  return 0;
}

// Moves the reduction g_ by one step per sample toward the excess in decibels. With the Limiter's
// first parameters, 32767 has an excess of about 11.14, reached after 149 steps of 0.075, while
// samples below about 9086 have a negative one. A zero gives minus infinity and so takes the else
// branch.
int16_t VolumeLimiter::Process(int16_t x) {
  double excess = 20.0 * std::log10(std::abs(static_cast<double>(x)) * std::pow(2.0, -15)) +
                  3.1415926536 - threshold_;
  if (excess > g_) {
    last_excess_ = excess;
    step_ = increment_;
    g_ += increment_;
  } else {
    // After a peak step_ is still the increment, so quieter samples go on raising g_ until it
    // reaches the peak's excess. Only then does the release begin, and it lasts until a new
    // excess: from 11.14 at -0.00075 a sample, nearly 15,000 samples.
    if (g_ >= last_excess_) step_ = decrement_;
    g_ += step_;
    if (g_ < kFloor) g_ = kFloor;
  }
  // A reduction of 6 scales by about 0.501, so 20000 becomes 10023. The factor is never above 1,
  // so the result fits.
  if (g_ > kFloor) return static_cast<int16_t>(x * std::pow(10.0, -g_ * 0.05));
  return x;
}

Limiter::Limiter() : TraceUser("Limiter", "Limiter"), limiter_(new VolumeLimiter(-8.0, 0.075, -0.00075)) {
  ReadTraceLevel();
}
Limiter::~Limiter() = default;

void Limiter::SetParameters(double threshold, double increment, double decrement) {
  limiter_ = std::make_unique<VolumeLimiter>(threshold, increment, decrement);
}

// Edits the input sample itself, so other holders of it see the limited audio too. The reduction
// carries over from block to block.
int Limiter::TransformAudioSamples(InputList& inputs, SampleRef* out) {
  out->reset();
  if (inputs.empty() || !inputs.front().first) return 0;
  AudioSample* s = inputs.front().first.get();
  // The caller gets a reference of its own; the work below edits the sample in place.
  *out = SampleRef::Share(s, this);
  if (!*out) return 0;
  int bits = s->sampleFormat.bits_per_sample ? s->sampleFormat.bits_per_sample : 16;
  int count = std::min(s->DataSize, AudioSample::kCapacity) * 8 / bits;
  count = std::min(count, AudioSample::kCapacity / 2);
  for (int i = 0; i < count; ++i) {
    int16_t x;
    std::memcpy(&x, s->data() + 2 * i, 2);
    x = limiter_->Process(x);
    std::memcpy(s->data() + 2 * i, &x, 2);
  }
  return 0;
}

void AverageCalculator::Add(double value) {
  sum_ += value;
  if (++count_ >= window_) {
    last_average_ = sum_ / count_;
    sum_ = 0;
    count_ = 0;
  }
}

PCMVolumeMaximizer::PCMVolumeMaximizer() : TraceUser("PCMVolumeMaximizer", "PCMVolumeMaximizer") {
  ReadTraceLevel();
}
PCMVolumeMaximizer::~PCMVolumeMaximizer() = default;

void PCMVolumeMaximizer::SetPercentile(double percentile) { percentile_ = std::clamp(percentile, 0.0, 100.0); }

int PCMVolumeMaximizer::TransformStarted() {
  average_.Restart();
  return 0;
}

// Raises the first input in place so that its loud samples come near full scale, with a gain drawn
// from this block alone. The error returns leave |out| empty: -10 for no sample, -20 for no data,
// -30 for another sample width. A width of 0 is not taken as 16 here.
int PCMVolumeMaximizer::TransformAudioSamples(InputList& inputs, SampleRef* out) {
  out->reset();
  AudioSample* s = inputs.empty() ? nullptr : inputs.front().first.get();
  auto fail = [&](const Exception& e) {
    Trace(kTraceError, "TransformAudioSamples : error %d. %s", e.code(), e.text());
    return e.code();
  };
  if (!s) return fail(Exception(-10, "inSample = NULL"));
  if (s->DataSize < 1) return fail(Exception(-20, "inSample->DataSize is %d\n", s->DataSize));
  // The limit is in hundredths, so 101 is the first value above unity gain. This test precedes the
  // one on the sample width, so samples of any width pass here.
  if (maximumAmplification_ < 101) {
    // No amplification allowed: the audio passes as it came.
    *out = SampleRef::Share(s, this);
    return fail(Exception(0, "maximumAmplification is %d\n", static_cast<int>(maximumAmplification_)));
  }
  int bits = s->sampleFormat.bits_per_sample;
  double full;
  switch (bits) {
    case 8: full = 127; break;
    case 16: full = 32767; break;
    case 32: full = 2147483647.0; break;
    default: return fail(Exception(-30, "sample audioformat wBitsPerSample = %d", bits));
  }
  int n = std::min(s->DataSize, AudioSample::kCapacity) * 8 / bits;
  // The caller gets a reference of its own; the work below edits the sample in place.
  *out = SampleRef::Share(s, this);
  if (!*out) return 0;
  // One byte at 16 bits gives n = 0, and the percentile below divides by n.
  if (n <= 0) return 0;
  auto read = [&](int i) -> double {
    if (bits == 8) return static_cast<int8_t>(s->data()[i]);
    if (bits == 16) {
      int16_t v;
      std::memcpy(&v, s->data() + 2 * i, 2);
      return v;
    }
    int32_t v;
    std::memcpy(&v, s->data() + 4 * i, 4);
    return v;
  };
  histogram_.fill(0);
  for (int i = 0; i < n; ++i) {
    // Full scale and beyond (-32768) land in the top bin.
    int bin = static_cast<int>(std::abs(read(i)) / full * 256);
    histogram_[static_cast<size_t>(std::clamp(bin, 0, 255))]++;
  }
  int percentile_bin = 0;
  uint64_t accumulated = 0;
  // Walks down from the loudest bin until less than percentile_ percent of the samples lie below
  // bin b. At 100 that is the highest filled bin: a 16-bit peak of 8191 falls in bin 63, so
  // percentile_bin is 64 and the gain 4, or 3 if the maximum is 300. At 95 it stops once more than
  // 5 percent are counted, and those may clip.
  for (int b = 255; b >= 0; --b) {
    accumulated += histogram_[static_cast<size_t>(b)];
    if (static_cast<double>(n - static_cast<int64_t>(accumulated)) / n * 100 < percentile_) {
      percentile_bin = b + 1;
      break;
    }
  }
  double limit = maximumAmplification_ * 0.01;
  // An empty walk (bin 0) allows the full amplification instead of dividing by zero.
  double gain = percentile_bin > 0 ? std::min(256.0 / percentile_bin, limit) : limit;
  last_bin_ = percentile_bin;
  last_gain_ = gain;
  average_.Add(gain);
  for (int i = 0; i < n; ++i) {
    // The lower bound is -full, so a 16-bit -32768 leaves as -32767, and the casts below cannot
    // overflow.
    double v = std::clamp(read(i) * gain, -full, full);
    if (bits == 8) {
      s->data()[i] = static_cast<uint8_t>(static_cast<int8_t>(v));
    } else if (bits == 16) {
      int16_t w = static_cast<int16_t>(v);
      std::memcpy(s->data() + 2 * i, &w, 2);
    } else {
      int32_t w = static_cast<int32_t>(v);
      std::memcpy(s->data() + 4 * i, &w, 4);
    }
  }
  return 0;
}

PCMMixer::PCMMixer() : TraceUser("PCMMixer", "PCMMixer") { ReadTraceLevel(); }
PCMMixer::~PCMMixer() = default;

// A lone input is shared uncopied. Several are summed as 16-bit samples into a new one with the
// first one's format and the longest one's length; shorter inputs add nothing past their end.
int PCMMixer::TransformAudioSamples(InputList& inputs, SampleRef* out) {
  out->reset();
  std::vector<AudioSample*> present;
  for (auto& e : inputs)
    if (e.first) present.push_back(e.first.get());
  if (present.empty()) return 0;
  if (present.size() == 1) {
    *out = SampleRef::Share(present[0], this);
    return 0;
  }
  *out = NewSample(present[0]->sampleFormat);
  AudioSample* o = out->get();
  if (!o) return -10;
  int32_t length = 0, silence = 0;
  for (AudioSample* s : present) {
    length = std::max(length, std::min(s->DataSize, AudioSample::kCapacity));
    // Only inputs without data contribute a silence duration; the longest is kept.
    if (s->DataSize <= 0) silence = std::max(silence, s->silenceDuration);
  }
  o->DataSize = length;
  o->silenceDuration = silence;
  for (int32_t i = 0; i + 1 < length; i += 2) {
    int32_t sum = 0;
    for (AudioSample* s : present) {
      if (i + 1 < s->DataSize) {
        int16_t v;
        std::memcpy(&v, s->data() + i, 2);
        sum += v;
      }
    }
    // The sum is clamped once, after all inputs are added: 30000 + 10000 gives 32767 instead of
    // wrapping negative.
    int16_t w = static_cast<int16_t>(std::clamp(sum, -32768, 32767));
    std::memcpy(o->data() + i, &w, 2);
  }
  return 0;
}

}  // namespace audio
