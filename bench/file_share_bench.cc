// A 64 MiB file offered and accepted between two test-tool processes in two
// network namespaces on one link, against scp (OpenSSH) of the same file on
// the same link: throughput over a link shaped to 20 Mbit/s (median of 3),
// and CPU time per MB (both tools together) on an unshaped link. Needs root
// for the namespaces; run from the source tree like the tests.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <vector>

#include "tests/fileshare/two_host_share.h"
#include "tests/support/peer_process.h"

namespace {

constexpr size_t kFileSize = 64 * 1024 * 1024;
constexpr double kMb = kFileSize / (1024.0 * 1024.0);

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// scp of |file| from host a to host b of |net|, with an sshd of our own in
// b; the wall-clock milliseconds, or 0 when it failed.
double ScpMs(const cricket::TwoHostNetwork& net, const std::string& file, const std::string& scratch) {
  const std::string key = scratch + "id", host_key = scratch + "host";
  std::system(("ssh-keygen -q -t ed25519 -N '' -f " + key + " >/dev/null && ssh-keygen -q -t "
               "ed25519 -N '' -f " + host_key + " >/dev/null").c_str());
  std::system(("cp " + key + ".pub " + scratch + "authorized").c_str());
  {
    std::ofstream config(scratch + "sshd_config");
    config << "Port 2222\nListenAddress 203.0.113.20\nHostKey " << host_key
           << "\nAuthorizedKeysFile " << scratch << "authorized\nPermitRootLogin prohibit-password\n"
           << "PasswordAuthentication no\nKbdInteractiveAuthentication no\nUsePAM no\n"
           << "StrictModes no\nPidFile none\nSubsystem sftp internal-sftp\n";
  }
  ::mkdir("/run/sshd", 0755);
  testing_support::PeerProcess sshd;
  if (!sshd.Start({"ip", "netns", "exec", net.ns("b"), "/usr/sbin/sshd", "-D", "-e", "-f",
                   scratch + "sshd_config"})) {
    return 0;
  }
  std::string listening;
  if (!sshd.WaitForErrorLine("(Server listening)", &listening)) return 0;
  testing_support::PeerProcess scp;
  const auto start = std::chrono::steady_clock::now();
  if (!scp.Start({"ip", "netns", "exec", net.ns("a"), "scp", "-q", "-i", key, "-P", "2222", "-o",
                  "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", file,
                  "root@203.0.113.20:" + scratch + "copy.bin"}) ||
      scp.Wait(300000) != 0) {
    std::fprintf(stderr, "scp: %s %s\nsshd: %s\n", scp.out().c_str(), scp.err().c_str(),
                 sshd.err().c_str());
    return 0;
  }
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  sshd.Stop();
  if (cricket::Sha256OfFile(scratch + "copy.bin") != cricket::Sha256OfFile(file)) return 0;
  return ms;
}

void BM_ShareAgainstScpOver20Mbit(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<double> share_mb_s, scp_mb_s;
    for (int round = 0; round < 3; ++round) {
      share_test::ShareFigures figures;
      double scp_ms = 0;
      const bool ok = share_test::ShareBetweenHosts(
          "flat", kFileSize, false, &figures, "20mbit", false,
          [&](const cricket::TwoHostNetwork& net, const std::string& file, const std::string& scratch) {
            scp_ms = ScpMs(net, file, scratch);
          });
      if (!ok || figures.ms <= 0 || scp_ms <= 0) {
        state.SkipWithError("transfer failed");
        return;
      }
      share_mb_s.push_back(kMb / (figures.ms / 1000.0));
      scp_mb_s.push_back(kMb / (scp_ms / 1000.0));
    }
    state.counters["share_MB_s"] = Median(share_mb_s);
    state.counters["scp_MB_s"] = Median(scp_mb_s);
    state.counters["ratio"] = Median(share_mb_s) / Median(scp_mb_s);
  }
}
BENCHMARK(BM_ShareAgainstScpOver20Mbit)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ShareCpuPerMbUnshaped(benchmark::State& state) {
  for (auto _ : state) {
    share_test::ShareFigures figures;
    if (!share_test::ShareBetweenHosts("flat", kFileSize, false, &figures, "", false)) {
      state.SkipWithError("transfer failed");
      return;
    }
    state.counters["cpu_ms_per_MB"] = (figures.receiver_cpu_ms + figures.offerer_cpu_ms) / kMb;
    state.counters["share_MB_s"] = kMb / (figures.ms / 1000.0);
  }
}
BENCHMARK(BM_ShareCpuPerMbUnshaped)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
