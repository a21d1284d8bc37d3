// The running executable's path and the libraries that ship beside it,
// loaded by absolute path (never searched for), so that a library of the
// same name elsewhere is never picked up.
#ifndef QUORVANE_PLATFORM_SHARED_LIBRARY_H_
#define QUORVANE_PLATFORM_SHARED_LIBRARY_H_

#include <memory>
#include <string>

namespace platform {

// From /proc/self/exe; empty when it cannot be read.
std::string ExecutablePath();
// The folder of ExecutablePath(), without a trailing slash.
std::string ExecutableFolder();

class SharedLibrary {
 public:
  // Loads |file_name| from the executable's folder; null when it is not
  // there or does not load.
  static std::unique_ptr<SharedLibrary> LoadBesideExecutable(const std::string& file_name);
  // Loads the library at |path|, which must be absolute.
  static std::unique_ptr<SharedLibrary> Load(const std::string& path);
  ~SharedLibrary();
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // The exported symbol, or null.
  void* Find(const char* symbol) const;

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

// The file names of the two libraries that ship with the program.
inline constexpr char kStatusItemLibrary[] = "libglintpane.so";
inline constexpr char kPhoneHelperLibrary[] = "libdialhook.so";

}  // namespace platform

#endif  // QUORVANE_PLATFORM_SHARED_LIBRARY_H_
