// The status item library ("today" plug-in) beside the executable: bound by
// absolute path when the main window starts, told the account's status and
// the unread count. Its absence only means no status item.
#ifndef QUORVANE_APP_STATUS_ITEM_H_
#define QUORVANE_APP_STATUS_ITEM_H_

#include <cstdint>
#include <memory>
#include <string>

namespace platform {
class SharedLibrary;
}

// What the status item shows.
enum TodayStatus : int32_t {
  kTodayOffline = 0,
  kTodayOnline = 1,
  kTodayBusy = 2,
  kTodayAway = 3,
};

class StatusItem {
 public:
  using SetMessage = int (*)(int);
  using SetStatus = int (*)(int);
  using Show = int (*)();
  using ShowAlways = int (*)(int);

  // |library_path| empty: the library beside the executable.
  explicit StatusItem(std::string library_path);
  ~StatusItem();
  StatusItem(const StatusItem&) = delete;
  StatusItem& operator=(const StatusItem&) = delete;

  // Binds the library once and shows the item when all four entries exist.
  void Load();
  // Lets the library go.
  void Unload();
  // The status for an account image (CMainApp::GetAccountState).
  static TodayStatus StatusFor(int32_t account_image);
  // Tells the item |status| when it is bound.
  void Tell(TodayStatus status);

  // Null until bound.
  SetMessage set_message() const { return set_message_; }
  SetStatus set_status() const { return set_status_; }
  ShowAlways show_always() const { return show_always_; }

 private:
  std::string library_path_;
  std::unique_ptr<platform::SharedLibrary> library_;
  Show show_ = nullptr;
  SetStatus set_status_ = nullptr;
  SetMessage set_message_ = nullptr;
  ShowAlways show_always_ = nullptr;
};

#endif  // QUORVANE_APP_STATUS_ITEM_H_
