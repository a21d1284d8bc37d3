// Threads: cross-thread posts and sends, sends both ways at once, dying
// handlers, sends that arrive as a loop ends, stopping and priority.
#include "net/base/thread.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>
#include <latch>
#include <memory>
#include <thread>
#include <functional>

#include "net/base/physical_socket_server.h"
#include "tests/support/deadline.h"

namespace {

using talk_base::Message;
using talk_base::MessageData;
using talk_base::MessageHandler;
using talk_base::Thread;
using testing_support::RunWithDeadline;

// Runs a function as its handler, on whatever thread the message reaches.
class FunctorHandler : public MessageHandler {
 public:
  template <class F>
  explicit FunctorHandler(F f) : f_(std::move(f)) {}
  void OnMessage(Message*) override { f_(); }

 private:
  std::function<void()> f_;
};

TEST(ThreadTest, MainThreadIsWrapped) {
  Thread* main = Thread::Current();
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main, talk_base::ThreadManager::Instance()->MainThread());
  EXPECT_FALSE(main->started());
}

TEST(ThreadTest, PostRunsOnTheThreadAndSendWaitsForIt) {
  RunWithDeadline([] {
    Thread worker;
    worker.Start();
    std::atomic<int> posted{0};
    std::atomic<bool> wrong_thread{false};
    FunctorHandler post_handler([&] {
      if (Thread::Current() != &worker) wrong_thread = true;
      ++posted;
    });
    for (int i = 0; i < 100; ++i) worker.Post(&post_handler);
    Thread* ran_on = nullptr;
    FunctorHandler send_handler([&] { ran_on = Thread::Current(); });
    worker.Send(&send_handler);
    EXPECT_EQ(ran_on, &worker);  // set before Send returned
    worker.Stop();
    EXPECT_EQ(posted.load(), 100);  // a stopping loop drains what was posted
    EXPECT_FALSE(wrong_thread.load());
  });
}

TEST(ThreadTest, SendToSelfRunsInlineAndToStoppedThreadNotAtAll) {
  RunWithDeadline([] {
    Thread* main = Thread::Current();
    bool ran = false;
    FunctorHandler handler([&] { ran = true; });
    main->Send(&handler);
    EXPECT_TRUE(ran);

    Thread worker;
    worker.Start();
    worker.Stop();
    ran = false;
    worker.Send(&handler);
    EXPECT_FALSE(ran);
  });
}

// Bursts of posts, each waking the loop while it drains the last burst:
// no post may be left in the queue while the loop sleeps.
TEST(ThreadTest, BurstsOfPostsNeverLeaveTheLoopAsleep) {
  RunWithDeadline([] {
    constexpr int kBursts = 300, kPerBurst = 1000;
    Thread worker;
    worker.Start();
    std::mutex mutex;
    std::condition_variable burst_done;
    int count = 0;
    FunctorHandler handler([&] {
      std::lock_guard<std::mutex> lock(mutex);
      if (++count % kPerBurst == 0) burst_done.notify_all();
    });
    for (int burst = 1; burst <= kBursts; ++burst) {
      for (int i = 0; i < kPerBurst; ++i) worker.Post(&handler);
      std::unique_lock<std::mutex> lock(mutex);
      burst_done.wait(lock, [&] { return count == burst * kPerBurst; });
    }
  });
}

// Two threads that send to each other at the same moment both get on:
// each serves the other's send while it waits for its own.
TEST(ThreadTest, SendsBothWaysAtOnceDoNotDeadlock) {
  RunWithDeadline([] {
    Thread a, b;
    a.Start();
    b.Start();
    for (int round = 0; round < 50; ++round) {
      std::latch both_sending(2);
      std::latch done(2);
      std::atomic<int> replies{0};
      FunctorHandler reply([&] { ++replies; });
      FunctorHandler on_a([&] {
        both_sending.arrive_and_wait();
        b.Send(&reply);
        done.count_down();
      });
      FunctorHandler on_b([&] {
        both_sending.arrive_and_wait();
        a.Send(&reply);
        done.count_down();
      });
      a.Post(&on_a);
      b.Post(&on_b);
      done.wait();
      ASSERT_EQ(replies.load(), 2);
    }
  });
}

// A thread with no Thread object of its own still sends (through a
// temporary one) and the send returns once the handler ran.
TEST(ThreadTest, SendFromForeignOsThread) {
  RunWithDeadline([] {
    Thread worker;
    worker.Start();
    std::atomic<int> runs{0};
    FunctorHandler handler([&] { ++runs; });
    std::thread foreign([&] {
      EXPECT_EQ(Thread::Current(), nullptr);
      for (int i = 0; i < 20; ++i) worker.Send(&handler);
      EXPECT_EQ(Thread::Current(), nullptr);
    });
    foreign.join();
    EXPECT_EQ(runs.load(), 20);
  });
}

// While the main thread waits in a send to |worker|, a handler dies on the
// worker: the send is released and the handler never runs.
TEST(ThreadTest, DyingHandlerReleasesPendingSend) {
  RunWithDeadline([] {
    Thread worker, prober;
    worker.Start();
    prober.Start();
    Thread* main = Thread::Current();
    bool victim_ran = false;
    auto victim = std::make_unique<FunctorHandler>([&] { victim_ran = true; });

    std::latch blocker_started(1), go(1);
    FunctorHandler blocker([&] {
      blocker_started.count_down();
      go.wait();
      victim.reset();
    });
    worker.Post(&blocker);
    blocker_started.wait();

    // The main thread serves sends only while it waits in its own Send, so
    // this probe returns once the main thread's send is queued.
    FunctorHandler nothing([] {});
    FunctorHandler probe([&] {
      main->Send(&nothing);
      go.count_down();
    });
    prober.Post(&probe);
    worker.Send(victim.get());
    EXPECT_FALSE(victim_ran);
    EXPECT_EQ(victim, nullptr);
  });
}

// A loop that ends between its last look at the pending sends and its end:
// the send that slipped in is released when the loop ends, not when the
// thread object dies.
class EndsOnSignal : public Thread {
 public:
  ~EndsOnSignal() override { Stop(); }
  void Run() override {
    started.count_down();
    end_now.wait();
  }
  std::latch started{1};
  std::latch end_now{1};
};

TEST(ThreadTest, SendArrivingAsLoopEndsIsReleased) {
  RunWithDeadline([] {
    EndsOnSignal target;
    Thread sender;
    target.Start();
    sender.Start();
    target.started.wait();

    bool ran = false;
    std::atomic<bool> send_returned{false};
    FunctorHandler handler([&] { ran = true; });
    std::latch sending(1);
    FunctorHandler send_from_sender([&] {
      sending.count_down();
      target.Send(&handler);
      send_returned = true;
    });
    sender.Post(&send_from_sender);
    sending.wait();
    // |sender| serves this only from inside its Send's wait, so once it
    // returns the send to |target| is queued.
    FunctorHandler nothing([] {});
    sender.Send(&nothing);

    target.end_now.count_down();
    // The send must come back while |target| still exists.
    while (!send_returned.load()) std::this_thread::yield();
    EXPECT_FALSE(ran);
    target.Join();
  });
}

TEST(ThreadTest, ClearReleasesWaitingSenders) {
  RunWithDeadline([] {
    Thread target;  // never started: only a Clear lets the sender go
    std::atomic<bool> returned{false};
    bool ran = false;
    FunctorHandler handler([&] { ran = true; });
    Thread sender;
    sender.Start();
    FunctorHandler send([&] {
      target.Send(&handler);
      returned = true;
    });
    sender.Post(&send);
    while (!returned.load()) {
      target.Clear(nullptr);
      std::this_thread::yield();
    }
    EXPECT_FALSE(ran);
  });
}

TEST(ThreadTest, StopRunsPostedButNotFutureDelayedMessages) {
  RunWithDeadline([] {
    Thread worker;
    std::atomic<int> posted{0}, delayed{0};
    FunctorHandler post_handler([&] { ++posted; });
    FunctorHandler delayed_handler([&] { ++delayed; });
    for (int i = 0; i < 10; ++i) worker.Post(&post_handler);
    worker.PostDelayed(600000, &delayed_handler);
    worker.Start();
    worker.Stop();
    EXPECT_EQ(posted.load(), 10);
    EXPECT_EQ(delayed.load(), 0);
  });
}

TEST(ThreadTest, ProcessMessagesForAFiniteTime) {
  Thread queue_only;
  std::atomic<int> runs{0};
  FunctorHandler handler([&] { ++runs; });
  queue_only.Post(&handler);
  queue_only.PostDelayed(0, &handler);
  EXPECT_TRUE(queue_only.ProcessMessages(50));
  EXPECT_EQ(runs.load(), 2);
  queue_only.Stop();
  EXPECT_FALSE(queue_only.ProcessMessages(50));
}

// A socket handler that sends to another thread waits inside the very
// socket server that is delivering its event; the events of the other
// sockets of that round still arrive afterwards.
class SendingReader : public sigslot::has_slots {
 public:
  SendingReader(Thread* target, MessageHandler* handler) : target_(target), handler_(handler) {}
  void OnRead(talk_base::AsyncSocket* socket) {
    char buffer[8];
    socket->Recv(buffer, sizeof(buffer));
    target_->Send(handler_);
    ++reads;
  }
  int reads = 0;

 private:
  Thread* target_;
  MessageHandler* handler_;
};

TEST(ThreadTest, SocketHandlerMaySendWhileItsServerDelivers) {
  RunWithDeadline([] {
    Thread worker;
    worker.Start();
    int sends = 0;
    FunctorHandler handler([&] { ++sends; });
    SendingReader reader(&worker, &handler);
    Thread* main = Thread::Current();
    auto* ss = static_cast<talk_base::PhysicalSocketServer*>(main->socketserver());
    std::vector<std::unique_ptr<talk_base::AsyncSocket>> sockets;
    for (int i = 0; i < 3; ++i) {
      sockets.push_back(ss->CreateAsyncSocket(SOCK_DGRAM));
      ASSERT_EQ(sockets.back()->Bind(talk_base::SocketAddress(0x7F000001u, 0)), 0);
      sockets.back()->SignalReadEvent.connect(&reader, &SendingReader::OnRead);
    }
    for (auto& socket : sockets) {
      ASSERT_EQ(socket->SendTo("x", 1, socket->GetLocalAddress()), 1);
    }
    while (reader.reads < 3) ss->Wait(100, true);
    EXPECT_EQ(sends, 3);
  });
}

// Work lent to a thread runs only while its loop is parked in its wait, as
// that thread, and keeps the loop parked until it returns: a message or a
// socket event arriving meanwhile is handled after it. A thread that did
// not allow it, is busy or has stopped lends nothing.
TEST(ThreadTest, RunWhileIdleOnlyWhileTheLoopWaits) {
  RunWithDeadline([] {
    struct Lent {
      Thread* as = nullptr;
      std::function<void()> body;
    };
    auto run = [](void* arg) {
      auto* lent = static_cast<Lent*>(arg);
      lent->as = Thread::Current();
      if (lent->body) lent->body();
    };
    // Idle is a moment the caller cannot see: it asks until one comes.
    auto lend_when_idle = [&](Thread* thread, Lent* lent) {
      while (!thread->TryRunWhileIdle(run, lent)) std::this_thread::yield();
    };
    Thread* caller = Thread::Current();

    Thread plain;
    plain.Start();
    FunctorHandler nothing([] {});
    plain.Send(&nothing);
    Lent refused;
    EXPECT_FALSE(plain.TryRunWhileIdle(run, &refused));

    Thread worker;
    worker.AllowRunWhileIdle();
    EXPECT_FALSE(worker.TryRunWhileIdle(run, &refused));  // not started
    worker.Start();
    Lent first;
    lend_when_idle(&worker, &first);
    EXPECT_EQ(first.as, &worker);
    EXPECT_EQ(Thread::Current(), caller);

    // Busy with a message of its own: nothing is lent.
    std::latch busy(1), release(1);
    FunctorHandler blocking([&] {
      busy.count_down();
      release.wait();
    });
    worker.Post(&blocking);
    busy.wait();
    EXPECT_FALSE(worker.TryRunWhileIdle(run, &refused));
    release.count_down();

    // A post and a datagram that arrive while lent work runs wait for it.
    std::atomic<bool> lent_done{false}, message_after{false}, read_after{false};
    std::latch handled(2);
    FunctorHandler message([&] {
      message_after = lent_done.load();
      handled.count_down();
    });
    struct Reader : sigslot::has_slots {
      std::function<void()> on_read;
      void OnRead(talk_base::AsyncSocket* socket) {
        char byte;
        talk_base::SocketAddress from;
        if (socket->RecvFrom(&byte, 1, &from) == 1) on_read();
      }
    } reader;
    reader.on_read = [&] {
      read_after = lent_done.load();
      handled.count_down();
    };
    std::unique_ptr<talk_base::AsyncSocket> socket;
    FunctorHandler open([&] {
      socket = worker.socketserver()->CreateAsyncSocket(SOCK_DGRAM);
      ASSERT_EQ(socket->Bind(talk_base::SocketAddress(0x7F000001u, 0)), 0);
      socket->SignalReadEvent.connect(&reader, &Reader::OnRead);
    });
    worker.Send(&open);
    Lent second;
    second.body = [&] {
      worker.Post(&message);
      ASSERT_EQ(socket->SendTo("x", 1, socket->GetLocalAddress()), 1);
      // Time for the wake-ups to reach the worker, were it not parked.
      for (int i = 0; i < 2000; ++i) std::this_thread::yield();
      lent_done = true;
    };
    lend_when_idle(&worker, &second);
    handled.wait();
    EXPECT_TRUE(message_after);
    EXPECT_TRUE(read_after);
    FunctorHandler close([&] { socket.reset(); });
    worker.Send(&close);

    worker.Stop();
    EXPECT_FALSE(worker.TryRunWhileIdle(run, &refused));
  });
}

TEST(ThreadTest, IdlePriorityRunsUnderSchedIdle) {
  RunWithDeadline([] {
    Thread worker;
    worker.SetPriority(talk_base::PRIORITY_IDLE);
    worker.Start();
    int policy = -1;
    FunctorHandler handler([&] { policy = sched_getscheduler(0); });
    worker.Send(&handler);
    EXPECT_EQ(policy, SCHED_IDLE);
  });
}

TEST(ThreadTest, DisposeDeletesOnTheQueuesThread) {
  RunWithDeadline([] {
    Thread worker;
    worker.Start();
    struct Doomed {
      std::atomic<Thread*>* deleted_on;
      ~Doomed() { *deleted_on = Thread::Current(); }
    };
    std::atomic<Thread*> deleted_on{nullptr};
    worker.Dispose(new Doomed{&deleted_on});
    std::latch after_dispose(1);
    FunctorHandler next([&] { after_dispose.count_down(); });
    worker.Post(&next);
    after_dispose.wait();
    EXPECT_EQ(deleted_on.load(), &worker);
  });
}

}  // namespace
