// Time from TCP connect to an open XMPP session (STARTTLS, SASL PLAIN, bind,
// session) against a local Prosody: Quorvane's client against slixmpp
// logging in to the same server in the same run, in alternating rounds. Both
// sides take the time where the state changes (our pump's state-change
// notice, slixmpp's session_start event) and report the client's CPU time
// per login beside it; the server's own work is in both. Goal: at most 0.8
// of slixmpp's time.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "net/base/thread.h"
#include "net/xmpp/xmpp_pump.h"
#include "net/xmpp/xmpp_socket.h"
#include "tests/support/peer_process.h"
#include "tests/support/prosody_server.h"
#include "tests/support/pump.h"
#include "tests/support/test_ca.h"
#include "tests/support/xmpp_test_client.h"
#include "bench/bench_measure.h"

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
  void OnStateChange(buzz::XmppEngine::State state) override {
    if (state != buzz::XmppEngine::STATE_OPEN || opened) return;
    opened = true;
    open_at = Clock::now();
    cpu_at_open = (ThreadCpuSeconds() * 1e3);
  }
  Clock::time_point connected_at, open_at;
  double cpu_at_connect = 0, cpu_at_open = 0;
  bool opened = false;
};

// One login of ours: wall and CPU milliseconds, or false.
bool OurLogin(testing_support::ProsodyServer* server, double* wall_ms, double* cpu_ms) {
  talk_base::Thread* thread = talk_base::Thread::Current();
  buzz::XmppClientSettings settings =
      testing_support::XmppTestSettings("bench", "bench-password", server->port());
  LoginMarks marks;
  XmppPump pump(&marks);
  auto socket = std::make_unique<XmppSocket>(settings);
  socket->SignalConnected.connect(&marks, &LoginMarks::OnConnected);
  pump.Login(settings, std::move(socket), nullptr, false);
  bool open = testing_support::PumpUntil(thread, [&] {
    return marks.opened || pump.state() == buzz::XmppEngine::STATE_CLOSED;
  });
  if (!open || !marks.opened) return false;
  *wall_ms = std::chrono::duration<double, std::milli>(marks.open_at - marks.connected_at).count();
  *cpu_ms = marks.cpu_at_open - marks.cpu_at_connect;
  pump.Disconnect();
  testing_support::PumpUntil(thread, [&] { return pump.client() == nullptr; });
  return true;
}

bool SlixmppLogins(testing_support::ProsodyServer* server, int count, std::vector<double>* wall,
                   std::vector<double>* cpu, std::string* error) {
  std::string out;
  int code = testing_support::RunPeer(
      {"/usr/bin/python3", QUORVANE_SOURCE_DIR "/bench/xmpp_login_bench.py", "bench@localhost/slix",
       "bench-password", std::to_string(server->port()), std::to_string(count)},
      &out, error);
  std::istringstream lines(out);
  int seen = 0;
  for (double w, c; lines >> w >> c; ++seen) {
    wall->push_back(w);
    cpu->push_back(c);
  }
  return code == 0 && seen == count;
}


void BM_LoginAgainstSlixmpp(benchmark::State& state) {
  testing_support::ProsodyServer* server = TheServer();
  if (!server) {
    state.SkipWithError("prosody did not start");
    return;
  }
  std::vector<double> ours, ours_cpu, slix, slix_cpu;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      for (int i = 0; i < kLoginsPerRound; ++i) {
        double wall = 0, cpu = 0;
        if (!OurLogin(server, &wall, &cpu)) {
          state.SkipWithError("login failed");
          return;
        }
        ours.push_back(wall);
        ours_cpu.push_back(cpu);
      }
      std::string error;
      if (!SlixmppLogins(server, kLoginsPerRound, &slix, &slix_cpu, &error)) {
        state.SkipWithError(("slixmpp failed: " + error).c_str());
        return;
      }
    }
  }
  const double ratio = Median(ours) / Median(slix);
  state.counters["ours_ms"] = Median(ours);
  state.counters["slixmpp_ms"] = Median(slix);
  state.counters["ours_cpu_ms"] = Median(ours_cpu);
  state.counters["slixmpp_cpu_ms"] = Median(slix_cpu);
  state.counters["ratio"] = ratio;
  std::printf("login to session open, Quorvane / slixmpp: %.1f / %.1f ms = ratio %.2f (goal <= "
              "0.8); client CPU per login %.1f / %.1f ms\n",
              Median(ours), Median(slix), ratio, Median(ours_cpu), Median(slix_cpu));
}
BENCHMARK(BM_LoginAgainstSlixmpp)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
