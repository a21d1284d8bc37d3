// The pipe between a test and its forked helper.
#include "tests/support/child_process.h"

#include <errno.h>
#include <unistd.h>

namespace testing_support {

// If no pipe can be made, both ends stay at -1, so Write and Read return false and closing does
// nothing.
SyncPipe::SyncPipe() {
  if (pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
}

SyncPipe::~SyncPipe() {
  CloseReadEnd();
  CloseWriteEnd();
}

// A short write carries on where it stopped: 4 of 10 bytes taken leaves 6 to send from p + 4.
bool SyncPipe::Write(const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(fds_[1], p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// End of file comes only once both processes have closed their write ends; a reader still holding
// its own would block instead.
bool SyncPipe::Read(void* data, size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = read(fds_[0], p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void SyncPipe::CloseReadEnd() {
  if (fds_[0] >= 0) close(fds_[0]);
  // Marks the end closed, so the destructor can't close a descriptor number reused since.
  fds_[0] = -1;
}

void SyncPipe::CloseWriteEnd() {
  if (fds_[1] >= 0) close(fds_[1]);
  fds_[1] = -1;
}

}  // namespace testing_support
