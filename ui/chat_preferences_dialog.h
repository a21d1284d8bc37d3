// The chat preferences page: sender and time stamp on every line, the chat
// font size and the four chat colours. It is the "Chat View" tab of the
// preferences and, alone, the content of the "Chat Preferences" frame.
#ifndef QUORVANE_UI_CHAT_PREFERENCES_DIALOG_H_
#define QUORVANE_UI_CHAT_PREFERENCES_DIALOG_H_

#include <QComboBox>
#include <QLabel>

#include "platform/ui/check_box.h"
#include "ui/color_button.h"
#include "ui/pref_page.h"

class CChatPreferencesDialog : public CPrefPage {
  Q_OBJECT

 public:
  static constexpr int kTimeStamp = 1070;
  static constexpr int kShowSender = 1071;
  static constexpr int kFontSize = 1072;
  static constexpr int kMyTextColor = 1074;
  static constexpr int kBuddyTextColor = 1075;
  static constexpr int kMyBackground = 1076;
  static constexpr int kBuddyBackground = 1077;

  CChatPreferencesDialog(const HubServices* hub, QWidget* parent);

  void Load() override;
  // The page's OK: applies without closing anything.
  void Apply() override;
  QWidget* FirstField() const override { return time_stamp_; }

  bool PreTranslateKey(const platform_ui::KeyMessage& key) override;

  platform_ui::CheckBox* show_sender() const { return show_sender_; }
  platform_ui::CheckBox* time_stamp() const { return time_stamp_; }
  QComboBox* font_size() const { return font_size_; }
  // 0 own text, 1 buddy text, 2 own background, 3 buddy background.
  CMyColorButton* color_button(int index) const { return colours_[index]; }
  QLabel* color_label(int index) const { return labels_[index]; }

 protected:
  bool OnEnter(QWidget* target) override;
  void OnRelayout() override;

 private:
  platform_ui::CheckBox* show_sender_;
  platform_ui::CheckBox* time_stamp_;
  QComboBox* font_size_;
  CMyColorButton* colours_[4];
  QLabel* labels_[4];
};

#endif  // QUORVANE_UI_CHAT_PREFERENCES_DIALOG_H_
