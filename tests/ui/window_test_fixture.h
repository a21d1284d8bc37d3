// A hub with the program's windows for window tests: a throwaway settings
// folder, the offscreen Qt platform, message boxes answered by the test.
#ifndef QUORVANE_TESTS_UI_WINDOW_TEST_FIXTURE_H_
#define QUORVANE_TESTS_UI_WINDOW_TEST_FIXTURE_H_

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "app/main_app.h"
#include "platform/ui/device_screen.h"
#include "platform/ui/dialog_base.h"
#include "platform/ui/message_box.h"
#include "tests/support/qt_application.h"
#include "tests/support/temp_config_home.h"
#include "ui/main_dialog.h"
#include "ui/ui_window_factory.h"

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::EnsureQtApplication();
    home_ = std::make_unique<testing_support::TempConfigHome>();
    RecordMessageBoxes();
    NewHub();
  }

  // Message boxes are not shown: their texts go to messages_ and answer_
  // answers them.
  void RecordMessageBoxes() {
    platform_ui::SetMessageBoxResponder([this](const platform_ui::MessageBoxRequest& request) {
      messages_.push_back(request.text);
      return answer_;
    });
  }

  void TearDown() override {
    hub_.reset();
    platform_ui::SetModalHook(nullptr);
    platform_ui::SetMessageBoxResponder(nullptr);
    platform_ui::DeviceScreen::Get().SetFallbackSize(platform_ui::DeviceScreen::kDefaultSize);
    home_.reset();
  }

  // A hub over the same settings folder, as at the next start.
  void NewHub() {
    hub_.reset();
    CMainApp::Options options;
    options.windows = &factory_;
    if (tune_options_) tune_options_(&options);
    hub_ = std::make_unique<CMainApp>(std::move(options));
  }

  // The program's main window at |size|, shown at |place| and made active.
  std::unique_ptr<CMainDialog> ShowMainWindow(const QSize& size, const QPoint& place) {
    auto window = std::make_unique<CMainDialog>(hub_->services());
    window->resize(size);
    window->EnsureInitialized();
    window->move(place);
    window->show();
    window->activateWindow();
    return window;
  }

  // Changes the options of every hub NewHub makes from now on.
  std::function<void(CMainApp::Options*)> tune_options_;

  std::unique_ptr<testing_support::TempConfigHome> home_;
  UiWindowFactory factory_;
  std::unique_ptr<CMainApp> hub_;
  std::vector<QString> messages_;
  int answer_ = platform_ui::IDOK;
};

#endif  // QUORVANE_TESTS_UI_WINDOW_TEST_FIXTURE_H_
