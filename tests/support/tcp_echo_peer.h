// A blocking TCP echo peer on 127.0.0.1 with its own thread: it accepts one
// connection, sends back every byte it reads and closes after the client's.
#ifndef QUORVANE_TESTS_SUPPORT_TCP_ECHO_PEER_H_
#define QUORVANE_TESTS_SUPPORT_TCP_ECHO_PEER_H_

#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace testing_support {

class TcpEchoPeer {
 public:
  // A |receive_buffer| above 0 shrinks the peer's receive buffer. A
  // |paused| peer reads nothing until Resume, so that a sender is sure to
  // meet would-block however large the kernel's buffers grow.
  explicit TcpEchoPeer(int receive_buffer = 0, bool paused = false);
  ~TcpEchoPeer();
  TcpEchoPeer(const TcpEchoPeer&) = delete;
  TcpEchoPeer& operator=(const TcpEchoPeer&) = delete;

  uint16_t port() const { return port_; }
  // Any thread.
  void Resume();

 private:
  void Serve();
  void WaitUntilResumed();

  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::condition_variable resumed_cv_;
  bool paused_;
  std::thread thread_;
};

}  // namespace testing_support

#endif  // QUORVANE_TESTS_SUPPORT_TCP_ECHO_PEER_H_
