// What must hold end to end in a call between two hosts, in the shortest
// signal that shows it: each codec on a clean link, the caller's clock
// skewed, and once through two NATs. Both ends of the signal arrive, the
// tone arrives whole, and G.711 matches sox's own coder. The figures of each
// run are printed as one JSON line; the long measurements (delay, drift,
// CPU, twenty calls per codec, a long call with skewed clocks) are
// bench/voice_call_bench.cc's.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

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
    // Most of the tone: a machine busy with other work may cost a few
    // windows, never the signal.
    EXPECT_LT(d->dropouts, d->tone_windows / 4) << json;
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

}  // namespace
}  // namespace voice_test
