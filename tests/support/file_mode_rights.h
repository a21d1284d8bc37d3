// Tests of files the user may not write run as root here, and root writes
// whatever a file's mode says. A case that is about such a file gives that
// right up first, in a process of its own (it cannot be taken back).
#ifndef QUORVANE_TESTS_SUPPORT_FILE_MODE_RIGHTS_H_
#define QUORVANE_TESTS_SUPPORT_FILE_MODE_RIGHTS_H_

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace testing_support {

// Drops the rights to read, write and change files past their modes, from
// the effective and the permitted set. A process without them loses
// nothing.
inline void GiveUpWritingPastFileModes() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  ASSERT_EQ(syscall(SYS_capget, &header, data), 0) << strerror(errno);
  for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
    data[cap / 32].effective &= ~(1u << (cap % 32));
    data[cap / 32].permitted &= ~(1u << (cap % 32));
  }
  ASSERT_EQ(syscall(SYS_capset, &header, data), 0) << strerror(errno);
}

}  // namespace testing_support

#endif  // QUORVANE_TESTS_SUPPORT_FILE_MODE_RIGHTS_H_
