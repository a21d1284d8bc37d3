// A 20 MB file through the peer-to-peer channel and pseudo-TCP between two
// network namespaces on one link, against iperf3 (the kernel's TCP) between
// the same two hosts: throughput over a link shaped to 20 Mbit/s (and over
// one shaped to 8 Mbit/s with an MTU of 1,200), and CPU time per MB of each
// end on an unshaped link, beside iperf3 reading and writing the same file
// as the peers do; each also reports the connect time. Three samples
// of each; a link that cannot be shaped fails the benchmark. Needs root for
// the namespaces; run from the source tree like the tests.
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

bool Sample(const std::string& rate, int mtu, cricket::TransferResult* r, bool offload = true,
            bool iperf_files = false) {
  cricket::TransferOptions options;
  options.datagram_offload = offload;
  options.rate = rate;
  options.mtu = mtu;
  options.iperf = true;
  options.iperf_files = iperf_files;
  return cricket::TransferFile("flat", kFileSize, r, options) && r->received_sha == r->sent_sha &&
         r->iperf_bits_per_second > 0;
}

// Throughput against iperf3's over a link shaped to |rate| (with A's MTU
// |mtu|, 0 for the link's own).
void Throughput(benchmark::State& state, const std::string& rate, int mtu, double goal) {
  std::vector<double> ours, kernel, connect;
  for (auto _ : state) {
    for (int i = 0; i < kSamples; ++i) {
      cricket::TransferResult r;
      if (!Sample(rate, mtu, &r)) {
        state.SkipWithError("transfer, iperf3 or the link's set-up failed");
        return;
      }
      ours.push_back(kFileSize * 8.0 / (r.ms / 1000.0) / 1e6);
      kernel.push_back(r.iperf_bits_per_second / 1e6);
      connect.push_back(r.connect_ms);
      std::printf("%s link (MTU %d), sample %d: pseudo-TCP %.2f Mbit/s, iperf3 %.2f Mbit/s; "
                  "connect %.0f ms\n",
                  rate.c_str(), mtu == 0 ? 1500 : mtu, i + 1, ours.back(), kernel.back(),
                  connect.back());
    }
  }
  state.counters["pseudo_tcp_Mbit_s"] = Median(ours);
  state.counters["iperf3_Mbit_s"] = Median(kernel);
  state.counters["ratio"] = Median(ours) / Median(kernel);
  // From the caller's initiate to its stream's opening.
  state.counters["connect_ms"] = Median(connect);
  std::printf("%s link (MTU %d), pseudo-TCP / iperf3 throughput: %.2f / %.2f Mbit/s = ratio %.2f "
              "(goal >= %.1f)\n",
              rate.c_str(), mtu == 0 ? 1500 : mtu, Median(ours), Median(kernel),
              Median(ours) / Median(kernel), goal);
}

void BM_ThroughputOver20Mbit(benchmark::State& state) { Throughput(state, "20mbit", 0, 0.9); }
BENCHMARK(BM_ThroughputOver20Mbit)->Unit(benchmark::kMillisecond)->Iterations(1);

// Over a link whose MTU (1,200) is below the path MTU the stream assumes:
// its first full-size segments are refused and resent smaller.
void BM_ThroughputOver8MbitAtMtu1200(benchmark::State& state) {
  Throughput(state, "8mbit", 1200, 0.9);
}
BENCHMARK(BM_ThroughputOver8MbitAtMtu1200)->Unit(benchmark::kMillisecond)->Iterations(1);

// |offload|: whether the peers have the kernel segment and coalesce their
// datagrams (off: one system call per datagram, as before).
void CpuPerMb(benchmark::State& state, bool offload) {
  std::vector<double> sender, receiver, kernel_sender, kernel_receiver, ours_mbit, kernel_mbit,
      connect, kernel_file_sender, kernel_file_receiver;
  for (auto _ : state) {
    for (int i = 0; i < kSamples; ++i) {
      cricket::TransferResult r;
      if (!Sample("", 0, &r, offload, /*iperf_files=*/true)) {
        state.SkipWithError("transfer or iperf3 failed");
        return;
      }
      sender.push_back(r.caller_cpu_ms / kMb);
      receiver.push_back(r.answerer_cpu_ms / kMb);
      kernel_sender.push_back(r.iperf_sender_cpu_ms / kMb);
      kernel_receiver.push_back(r.iperf_receiver_cpu_ms / kMb);
      ours_mbit.push_back(kFileSize * 8.0 / (r.ms / 1000.0) / 1e6);
      kernel_mbit.push_back(r.iperf_bits_per_second / 1e6);
      connect.push_back(r.connect_ms);
      kernel_file_sender.push_back(r.iperf_file_sender_cpu_ms / kMb);
      kernel_file_receiver.push_back(r.iperf_file_receiver_cpu_ms / kMb);
      std::printf(
          "unshaped%s, sample %d: CPU per MB sender %.2f / %.2f ms, receiver %.2f / %.2f ms "
          "(pseudo-TCP / iperf3); %.0f / %.0f Mbit/s; iperf3 with the files sender %.2f, "
          "receiver %.2f ms\n",
          offload ? "" : " (datagram by datagram)", i + 1, sender.back(), kernel_sender.back(),
          receiver.back(), kernel_receiver.back(), ours_mbit.back(), kernel_mbit.back(),
          kernel_file_sender.back(), kernel_file_receiver.back());
    }
  }
  const double ours = Median(sender) + Median(receiver);
  const double kernel = Median(kernel_sender) + Median(kernel_receiver);
  state.counters["sender_cpu_ms_per_MB"] = Median(sender);
  state.counters["receiver_cpu_ms_per_MB"] = Median(receiver);
  state.counters["iperf3_sender_cpu_ms_per_MB"] = Median(kernel_sender);
  state.counters["iperf3_receiver_cpu_ms_per_MB"] = Median(kernel_receiver);
  state.counters["ratio"] = ours / kernel;
  state.counters["pseudo_tcp_Mbit_s"] = Median(ours_mbit);
  state.counters["iperf3_Mbit_s"] = Median(kernel_mbit);
  state.counters["connect_ms"] = Median(connect);
  // The peers read and write the file, plain iperf3 neither: the same
  // work beside the goal's reference.
  const double kernel_files = Median(kernel_file_sender) + Median(kernel_file_receiver);
  state.counters["iperf3_with_files_cpu_ms_per_MB"] = kernel_files;
  state.counters["ratio_to_iperf3_with_files"] = ours / kernel_files;
  std::printf(
      "unshaped%s, CPU per MB of both ends, pseudo-TCP / iperf3: %.2f / %.2f ms = ratio "
      "%.1f (goal <= 5); sender %.2f / %.2f, receiver %.2f / %.2f; iperf3 with the files "
      "%.2f ms (sender %.2f, receiver %.2f) = ratio %.1f\n",
      offload ? "" : " (datagram by datagram)", ours, kernel, ours / kernel, Median(sender),
      Median(kernel_sender), Median(receiver), Median(kernel_receiver), kernel_files,
      Median(kernel_file_sender), Median(kernel_file_receiver), ours / kernel_files);
}
void BM_CpuPerMbUnshaped(benchmark::State& state) { CpuPerMb(state, true); }
BENCHMARK(BM_CpuPerMbUnshaped)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_CpuPerMbUnshapedDatagramByDatagram(benchmark::State& state) { CpuPerMb(state, false); }
BENCHMARK(BM_CpuPerMbUnshapedDatagramByDatagram)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
