// Both ways of starting a program fork and exec. Between fork and exec the
// child of a threaded process may only make async-signal-safe calls, so all
// that needs memory is prepared before the fork, and exec's failure travels
// back through a close-on-exec pipe (end of file there means exec worked).
#include "platform/process_launch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace platform {
namespace {

// The descriptor the exec report travels through inside the child.
constexpr int kReportFd = 3;

struct Plan {
  const char* path;
  std::vector<char*> argv;
};

Plan MakePlan(const std::string& path, const std::vector<std::string>& argv) {
  Plan plan{path.c_str(), {}};
  for (const std::string& arg : argv) plan.argv.push_back(const_cast<char*>(arg.c_str()));
  plan.argv.push_back(nullptr);
  return plan;
}

void WriteErrno(int fd, int error) {
  ssize_t written;
  do {
    written = write(fd, &error, sizeof(error));
  } while (written < 0 && errno == EINTR);
}

void CloseFrom(int lowest) {
#ifdef SYS_close_range
  if (syscall(SYS_close_range, static_cast<unsigned>(lowest), ~0u, 0u) == 0) return;
#endif
  // Kernels before 5.9: close one by one up to the limit.
  const long limit = sysconf(_SC_OPEN_MAX);
  for (long fd = lowest; fd < (limit > 0 ? limit : 65536); ++fd) close(static_cast<int>(fd));
}

// In the child: the descriptor set is made clean and the program executed.
// Never returns.
[[noreturn]] void ExecInChild(const Plan& plan, int report_fd) {
  // Out of the way of 0-2 first, in case the caller had one of them closed.
  int report = fcntl(report_fd, F_DUPFD_CLOEXEC, kReportFd);
  if (report < 0) _exit(127);
  const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_fd < 0 || dup2(null_fd, STDIN_FILENO) < 0) {
    WriteErrno(report, errno);
    _exit(127);
  }
  if (report != kReportFd) {
    if (dup3(report, kReportFd, O_CLOEXEC) < 0) {
      WriteErrno(report, errno);
      _exit(127);
    }
    report = kReportFd;
  }
  CloseFrom(kReportFd + 1);
  setsid();
  execv(plan.path, plan.argv.data());
  WriteErrno(report, errno);
  _exit(127);
}

// Reads the child's report: 0 when exec worked (end of file), else its errno.
int ReadReport(int fd) {
  int error = 0;
  size_t got = 0;
  while (got < sizeof(error)) {
    const ssize_t n = read(fd, reinterpret_cast<char*>(&error) + got, sizeof(error) - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got == sizeof(error) ? (error != 0 ? error : EIO) : 0;
}

void Reap(pid_t pid) {
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

bool UsablePath(const std::string& path, int* error) {
  if (path.empty() || path[0] != '/') {
    *error = EINVAL;
    return false;
  }
  return true;
}

// Forks; in the child runs |plan| directly or, when |detached|, through an
// intermediate child that forks once more and ends. The parent's pid of the
// direct child, or -1 with |*error|.
pid_t Launch(const Plan& plan, bool detached, int* error) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    *error = errno;
    return -1;
  }
  const pid_t child = fork();
  if (child < 0) {
    *error = errno;
    close(report[0]);
    close(report[1]);
    return -1;
  }
  if (child == 0) {
    close(report[0]);
    if (!detached) ExecInChild(plan, report[1]);
    const pid_t grandchild = fork();
    if (grandchild == 0) ExecInChild(plan, report[1]);
    if (grandchild < 0) WriteErrno(report[1], errno);
    _exit(0);
  }
  close(report[1]);
  *error = ReadReport(report[0]);
  close(report[0]);
  if (*error == 0) return child;
  // The direct child has ended (or is ending) after writing its report.
  Reap(child);
  return -1;
}

}  // namespace

pid_t SpawnProgram(const std::string& path, const std::vector<std::string>& argv, int* error) {
  int ignored = 0;
  if (!error) error = &ignored;
  if (!UsablePath(path, error) || argv.empty()) return -1;
  const Plan plan = MakePlan(path, argv);
  return Launch(plan, false, error);
}

int StartDetachedProgram(const std::string& path, const std::vector<std::string>& argv) {
  int error = 0;
  if (!UsablePath(path, &error) || argv.empty()) return error ? error : EINVAL;
  const Plan plan = MakePlan(path, argv);
  const pid_t intermediate = Launch(plan, true, &error);
  // The intermediate child ends right after its fork: reaping it here
  // leaves the program to init.
  if (intermediate > 0) Reap(intermediate);
  return error;
}

std::string FindProgramOnPath(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return std::string();
  const char* value = std::getenv("PATH");
  const std::string path = value ? value : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string folder = path.substr(start, end - start);
    start = end + 1;
    // An empty or relative entry would look in whatever folder we happen to
    // be in: never.
    if (folder.empty() || folder[0] != '/') continue;
    const std::string candidate = folder + "/" + name;
    struct stat info;
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::string();
}

}  // namespace platform
