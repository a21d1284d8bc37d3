// Ports on 127.0.0.1 for peer programs that must be told where to listen.
#ifndef QUORVANE_TESTS_SUPPORT_LOOPBACK_PORT_H_
#define QUORVANE_TESTS_SUPPORT_LOOPBACK_PORT_H_

namespace testing_support {

// A port no one listens on right now (the kernel's pick for a socket bound
// and closed at once); 0 when none could be had.
int PickFreePort();

// Waits until something accepts connections on 127.0.0.1:|port|; false
// after |timeout_ms|, a generous upper bound.
bool WaitForListener(int port, int timeout_ms = 30000);

}  // namespace testing_support

#endif  // QUORVANE_TESTS_SUPPORT_LOOPBACK_PORT_H_
