// What the benchmarks share to measure fairly on a busy machine: threads
// pinned to CPUs of their own, CPU time of the calling thread, and medians
// and percentiles of repeated rounds.
#ifndef QUORVANE_BENCH_BENCH_MEASURE_H_
#define QUORVANE_BENCH_BENCH_MEASURE_H_

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <vector>

namespace bench {

// CPUs this process may use, last first; the measured threads each get one.
inline std::vector<int> AllowedCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof(set), &set);
  std::vector<int> cpus;
  for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

inline void PinCallingThreadTo(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  sched_setaffinity(0, sizeof(set), &set);
}

// Pins the calling thread to the |index|th CPU of AllowedCpus() (wrapping).
inline void PinCallingThread(int index) {
  static const std::vector<int> cpus = AllowedCpus();
  if (cpus.empty()) return;
  PinCallingThreadTo(cpus[static_cast<size_t>(index) % cpus.size()]);
}

inline double ThreadCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

inline double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t index = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1));
  return values[index];
}

inline double Median(std::vector<double> values) { return Percentile(std::move(values), 0.5); }

}  // namespace bench

#endif  // QUORVANE_BENCH_BENCH_MEASURE_H_
