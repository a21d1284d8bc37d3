// The engine's other signal-processing stages on 16-bit PCM: a 29-tap FIR
// filter, a limiter, a volume maximiser and a mixer.
#ifndef QUORVANE_VOICE_AUDIO_PROCESSING_STAGES_H_
#define QUORVANE_VOICE_AUDIO_PROCESSING_STAGES_H_

#include <array>
#include <cstdint>
#include <memory>

#include "voice/audio/audio_stage.h"

namespace audio {

// An odd count gives the tables a centre tap, index 14, and so a delay of whole samples.
inline constexpr int kFirTaps = 29;
using FirTable = std::array<double, kFirTaps>;

// The four linear-phase tables; the default ones block DC.
extern const FirTable kTxFirDefault;
extern const FirTable kTxFir2;
extern const FirTable kRxFirDefault;
extern const FirTable kRxFir2;

// Keeps the last 29 inputs between calls, so one object must serve one continuous stream.
template <typename T>
class FIRFilter {
 public:
  explicit FIRFilter(const FirTable& coefficients) : coefficients_(coefficients) { history_.fill(0); }
  // Filters |count| samples from |in| into |out|.
  void Process(const T* in, T* out, int count);

 private:
  std::array<double, kFirTaps> history_;  // newest first
  FirTable coefficients_;
};

class FIRTransformer : public AudioTransformer {
 public:
  FIRTransformer();
  ~FIRTransformer() override;
  // Replaces the filter; its history starts at zero.
  void SetCoefficients(const FirTable& table, int bits_per_sample = 16);
  int TransformAudioSamples(InputList& inputs, SampleRef* out) override;

 private:
  std::unique_ptr<FIRFilter<int16_t>> filter_;
  int bits_ = 16;
  std::recursive_mutex mutex_;
};

// A per-sample gain reducer whose whole state is the reduction in decibels and its direction.
// |decrement| must be negative, because it is added to the reduction.
class VolumeLimiter {
 public:
  VolumeLimiter(double threshold, double increment, double decrement)
      : threshold_(threshold), increment_(increment), decrement_(decrement) {}
  int16_t Process(int16_t x);
  double gain_reduction() const { return g_; }

 private:
  // Stands for no reduction: at this value Process returns the sample untouched. Falling below
  // zero would turn the reduction into amplification.
  static constexpr double kFloor = 1e-20;
  double threshold_;
  double g_ = kFloor;
  // The excess g_ climbs to even after the loud sample has passed.
  double last_excess_ = 0;
  double step_ = 0;
  double increment_;
  double decrement_;
};

class Limiter : public AudioTransformer {
 public:
  Limiter();
  ~Limiter() override;
  void SetParameters(double threshold, double increment, double decrement);
  int TransformAudioSamples(InputList& inputs, SampleRef* out) override;
  const VolumeLimiter& limiter() const { return *limiter_; }

 private:
  // Set by the constructor and replaced whole by SetParameters, so it is never null and new
  // parameters start without reduction.
  std::unique_ptr<VolumeLimiter> limiter_;
};

// Averages over separate windows, not a sliding one: with a window of 100, last_average_ changes
// at the 100th value, then at the 200th, and keeps its value in between.
class AverageCalculator {
 public:
  explicit AverageCalculator(int window) : window_(window) {}
  void Add(double value);
  // Drops the unfinished window but keeps the last complete average.
  void Restart() { sum_ = 0, count_ = 0; }
  double last_average() const { return last_average_; }

 private:
  int window_;
  double sum_ = 0;
  int count_ = 0;
  double last_average_ = 0;
};

class PCMVolumeMaximizer : public AudioTransformer {
 public:
  PCMVolumeMaximizer();
  ~PCMVolumeMaximizer() override;
  void SetPercentile(double percentile);
  // 250 allows a gain of up to 2.5; values up to 100 let the audio pass unchanged.
  void SetMaximumAmplification(uint32_t hundredths) { maximumAmplification_ = hundredths; }
  int TransformStarted() override;
  int TransformAudioSamples(InputList& inputs, SampleRef* out) override;
  double last_gain() const { return last_gain_; }
  int last_percentile_bin() const { return last_bin_; }

 private:
  // Share of samples, in percent, meant to stay below full scale; 100 goes by the peak, and 0
  // applies the maximum amplification whatever the level.
  double percentile_ = 100.0;
  uint32_t maximumAmplification_ = 100;
  std::array<uint32_t, 256> histogram_{};
  AverageCalculator average_{100};
  double last_gain_ = 1.0;
  int last_bin_ = 0;
};

class PCMMixer : public AudioTransformer {
 public:
  PCMMixer();
  ~PCMMixer() override;
  int TransformAudioSamples(InputList& inputs, SampleRef* out) override;
};

}  // namespace audio

#endif  // QUORVANE_VOICE_AUDIO_PROCESSING_STAGES_H_
