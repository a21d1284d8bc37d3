// Two test-tool processes in network namespaces call each other through the
// account's media engine with file audio devices: each plays its own tone
// into the call and records what it hears. Shared by the integration test
// and the slow tests.
#ifndef QUORVANE_TESTS_VOICE_TWO_HOST_CALL_H_
#define QUORVANE_TESTS_VOICE_TWO_HOST_CALL_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/net/p2p/two_host_transfer.h"
#include "tests/support/build_paths.h"
#include "tests/support/file_tree.h"
#include "tests/support/wav_file.h"

namespace voice_test {

struct CallSide {
  std::string output;          // the tool's report lines
  std::string errors;          // its traces
  std::vector<int16_t> heard;  // what its playout device wrote
  std::string clock_log;       // when its devices started (see WaveFileBackend)
};

struct TwoHostCallResult {
  CallSide caller, answerer;
};

struct TwoHostCallOptions {
  std::string topology = "flat";
  std::string codec;  // empty: what the two engines agree on by themselves
  int talk_ms = 3000;
  // Per side: what it says into the call (a WAV file of 8 kHz mono).
  std::vector<int16_t> caller_says, answerer_says;
  // The caller's audio devices run this much fast (parts per million).
  double caller_skew_ppm = 0;
  // Calls placed one after the other, each lasting |talk_ms|.
  int calls = 1;
  // The caller places the next call only once the answerer has counted its
  // resources after the last one (else at once).
  bool take_turns = false;
  // Both tools sign in again after a lost server connection.
  bool reconnect = false;
  // More arguments for each tool.
  std::vector<std::string> caller_args, answerer_args;
  // How the answerer meets the call: "accept", "decline" or "never" (it
  // rings until the caller's no-answer time-out, |no_answer_ms| when not 0).
  std::string answer = "accept";
  int no_answer_ms = 0;
  // The call ends before anyone hears it: each side only waits for its end.
  bool unheard = false;
  // Without it, a host whose router drops UDP has no path to the other.
  bool relay = true;
  // Set in both tools' environment ("NAME=value").
  std::vector<std::string> env;
  // The tools reach the server through a proxy that holds its bytes this
  // long each way (0: directly).
  int server_delay_ms = 0;
  // Runs once both tools have started, with the two processes and the
  // server's control: stopped (killed when |kill|), or started again on the
  // same port; and what each side has heard so far.
  struct Server {
    std::function<void(bool kill)> stop;
    std::function<bool()> start;
    // The server's traffic to the caller is dropped (|on|) or let through
    // again, its connection kept: the caller's inbound stream is silently
    // dead until it notices.
    std::function<bool(bool on)> deafen_caller;
    // What |side| ("caller" or "answerer") has heard so far: its playout
    // file, still being written (a buffer's worth behind the call).
    std::function<std::vector<int16_t>(const std::string& side)> heard_so_far;
  };
  std::function<void(testing_support::PeerProcess& caller, testing_support::PeerProcess& answerer,
                     const Server& server)>
      during;
  // Runs once the answerer is ready, before the caller starts.
  std::function<void(testing_support::PeerProcess& answerer)> before_call;
};

// The power of |hz| in |x| relative to the whole signal's (Goertzel).
inline double ShareAt(const std::vector<int16_t>& x, double hz) {
  const double w = 2 * M_PI * hz / 8000;
  double s1 = 0, s2 = 0, total = 0;
  for (int16_t v : x) {
    const double s0 = v + 2 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s0;
    total += static_cast<double>(v) * v;
  }
  const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
  return total > 0 ? 2 * power / (static_cast<double>(x.size()) * total) : 0;
}

// The best |hz| share over stretches of a quarter second: a gap or a
// repeated frame breaks the tone's phase, which a whole-file measure counts
// against it, while one clean stretch shows that the tone came through.
inline double BestShareAt(const std::vector<int16_t>& x, double hz) {
  constexpr size_t kWindow = 2000, kHop = 400;
  double best = 0;
  for (size_t at = 0; at + kWindow <= x.size(); at += kHop) {
    best =
        std::max(best, ShareAt(std::vector<int16_t>(x.begin() + at, x.begin() + at + kWindow), hz));
  }
  return best;
}

inline int LoudSamples(const std::vector<int16_t>& x, int threshold = 1000) {
  int n = 0;
  for (int16_t v : x) n += std::abs(int{v}) > threshold;
  return n;
}

// A proxy in namespace |ns| on 203.0.113.1 that holds the bytes to and from
// the server at |server_port| |delay_ms| each way; |port| is its own.
inline bool StartDelayProxy(const std::string& ns, int server_port, int delay_ms,
                            testing_support::PeerProcess* proxy, std::string* port) {
  EXPECT_TRUE(
      proxy->Start({"ip", "netns", "exec", ns, "/usr/bin/python3",
                    testing_support::SourcePath("tests/tools/delay_proxy.py"), "203.0.113.1",
                    "203.0.113.1", std::to_string(server_port), std::to_string(delay_ms)}));
  const bool listening = proxy->WaitForOutputLine("^LISTENING ([0-9]+)$", port);
  EXPECT_TRUE(listening) << proxy->err();
  return listening;
}

inline bool TwoHostCall(const TwoHostCallOptions& o, TwoHostCallResult* result) {
  static const char kPassword[] = "call-secret";
  cricket::TwoHostNetwork net(o.topology);
  EXPECT_TRUE(net.ok()) << "network namespaces are needed for this test (root, iproute2, iptables): "
                        << net.reason();
  if (!net.ok()) return false;
  testing_support::ProsodyOptions options;
  options.address = "203.0.113.1";
  testing_support::ProsodyServer prosody(options);
  {
    cricket::InNamespace in_public(net.ns("pub"));
    EXPECT_TRUE(in_public.ok()) << "cannot enter " << net.ns("pub");
    if (!in_public.ok()) return false;
    const bool started = prosody.Start();
    EXPECT_TRUE(started) << prosody.log();
    if (!started) return false;
  }
  EXPECT_TRUE(prosody.AddUser("alice", kPassword) && prosody.AddUser("bob", kPassword));
  testing_support::PeerProcess relay;
  EXPECT_TRUE(relay.Start({"ip", "netns", "exec", net.ns("pub"), "/usr/bin/python3",
                           testing_support::SourcePath("tests/support/test_relay.py"), "--host",
                           "203.0.113.1"}));
  std::map<std::string, std::string> ports;
  if (!cricket::WaitForRelayPorts(relay, &ports)) return false;
  testing_support::ScratchFolder folder;
  std::string server = "203.0.113.1:" + std::to_string(prosody.port());
  testing_support::PeerProcess proxy;
  if (o.server_delay_ms > 0) {
    std::string port;
    if (!StartDelayProxy(net.ns("pub"), prosody.port(), o.server_delay_ms, &proxy, &port)) {
      return false;
    }
    server = "203.0.113.1:" + port;
  }
  auto argv = [&](const std::string& host, const std::string& side, const std::vector<int16_t>& says,
                  const std::vector<std::string>& role) {
    const std::string in = folder / (side + "-says.wav");
    EXPECT_TRUE(testing_support::WriteWav(in, says));
    std::vector<std::string> out = {
        "ip",
        "netns",
        "exec",
        net.ns(host),
        "env",
        "QUORVANE_AUDIO_BACKEND=file",
        "QUORVANE_AUDIO_CAPTURE_FILE=" + in,
        "QUORVANE_AUDIO_PLAYOUT_FILE=" + (folder / (side + "-heard.wav")),
        "QUORVANE_HOME=" + (folder / side),
        "QUORVANE_AUDIO_CLOCK_LOG=" + (folder / (side + "-clock.log")),
        "QUORVANE_AUDIO_SKEW_PPM=" + std::to_string(side == "caller" ? o.caller_skew_ppm : 0.0)};
    out.insert(out.end(), o.env.begin(), o.env.end());
    out.insert(out.end(), {testing_support::JinglePeerPath(), "--server", server, "--password",
                           kPassword, "--stun", "203.0.113.1:" + ports["udp"], "--talk-ms",
                           std::to_string(o.talk_ms), "--calls", std::to_string(o.calls)});
    if (o.relay) {
      out.insert(out.end(), {"--relay", "203.0.113.1:" + ports["udp"] + ":" + ports["tcp"] + ":" +
                                            ports["ssltcp"]});
    }
    if (o.unheard) {
      // Each side stays signed in until both have seen the call end: its
      // last words must not wait for a stream it is about to close.
      out.insert(out.end(), {"--unheard", "yes", "--leave-when", folder / "both-ended"});
    }
    if (!o.codec.empty()) out.insert(out.end(), {"--codec", o.codec});
    if (o.take_turns) out.insert(out.end(), {"--turns", folder.path()});
    if (o.reconnect) out.insert(out.end(), {"--reconnect", "yes"});
    const std::vector<std::string>& extra = side == "caller" ? o.caller_args : o.answerer_args;
    out.insert(out.end(), extra.begin(), extra.end());
    out.insert(out.end(), role.begin(), role.end());
    return out;
  };
  testing_support::PeerProcess answer;
  EXPECT_TRUE(
      answer.Start(argv("b", "answerer", o.answerer_says,
                        {"--user", "bob", "--role", "voice-answer", "--answer", o.answer})));
  std::string bob;
  if (!answer.WaitForOutputLine("^READY (.*)$", &bob)) {
    ADD_FAILURE() << "answering peer: " << answer.out() << answer.err();
    return false;
  }
  if (o.before_call) o.before_call(answer);
  testing_support::PeerProcess call;
  std::vector<std::string> caller_role = {"--user", "alice", "--role", "voice-call", "--peer", bob};
  if (o.no_answer_ms != 0) {
    caller_role.insert(caller_role.end(), {"--no-answer-ms", std::to_string(o.no_answer_ms)});
  }
  EXPECT_TRUE(call.Start(argv("a", "caller", o.caller_says, caller_role)));
  if (o.during) {
    TwoHostCallOptions::Server control;
    control.stop = [&prosody](bool kill) {
      if (kill) {
        prosody.Kill();
      } else {
        prosody.Stop();
      }
    };
    control.start = [&prosody, &net] {
      cricket::InNamespace in_public(net.ns("pub"));
      return in_public.ok() && prosody.Start();
    };
    control.deafen_caller = [&prosody, &net](bool on) {
      return net.DropFromServer("a", prosody.port(), on);
    };
    control.heard_so_far = [&folder](const std::string& side) {
      // The header's length is written only at the end: every sample after
      // it counts.
      const std::string bytes = testing_support::ReadWholeFile(folder / (side + "-heard.wav"));
      std::vector<int16_t> heard(bytes.size() > 44 ? (bytes.size() - 44) / 2 : 0);
      if (!heard.empty()) std::memcpy(heard.data(), bytes.data() + 44, heard.size() * 2);
      return heard;
    };
    o.during(call, answer, control);
  }
  if (o.unheard) {
    // The session's connect time-out (50 s) bounds the slowest end.
    for (testing_support::PeerProcess* side : {&call, &answer}) {
      EXPECT_TRUE(side->WaitForOutputLine("^(CALL-ENDED .*)$", nullptr, 120000))
          << side->out() << side->err();
    }
    testing_support::WriteWholeFile(folder / "both-ended", "");
  }
  const int call_rc = call.Wait(120000 + o.calls * (o.talk_ms + 5000));
  const int answer_rc = answer.Wait(60000);
  EXPECT_EQ(call_rc, 0) << call.out() << call.err();
  EXPECT_EQ(answer_rc, 0) << answer.out() << answer.err();
  result->caller.output = call.out();
  result->answerer.output = answer.out();
  result->caller.errors = call.err();
  result->answerer.errors = answer.err();
  result->caller.heard = testing_support::ReadWav(folder / "caller-heard.wav");
  result->answerer.heard = testing_support::ReadWav(folder / "answerer-heard.wav");
  auto slurp = [](const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  result->caller.clock_log = slurp(folder / "caller-clock.log");
  result->answerer.clock_log = slurp(folder / "answerer-clock.log");
  return call_rc == 0 && answer_rc == 0;
}

}  // namespace voice_test

#endif  // QUORVANE_TESTS_VOICE_TWO_HOST_CALL_H_
