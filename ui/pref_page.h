// What the pages of the preferences dialog share: their place inside the
// tab control, the focus that passes on to their first field, the way back
// to the tab strip with Left or Up, and an Enter that closes nothing.
#ifndef QUORVANE_UI_PREF_PAGE_H_
#define QUORVANE_UI_PREF_PAGE_H_

#include "platform/ui/page_base.h"

struct HubServices;

class CPrefPage : public platform_ui::PageBase {
  Q_OBJECT

 public:
  CPrefPage(const HubServices* hub, const platform_ui::OrientationTemplates& templates,
            QWidget* parent);

  // Loads the fields from the hub (the page's OnInitDialog).
  virtual void Load() = 0;
  // Writes the fields back to the hub and the registry.
  virtual void Apply() = 0;
  // The field that takes the focus when the page gets it.
  virtual QWidget* FirstField() const = 0;

  // Places the page in the area of its tab control below the tabs.
  void PlaceIn(const QRect& tab_client, int strip_bottom);

  bool PreTranslateKey(const platform_ui::KeyMessage& key) override;

 protected:
  void OnInitPage() override { Load(); }
  void focusInEvent(QFocusEvent* event) override;
  // Enter inside a page: it presses a focused push button and closes
  // nothing. True consumes the key.
  virtual bool OnEnter(QWidget* target);

  const HubServices* hub_;
};

#endif  // QUORVANE_UI_PREF_PAGE_H_
