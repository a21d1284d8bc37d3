// Binding the status item library and telling it the status.
#include "app/status_item.h"

#include <utility>

#include "app/account_images.h"
#include "platform/shared_library.h"

StatusItem::StatusItem(std::string library_path) : library_path_(std::move(library_path)) {}

// Defined here, where SharedLibrary is a complete type; the header only declares it, and
// unique_ptr needs the full type to delete it.
StatusItem::~StatusItem() = default;

void StatusItem::Load() {
  // A repeated call changes nothing once the library is loaded; after a failed load |library_| is
  // still null, so a later call tries again.
  if (library_) return;
  std::string path = library_path_;
  if (path.empty()) {
    const std::string folder = platform::ExecutableFolder();
    if (folder.empty()) return;
    path = folder + "/" + platform::kStatusItemLibrary;
  }
  // By absolute path only: a library of that name elsewhere is never used.
  if (path.empty() || path[0] != '/') return;
  library_ = platform::SharedLibrary::Load(path);
  if (!library_) return;
  set_message_ = reinterpret_cast<SetMessage>(library_->Find("SetMessage"));
  set_status_ = reinterpret_cast<SetStatus>(library_->Find("SetStatus"));
  show_ = reinterpret_cast<Show>(library_->Find("Show"));
  show_always_ = reinterpret_cast<ShowAlways>(library_->Find("ShowAlways"));
  if (set_message_ && set_status_ && show_ && show_always_) show_();
}

void StatusItem::Unload() {
  // The entry pointers lead into the library, so they are cleared before it is released. Tell then
  // does nothing until Load binds again.
  show_ = nullptr;
  set_status_ = nullptr;
  set_message_ = nullptr;
  show_always_ = nullptr;
  library_.reset();
}

TodayStatus StatusItem::StatusFor(int32_t account_image) {
  switch (account_image) {
    case kImageAvailable:
      return kTodayOnline;
    case kImageBusy:
      return kTodayBusy;
    case kImageAway:
      return kTodayAway;
    // Any image other than the three above shows as offline.
    default:
      return kTodayOffline;
  }
}

void StatusItem::Tell(TodayStatus status) {
  if (set_status_) set_status_(status);
}
