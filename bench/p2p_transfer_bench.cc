// A 20 MB file through the peer-to-peer channel and pseudo-TCP between two
// network namespaces on one link, against iperf3 (the kernel's TCP) between
// the same two hosts: throughput over a link shaped to 20 Mbit/s, and CPU time
// per MB of each end on an unshaped link. Three samples of each; a link that
// cannot be shaped fails the benchmark. Needs root for the namespaces; run
// from the source tree like the tests.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "bench/bench_measure.h"
#include "tests/net/p2p/two_host_transfer.h"

namespace {

using bench::Median;

constexpr size_t kFileSize = 20 * 1024 * 1024;
constexpr double kMb = kFileSize / (1024.0 * 1024.0);
constexpr int kSamples = 3;

bool Sample(const std::string& rate, cricket::TransferResult* r) {
  cricket::TransferOptions options;
  options.rate = rate;
  options.iperf = true;
  return cricket::TransferFile("flat", kFileSize, r, options) && r->received_sha == r->sent_sha &&
         r->iperf_bits_per_second > 0;
}

void BM_ThroughputOver20Mbit(benchmark::State& state) {
  std::vector<double> ours, kernel;
  for (auto _ : state) {
    for (int i = 0; i < kSamples; ++i) {
      cricket::TransferResult r;
      if (!Sample("20mbit", &r)) {
        state.SkipWithError("transfer, iperf3 or the link's shaping failed");
        return;
      }
      ours.push_back(kFileSize * 8.0 / (r.ms / 1000.0) / 1e6);
      kernel.push_back(r.iperf_bits_per_second / 1e6);
      std::printf("20 Mbit/s link, sample %d: pseudo-TCP %.2f Mbit/s, iperf3 %.2f Mbit/s\n", i + 1,
                  ours.back(), kernel.back());
    }
  }
  state.counters["pseudo_tcp_Mbit_s"] = Median(ours);
  state.counters["iperf3_Mbit_s"] = Median(kernel);
  state.counters["ratio"] = Median(ours) / Median(kernel);
  std::printf("20 Mbit/s link, pseudo-TCP / iperf3 throughput: %.2f / %.2f Mbit/s = ratio %.2f "
              "(goal >= 0.9)\n",
              Median(ours), Median(kernel), Median(ours) / Median(kernel));
}
BENCHMARK(BM_ThroughputOver20Mbit)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_CpuPerMbUnshaped(benchmark::State& state) {
  std::vector<double> sender, receiver, kernel_sender, kernel_receiver, ours_mbit, kernel_mbit;
  for (auto _ : state) {
    for (int i = 0; i < kSamples; ++i) {
      cricket::TransferResult r;
      if (!Sample("", &r)) {
        state.SkipWithError("transfer or iperf3 failed");
        return;
      }
      sender.push_back(r.caller_cpu_ms / kMb);
      receiver.push_back(r.answerer_cpu_ms / kMb);
      kernel_sender.push_back(r.iperf_sender_cpu_ms / kMb);
      kernel_receiver.push_back(r.iperf_receiver_cpu_ms / kMb);
      ours_mbit.push_back(kFileSize * 8.0 / (r.ms / 1000.0) / 1e6);
      kernel_mbit.push_back(r.iperf_bits_per_second / 1e6);
      std::printf("unshaped, sample %d: CPU per MB sender %.2f / %.2f ms, receiver %.2f / %.2f ms "
                  "(pseudo-TCP / iperf3); %.0f / %.0f Mbit/s\n",
                  i + 1, sender.back(), kernel_sender.back(), receiver.back(),
                  kernel_receiver.back(), ours_mbit.back(), kernel_mbit.back());
    }
  }
  const double ours = Median(sender) + Median(receiver);
  const double kernel = Median(kernel_sender) + Median(kernel_receiver);
  state.counters["sender_cpu_ms_per_MB"] = Median(sender);
  state.counters["receiver_cpu_ms_per_MB"] = Median(receiver);
  state.counters["iperf3_sender_cpu_ms_per_MB"] = Median(kernel_sender);
  state.counters["iperf3_receiver_cpu_ms_per_MB"] = Median(kernel_receiver);
  state.counters["ratio"] = ours / kernel;
  std::printf("unshaped, CPU per MB of both ends, pseudo-TCP / iperf3: %.2f / %.2f ms = ratio %.1f "
              "(goal <= 5); sender %.2f / %.2f, receiver %.2f / %.2f\n",
              ours, kernel, ours / kernel, Median(sender), Median(kernel_sender), Median(receiver),
              Median(kernel_receiver));
}
BENCHMARK(BM_CpuPerMbUnshaped)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
