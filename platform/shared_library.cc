// dlopen by absolute path; the executable's path from /proc.
#include "platform/shared_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace platform {

// Finds the running program's file through /proc and opens libraries in that file's folder with
// dlopen. The executable path is cut to its folder, joined to a bare file name and passed to Load,
// which hands out an owner whose destructor closes the handle. Failures come back as an empty
// string or null.
std::string ExecutablePath() {
  std::vector<char> buffer(4096);
  while (true) {
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) {
      if (errno == EINTR) continue;
      return std::string();
    }
    // readlink cuts a long target without an error, so a completely filled buffer (4096 of 4096)
    // may be incomplete and is retried at 8192.
    if (static_cast<size_t>(length) < buffer.size()) {
      return std::string(buffer.data(), static_cast<size_t>(length));
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string ExecutableFolder() {
  const std::string path = ExecutablePath();
  // A program directly under the root ("/app") gives an empty folder, which LoadBesideExecutable
  // refuses like an unreadable path.
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  return path.substr(0, slash);
}

std::unique_ptr<SharedLibrary> SharedLibrary::LoadBesideExecutable(const std::string& file_name) {
  const std::string folder = ExecutableFolder();
  if (folder.empty() || file_name.empty() || file_name.find('/') != std::string::npos) return nullptr;
  return Load(folder + "/" + file_name);
}

std::unique_ptr<SharedLibrary> SharedLibrary::Load(const std::string& path) {
  // A relative name would make dlopen search the library path.
  if (path.empty() || path[0] != '/') return nullptr;
  if (access(path.c_str(), R_OK) != 0) return nullptr;
  // RTLD_NOW makes an unresolved function fail here, as null, instead of at its first call.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return nullptr;
  return std::unique_ptr<SharedLibrary>(new SharedLibrary(handle));
}

// Addresses obtained from Find must not be used after this.
SharedLibrary::~SharedLibrary() { dlclose(handle_); }

void* SharedLibrary::Find(const char* symbol) const { return dlsym(handle_, symbol); }

}  // namespace platform
