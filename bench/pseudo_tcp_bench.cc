// PseudoTcp over the modelled link in virtual time (throughput figures are
// virtual and stable), and its CPU cost per megabyte against the kernel's
// TCP over loopback moving the same bytes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "tests/net/p2p/pseudo_tcp_link.h"

namespace {

using p2p_test::LinkProfile;
using p2p_test::PseudoTcpLink;

constexpr double kWindowCeiling = 61440;  // bytes per round trip

struct Outcome {
  bool done = false;
  uint64_t virtual_ms = 0;
  uint64_t connect_ms = 0;
};

// Moves |size| bytes from end 0 to end 1. |path_mtu|: the channel learnt a
// route (MTU advice 1496) over a link of IP MTU 1500.
Outcome Move(const LinkProfile& profile, uint64_t size, uint64_t seed, bool path_mtu,
             bool verify) {
  PseudoTcpLink link(profile, seed);
  auto& a = link.end(0);
  auto& b = link.end(1);
  a.verify = b.verify = verify;
  a.to_send = size;
  if (path_mtu) {
    a.tcp().NotifyMTU(1496);
    b.tcp().NotifyMTU(1496);
  }
  a.tcp().Connect();
  Outcome out;
  out.done = link.RunUntil([&] { return b.received == size || a.closed || b.closed; },
                           uint64_t{24} * 3600 * 1000);
  out.virtual_ms = link.elapsed_ms();
  out.connect_ms = b.opened_at_ms;
  return out;
}

LinkProfile Path(uint32_t rtt_ms, double loss) {
  LinkProfile p;
  p.delay_ms = rtt_ms / 2;
  p.loss = loss;
  p.mtu = 1500;
  return p;
}

// Clean link: virtual throughput against the window ceiling (61440 bytes per
// round trip). Args: round trip in ms, path MTU known (1) or not (0).
void BM_CleanThroughput(benchmark::State& state) {
  uint32_t rtt = static_cast<uint32_t>(state.range(0));
  bool path_mtu = state.range(1) != 0;
  constexpr uint64_t kSize = 16u << 20;
  Outcome out;
  for (auto _ : state) {
    LinkProfile p = Path(rtt, 0);
    if (!path_mtu) p.mtu = 0;
    out = Move(p, kSize, 1, path_mtu, false);
  }
  double seconds = out.virtual_ms / 1000.0;
  double rate = kSize / seconds;
  state.counters["virtual_MBps"] = rate / 1e6;
  state.counters["of_ceiling"] = rate / (kWindowCeiling * 1000.0 / rtt);
  state.counters["completed"] = out.done;
}
BENCHMARK(BM_CleanThroughput)
    ->ArgsProduct({{20, 50, 100}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// 50 ms round trip with loss; arg: loss in tenths of a percent.
void BM_LossyThroughput(benchmark::State& state) {
  double loss = static_cast<double>(state.range(0)) / 1000.0;
  constexpr uint64_t kSize = 8u << 20;
  double total_rate = 0;
  int runs = 0;
  bool all_done = true;
  for (auto _ : state) {
    for (uint64_t seed = 1; seed <= 3; ++seed) {
      Outcome out = Move(Path(50, loss), kSize, seed, true, false);
      all_done = all_done && out.done;
      total_rate += kSize / (out.virtual_ms / 1000.0);
      ++runs;
    }
  }
  double rate = total_rate / runs;
  state.counters["virtual_MBps"] = rate / 1e6;
  state.counters["of_ceiling"] = rate / (kWindowCeiling * 1000.0 / 50);
  state.counters["completed"] = all_done;
}
BENCHMARK(BM_LossyThroughput)->Arg(1)->Arg(10)->Arg(20)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(1);

// Virtual ms from Connect until the listening side is open; arg: round trip.
void BM_ConnectTime(benchmark::State& state) {
  uint32_t rtt = static_cast<uint32_t>(state.range(0));
  Outcome out;
  for (auto _ : state) out = Move(Path(rtt, 0), 1, 1, true, false);
  state.counters["connect_virtual_ms"] = static_cast<double>(out.connect_ms);
  state.counters["connect_in_rtts"] = static_cast<double>(out.connect_ms) / rtt;
}
BENCHMARK(BM_ConnectTime)->Arg(20)->Arg(50)->Arg(100)->Iterations(1);

constexpr uint64_t kCpuBytes = 64u << 20;

// CPU for 64 MiB over a clean 1 ms link with path-sized datagrams; both ends
// run on this thread.
void BM_PseudoTcpCpu(benchmark::State& state) {
  for (auto _ : state) {
    LinkProfile p;
    p.delay_ms = 1;
    p.mtu = 1500;
    Outcome out = Move(p, kCpuBytes, 1, true, false);
    if (!out.done) state.SkipWithError("transfer stalled");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCpuBytes));
}
BENCHMARK(BM_PseudoTcpCpu)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The same bytes through the kernel's TCP over loopback, both ends on this
// thread with non-blocking sockets.
void BM_KernelTcpCpu(benchmark::State& state) {
  for (auto _ : state) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listener, 1);
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    int client = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      state.SkipWithError("connect failed");
      break;
    }
    int server = accept(listener, nullptr, nullptr);
    fcntl(client, F_SETFL, O_NONBLOCK);
    fcntl(server, F_SETFL, O_NONBLOCK);
    std::vector<char> chunk(16384, 0);
    uint64_t sent = 0, received = 0;
    while (received < kCpuBytes) {
      while (sent < kCpuBytes) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), kCpuBytes - sent));
        ssize_t r = send(client, chunk.data(), n, MSG_NOSIGNAL);
        if (r <= 0) break;
        sent += static_cast<uint64_t>(r);
      }
      for (;;) {
        ssize_t r = recv(server, chunk.data(), chunk.size(), 0);
        if (r <= 0) break;
        received += static_cast<uint64_t>(r);
      }
    }
    close(client);
    close(server);
    close(listener);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCpuBytes));
}
BENCHMARK(BM_KernelTcpCpu)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace
