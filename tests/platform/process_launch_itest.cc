// Starting programs without a shell: exec failures come back as errors, the
// child sees only the arguments given and no descriptor of ours beyond the
// standard three, and a detached start leaves nothing to reap.
#include "platform/process_launch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>

#include "gtest/gtest.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/wait_until.h"

namespace {

using testing_support::ScratchFolder;

// A file that can't be opened reads as an empty string, which lets a caller poll for output that
// isn't there yet.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A signal can interrupt waitpid, so EINTR means try again. A child killed by a signal gives -1,
// which can't be mistaken for an exit code, as those run from 0 to 255.
int WaitForExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ProcessLaunchTest, ExecFailuresComeBackAsErrors) {
  ScratchFolder folder;
  const std::string plain = folder / "plain";
  std::ofstream(plain) << "#!/bin/sh\nexit 0\n";
  // Without an execute bit exec fails with EACCES, for root as well.
  ASSERT_EQ(chmod(plain.c_str(), 0644), 0);
  const std::string no_interpreter = folder / "no-interpreter";
  std::ofstream(no_interpreter) << "#!/nonexistent/shell\n";
  // This script is executable, but the interpreter it names doesn't exist. The kernel reports that
  // as ENOENT, the same code as for a missing program.
  ASSERT_EQ(chmod(no_interpreter.c_str(), 0755), 0);

  int error = 0;
  EXPECT_EQ(platform::SpawnProgram(folder / "missing", {"missing"}, &error), -1);
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(platform::SpawnProgram(plain, {"plain"}, &error), -1);
  EXPECT_EQ(error, EACCES);
  EXPECT_EQ(platform::SpawnProgram(no_interpreter, {"x"}, &error), -1);
  EXPECT_EQ(error, ENOENT);
  // A path that isn't absolute is refused as EINVAL, whether or not such a file exists.
  EXPECT_EQ(platform::SpawnProgram("relative/program", {"program"}, &error), -1);
  EXPECT_EQ(error, EINVAL);
  EXPECT_EQ(platform::StartDetachedProgram(plain, {"plain"}), EACCES);
  // Nothing was left behind to reap.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  // ECHILD says this process has no children at all, neither running nor zombie. A result of 0
  // would mean that one was still there.
  EXPECT_EQ(errno, ECHILD);
}

TEST(ProcessLaunchTest, TheChildGetsItsArgumentsAndOnlyTheStandardDescriptors) {
  ScratchFolder folder;
  const std::string out = folder / "out";
  // Left open across exec on purpose, as careless code might.
  const int stray = open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);
  // With "sh -c" the first argument after the script becomes $0, here the output path, and the
  // rest become "$@". printf repeats its format for each one, so "a b" and "$(x)" print as "a
  // b|$(x)|", unsplit and unexpanded.
  const std::string script =
      "printf '%s|' \"$@\" > \"$0.out\"; ls /proc/self/fd | sort -n | tr '\\n' ' ' >> \"$0.out\"; exit 7";
  const pid_t child = platform::SpawnProgram("/bin/sh", {"sh", "-c", script, out, "a b", "$(x)"}, nullptr);
  ASSERT_GT(child, 0);
  // Waiting comes before reading, so that the output file is complete.
  EXPECT_EQ(WaitForExit(child), 7);
  close(stray);
  // The fds ls lists are 0-2 and its own directory handle.
  EXPECT_EQ(ReadFile(out + ".out"), "a b|$(x)|0 1 2 3 ");
}

TEST(ProcessLaunchTest, ADetachedProgramIsNotOurChild) {
  ScratchFolder folder;
  const std::string out = folder / "ppid";
  const std::string script = "echo $PPID > \"$0\"";
  ASSERT_EQ(platform::StartDetachedProgram("/bin/sh", {"sh", "-c", script, out}), 0);
  // There is no child to wait for, so the file is polled. The newline comes last in what echo
  // writes, so once it is there the number before it is whole.
  ASSERT_TRUE(testing_support::WaitUntil([&] { return ReadFile(out).find('\n') != std::string::npos; }));
  EXPECT_NE(std::stol(ReadFile(out)), static_cast<long>(getpid()));
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

TEST(ProcessLaunchTest, FindsOnlyExecutableFilesInAbsoluteFoldersOfPath) {
  ScratchFolder folder;
  std::string bin = folder.path();
  bin.pop_back();  // the trailing '/'
  const std::string tool = bin + "/quorvane-test-tool";
  std::ofstream(tool) << "#!/bin/sh\n";
  ASSERT_EQ(chmod(tool.c_str(), 0755), 0);
  const char* saved = getenv("PATH");
  // The text is copied because the setenv below may invalidate the pointer that getenv returned.
  const std::string old = saved ? saved : "";
  // The list begins with a relative folder and an empty entry, which a shell would take as the
  // current folder. The search has to get past both to reach the tool.
  setenv("PATH", ("relative::" + bin + ":/usr/bin").c_str(), 1);
  EXPECT_EQ(platform::FindProgramOnPath("quorvane-test-tool"), tool);
  EXPECT_EQ(platform::FindProgramOnPath("../quorvane-test-tool"), "");
  // The same file without its execute bits is no longer a match.
  ASSERT_EQ(chmod(tool.c_str(), 0644), 0);
  EXPECT_EQ(platform::FindProgramOnPath("quorvane-test-tool"), "");
  // The environment belongs to the whole process, so later tests would otherwise search the
  // scratch folder.
  setenv("PATH", old.c_str(), 1);
}

}  // namespace
