// The end-to-end figures of a call between two hosts, printed as one JSON
// line per run: each codec on a clean link, the caller's clock skewed both
// ways, and once through two NATs. The quality the codecs promise is
// checked; the rest is printed beside its goal.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/voice/call_measurement.h"

namespace voice_test {
namespace {

void Measure(const std::string& codec, double skew_ppm, const std::string& topology) {
  SCOPED_TRACE(codec + " " + topology + " skew " + std::to_string(skew_ppm));
  CallFigures f;
  ASSERT_TRUE(MeasureCall(codec, skew_ppm, topology, &f));
  const std::string json = FiguresJson(f, topology);
  std::printf("CALL-FIGURES %s\n", json.c_str());
  std::fflush(stdout);
  testing::Test::RecordProperty("figures", json);
  for (const Direction* d : {&f.forward, &f.backward}) {
    ASSERT_GT(d->delay_start_ms, 0) << "the start of the signal never arrived: " << json;
    ASSERT_GT(d->delay_end_ms, 0) << "the end of the signal never arrived: " << json;
    if (codec != "speex") {
      EXPECT_GE(d->snr_db, 30) << json;
      EXPECT_NEAR(d->snr_db, d->sox_snr_db, 1.0) << json;
    }
  }
}

TEST(CallMeasurement, EachCodecOnACleanLink) {
  for (const char* codec : {"PCMU", "PCMA", "speex"}) Measure(codec, 0, "flat");
}

TEST(CallMeasurement, SkewedClocks) {
  Measure("PCMU", 200, "flat");
  Measure("PCMU", -200, "flat");
}

TEST(CallMeasurement, ThroughTwoNats) { Measure("PCMU", 0, "nat"); }

}  // namespace
}  // namespace voice_test
