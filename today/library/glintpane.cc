// libglintpane.so: the entries the messenger calls (SetMessage, SetStatus,
// Show, ShowAlways) and the one the Today screen calls to make the item
// (InitializeCustomItem), all exported by name. The per-process part lives
// here: the shared values, opened when the library is loaded, and whether
// this process is the messenger.
#include <QWidget>

#include <memory>

#include "today/glintpane_item.h"
#include "today/glintpane_shared_data.h"
#include "today/today_custom_item.h"

#define GLINTPANE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

class GlintpaneModule {
 public:
  // A refused or missing file leaves |shared_| null: then every entry does
  // nothing and no item is made, as if the library were not there.
  // The state of settings folders that are gone (a throwaway session's)
  // goes whenever the library comes or goes, so that the runtime folder
  // never fills up with them.
  GlintpaneModule() {
    GlintpaneSharedData::RemoveStatesOfGoneFolders();
    shared_ = GlintpaneSharedData::Open();
  }

  // The messenger's process going away (its exit or its unloading of the
  // library) tells the Today screen that the messenger is gone.
  ~GlintpaneModule() {
    if (messenger_ && shared_) {
      shared_->SetUnread(0);
      shared_->SetStatus(GlintpaneSharedData::kNotRunning);
      shared_->RequestRefresh();
    }
    GlintpaneSharedData::RemoveStatesOfGoneFolders();
  }

  GlintpaneSharedData* shared() const { return shared_.get(); }
  void MarkMessenger() { messenger_ = true; }

 private:
  std::unique_ptr<GlintpaneSharedData> shared_;
  bool messenger_ = false;
};

// Made at load and destroyed at unload or exit, like a library's attach and
// detach.
GlintpaneModule g_module;

}  // namespace

GLINTPANE_EXPORT int SetMessage(int message) {
  if (GlintpaneSharedData* shared = g_module.shared()) {
    shared->AddUnread(message != 0 ? 1 : -1);
    shared->RequestRefresh();
  }
  return message;
}

GLINTPANE_EXPORT int SetStatus(int status) {
  if (GlintpaneSharedData* shared = g_module.shared()) {
    shared->SetStatus(status);
    shared->RequestRefresh();
  }
  return status;
}

GLINTPANE_EXPORT int Show() {
  GlintpaneSharedData* shared = g_module.shared();
  if (!shared) return 0;
  g_module.MarkMessenger();
  shared->SetStatus(GlintpaneSharedData::kOffline);
  shared->RequestRefresh();
  return 1;
}

// Kept for the messenger's preference; the item shows the same either way.
GLINTPANE_EXPORT int ShowAlways(int value) { return value; }

GLINTPANE_EXPORT QWidget* InitializeCustomItem(TodayListItem* item, QWidget* parent) {
  GlintpaneSharedData* shared = g_module.shared();
  if (!shared) return nullptr;
  auto* window = new GlintpaneItem(parent, shared);
  if (item) item->custom = window;
  return window;
}
