// Leak reports the window tests must not fail on: fontconfig keeps its
// configuration in caches it never frees, and libdbus (which Qt's X11
// platform opens for the desktop's settings) keeps its connection data
// (the libraries' own, not ours).
// LeakSanitizer asks every program for these through this hook.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}
