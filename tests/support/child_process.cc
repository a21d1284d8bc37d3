// Forked helper processes for tests.
#include "tests/support/child_process.h"

#include <errno.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace testing_support {

ChildProcess::ChildProcess(std::function<int()> body) {
  // Whatever the parent buffered must not be written twice.
  fflush(nullptr);
  pid_ = fork();
  if (pid_ == 0) _exit(body());
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) Wait();
}

int ChildProcess::Wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  pid_t done;
  do {
    done = waitpid(pid_, &status, 0);
  } while (done < 0 && errno == EINTR);
  pid_ = -1;
  if (done < 0 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

SyncPipe::SyncPipe() {
  if (pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
}

SyncPipe::~SyncPipe() {
  CloseReadEnd();
  CloseWriteEnd();
}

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
  fds_[0] = -1;
}

void SyncPipe::CloseWriteEnd() {
  if (fds_[1] >= 0) close(fds_[1]);
  fds_[1] = -1;
}

}  // namespace testing_support
