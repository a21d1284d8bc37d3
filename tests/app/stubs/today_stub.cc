// A stand-in for the status item library: it records every call of its
// four entry points, in order, for the test that loaded it to read back.
// Built a second time without ShowAlways, as an incomplete library.
#include <string>

namespace {

std::string& Calls() {
  static std::string calls;
  return calls;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int Show() {
  Calls() += "Show;";
  return 1;
}

__attribute__((visibility("default"))) int SetStatus(int status) {
  Calls() += "SetStatus(" + std::to_string(status) + ");";
  return status;
}

__attribute__((visibility("default"))) int SetMessage(int flag) {
  Calls() += "SetMessage(" + std::to_string(flag) + ");";
  return flag;
}

#ifndef TODAY_STUB_WITHOUT_SHOW_ALWAYS
__attribute__((visibility("default"))) int ShowAlways(int on) {
  Calls() += "ShowAlways(" + std::to_string(on) + ");";
  return on;
}
#endif

// For the test: what was called so far, and a fresh start.
__attribute__((visibility("default"))) const char* TodayStubCalls() { return Calls().c_str(); }
__attribute__((visibility("default"))) void TodayStubReset() { Calls().clear(); }

}  // extern "C"
