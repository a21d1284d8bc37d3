// Leak reports the window tests must not fail on: fontconfig keeps its
// configuration in caches it never frees (the library's own, not ours).
// LeakSanitizer asks every program for these through this hook.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
