// Where the tests find the checkout and the programs of this build.
//
// The absolute paths differ from one clone to the next, so no compile
// command carries them: they live in one source file that CMake writes into
// the build folder (build_paths.cc.in), and every other file compiles the
// same in any clone, which lets a compiler cache serve a fresh clone.
#ifndef QUORVANE_TESTS_SUPPORT_BUILD_PATHS_H_
#define QUORVANE_TESTS_SUPPORT_BUILD_PATHS_H_

#include <string>

namespace testing_support {

// The checkout, and |relative| (a path inside it, without a leading "/").
const char* SourceDir();
std::string SourcePath(const std::string& relative);

// The build folder, and |relative| inside it.
const char* BuildDir();
std::string BuildPath(const std::string& relative);

// The programs and libraries of this build that tests start or load, by
// absolute path; empty where this configuration builds none.
const char* JinglePeerPath();        // the two-process test tool
const char* HubDriverPath();         // the program's entry with stand-in windows
const char* ProgramPath();           // quorvane itself
const char* TodayStubPath();         // stand-in status item library
const char* TodayStubPartialPath();  // the same without its optional entry
const char* TodayHostPath();         // the status item's host
const char* TodayFeederPath();       // the messenger's side of the status item
const char* InstanceStubPath();      // a messenger with the single-instance rule
const char* GlintpanePath();         // the status item library
const char* DialhookPath();          // the phone helper library
const char* TsanRaceDemoPath();      // the deliberate race (ThreadSanitizer build)
const char* HttpFileServerPath();    // the HTTP server as a process (benchmarks)
const char* ResolverGuardPreloadPath();  // the resolver guard every started program gets

}  // namespace testing_support

#endif  // QUORVANE_TESTS_SUPPORT_BUILD_PATHS_H_
