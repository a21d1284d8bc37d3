// quorvane_today_host: shows the status item of libglintpane.so, loaded
// from the host's own folder, in a small Today window.
//   --render FILE  draws the item once into a PNG file and ends.
#include <QApplication>
#include <QPixmap>

#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/shared_library.h"
#include "today/host/today_screen.h"

int main(int argc, char** argv) {
  const char* render_to = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--render") == 0 && i + 1 < argc) {
      render_to = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--render FILE]\n", argv[0]);
      return 2;
    }
  }
  QApplication application(argc, argv);
  // Loaded before the window and unloaded after it: the item's code must
  // outlive the item.
  std::unique_ptr<platform::SharedLibrary> library =
      platform::SharedLibrary::LoadBesideExecutable(platform::kStatusItemLibrary);
  if (!library) {
    std::fprintf(stderr, "quorvane_today_host: %s is not beside this program\n",
                 platform::kStatusItemLibrary);
    return 1;
  }
  auto initialize =
      reinterpret_cast<InitializeCustomItemFunction>(library->Find("InitializeCustomItem"));
  auto screen = std::make_unique<TodayScreen>();
  if (!screen->AddItem(initialize)) {
    std::fprintf(stderr, "quorvane_today_host: the status item is not available\n");
  }
  if (render_to) {
    const bool saved = screen->grab().save(QString::fromLocal8Bit(render_to), "PNG");
    screen.reset();
    return saved ? 0 : 1;
  }
  screen->show();
  const int code = QApplication::exec();
  screen.reset();
  return code;
}
