// The event loop's hot paths against the plainest code that does the same,
// each pair measured in the same run and reported as a ratio:
// - cross-thread post-and-dispatch through talk_base::Thread against a bare
//   mutex and condition-variable queue;
// - a TCP echo round trip through a thread's socket server against a plain
//   epoll loop, both waiting in epoll_wait, with 0 and 1,000 idle sockets
//   beside the active one (p50 and p99);
// - a cross-thread Send to a thread with 1,000 idle sockets against one
//   with none;
// - destroying a message handler while 10,000 messages of another wait in
//   a queue, against the same with the queue empty.
// Threads are pinned to CPUs of their own; figures are medians of rounds
// that alternate between the two sides.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/base/physical_socket_server.h"
#include "net/base/thread.h"
#include "bench/bench_measure.h"

namespace {

using bench::Median;
using bench::Percentile;
using bench::PinCallingThread;
using bench::ThreadCpuSeconds;

using Clock = std::chrono::steady_clock;

constexpr int kBatch = 10000;

// Counts dispatched messages; the last of a batch wakes the poster.
class BatchDone {
 public:
  void Arrive() {
    if (++count_ % kBatch != 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    cv_.notify_all();
  }
  void WaitFor(long total) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return count_.load() >= total; });
  }

 private:
  std::atomic<long> count_{0};
  std::mutex mutex_;
  std::condition_variable cv_;
};

class CountingHandler : public talk_base::MessageHandler {
 public:
  explicit CountingHandler(BatchDone* done) : done_(done) {}
  void OnMessage(talk_base::Message*) override { done_->Arrive(); }

 private:
  BatchDone* done_;
};

// Pins the thread it is dispatched on.
class PinHandler : public talk_base::MessageHandler {
 public:
  explicit PinHandler(int cpu_index) : cpu_index_(cpu_index) {}
  void OnMessage(talk_base::Message*) override {
    PinCallingThread(cpu_index_);
    done_.store(true);
  }
  bool done() const { return done_.load(); }

 private:
  int cpu_index_;
  std::atomic<bool> done_{false};
};

// The baseline: one consumer thread over a deque under a mutex.
class BareQueue {
 public:
  explicit BareQueue(int cpu_index) : consumer_([this, cpu_index] {
    PinCallingThread(cpu_index);
    Consume();
  }) {}
  ~BareQueue() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    cv_.notify_one();
    consumer_.join();
  }
  void Post(BatchDone* target) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(target);
    }
    cv_.notify_one();
  }

 private:
  void Consume() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;
      BatchDone* target = queue_.front();
      queue_.pop_front();
      lock.unlock();
      target->Arrive();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<BatchDone*> queue_;
  bool stop_ = false;
  std::thread consumer_;
};

constexpr int kPostsPerRound = 20 * kBatch;

// Messages per second through a talk_base::Thread, the poster and the
// worker pinned to CPUs of their own.
double ThreadRound() {
  talk_base::Thread worker;
  worker.Start();
  PinHandler pin(1);
  worker.Post(&pin);
  while (!pin.done()) std::this_thread::yield();
  BatchDone done;
  CountingHandler handler(&done);
  const Clock::time_point start = Clock::now();
  for (long total = kBatch; total <= kPostsPerRound; total += kBatch) {
    for (int i = 0; i < kBatch; ++i) worker.Post(&handler, 1);
    done.WaitFor(total);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  worker.Stop();
  return kPostsPerRound / seconds;
}

double BareQueueRound() {
  BatchDone done;
  double seconds = 0;
  {
    BareQueue queue(1);
    const Clock::time_point start = Clock::now();
    for (long total = kBatch; total <= kPostsPerRound; total += kBatch) {
      for (int i = 0; i < kBatch; ++i) queue.Post(&done);
      done.WaitFor(total);
    }
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
  }
  return kPostsPerRound / seconds;
}

void BM_PostDispatchAgainstMutexCvQueue(benchmark::State& state) {
  PinCallingThread(0);
  constexpr int kRounds = 7;
  std::vector<double> ours, bare;
  for (auto _ : state) {
    // Alternating, so that a noisy neighbour hurts both sides alike.
    for (int round = 0; round < kRounds; ++round) {
      ours.push_back(ThreadRound());
      bare.push_back(BareQueueRound());
    }
  }
  const double ours_rate = Median(ours), bare_rate = Median(bare);
  state.counters["ours_per_s"] = ours_rate;
  state.counters["mutex_cv_per_s"] = bare_rate;
  state.counters["ratio"] = ours_rate / bare_rate;
  std::printf("cross-thread post and dispatch, talk_base::Thread / mutex + condition variable "
              "queue: %.2f / %.2f M messages/s = ratio %.2f (goal >= 1.5)\n",
              ours_rate / 1e6, bare_rate / 1e6, ours_rate / bare_rate);
}
BENCHMARK(BM_PostDispatchAgainstMutexCvQueue)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---------------------------------------------------------------------------
// Shared helpers


// Enough descriptors for a thousand idle connections on both ends.
void RaiseDescriptorLimit() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// A connected TCP pair on loopback: [0] is the far end the benchmark keeps,
// [1] the near end a server watches.
class TcpPairs {
 public:
  TcpPairs() {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(sa);
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 ||
        listen(listen_fd_, 1024) != 0 ||
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
      std::abort();
    }
    address_ = sa;
  }
  ~TcpPairs() { close(listen_fd_); }

  bool Make(int* far_end, int* near_end) {
    int far = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (far < 0) return false;
    if (connect(far, reinterpret_cast<const sockaddr*>(&address_), sizeof(address_)) != 0) {
      close(far);
      return false;
    }
    int near = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (near < 0) {
      close(far);
      return false;
    }
    int one = 1;
    setsockopt(far, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    setsockopt(near, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    *far_end = far;
    *near_end = near;
    return true;
  }

 private:
  int listen_fd_;
  sockaddr_in address_;
};

class FunctorHandler : public talk_base::MessageHandler {
 public:
  explicit FunctorHandler(std::function<void()> f) : f_(std::move(f)) {}
  void OnMessage(talk_base::Message*) override { f_(); }

 private:
  std::function<void()> f_;
};

void RunOn(talk_base::Thread* thread, std::function<void()> f) {
  FunctorHandler handler(std::move(f));
  thread->Send(&handler);
}

// ---------------------------------------------------------------------------
// Echo round trip: the benchmark thread sends 64 bytes on a blocking socket
// and reads them back; the server side echoes with one read and one write.

constexpr size_t kEchoMessage = 64;

// The socket server side: a talk_base::Thread whose server watches the
// active socket and the idle ones.
class LoopEchoServer : public sigslot::has_slots {
 public:
  LoopEchoServer(int active_fd, const std::vector<int>& idle_fds, int cpu) {
    thread_.Start();
    RunOn(&thread_, [&] {
      PinCallingThread(cpu);
      auto* ss = static_cast<talk_base::PhysicalSocketServer*>(thread_.socketserver());
      active_ = ss->WrapSocket(active_fd);
      active_->SignalReadEvent.connect(this, &LoopEchoServer::OnRead);
      for (int fd : idle_fds) {
        idle_.push_back(ss->WrapSocket(fd));
        idle_.back()->SignalReadEvent.connect(this, &LoopEchoServer::OnRead);
      }
    });
  }
  // CPU time the serving thread has used so far.
  double CpuNanos() {
    double nanos = 0;
    RunOn(&thread_, [&] { nanos = (ThreadCpuSeconds() * 1e9); });
    return nanos;
  }
  ~LoopEchoServer() override {
    RunOn(&thread_, [&] {
      active_.reset();
      idle_.clear();
    });
    thread_.Stop();
  }

 private:
  void OnRead(talk_base::AsyncSocket* socket) {
    char buffer[4096];
    int n = socket->Recv(buffer, sizeof(buffer));
    if (n > 0) socket->Send(buffer, static_cast<size_t>(n));
  }

  talk_base::Thread thread_;
  std::unique_ptr<talk_base::AsyncSocket> active_;
  std::vector<std::unique_ptr<talk_base::AsyncSocket>> idle_;
};

// The baseline: one thread, one epoll set with every socket in it, blocked
// in epoll_wait until something arrives, an eventfd to stop it.
class PlainEpollEchoServer {
 public:
  PlainEpollEchoServer(int active_fd, const std::vector<int>& idle_fds, int cpu)
      : epoll_fd_(epoll_create1(EPOLL_CLOEXEC)), stop_fd_(eventfd(0, EFD_CLOEXEC)) {
    Watch(stop_fd_);
    Watch(active_fd);
    for (int fd : idle_fds) Watch(fd);
    fds_ = idle_fds;
    fds_.push_back(active_fd);
    thread_ = std::thread([this, cpu] {
      PinCallingThread(cpu);
      Serve();
    });
  }
  double CpuNanos() {
    clockid_t clock;
    timespec ts{};
    if (pthread_getcpuclockid(thread_.native_handle(), &clock) == 0) clock_gettime(clock, &ts);
    return ts.tv_sec * 1e9 + ts.tv_nsec;
  }
  ~PlainEpollEchoServer() {
    uint64_t one = 1;
    if (write(stop_fd_, &one, sizeof(one)) < 0) std::abort();
    thread_.join();
    for (int fd : fds_) close(fd);
    close(stop_fd_);
    close(epoll_fd_);
  }

 private:
  void Watch(int fd) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev);
  }
  void Serve() {
    epoll_event events[128];
    char buffer[4096];
    while (true) {
      int n = epoll_wait(epoll_fd_, events, 128, -1);
      for (int i = 0; i < n; ++i) {
        int fd = events[i].data.fd;
        if (fd == stop_fd_) return;
        ssize_t got = read(fd, buffer, sizeof(buffer));
        if (got > 0 && send(fd, buffer, static_cast<size_t>(got), MSG_NOSIGNAL) < 0) return;
      }
    }
  }

  int epoll_fd_;
  int stop_fd_;
  std::vector<int> fds_;
  std::thread thread_;
};

// Round trips in microseconds, one per element.
void MeasureRoundTrips(int fd, int count, std::vector<double>* micros) {
  char message[kEchoMessage] = {'q'};
  char echo[kEchoMessage];
  for (int i = 0; i < count; ++i) {
    Clock::time_point start = Clock::now();
    if (send(fd, message, sizeof(message), MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof(message))) {
      std::abort();
    }
    for (size_t got = 0; got < sizeof(echo);) {
      ssize_t n = read(fd, echo + got, sizeof(echo) - got);
      if (n <= 0) std::abort();
      got += static_cast<size_t>(n);
    }
    micros->push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
}

// One round on |Server| with |idle| idle sockets beside the active one; the
// latencies are added to |pooled|.
template <class Server>
void EchoRound(int idle, int count, std::vector<double>* pooled, std::vector<double>* cpu_micros) {
  TcpPairs pairs;
  int client, active;
  if (!pairs.Make(&client, &active)) std::abort();
  std::vector<int> far_ends, near_ends;
  for (int i = 0; i < idle; ++i) {
    int far, near;
    if (!pairs.Make(&far, &near)) std::abort();
    far_ends.push_back(far);
    near_ends.push_back(near);
  }
  {
    Server server(active, near_ends, 1);
    std::vector<double> warm;
    MeasureRoundTrips(client, count / 10, &warm);
    double cpu_before = server.CpuNanos();
    MeasureRoundTrips(client, count, pooled);
    cpu_micros->push_back((server.CpuNanos() - cpu_before) / 1000.0 / count);
  }
  close(client);
  for (int fd : far_ends) close(fd);
}

void BM_EchoRoundTripAgainstPlainEpoll(benchmark::State& state) {
  RaiseDescriptorLimit();
  PinCallingThread(0);
  const int idle = static_cast<int>(state.range(0));
  constexpr int kRounds = 7;
  constexpr int kPerRound = 4000;
  // Percentiles per round, then the median round: one round hit by a noisy
  // neighbour does not decide the figure.
  std::vector<double> ours_p50, ours_p99, plain_p50, plain_p99, ours_cpu, plain_cpu;
  for (auto _ : state) {
    // Alternating, so that a noisy neighbour hurts both sides alike.
    for (int round = 0; round < kRounds; ++round) {
      std::vector<double> ours, plain;
      EchoRound<LoopEchoServer>(idle, kPerRound, &ours, &ours_cpu);
      EchoRound<PlainEpollEchoServer>(idle, kPerRound, &plain, &plain_cpu);
      ours_p50.push_back(Percentile(ours, 0.5));
      ours_p99.push_back(Percentile(ours, 0.99));
      plain_p50.push_back(Percentile(plain, 0.5));
      plain_p99.push_back(Percentile(plain, 0.99));
    }
  }
  state.counters["ours_server_cpu_us"] = Median(ours_cpu);
  state.counters["epoll_server_cpu_us"] = Median(plain_cpu);
  const double p50 = Median(ours_p50), p99 = Median(ours_p99);
  const double plain_p50_median = Median(plain_p50), plain_p99_median = Median(plain_p99);
  state.counters["ours_p50_us"] = p50;
  state.counters["ours_p99_us"] = p99;
  state.counters["epoll_p50_us"] = plain_p50_median;
  state.counters["epoll_p99_us"] = plain_p99_median;
  state.counters["ratio_p50"] = p50 / plain_p50_median;
  state.counters["ratio_p99"] = p99 / plain_p99_median;
  std::printf("echo round trip, %d idle sockets: socket server / plain epoll p50 %.1f / %.1f us = "
              "ratio %.2f, p99 %.1f / %.1f us = ratio %.2f (goal <= 1.5); server CPU per round "
              "trip %.1f / %.1f us\n",
              idle, p50, plain_p50_median, p50 / plain_p50_median, p99, plain_p99_median,
              p99 / plain_p99_median, Median(ours_cpu), Median(plain_cpu));
  static double p50_without_idle = 0;
  if (idle == 0) p50_without_idle = p50;
  if (idle > 0 && p50_without_idle > 0) {
    state.counters["ratio_p50_to_none_idle"] = p50 / p50_without_idle;
    std::printf("echo round trip p50, %d idle against none: ratio %.2f (goal <= 1.5)\n", idle,
                p50 / p50_without_idle);
  }
}
BENCHMARK(BM_EchoRoundTripAgainstPlainEpoll)
    ->Arg(0)
    ->Arg(1000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---------------------------------------------------------------------------
// Cross-thread Send: the benchmark thread sends to a worker whose socket
// server watches |idle| idle sockets; the handler does nothing.

void MeasureSends(talk_base::Thread* worker, int count, std::vector<double>* micros,
                  std::vector<double>* cpu_micros) {
  FunctorHandler nothing([] {});
  for (int i = 0; i < count; ++i) {
    double cpu_before = (ThreadCpuSeconds() * 1e9);
    Clock::time_point start = Clock::now();
    worker->Send(&nothing);
    micros->push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    cpu_micros->push_back(((ThreadCpuSeconds() * 1e9) - cpu_before) / 1000.0);
  }
}

void SendRound(int idle, int count, std::vector<double>* micros, std::vector<double>* cpu) {
  TcpPairs pairs;
  std::vector<int> far_ends;
  talk_base::Thread worker;
  worker.Start();
  std::vector<std::unique_ptr<talk_base::AsyncSocket>> watched;
  RunOn(&worker, [&] {
    PinCallingThread(1);
    auto* ss = static_cast<talk_base::PhysicalSocketServer*>(worker.socketserver());
    for (int i = 0; i < idle; ++i) {
      int far, near;
      if (!pairs.Make(&far, &near)) std::abort();
      far_ends.push_back(far);
      watched.push_back(ss->WrapSocket(near));
    }
  });
  std::vector<double> warm, warm_cpu;
  MeasureSends(&worker, count / 10, &warm, &warm_cpu);
  MeasureSends(&worker, count, micros, cpu);
  RunOn(&worker, [&] { watched.clear(); });
  worker.Stop();
  for (int fd : far_ends) close(fd);
}

void BM_CrossThreadSendWithIdleSockets(benchmark::State& state) {
  RaiseDescriptorLimit();
  PinCallingThread(0);
  constexpr int kIdle = 1000;
  constexpr int kRounds = 5;
  constexpr int kPerRound = 4000;
  std::vector<double> with_idle, without, with_idle_cpu, without_cpu;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      SendRound(kIdle, kPerRound, &with_idle, &with_idle_cpu);
      SendRound(0, kPerRound, &without, &without_cpu);
    }
  }
  const double a = Median(with_idle), b = Median(without);
  state.counters["idle_p50_us"] = a;
  state.counters["none_p50_us"] = b;
  state.counters["idle_sender_cpu_us"] = Median(with_idle_cpu);
  state.counters["none_sender_cpu_us"] = Median(without_cpu);
  state.counters["ratio"] = a / b;
  std::printf("cross-thread Send, %d idle sockets / none: p50 %.1f / %.1f us = ratio %.2f "
              "(goal <= 1.5); sender CPU %.1f / %.1f us\n",
              kIdle, a, b, a / b, Median(with_idle_cpu), Median(without_cpu));
}
BENCHMARK(BM_CrossThreadSendWithIdleSockets)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---------------------------------------------------------------------------
// Handler destruction: a handler that never posted dies while the queue
// holds a backlog of another handler's messages (posted and delayed).

class NullHandler : public talk_base::MessageHandler {
 public:
  void OnMessage(talk_base::Message*) override {}
};

// Nanoseconds per construction and destruction of a fresh handler, the
// median of batches.
double HandlerLifetimeNanos(int backlog) {
  talk_base::MessageQueue queue;
  NullHandler busy;
  for (int i = 0; i < backlog; ++i) {
    if (i % 2 == 0) {
      queue.Post(&busy, static_cast<uint32_t>(i));
    } else {
      queue.PostDelayed(60000 + i, &busy, static_cast<uint32_t>(i));
    }
  }
  // The queue is registered (it has had a message) either way.
  NullHandler once;
  queue.Post(&once, 0);
  queue.Clear(&once);
  constexpr int kBatch = 2000;
  std::vector<double> batches;
  for (int b = 0; b < 15; ++b) {
    Clock::time_point start = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      auto handler = std::make_unique<NullHandler>();
      benchmark::DoNotOptimize(handler.get());
    }
    batches.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                      kBatch);
  }
  queue.Clear(nullptr);
  return Median(batches);
}

void BM_HandlerDestructionWithBacklog(benchmark::State& state) {
  PinCallingThread(0);
  std::vector<double> with_backlog, empty;
  for (auto _ : state) {
    for (int round = 0; round < 5; ++round) {
      with_backlog.push_back(HandlerLifetimeNanos(10000));
      empty.push_back(HandlerLifetimeNanos(0));
    }
  }
  const double a = Median(with_backlog), b = Median(empty);
  state.counters["backlog_ns"] = a;
  state.counters["empty_ns"] = b;
  state.counters["ratio"] = a / b;
  std::printf("handler destruction, 10,000-message backlog / empty queue: %.0f / %.0f ns = "
              "ratio %.2f (goal <= 2)\n",
              a, b, a / b);
}
BENCHMARK(BM_HandlerDestructionWithBacklog)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
