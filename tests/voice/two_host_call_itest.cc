// Two accounts on two hosts talk: each side hears the other's tone and not
// its own, in both directions, with each codec the engines can agree on.
#include "tests/voice/two_host_call.h"

namespace voice_test {
namespace {

TEST(TwoHostCall, BothSidesHearEachOtherWithEveryCodec) {
  for (const char* codec : {"PCMU", "PCMA", "speex"}) {
    SCOPED_TRACE(codec);
    TwoHostCallOptions o;
    o.codec = codec;
    o.talk_ms = 2500;
    // Longer than the call: the capture file must not run out.
    o.caller_says = testing_support::Tone(8000 * 12, 1004, 0.316);
    o.answerer_says = testing_support::Tone(8000 * 12, 440, 0.316);
    TwoHostCallResult r;
    ASSERT_TRUE(TwoHostCall(o, &r));
    for (const auto& [side, heard, own_hz, peer_hz] :
         {std::make_tuple("caller", &r.caller.heard, 1004.0, 440.0),
          std::make_tuple("answerer", &r.answerer.heard, 440.0, 1004.0)}) {
      SCOPED_TRACE(side);
      // At least half a second of the peer's tone arrived, some of it
      // clean. How clean the whole call sounds is measured in the benchmark:
      // on a starved machine gaps are expected, a wrong or silent stream not.
      EXPECT_GT(LoudSamples(*heard), 4000) << heard->size();
      EXPECT_GT(BestShareAt(*heard, peer_hz), 0.9);
      EXPECT_LT(ShareAt(*heard, own_hz), 0.01);
    }
    EXPECT_NE(cricket::FindLine(r.caller.output, "^(AUDIO sent=[1-9])"), "") << r.caller.output;
    EXPECT_NE(cricket::FindLine(r.answerer.output, "^(AUDIO sent=[1-9])"), "") << r.answerer.output;
  }
}

}  // namespace
}  // namespace voice_test
