// A deliberate data race between two of our own functions, one of them
// reached through Qt's event loop, for the ThreadSanitizer build: the
// suppression file must leave it reported. The first argument names the
// road from the event loop into our code; "--guarded" (second argument)
// puts the same accesses under a lock, which must stay silent.
//
//   quorvane_tsan_race_demo timer|queued-call|widget-slot|hub-message|hub-timer [--guarded]
#include <QApplication>
#include <QMetaObject>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/hub/message_window.h"

namespace {

bool guarded = false;
std::mutex guard;
// Written by the worker, read on the UI thread; unguarded unless |guarded|.
int shared_count = 0;

// The two racing functions. Kept out of line so that each stands as a frame
// of its own in the report.
__attribute__((noinline)) void WriteFromWorker() {
  if (guarded) {
    std::lock_guard<std::mutex> lock(guard);
    ++shared_count;
    return;
  }
  ++shared_count;
}

__attribute__((noinline)) int ReadOnEventLoop() {
  if (guarded) {
    std::lock_guard<std::mutex> lock(guard);
    return shared_count;
  }
  return shared_count;
}

void ReadAndQuit() {
  std::printf("read %d\n", ReadOnEventLoop());
  QCoreApplication::quit();
}

// Each road sets itself up on the UI thread and returns what the worker does
// after its write to make the UI thread read (nothing for the roads the UI
// thread starts by itself).
using Road = std::function<std::function<void()>()>;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s ROAD [--guarded]\n", argv[0]);
    return 2;
  }
  const std::string road_name = argv[1];
  guarded = argc > 2 && std::string(argv[2]) == "--guarded";
  // No display: the window road draws nothing.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);

  QPushButton button;
  QObject::connect(&button, &QPushButton::clicked, &ReadAndQuit);
  std::unique_ptr<platform::MessageWindow> hub;
  const uint32_t kHubMessage = 0x0400, kHubTimer = 7;
  auto make_hub = [&] {
    hub = std::make_unique<platform::MessageWindow>(
        [](uint32_t, std::unique_ptr<platform::WindowMessageData>) { ReadAndQuit(); },
        [&](uint32_t) {
          hub->KillTimer(kHubTimer);
          ReadAndQuit();
        });
  };

  const std::pair<const char*, Road> roads[] = {
      {"timer",
       [] {
         QTimer::singleShot(50, &ReadAndQuit);
         return std::function<void()>();
       }},
      {"queued-call",
       [&] {
         return std::function<void()>(
             [&] { QMetaObject::invokeMethod(&app, &ReadAndQuit, Qt::QueuedConnection); });
       }},
      {"widget-slot",
       [&] {
         QTimer::singleShot(50, &button, [&] { button.click(); });
         return std::function<void()>();
       }},
      {"hub-message",
       [&] {
         make_hub();
         return std::function<void()>([&] {
           hub->PostMessage(kHubMessage, std::make_unique<platform::WindowMessageData>());
         });
       }},
      {"hub-timer",
       [&] {
         make_hub();
         hub->SetTimer(kHubTimer, 50);
         return std::function<void()>();
       }},
  };
  std::function<void()> wake_ui;
  bool known = false;
  for (const auto& [name, road] : roads) {
    if (road_name != name) continue;
    wake_ui = road();
    known = true;
  }
  if (!known) {
    std::fprintf(stderr, "unknown road %s\n", road_name.c_str());
    return 2;
  }

  std::thread worker([&] {
    // The hub's queue takes a lock: a write before the post would be
    // ordered before the read, so the write comes after the wake-up.
    if (wake_ui) wake_ui();
    WriteFromWorker();
  });
  const int result = app.exec();
  worker.join();
  return result;
}
