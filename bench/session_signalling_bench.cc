// How long session signalling keeps a user waiting when the server is far:
// between two test-tool processes in two network namespaces behind NAT
// routers, with the XMPP bytes held 50 or 150 ms each way by a proxy (100
// and 300 ms round trips to the server; the peers' own path undelayed),
// - a share: from the offer to the receiver's first file byte (it accepts
//   the offer at once);
// - a call: from the caller's Call to the first audio it hears from the
//   answerer (who answers at once);
// the median of QUORVANE_BENCH_RUNS runs (default 5), each run's figure on
// standard error. The reference is the same program built with an earlier
// session outbox: the goal is at most 1.05 times its figure.
// Also a call to a buddy that answers only the opening (none of the
// candidate messages), without a relay: it must connect.
// Needs root for the namespaces; run from the source tree like the tests.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/fileshare/two_host_share.h"
#include "tests/support/peer_process.h"
#include "tests/voice/two_host_call.h"

namespace {

int Runs() {
  const char* value = std::getenv("QUORVANE_BENCH_RUNS");
  const int n = value ? std::atoi(value) : 0;
  return n > 0 ? n : 5;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

double AtMs(const std::string& output, const std::string& line) {
  return std::stod("0" + cricket::FindLine(output, "^" + line + " at_ms=([0-9.]+)$"));
}

// One share behind the NAT routers; the offer-to-first-byte milliseconds,
// or 0 when it failed.
double ShareFirstByteMs(int delay_ms) {
  share_test::ShareStage stage("nat");
  if (!stage.Start() || !stage.DelayServer(delay_ms)) return 0;
  testing_support::ScratchFolder folder;
  const std::string base = folder / "offered";
  std::filesystem::create_directories(base);
  share_test::WriteRandomFile(base + "/payload.bin", 256 * 1024);
  testing_support::PeerProcess receiver;
  receiver.Start(stage.PeerArgv(
      "b", {"--user", "bob", "--role", "share-receive", "--into", folder / "received"}));
  std::string bob;
  if (!receiver.WaitForOutputLine("^READY (.*)$", &bob)) return 0;
  testing_support::PeerProcess offerer;
  offerer.Start(stage.PeerArgv("a", {"--user", "alice", "--role", "share-offer", "--peer", bob,
                                     "--base", base, "--files", "payload.bin"}));
  const int offer_rc = offerer.Wait(120000);
  const int receive_rc = receiver.Wait(60000);
  const double offered = AtMs(offerer.out(), "OFFERED");
  const double first = AtMs(receiver.out(), "FIRST-BYTE");
  if (offer_rc != 0 || receive_rc != 0 || offered <= 0 || first <= 0) {
    std::fprintf(stderr, "share failed:\n%s\n%s\n", offerer.out().c_str(), receiver.out().c_str());
    return 0;
  }
  return first - offered;
}

// One call; the Call-to-first-audio milliseconds, or 0 when it failed.
double CallFirstAudioMs(int delay_ms, bool relay, const std::vector<std::string>& answerer_args) {
  voice_test::TwoHostCallOptions o;
  o.topology = "nat";
  o.talk_ms = 500;
  o.server_delay_ms = delay_ms;
  o.relay = relay;
  o.answerer_args = answerer_args;
  o.caller_says = testing_support::Tone(8000 * 30, 1004, 0.316);
  o.answerer_says = testing_support::Tone(8000 * 30, 440, 0.316);
  voice_test::TwoHostCallResult r;
  if (!voice_test::TwoHostCall(o, &r)) return 0;
  const double called = AtMs(r.caller.output, "CALLED");
  const double heard = AtMs(r.caller.output, "HEARD");
  return called > 0 && heard > 0 ? heard - called : 0;
}

void Report(benchmark::State& state, const char* what, int delay_ms, std::vector<double> ms) {
  for (double one : ms) {
    std::fprintf(stderr, "SIGNALLING {\"what\": \"%s\", \"server_rtt_ms\": %d, \"ms\": %.0f}\n",
                 what, 2 * delay_ms, one);
  }
  state.counters["median_ms"] = Median(ms);
  state.counters["best_ms"] = *std::min_element(ms.begin(), ms.end());
  state.counters["worst_ms"] = *std::max_element(ms.begin(), ms.end());
}

void BM_ShareFirstByte(benchmark::State& state) {
  const int delay_ms = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::vector<double> ms;
    for (int run = 0; run < Runs(); ++run) {
      const double one = ShareFirstByteMs(delay_ms);
      if (one <= 0) {
        state.SkipWithError("a share failed");
        return;
      }
      ms.push_back(one);
    }
    Report(state, "share first byte", delay_ms, ms);
  }
}

void BM_CallFirstAudio(benchmark::State& state) {
  const int delay_ms = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::vector<double> ms;
    for (int run = 0; run < Runs(); ++run) {
      const double one = CallFirstAudioMs(delay_ms, true, {});
      if (one <= 0) {
        state.SkipWithError("a call failed");
        return;
      }
      ms.push_back(one);
    }
    Report(state, "call first audio", delay_ms, ms);
  }
}

// The buddy leaves every candidate message unanswered; no relay to fall
// back on. The figure is the time to first audio; a call that never
// connects is an error.
void BM_CallToABuddyAnsweringOnlyTheOpening(benchmark::State& state) {
  for (auto _ : state) {
    const double ms = CallFirstAudioMs(0, false, {"--answer-only-initiate", "yes"});
    if (ms <= 0) {
      state.SkipWithError("the call did not connect");
      return;
    }
    std::fprintf(stderr,
                 "SIGNALLING {\"what\": \"call, buddy answers only the opening, no relay\", "
                 "\"ms\": %.0f}\n",
                 ms);
    state.counters["first_audio_ms"] = ms;
  }
}

BENCHMARK(BM_ShareFirstByte)->Arg(50)->Arg(150)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CallFirstAudio)->Arg(50)->Arg(150)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CallToABuddyAnsweringOnlyTheOpening)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
