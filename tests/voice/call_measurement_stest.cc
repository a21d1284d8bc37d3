// What must hold end to end in a call between two hosts, in the shortest
// signal that shows it: each codec on a clean link, the caller's clock
// skewed, and once through two NATs. Both ends of the signal arrive, the
// tone arrives whole but where the machine kept the call's threads
// from running, and G.711 matches sox's own coder. The figures of each
// run are printed as one JSON line; the long measurements (delay, drift,
// CPU, twenty calls per codec, a long call with skewed clocks) are
// bench/voice_call_bench.cc's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/scratch_folder.h"
#include "tests/voice/call_measurement.h"

namespace voice_test {
namespace {

void Measure(const std::string& codec, double skew_ppm, const std::string& topology) {
  SCOPED_TRACE(codec + " " + topology + " skew " + std::to_string(skew_ppm));
  CallFigures f;
  ASSERT_TRUE(MeasureCall(codec, skew_ppm, topology, ShortLayout(), &f));
  const std::string json = FiguresJson(f, topology);
  std::printf("CALL-FIGURES %s\n", json.c_str());
  std::fflush(stdout);
  testing::Test::RecordProperty("figures", json);
  for (const Direction* d : {&f.forward, &f.backward}) {
    ASSERT_GT(d->delay_start_ms, 0) << "the start of the signal never arrived: " << json;
    ASSERT_GT(d->delay_end_ms, 0) << "the end of the signal never arrived: " << json;
    // A real-time measure on a machine busy with other work also measures
    // the machine: a dropout where a thread of the call was kept from running
    // longer than the engine's buffers ride out is the machine's; the
    // engine answers for the rest, up to a frame's worth.
    const int unexplained = d->dropouts - d->dropouts_starved;
    if (d->dropouts > 0) {
      std::printf(
          "%s: %d dropouts, %d of them where the machine starved a thread of the call "
          "(%d wake-ups %.0f ms late or more, the worst %.0f ms), %d the engine's\n",
          d == &f.forward ? "caller to answerer" : "answerer to caller", d->dropouts,
          d->dropouts_starved, f.machine.starved_wakes, kStarvedWakeMs, f.machine.worst_late_ms,
          unexplained);
    }
    std::fflush(stdout);
    // One lost frame touches its own 10 ms windows and one beside them.
    EXPECT_LE(unexplained, FrameMs(codec) / 10 + 1) << json;
    if (codec != "speex") {
      EXPECT_GE(d->snr_db, 30) << json;
      EXPECT_NEAR(d->snr_db, d->sox_snr_db, 1.0) << json;
    }
  }
}

// One case per codec: each is a call of its own between two hosts (about a
// third of a minute on two busy cores), so that no case carries all three.
class CallMeasurementOnACleanLink : public testing::TestWithParam<const char*> {};

TEST_P(CallMeasurementOnACleanLink, EachCodec) { Measure(GetParam(), 0, "flat"); }

INSTANTIATE_TEST_SUITE_P(Codecs, CallMeasurementOnACleanLink,
                         testing::Values("PCMU", "PCMA", "speex"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

// The caller's devices run fast: its capture feeds the answerer faster than
// the answerer plays, and it plays the answerer's audio faster than it comes.
TEST(CallMeasurement, SkewedClocks) { Measure("PCMU", 200, "flat"); }

TEST(CallMeasurement, ThroughTwoNats) { Measure("PCMU", 0, "nat"); }

// Said |said| from |from| to |to|, heard |delay_ms| later in |heard|.
void Hear(const std::vector<int16_t>& said, int from, int to, int delay_ms,
          std::vector<int16_t>* heard) {
  const int shift = delay_ms * kRate / 1000;
  std::copy(said.begin() + from, said.begin() + to, heard->begin() + from + shift);
}

// The measure itself, on recordings made here (its searches over every
// delay a call may have make it a slow case). Each row puts the two spurts
// in the recording where a call put them: both ends of the signal are
// found, each spurt's delay is its own, and the tones are whole; a gap
// inside the first chirp counts as dropouts and leaves the tone whole.
struct RecordingRow {
  const char* name;
  // Where each spurt lies in the recording against where it was said.
  int first_spurt_ms, last_spurt_ms;
  // A gap of |gap_ms| this far into the first chirp: the rest of the first
  // spurt comes that much later.
  int gap_at_ms, gap_ms;
  // When the answerer's playout started after the caller's capture.
  double playout_start_s;
  double delay_start_ms, delay_end_ms;
};

TEST(CallMeasurementTest, BothEndsOfTheSignalAreFoundWhereverTheCallPutThem) {
  const RecordingRow rows[] = {
      // Gathered anew, the last spurt owes nothing to the first's delay.
      {"a machine that kept the call waiting as it began", 900, 300, 0, 0, 0, 900, 300},
      // The answerer started its devices 1.35 s after the caller's
      // microphone: the recording holds the first spurt 770 ms before its
      // place in the said signal, the last, 240 ms sooner still.
      {"a playout device started well after the other side's microphone", -770, -1010, 0, 0, 1.35,
       580, 340},
      {"a playout device started before the other side's microphone", 2500, 2500, 0, 0, -2, 500,
       500},
      // Half the first chirp heard, 580 ms of nothing, then the rest of the
      // spurt: the tone lies where the second half puts it, not the first.
      {"a thread of the call held as the signal began", 430, 430, 250, 580, 0, 430, 430},
  };
  const SignalLayout l = ShortLayout();
  const std::vector<int16_t> said = MeasurementSignal(l);
  testing_support::ScratchFolder folder;
  for (const RecordingRow& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<int16_t> heard(said.size() + 3 * kRate, 0);
    const int gap_at = l.chirp_up + row.gap_at_ms * kRate / 1000;
    Hear(said, l.chirp_up, gap_at, row.first_spurt_ms, &heard);
    Hear(said, gap_at, l.silence, row.first_spurt_ms + row.gap_ms, &heard);
    Hear(said, l.mid_chirp, l.end, row.last_spurt_ms, &heard);
    const DelayClock clock{0, 0, row.playout_start_s, 0};
    const Direction d = MeasureDirection(said, l, clock, heard, "speex", folder.path());
    EXPECT_NEAR(row.delay_start_ms, d.delay_start_ms, 1) << "the start of the signal";
    EXPECT_NEAR(row.delay_end_ms, d.delay_end_ms, 1) << "the end of the signal";
    EXPECT_NEAR(0, d.drift_ms_per_min, 1);
    EXPECT_NEAR(row.gap_ms, d.first_gap_ms, 1) << "the gap inside the first chirp";
    EXPECT_EQ(row.gap_ms / 10, d.dropouts) << "10 ms windows of the gap, and none of the tones";
  }
}

// The search for a chirp tells a rising one from a falling one: compared
// every other sample, each folds above 2 kHz into the other's sweep.
TEST(CallMeasurementTest, ARisingChirpIsNotFoundInAFallingOne) {
  std::vector<int16_t> rising(kRate * 2, 0), falling(kRate * 2, 0);
  AddChirp(rising, kRate / 2, 300, 3000);
  AddChirp(falling, kRate / 2, 3000, 300);
  EXPECT_EQ(kRate / 2, FindPattern(rising, rising, kRate / 2, kChirpLength));
  EXPECT_EQ(-1, FindPattern(falling, rising, kRate / 2, kChirpLength));
}

}  // namespace
}  // namespace voice_test
