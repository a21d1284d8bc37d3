// Time from TCP connect to an open XMPP session (STARTTLS, SASL PLAIN, bind,
// session) against a local Prosody: Quorvane's client against slixmpp
// logging in to the same server in the same run. The server's own work is
// in both; compare the two benchmarks' times.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "net/base/thread.h"
#include "net/xmpp/xmpp_pump.h"
#include "net/xmpp/xmpp_socket.h"
#include "tests/support/peer_process.h"
#include "tests/support/prosody_server.h"
#include "tests/support/test_ca.h"
#include "tests/support/xmpp_test_client.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kLogins = 30;

// One server for both benchmarks, stopped when the program ends.
testing_support::ProsodyServer* TheServer() {
  static testing_support::ProsodyServer server;
  static bool started = testing_support::TestCa::Get().ok() &&
                        server.AddUser("bench", "bench-password") && server.Start();
  return started ? &server : nullptr;
}

// Notes when the TCP connection is up.
class ConnectMark : public sigslot::has_slots {
 public:
  void OnConnected() { at = Clock::now(); }
  Clock::time_point at;
};

void BM_QuorvaneLogin(benchmark::State& state) {
  testing_support::ProsodyServer* server = TheServer();
  if (!server) {
    state.SkipWithError("prosody did not start");
    return;
  }
  talk_base::Thread* thread = talk_base::Thread::Current();
  for (auto _ : state) {
    buzz::XmppClientSettings settings =
        testing_support::XmppTestSettings("bench", "bench-password", server->port());
    XmppPump pump;
    ConnectMark mark;
    auto socket = std::make_unique<XmppSocket>(settings);
    socket->SignalConnected.connect(&mark, &ConnectMark::OnConnected);
    pump.Login(settings, std::move(socket), nullptr, false);
    bool open = testing_support::PumpUntil(thread, [&] {
      return pump.state() == buzz::XmppEngine::STATE_OPEN ||
             pump.state() == buzz::XmppEngine::STATE_CLOSED;
    });
    Clock::time_point opened = Clock::now();
    if (!open || pump.state() != buzz::XmppEngine::STATE_OPEN) {
      state.SkipWithError("login failed");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(opened - mark.at).count());
    pump.Disconnect();
    testing_support::PumpUntil(thread, [&] { return pump.client() == nullptr; });
  }
}
BENCHMARK(BM_QuorvaneLogin)->UseManualTime()->Iterations(kLogins)->Unit(benchmark::kMillisecond);

void BM_SlixmppLogin(benchmark::State& state) {
  testing_support::ProsodyServer* server = TheServer();
  if (!server) {
    state.SkipWithError("prosody did not start");
    return;
  }
  std::string out, err;
  int code = testing_support::RunPeer(
      {"/usr/bin/python3", QUORVANE_SOURCE_DIR "/bench/xmpp_login_bench.py", "bench@localhost/slix",
       "bench-password", std::to_string(server->port()), std::to_string(state.max_iterations)},
      &out, &err);
  std::vector<double> millis;
  std::istringstream lines(out);
  for (double ms; lines >> ms;) millis.push_back(ms);
  if (code != 0 || millis.size() != static_cast<size_t>(state.max_iterations)) {
    state.SkipWithError(("slixmpp failed: " + err).c_str());
    return;
  }
  size_t i = 0;
  for (auto _ : state) state.SetIterationTime(millis[i++] / 1000.0);
}
BENCHMARK(BM_SlixmppLogin)->UseManualTime()->Iterations(kLogins)->Unit(benchmark::kMillisecond);

}  // namespace
