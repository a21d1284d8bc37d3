// Request ids of the feature tasks: a word and a counter of the task's own
// class, from 0, so that each class counts on its own.
#include <gtest/gtest.h>

#include "net/xmpp/disco_info_task.h"
#include "net/xmpp/gateway_info_task.h"
#include "net/xmpp/muc_info_task.h"
#include "net/xmpp/roster_out_task.h"
#include "tests/support/fresh_process.h"

namespace buzz {
namespace {

// The counters live for the process: "from zero" holds in a new one.
TEST(RequestIdTest, EachClassCountsOnItsOwnFromZero) {
  EXPECT_IN_FRESH_PROCESS({
    EXPECT_EQ(DiscoInfoTask::NextRequestId(), "disco0");
    EXPECT_EQ(RosterOutTask::NextRequestId(), "roster0");
    EXPECT_EQ(DiscoInfoTask::NextRequestId(), "disco1");
    EXPECT_EQ(GatewayInfoTask::NextRequestId(), "gateway0");
    EXPECT_EQ(MucInfoTask::NextRequestId(), "multiuc0");
    EXPECT_EQ(RosterOutTask::NextRequestId(), "roster1");
  });
}

}  // namespace
}  // namespace buzz
