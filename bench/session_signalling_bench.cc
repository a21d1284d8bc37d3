// How long session signalling keeps a user waiting when the server is far:
// between two test-tool processes in two network namespaces behind NAT
// routers, with the XMPP bytes held 50 or 150 ms each way by a proxy (100
// and 300 ms round trips to the server; the peers' own path undelayed),
// - a share: from the offer to the receiver's first file byte (it accepts
//   the offer at once), and to the offerer's end of the share, the file
//   whole;
// - a share whose offer is in flight when the proxy drops both server
//   connections: from the drop to the receiver's first file byte, both
//   sides signing in again a second after the drop and sending what was
//   not answered on the new streams;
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
#include <chrono>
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

struct ShareMs {
  double first_byte = 0;  // from the offer, or from the drop
  double whole = 0;       // from the offer to the offerer's end of the share
};

// One share behind the NAT routers (its offer in flight when the server
// connections drop, with |drop|); all zero when it failed.
ShareMs OneShare(int delay_ms, bool drop) {
  share_test::ShareStage stage("nat");
  if (!stage.Start() || !stage.DelayServer(delay_ms)) return {};
  testing_support::ScratchFolder folder;
  const std::string base = folder / "offered";
  std::filesystem::create_directories(base);
  share_test::WriteRandomFile(base + "/payload.bin", 256 * 1024);
  const std::vector<std::string> reconnect = {"--reconnect", "yes"};
  std::vector<std::string> receive = {"--user",        "bob",    "--role",
                                      "share-receive", "--into", folder / "received"};
  if (drop) receive.insert(receive.end(), reconnect.begin(), reconnect.end());
  testing_support::PeerProcess receiver;
  receiver.Start(stage.PeerArgv("b", receive));
  std::string bob;
  if (!receiver.WaitForOutputLine("^READY (.*)$", &bob)) return {};
  std::vector<std::string> offer = {"--user", "alice",  "--role", "share-offer", "--peer",
                                    bob,      "--base", base,     "--files",     "payload.bin"};
  if (drop) offer.insert(offer.end(), reconnect.begin(), reconnect.end());
  testing_support::PeerProcess offerer;
  offerer.Start(stage.PeerArgv("a", offer));
  double dropped_at = 0;
  if (drop) {
    if (!offerer.WaitForOutputLine("^OFFERED ", nullptr)) return {};
    dropped_at = std::chrono::duration<double, std::milli>(
                     std::chrono::steady_clock::now().time_since_epoch())
                     .count();
    if (!stage.DropServerConnections()) return {};
  }
  const int offer_rc = offerer.Wait(120000);
  const int receive_rc = receiver.Wait(60000);
  const double offered = AtMs(offerer.out(), "OFFERED");
  const double first = AtMs(receiver.out(), "FIRST-BYTE");
  const std::string whole = cricket::FindLine(offerer.out(), "^TRANSFER ms=([0-9.]+) ");
  if (offer_rc != 0 || receive_rc != 0 || offered <= 0 || first <= 0 || whole.empty() ||
      (drop && first < dropped_at)) {
    std::fprintf(stderr, "share failed:\n%s\n%s\n", offerer.out().c_str(), receiver.out().c_str());
    return {};
  }
  return {first - (drop ? dropped_at : offered), std::stod(whole)};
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

// |state.range(1)|: 0 the offer to the first byte, 1 the offer to the file
// whole, 2 the drop to the first byte.
void BM_Share(benchmark::State& state) {
  const int delay_ms = static_cast<int>(state.range(0));
  const int figure = static_cast<int>(state.range(1));
  const char* kWhat[] = {"share first byte", "share whole", "share first byte after a drop"};
  for (auto _ : state) {
    std::vector<double> ms;
    for (int run = 0; run < Runs(); ++run) {
      const ShareMs one = OneShare(delay_ms, figure == 2);
      if (one.first_byte <= 0) {
        state.SkipWithError("a share failed");
        return;
      }
      ms.push_back(figure == 1 ? one.whole : one.first_byte);
    }
    Report(state, kWhat[figure], delay_ms, ms);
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

BENCHMARK(BM_Share)
    ->ArgsProduct({{50, 150}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_CallFirstAudio)->Arg(50)->Arg(150)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CallToABuddyAnsweringOnlyTheOpening)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
