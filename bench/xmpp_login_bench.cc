// Time from TCP connect to an open XMPP session (STARTTLS, SASL, bind,
// session) against a local Prosody: Quorvane's client against slixmpp
// logging in to the same server in the same run, in alternating rounds. Both
// sides take the time where the state changes (our pump's state-change
// notice, slixmpp's session_start event) and report the client's CPU time
// per login beside it; the server's own work is in both. slixmpp is told to
// use the mechanism our client chose, so that both make the same exchange
// and the server does the same work for both. Goal: at most 0.8 of
// slixmpp's time. Also shown: our logins when the SCRAM keys are derived
// every time (none kept from the login before), and slixmpp with PLAIN.
//
// QUORVANE_LOGIN_BENCH_DEBUG_LOG=<file>: Prosody logs at debug level, and
// its log is copied into the file at the end (each client's auth element
// shows its mechanism there); the figures of such a run are not worth
// reading.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_measure.h"
#include "net/base/thread.h"
#include "net/xmpp/sasl_scram_mechanism.h"
#include "net/xmpp/xmpp_pump.h"
#include "net/xmpp/xmpp_socket.h"
#include "tests/support/build_paths.h"
#include "tests/support/peer_process.h"
#include "tests/support/prosody_server.h"
#include "tests/support/pump.h"
#include "tests/support/test_ca.h"
#include "tests/support/xmpp_test_client.h"

namespace {

using bench::Median;
using bench::PinCallingThread;
using bench::ThreadCpuSeconds;

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 3;
constexpr int kLoginsPerRound = 10;

// One server for the run, stopped when the program ends. Nagle's algorithm
// is off on its connections: with it, each side's small writes wait on the
// other's delayed acknowledgements (some 40 ms per login step), and that
// wait, the same for both clients, would hide what the clients cost.
testing_support::ProsodyOptions ServerOptions() {
  testing_support::ProsodyOptions options;
  options.global_config = "network_settings = { nagle = false }\n";
  if (std::getenv("QUORVANE_LOGIN_BENCH_DEBUG_LOG")) options.log_level = "debug";
  return options;
}

testing_support::ProsodyServer* TheServer() {
  static testing_support::ProsodyServer server(ServerOptions());
  static bool started = testing_support::TestCa::Get().ok() &&
                        server.AddUser("bench", "bench-password") && server.Start();
  return started ? &server : nullptr;
}


// Marks the TCP connection and the session's opening as they happen.
class LoginMarks : public sigslot::has_slots, public XmppPumpNotify {
 public:
  void OnConnected() {
    connected_at = Clock::now();
    cpu_at_connect = (ThreadCpuSeconds() * 1e3);
  }
  // The mechanism named in our auth element.
  void OnLogOutput(const char* bytes, int length) {
    if (!mechanism.empty()) return;
    std::string text(bytes, static_cast<size_t>(length));
    const std::string marker = "mechanism=\"";
    size_t at = text.find(marker);
    if (at == std::string::npos) return;
    at += marker.size();
    mechanism = text.substr(at, text.find('"', at) - at);
  }
  void OnStateChange(buzz::XmppEngine::State state) override {
    if (state != buzz::XmppEngine::STATE_OPEN || opened) return;
    opened = true;
    open_at = Clock::now();
    cpu_at_open = (ThreadCpuSeconds() * 1e3);
  }
  Clock::time_point connected_at, open_at;
  double cpu_at_connect = 0, cpu_at_open = 0;
  bool opened = false;
  std::string mechanism;
};

// One login of ours: wall and CPU milliseconds and the mechanism, or false.
// |forget_keys|: the SCRAM keys kept from earlier logins are dropped first.
bool OurLogin(testing_support::ProsodyServer* server, bool forget_keys, double* wall_ms,
              double* cpu_ms, std::string* mechanism) {
  if (forget_keys) buzz::ClearScramKeyCache();
  talk_base::Thread* thread = talk_base::Thread::Current();
  buzz::XmppClientSettings settings =
      testing_support::XmppTestSettings("bench", "bench-password", server->port());
  LoginMarks marks;
  XmppPump pump(&marks);
  auto socket = std::make_unique<XmppSocket>(settings);
  socket->SignalConnected.connect(&marks, &LoginMarks::OnConnected);
  pump.Login(settings, std::move(socket), nullptr, false);
  if (pump.client()) pump.client()->SignalLogOutput.connect(&marks, &LoginMarks::OnLogOutput);
  bool open = testing_support::PumpUntil(thread, [&] {
    return marks.opened || pump.state() == buzz::XmppEngine::STATE_CLOSED;
  });
  if (!open || !marks.opened) return false;
  *wall_ms = std::chrono::duration<double, std::milli>(marks.open_at - marks.connected_at).count();
  *cpu_ms = marks.cpu_at_open - marks.cpu_at_connect;
  *mechanism = marks.mechanism;
  pump.Disconnect();
  testing_support::PumpUntil(thread, [&] { return pump.client() == nullptr; });
  return true;
}

bool SlixmppLogins(testing_support::ProsodyServer* server, const std::string& mechanism, int count,
                   std::vector<double>* wall, std::vector<double>* cpu, std::string* error) {
  std::string out;
  int code = testing_support::RunPeer(
      {"/usr/bin/python3", testing_support::SourcePath("bench/xmpp_login_bench.py"),
       "bench@localhost/slix", "bench-password", std::to_string(server->port()),
       std::to_string(count), mechanism},
      &out, error);
  std::istringstream lines(out);
  int seen = 0;
  for (double w, c; lines >> w >> c; ++seen) {
    wall->push_back(w);
    cpu->push_back(c);
  }
  return code == 0 && seen == count;
}

// Wall and CPU milliseconds of a series of logins.
struct Series {
  std::vector<double> wall, cpu;
  double wall_ms() const { return Median(wall); }
  double cpu_ms() const { return Median(cpu); }
};

void BM_LoginAgainstSlixmpp(benchmark::State& state) {
  testing_support::ProsodyServer* server = TheServer();
  if (!server) {
    state.SkipWithError("prosody did not start");
    return;
  }
  Series ours, ours_derived, slix, slix_plain;
  std::string mechanism;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      for (bool forget_keys : {false, true}) {
        Series& series = forget_keys ? ours_derived : ours;
        for (int i = 0; i < kLoginsPerRound; ++i) {
          double wall = 0, cpu = 0;
          std::string used;
          if (!OurLogin(server, forget_keys, &wall, &cpu, &used)) {
            state.SkipWithError("login failed");
            return;
          }
          if (used.empty() || (!mechanism.empty() && used != mechanism)) {
            state.SkipWithError(("unexpected mechanism: " + used).c_str());
            return;
          }
          mechanism = used;
          series.wall.push_back(wall);
          series.cpu.push_back(cpu);
        }
      }
      for (Series* series : {&slix, &slix_plain}) {
        std::string error;
        const std::string theirs = series == &slix ? mechanism : "PLAIN";
        if (!SlixmppLogins(server, theirs, kLoginsPerRound, &series->wall, &series->cpu, &error)) {
          state.SkipWithError(("slixmpp with " + theirs + " failed: " + error).c_str());
          return;
        }
      }
    }
  }
  const double ratio = ours.wall_ms() / slix.wall_ms();
  state.counters["ours_ms"] = ours.wall_ms();
  state.counters["slixmpp_ms"] = slix.wall_ms();
  state.counters["ours_cpu_ms"] = ours.cpu_ms();
  state.counters["slixmpp_cpu_ms"] = slix.cpu_ms();
  state.counters["ratio"] = ratio;
  state.counters["ours_derived_ms"] = ours_derived.wall_ms();
  state.counters["slixmpp_plain_ms"] = slix_plain.wall_ms();
  std::printf(
      "login to session open, both with %s, Quorvane / slixmpp: %.1f / %.1f ms = ratio "
      "%.2f (goal <= 0.8); client CPU per login %.1f / %.1f ms\n",
      mechanism.c_str(), ours.wall_ms(), slix.wall_ms(), ratio, ours.cpu_ms(), slix.cpu_ms());
  std::printf("  Quorvane deriving the keys every time: %.1f ms = ratio %.2f; client CPU %.1f ms\n",
              ours_derived.wall_ms(), ours_derived.wall_ms() / slix.wall_ms(),
              ours_derived.cpu_ms());
  if (const char* copy = std::getenv("QUORVANE_LOGIN_BENCH_DEBUG_LOG")) {
    std::ofstream(copy) << server->log();
  }
  std::printf("  slixmpp with PLAIN: %.1f ms, client CPU %.1f ms (Quorvane / it: %.2f)\n",
              slix_plain.wall_ms(), slix_plain.cpu_ms(), ours.wall_ms() / slix_plain.wall_ms());
}
BENCHMARK(BM_LoginAgainstSlixmpp)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
