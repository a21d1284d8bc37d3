// quorvane_today_feeder: plays the messenger's side of the status item in a
// process of its own. Loads the library named by its first argument, calls
// the entries the remaining arguments name ("show", "status N", "message
// N"), prints each result, prints "READY", and ends when its input does,
// returning from main so that the library sees an ordinary exit.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s LIBRARY [show|status N|message N]...\n", argv[0]);
    return 2;
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  using Show = int (*)();
  using Setter = int (*)(int);
  auto show = reinterpret_cast<Show>(dlsym(library, "Show"));
  auto set_status = reinterpret_cast<Setter>(dlsym(library, "SetStatus"));
  auto set_message = reinterpret_cast<Setter>(dlsym(library, "SetMessage"));
  if (!show || !set_status || !set_message) return 1;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "show") == 0) {
      std::printf("show %d\n", show());
    } else if (i + 1 < argc && std::strcmp(argv[i], "status") == 0) {
      std::printf("status %d\n", set_status(std::atoi(argv[++i])));
    } else if (i + 1 < argc && std::strcmp(argv[i], "message") == 0) {
      std::printf("message %d\n", set_message(std::atoi(argv[++i])));
    } else {
      return 2;
    }
  }
  std::printf("READY\n");
  std::fflush(stdout);
  char buffer[64];
  while (std::fread(buffer, 1, sizeof(buffer), stdin) > 0) {
  }
  return 0;
}
