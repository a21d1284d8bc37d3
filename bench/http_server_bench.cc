// Many keep-alive connections asking for one 1 KiB file: the HTTP server as
// a process of its own (bench/http_file_server.cc) against nginx with one
// worker, as configured out of the box and as a user tunes it for small
// static files (open_file_cache: no open and stat per request), all loaded
// by the same wrk (-c50) in the same run. Each server
// runs pinned to one CPU and wrk to two others; the rounds alternate between
// the servers and the medians are compared. Reported: requests per second
// and their ratio, the server's CPU time per request, and its system calls
// per request (counted by strace in a separate, shorter load).
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_measure.h"
#include "tests/support/build_paths.h"

namespace {

using bench::Median;

constexpr size_t kFileSize = 1024;
const char kFileName[] = "small.txt";
constexpr int kConnections = 50;
constexpr int kRounds = 5;
constexpr int kRoundSeconds = 2;

// The document root shared by both servers: one small file.
struct Site {
  Site() {
    char dir[] = "/tmp/quorvane-bench-XXXXXX";
    root = mkdtemp(dir);
    chmod(root.c_str(), 0755);  // nginx's workers may run as another user
    mkdir((root + "/www").c_str(), 0755);
    std::ofstream(root + "/www/" + kFileName) << std::string(kFileSize, 'q');
  }
  ~Site() {
    std::string command = "rm -rf '" + root + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "cleanup failed\n");
  }
  std::string root;
};

// Three CPUs this process may use, the last ones of its set: the server's
// and wrk's two.
std::vector<int> PickCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof(set), &set);
  std::vector<int> cpus;
  for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && cpus.size() < 3; --cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}


std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// User plus system CPU time of a process so far, in seconds.
double ProcessCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t paren = stat.rfind(')');
  if (paren == std::string::npos) return 0;
  std::istringstream fields(stat.substr(paren + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // Fields 3.. after the name; utime and stime are fields 14 and 15.
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (index == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Load {
  double requests_per_second = 0;
  double requests = 0;
};

Load RunWrk(int port, int seconds, const std::vector<int>& cpus) {
  std::string command = "taskset -c " + std::to_string(cpus[1]) + "," + std::to_string(cpus[2]) +
                        " wrk -t2 -c" + std::to_string(kConnections) + " -d" +
                        std::to_string(seconds) + "s http://127.0.0.1:" + std::to_string(port) +
                        "/" + kFileName + " 2>&1";
  std::string out = RunCommand(command);
  Load load;
  size_t at = out.find("Requests/sec:");
  if (at != std::string::npos) load.requests_per_second = std::strtod(out.c_str() + at + 13, nullptr);
  at = out.find(" requests in ");
  if (at != std::string::npos) {
    size_t start = out.rfind('\n', at);
    load.requests = std::strtod(out.c_str() + (start == std::string::npos ? 0 : start + 1), nullptr);
  }
  // Non-2xx answers mean the comparison is off.
  if (out.find("Non-2xx") != std::string::npos) load.requests_per_second = 0;
  return load;
}

// System calls of |pid| per request while wrk loads it for a second.
double SyscallsPerRequest(pid_t pid, int port, const std::vector<int>& cpus) {
  std::string log = "/tmp/quorvane-bench-strace-" + std::to_string(getpid());
  pid_t tracer = fork();
  if (tracer == 0) {
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, STDOUT_FILENO);
    dup2(null_fd, STDERR_FILENO);
    std::string target = std::to_string(pid);
    execlp("strace", "strace", "-c", "-f", "-o", log.c_str(), "-p", target.c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // attached by then
  Load load = RunWrk(port, 1, cpus);
  kill(tracer, SIGINT);
  while (waitpid(tracer, nullptr, 0) < 0 && errno == EINTR) {
  }
  std::ifstream in(log);
  std::string line;
  double calls = 0;
  while (std::getline(in, line)) {
    if (line.find(" total") == std::string::npos) continue;
    // "100.00    0.123456      1      123456      12   total": the calls
    // column is the fourth.
    std::istringstream fields(line);
    std::string percent, seconds, usecs, count;
    fields >> percent >> seconds >> usecs >> count;
    calls = std::strtod(count.c_str(), nullptr);
  }
  unlink(log.c_str());
  return load.requests > 0 ? calls / load.requests : 0;
}

void StopProcess(pid_t pid, int signal_number) {
  if (pid <= 0) return;
  kill(pid, signal_number);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// A server process under test: where it listens and which process serves.
struct Server {
  pid_t pid = -1;          // what is stopped at the end
  pid_t serving_pid = -1;  // what does the work (nginx's worker)
  int port = 0;
};

Server StartOurs(const Site& site, int cpu) {
  Server server;
  int out[2];
  if (pipe(out) != 0) return server;
  server.pid = fork();
  if (server.pid == 0) {
    bench::PinCallingThreadTo(cpu);
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    std::string root = site.root + "/www";
    execl(testing_support::HttpFileServerPath(), testing_support::HttpFileServerPath(),
          root.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  char buffer[32] = {};
  ssize_t n = read(out[0], buffer, sizeof(buffer) - 1);
  close(out[0]);
  server.port = n > 0 ? std::atoi(buffer) : 0;
  server.serving_pid = server.pid;
  return server;
}

int FreePort() {
  std::string out = RunCommand(
      "/usr/bin/python3 -c \"import socket; s=socket.socket(); s.bind(('127.0.0.1', 0)); "
      "print(s.getsockname()[1])\"");
  return std::atoi(out.c_str());
}

// |tuned|: descriptors and metadata of the files served stay cached.
Server StartNginx(const Site& site, int cpu, bool tuned) {
  Server server;
  server.port = FreePort();
  const std::string name = tuned ? "nginx-tuned" : "nginx";
  std::string conf = site.root + "/" + name + ".conf";
  {
    std::ofstream out(conf);
    if (geteuid() == 0) {
      passwd* pw = getpwuid(0);
      out << "user " << (pw ? pw->pw_name : "root") << ";\n";
    }
    out << "worker_processes 1;\n"
        << "daemon off;\n"
        << "pid " << site.root << "/" << name << ".pid;\n"
        << "error_log " << site.root << "/" << name << "-error.log;\n"
        << "events { worker_connections 1024; }\n"
        << "http {\n"
        << "  access_log off;\n"
        << "  keepalive_requests 100000000;\n"
        << "  keepalive_timeout 600s;\n"
        << "  default_type text/plain;\n"
        << (tuned ? "  open_file_cache max=1000 inactive=600s;\n"
                    "  open_file_cache_valid 600s;\n"
                    "  open_file_cache_min_uses 1;\n"
                    "  open_file_cache_errors on;\n"
                  : "")
        << "  server {\n"
        << "    listen 127.0.0.1:" << server.port << ";\n"
        << "    root " << site.root << "/www;\n"
        << "  }\n"
        << "}\n";
  }
  server.pid = fork();
  if (server.pid == 0) {
    bench::PinCallingThreadTo(cpu);  // inherited by the worker
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, STDIN_FILENO);
    dup2(null_fd, STDOUT_FILENO);
    execlp("nginx", "nginx", "-p", site.root.c_str(), "-e", (site.root + "/" + name + "-error.log").c_str(),
           "-c", conf.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // The worker is the master's only child once it is up.
  for (int i = 0; i < 500 && server.serving_pid < 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream children("/proc/" + std::to_string(server.pid) + "/task/" +
                           std::to_string(server.pid) + "/children");
    pid_t child = 0;
    if (children >> child) server.serving_pid = child;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // listening by then
  return server;
}


void BM_HttpServerAgainstNginx(benchmark::State& state) {
  std::vector<int> cpus = PickCpus();
  if (cpus.size() < 3) {
    state.SkipWithError("needs three CPUs");
    return;
  }
  if (RunCommand("command -v wrk").empty() || RunCommand("command -v strace").empty()) {
    state.SkipWithError("wrk or strace missing (scripts/setup installs them)");
    return;
  }
  Site site;
  Server ours = StartOurs(site, cpus[0]);
  Server nginx = StartNginx(site, cpus[0], false);
  Server tuned = StartNginx(site, cpus[0], true);
  auto stop_all = [&] {
    StopProcess(ours.pid, SIGTERM);
    StopProcess(nginx.pid, SIGQUIT);
    StopProcess(tuned.pid, SIGQUIT);
  };
  if (ours.port <= 0 || nginx.serving_pid <= 0 || tuned.serving_pid <= 0) {
    stop_all();
    state.SkipWithError("a server did not start");
    return;
  }
  const Server* servers[] = {&ours, &nginx, &tuned};
  std::vector<double> rps[3], cpu_per_request[3];
  for (auto _ : state) {
    // Warm all up (connections, page cache) before anything counts.
    for (const Server* server : servers) RunWrk(server->port, 1, cpus);
    for (int round = 0; round < kRounds; ++round) {
      for (int i = 0; i < 3; ++i) {
        double cpu_before = ProcessCpuSeconds(servers[i]->serving_pid);
        Load load = RunWrk(servers[i]->port, kRoundSeconds, cpus);
        double cpu = ProcessCpuSeconds(servers[i]->serving_pid) - cpu_before;
        rps[i].push_back(load.requests_per_second);
        if (load.requests > 0) cpu_per_request[i].push_back(cpu / load.requests * 1e6);
      }
    }
  }
  double calls[3];
  for (int i = 0; i < 3; ++i) calls[i] = SyscallsPerRequest(servers[i]->serving_pid, servers[i]->port, cpus);
  stop_all();

  auto ratio_to = [&](int i) { return Median(rps[i]) > 0 ? Median(rps[0]) / Median(rps[i]) : 0; };
  state.counters["ours_rps"] = Median(rps[0]);
  state.counters["nginx_rps"] = Median(rps[1]);
  state.counters["nginx_cached_rps"] = Median(rps[2]);
  state.counters["ratio"] = ratio_to(1);
  state.counters["ratio_cached"] = ratio_to(2);
  state.counters["ours_cpu_us_per_req"] = Median(cpu_per_request[0]);
  state.counters["nginx_cpu_us_per_req"] = Median(cpu_per_request[1]);
  state.counters["nginx_cached_cpu_us_per_req"] = Median(cpu_per_request[2]);
  state.counters["ours_syscalls_per_req"] = calls[0];
  state.counters["nginx_syscalls_per_req"] = calls[1];
  state.counters["nginx_cached_syscalls_per_req"] = calls[2];
  const char* const names[] = {"", "nginx", "nginx with open_file_cache"};
  for (int i = 1; i < 3; ++i) {
    std::printf("HttpServer/%s requests per second: %.0f / %.0f = ratio %.2f (goal >= 1.0); server "
                "CPU per request %.1f us / %.1f us; system calls per request %.1f / %.1f (goal <= "
                "nginx's + 2)\n",
                names[i], Median(rps[0]), Median(rps[i]), ratio_to(i), Median(cpu_per_request[0]),
                Median(cpu_per_request[i]), calls[0], calls[i]);
  }
}
BENCHMARK(BM_HttpServerAgainstNginx)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
