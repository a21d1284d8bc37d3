// The Prosody fixture's ports: a port that another process took before the
// server could bind it is given up for a free one, so that parallel test
// runs do not lose a server to a port picked by someone else.
#include "tests/support/prosody_server.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/loopback_port.h"
#include "tests/support/test_ca.h"

namespace testing_support {
namespace {

// Holds 127.0.0.1:|port| as a listener until it goes.
class PortSquatter {
 public:
  explicit PortSquatter(int port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
          listen(fd_, 1) == 0;
  }
  ~PortSquatter() {
    if (fd_ >= 0) close(fd_);
  }
  PortSquatter(const PortSquatter&) = delete;
  PortSquatter& operator=(const PortSquatter&) = delete;
  bool ok() const { return ok_; }

 private:
  int fd_;
  bool ok_ = false;
};

TEST(ProsodyServerTest, AComponentPortTakenMeanwhileIsReplacedByAFreeOne) {
  ASSERT_TRUE(TestCa::Get().ok());
  ProsodyOptions options;
  options.component_port = true;
  options.host_config = "Component \"gateway.localhost\"\n  component_secret = \"s\"";
  ProsodyServer server(options);
  ASSERT_TRUE(server.Start()) << server.log();
  const int first = server.component_port();
  ASSERT_NE(first, 0);
  EXPECT_NE(first, server.port());
  EXPECT_TRUE(WaitForListener(first));

  // Started again, the server would come back on its former ports; another
  // process holds the component port by then.
  server.Stop();
  PortSquatter squatter(first);
  ASSERT_TRUE(squatter.ok());
  ASSERT_TRUE(server.Start()) << server.log();
  EXPECT_NE(server.component_port(), first);
  EXPECT_TRUE(WaitForListener(server.component_port()));
  EXPECT_TRUE(WaitForListener(server.port()));
}

}  // namespace
}  // namespace testing_support
