// quorvane_instance_stub: a stand-in messenger with the program's
// single-instance rule and nothing else. It appends "launched" to the file
// named by QUORVANE_STUB_LOG whenever it is started, "started" once it
// listens as the first instance, and
// "activated [command line]" for each hand-over it takes; the command line
// "quit" ends it. A second start hands its arguments over and ends, as the
// program does. It ends by itself after two minutes so that none is left.
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/hub/single_instance.h"
#include "platform/shared_library.h"

namespace {

void Log(const std::string& line) {
  const char* path = std::getenv("QUORVANE_STUB_LOG");
  if (!path) return;
  if (FILE* file = std::fopen(path, "a")) {
    std::fprintf(file, "%s\n", line.c_str());
    std::fclose(file);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Log("launched");
  QCoreApplication application(argc, argv);
  std::string command_line;
  for (int i = 1; i < argc; ++i) command_line += (i > 1 ? " " : "") + std::string(argv[i]);
  platform::SingleInstance instance(platform::ExecutablePath());
  if (!instance.Acquire()) return instance.HandOver(command_line) ? 0 : 1;
  if (!instance.Listen([](const QString& text) {
        Log(("activated [" + text + "]").toStdString());
        if (text == QLatin1String("quit")) QCoreApplication::quit();
      })) {
    return 1;
  }
  Log("started");
  QTimer::singleShot(120000, [] { QCoreApplication::quit(); });
  return QCoreApplication::exec();
}
