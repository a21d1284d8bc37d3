// Signals and slots: ordering, re-entrancy during emission, lifetime.
#include "net/base/sigslot.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Connects small has_slots receivers to a signal1<int>, emits, and reads the outcome from a shared
// log. Receivers append "name:value" to the Log they point to, so order, repeats and skipped calls
// all show in one vector. Two further receivers change the connection list from inside their own
// slot, one by destroying a peer and one by adding a connection. The Log is declared first in each
// test because receivers hold a bare pointer to it.
struct Log {
  std::vector<std::string> calls;
};

class Receiver : public sigslot::has_slots {
 public:
  Receiver(Log* log, std::string name) : log_(log), name_(std::move(name)) {}
  void OnEvent(int value) { log_->calls.push_back(name_ + ":" + std::to_string(value)); }

 private:
  Log* log_;
  std::string name_;
};

TEST(SigslotTest, EmitsInConnectionOrderAndTwiceForDoubleConnection) {
  Log log;
  sigslot::signal1<int> signal;
  signal.emit(0);  // nothing connected: nothing happens
  Receiver a(&log, "a"), b(&log, "b");
  signal.connect(&a, &Receiver::OnEvent);
  signal.connect(&b, &Receiver::OnEvent);
  signal.connect(&a, &Receiver::OnEvent);
  signal.emit(1);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"a:1", "b:1", "a:1"}));
  // One disconnect drops both of a's connections, so the second emission adds just "b:2": 3
  // earlier calls + 1 = 4.
  signal.disconnect(&a);
  signal.emit(2);
  EXPECT_EQ(log.calls.back(), "b:2");
  EXPECT_EQ(log.calls.size(), 4u);
}

// Despite its name it destroys another receiver, the one held in |victim|, while the signal is
// still walking its connections.
class SelfDeleting : public sigslot::has_slots {
 public:
  SelfDeleting(Log* log, std::unique_ptr<Receiver>* victim) : log_(log), victim_(victim) {}
  void OnEvent(int) {
    log_->calls.push_back("deleter");
    victim_->reset();
  }

 private:
  Log* log_;
  std::unique_ptr<Receiver>* victim_;
};

TEST(SigslotTest, ReceiverDestroyedDuringEmissionIsSkipped) {
  Log log;
  sigslot::signal1<int> signal;
  std::unique_ptr<Receiver> victim = std::make_unique<Receiver>(&log, "victim");
  Receiver last(&log, "last");
  SelfDeleting deleter(&log, &victim);
  signal.connect(&deleter, &SelfDeleting::OnEvent);
  signal.connect(victim.get(), &Receiver::OnEvent);
  signal.connect(&last, &Receiver::OnEvent);
  signal.emit(7);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"deleter", "last:7"}));
  // The deleter runs again here, but its victim is already null and reset() on an empty unique_ptr
  // does nothing.
  signal.emit(8);
  EXPECT_EQ(log.calls.back(), "last:8");
}

class Connector : public sigslot::has_slots {
 public:
  Connector(sigslot::signal1<int>* signal, Receiver* late) : signal_(signal), late_(late) {}
  void OnEvent(int) {
    // Without the flag, each further emission would connect |late_| once more and multiply its
    // calls.
    if (!done_) signal_->connect(late_, &Receiver::OnEvent);
    done_ = true;
  }

 private:
  sigslot::signal1<int>* signal_;
  Receiver* late_;
  bool done_ = false;
};

TEST(SigslotTest, ConnectionMadeDuringEmissionRunsInSameEmission) {
  Log log;
  sigslot::signal1<int> signal;
  Receiver late(&log, "late");
  Connector connector(&signal, &late);
  signal.connect(&connector, &Connector::OnEvent);
  signal.emit(3);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"late:3"}));
}

TEST(SigslotTest, EitherSideMayDieFirst) {
  Log log;
  auto receiver = std::make_unique<Receiver>(&log, "r");
  {
    sigslot::signal1<int> doomed;
    // The signal dies at the end of this block while the receiver lives on, so the receiver must
    // not keep a link back to it.
    doomed.connect(receiver.get(), &Receiver::OnEvent);
  }
  receiver.reset();  // the signal already forgot it: harmless

  sigslot::signal1<int> signal;
  auto gone = std::make_unique<Receiver>(&log, "gone");
  signal.connect(gone.get(), &Receiver::OnEvent);
  gone.reset();
  signal.emit(1);
  EXPECT_TRUE(log.calls.empty());
  EXPECT_TRUE(signal.is_empty());
}

TEST(SigslotTest, CopiedReceiverIsConnectedToo) {
  Log log;
  sigslot::signal1<int> signal;
  Receiver original(&log, "x");
  signal.connect(&original, &Receiver::OnEvent);
  Receiver copy(original);
  signal.emit(5);
  // Both objects log the same "x:5", so the count of two is what shows that the copy was called as
  // well.
  EXPECT_EQ(log.calls.size(), 2u);
}

}  // namespace
