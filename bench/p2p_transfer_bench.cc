// A 20 MB file through the peer-to-peer channel and pseudo-TCP between two
// network namespaces on one link, against iperf3 (the kernel's TCP) between
// the same two hosts: throughput over a link shaped to 20 Mbit/s (and over
// one shaped to 8 Mbit/s with an MTU of 1,200), and CPU time per MB (both ends
// together) on an unshaped link; each also reports the connect time. Needs
// root for the namespaces; run from the source tree like the tests.
#include <benchmark/benchmark.h>

#include "tests/net/p2p/two_host_transfer.h"

namespace {

constexpr size_t kFileSize = 20 * 1024 * 1024;
constexpr double kMb = kFileSize / (1024.0 * 1024.0);

void BM_ThroughputOver20Mbit(benchmark::State& state) {
  for (auto _ : state) {
    cricket::TransferResult r;
    cricket::TransferOptions options;
    options.rate = "20mbit";
    options.iperf = true;
    if (!cricket::TransferFile("flat", kFileSize, &r, options) || r.received_sha != r.sent_sha) {
      state.SkipWithError("transfer failed");
      return;
    }
    const double pseudo_tcp_mbit = kFileSize * 8.0 / (r.ms / 1000.0) / 1e6;
    const double kernel_mbit = r.iperf_bits_per_second / 1e6;
    state.counters["pseudo_tcp_Mbit_s"] = pseudo_tcp_mbit;
    state.counters["iperf3_Mbit_s"] = kernel_mbit;
    state.counters["ratio"] = pseudo_tcp_mbit / kernel_mbit;
    // From the caller's initiate to its stream's opening.
    state.counters["connect_ms"] = r.connect_ms;
  }
}
BENCHMARK(BM_ThroughputOver20Mbit)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same over a link whose MTU (1,200) is below the path MTU the stream
// assumes: its first full-size segments are refused and resent smaller.
void BM_ThroughputOver8MbitAtMtu1200(benchmark::State& state) {
  for (auto _ : state) {
    cricket::TransferResult r;
    cricket::TransferOptions options;
    options.rate = "8mbit";
    options.mtu = 1200;
    options.iperf = true;
    if (!cricket::TransferFile("flat", kFileSize, &r, options) || r.received_sha != r.sent_sha) {
      state.SkipWithError("transfer failed");
      return;
    }
    const double pseudo_tcp_mbit = kFileSize * 8.0 / (r.ms / 1000.0) / 1e6;
    const double kernel_mbit = r.iperf_bits_per_second / 1e6;
    state.counters["pseudo_tcp_Mbit_s"] = pseudo_tcp_mbit;
    state.counters["iperf3_Mbit_s"] = kernel_mbit;
    state.counters["ratio"] = pseudo_tcp_mbit / kernel_mbit;
    state.counters["connect_ms"] = r.connect_ms;
  }
}
BENCHMARK(BM_ThroughputOver8MbitAtMtu1200)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_CpuPerMbUnshaped(benchmark::State& state) {
  for (auto _ : state) {
    cricket::TransferResult r;
    cricket::TransferOptions options;
    options.iperf = true;
    if (!cricket::TransferFile("flat", kFileSize, &r, options) || r.received_sha != r.sent_sha) {
      state.SkipWithError("transfer failed");
      return;
    }
    const double pseudo_tcp = (r.caller_cpu_ms + r.answerer_cpu_ms) / kMb;
    const double kernel = r.iperf_cpu_ms / kMb;
    state.counters["pseudo_tcp_cpu_ms_per_MB"] = pseudo_tcp;
    state.counters["iperf3_cpu_ms_per_MB"] = kernel;
    state.counters["ratio"] = pseudo_tcp / kernel;
    state.counters["pseudo_tcp_Mbit_s"] = kFileSize * 8.0 / (r.ms / 1000.0) / 1e6;
    state.counters["iperf3_Mbit_s"] = r.iperf_bits_per_second / 1e6;
    state.counters["connect_ms"] = r.connect_ms;
  }
}
BENCHMARK(BM_CpuPerMbUnshaped)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
