// A network namespace of a test's own making, with a veth pair as its only
// interfaces besides loopback, for tests that need addresses other than
// loopback (the allocator never takes loopback interfaces).
#ifndef QUORVANE_TESTS_NET_P2P_NET_NAMESPACE_H_
#define QUORVANE_TESTS_NET_P2P_NET_NAMESPACE_H_

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace cricket {

inline bool RunCommand(const std::string& command) {
  const int rc = std::system((command + " >/dev/null 2>&1").c_str());
  EXPECT_EQ(rc, 0) << command;
  return rc == 0;
}

// A namespace with the veth pair va (10.201.0.1/24) - vb (10.202.0.1/24),
// entered by the constructing thread and left again on destruction. A
// kernel or user that refuses any of it fails the test: it never passes
// without having run.
class NetNamespace {
 public:
  NetNamespace() : name_("quorvane-" + std::to_string(getpid())) {
    ok_ = RunCommand("ip netns add " + name_) &&
          RunCommand("ip -n " + name_ + " link add va type veth peer name vb") &&
          RunCommand("ip -n " + name_ + " addr add 10.201.0.1/24 dev va") &&
          RunCommand("ip -n " + name_ + " addr add 10.202.0.1/24 dev vb") &&
          RunCommand("ip -n " + name_ + " link set lo up") &&
          RunCommand("ip -n " + name_ + " link set va up") && RunCommand("ip -n " + name_ + " link set vb up");
    if (!ok_) return;
    home_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
    ok_ = home_ >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
    EXPECT_TRUE(ok_) << "cannot enter network namespace " << name_;
    if (target >= 0) close(target);
  }
  ~NetNamespace() {
    if (home_ >= 0) {
      EXPECT_EQ(setns(home_, CLONE_NEWNET), 0);
      close(home_);
    }
    RunCommand("ip netns del " + name_);
  }
  bool ok() const { return ok_; }
  const std::string& name() const { return name_; }
  // One more address on |device| ("va" or "vb"), e.g. "10.202.0.2/24".
  bool AddAddress(const std::string& device, const std::string& cidr) {
    return RunCommand("ip -n " + name_ + " addr add " + cidr + " dev " + device);
  }
  // Moves va from its address to 10.203.0.1.
  bool Readdress() {
    return RunCommand("ip -n " + name_ + " addr flush dev va") &&
           RunCommand("ip -n " + name_ + " addr add 10.203.0.1/24 dev va");
  }

 private:
  std::string name_;
  bool ok_ = false;
  int home_ = -1;
};

}  // namespace cricket

#endif  // QUORVANE_TESTS_NET_P2P_NET_NAMESPACE_H_
