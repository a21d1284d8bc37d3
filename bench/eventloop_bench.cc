// The event loop's hot paths against the plainest code that does the same:
// cross-thread post-and-dispatch through talk_base::Thread against a bare
// mutex and condition-variable queue, and TCP echo through the socket server
// against a blocking read/write loop.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "net/base/physical_socket_server.h"
#include "net/base/thread.h"

namespace {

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

void BM_ThreadPostDispatch(benchmark::State& state) {
  talk_base::Thread worker;
  worker.Start();
  BatchDone done;
  CountingHandler handler(&done);
  long total = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) worker.Post(&handler, 1);
    total += kBatch;
    done.WaitFor(total);
  }
  worker.Stop();
  state.SetItemsProcessed(total);
}
BENCHMARK(BM_ThreadPostDispatch)->UseRealTime();

// The baseline: one consumer thread over a deque under a mutex.
class BareQueue {
 public:
  BareQueue() : consumer_([this] { Consume(); }) {}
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

void BM_MutexCvQueuePostDispatch(benchmark::State& state) {
  BatchDone done;
  long total = 0;
  {
    BareQueue queue;
    for (auto _ : state) {
      for (int i = 0; i < kBatch; ++i) queue.Post(&done);
      total += kBatch;
      done.WaitFor(total);
    }
  }
  state.SetItemsProcessed(total);
}
BENCHMARK(BM_MutexCvQueuePostDispatch)->UseRealTime();

// ---------------------------------------------------------------------------
// TCP echo: both clients send a 64 KiB chunk and read its echo before the
// next, 1 MiB per iteration, against the same blocking echo peer.

constexpr size_t kChunk = 64 * 1024;
constexpr size_t kPerIteration = 1 << 20;

class EchoPeer {
 public:
  EchoPeer() {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(sa);
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 ||
        listen(listen_fd_, 1) != 0 ||
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
      std::abort();
    }
    port_ = ntohs(sa.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~EchoPeer() {
    shutdown(listen_fd_, SHUT_RDWR);
    thread_.join();
    close(listen_fd_);
  }
  uint16_t port() const { return port_; }

 private:
  void Serve() {
    int fd = accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) return;
    std::string buffer(kChunk, '\0');
    ssize_t got;
    while ((got = read(fd, buffer.data(), buffer.size())) > 0) {
      for (ssize_t done = 0; done < got;) {
        ssize_t put = write(fd, buffer.data() + done, static_cast<size_t>(got - done));
        if (put <= 0) break;
        done += put;
      }
    }
    close(fd);
  }

  int listen_fd_;
  uint16_t port_;
  std::thread thread_;
};

class ServerEchoClient : public sigslot::has_slots {
 public:
  ServerEchoClient(talk_base::PhysicalSocketServer* ss, uint16_t port)
      : ss_(ss), socket_(ss->CreateAsyncSocket(SOCK_STREAM)), chunk_(kChunk, 'q'),
        echo_(kChunk, '\0') {
    socket_->SignalConnectEvent.connect(this, &ServerEchoClient::OnConnect);
    socket_->SignalWriteEvent.connect(this, &ServerEchoClient::OnWrite);
    socket_->SignalReadEvent.connect(this, &ServerEchoClient::OnRead);
    socket_->Connect(talk_base::SocketAddress(INADDR_LOOPBACK, port));
    while (!connected_) ss_->Wait(talk_base::SocketServer::kForever, true);
  }

  void EchoOneMebibyte() {
    for (size_t done = 0; done < kPerIteration; done += kChunk) {
      sent_ = 0;
      received_ = 0;
      OnWrite(nullptr);
      // Reads what is already there, which also asks for the next read
      // event (one was maybe spent while the last chunk was complete).
      OnRead(nullptr);
      while (received_ < kChunk) ss_->Wait(talk_base::SocketServer::kForever, true);
    }
  }

 private:
  void OnConnect(talk_base::AsyncSocket*) {
    connected_ = true;
    ss_->WakeUp();
  }
  void OnWrite(talk_base::AsyncSocket*) {
    while (sent_ < kChunk) {
      int n = socket_->Send(chunk_.data() + sent_, kChunk - sent_);
      if (n < 0) return;  // would block: the write event resumes
      sent_ += static_cast<size_t>(n);
    }
  }
  void OnRead(talk_base::AsyncSocket*) {
    while (received_ < kChunk) {
      int n = socket_->Recv(echo_.data() + received_, kChunk - received_);
      if (n < 0) return;
      received_ += static_cast<size_t>(n);
    }
    ss_->WakeUp();
  }

  talk_base::PhysicalSocketServer* ss_;
  std::unique_ptr<talk_base::AsyncSocket> socket_;
  std::string chunk_, echo_;
  bool connected_ = false;
  size_t sent_ = 0, received_ = 0;
};

void BM_SocketServerEcho(benchmark::State& state) {
  EchoPeer peer;
  talk_base::PhysicalSocketServer ss;
  ServerEchoClient client(&ss, peer.port());
  for (auto _ : state) client.EchoOneMebibyte();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPerIteration);
}
BENCHMARK(BM_SocketServerEcho)->UseRealTime();

void BM_BlockingReadWriteEcho(benchmark::State& state) {
  EchoPeer peer;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(peer.port());
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) std::abort();
  std::string chunk(kChunk, 'q'), echo(kChunk, '\0');
  for (auto _ : state) {
    for (size_t done = 0; done < kPerIteration; done += kChunk) {
      for (size_t sent = 0; sent < kChunk;) {
        ssize_t n = send(fd, chunk.data() + sent, kChunk - sent, MSG_NOSIGNAL);
        if (n <= 0) std::abort();
        sent += static_cast<size_t>(n);
      }
      for (size_t got = 0; got < kChunk;) {
        ssize_t n = read(fd, echo.data() + got, kChunk - got);
        if (n <= 0) std::abort();
        got += static_cast<size_t>(n);
      }
    }
  }
  close(fd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPerIteration);
}
BENCHMARK(BM_BlockingReadWriteEcho)->UseRealTime();

}  // namespace
