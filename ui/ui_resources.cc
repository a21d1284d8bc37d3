// Loading of the compiled-in bitmaps.
#include "ui/ui_resources.h"

#include <QPixmap>

// The resource file lives in a static library: its initialiser must be
// referenced or the linker drops it. Outside any namespace, as the macro's
// declaration requires.
static void EnsureResources() {
  static bool loaded = false;
  if (loaded) return;
  loaded = true;
  Q_INIT_RESOURCE(resources);
}

const platform_ui::ImageList& StatusImageList() {
  static platform_ui::ImageList* images = [] {
    EnsureResources();
    auto* list = new platform_ui::ImageList(QSize(16, 16));
    list->AddStrip(QStringLiteral(":/res/status.png"));
    return list;
  }();
  return *images;
}

const platform_ui::ImageList& EmoticonImageList() {
  static platform_ui::ImageList* images = [] {
    EnsureResources();
    auto* list = new platform_ui::ImageList(QSize(16, 16));
    list->AddStrip(QStringLiteral(":/res/emoticons.png"));
    return list;
  }();
  return *images;
}

const platform_ui::ImageList& MarkImageList() {
  static platform_ui::ImageList* images = [] {
    EnsureResources();
    auto* list = new platform_ui::ImageList(QSize(8, 7));
    list->AddStrip(QStringLiteral(":/res/marks.png"), QColor(255, 255, 255));
    return list;
  }();
  return *images;
}

QIcon ProgramIcon() {
  EnsureResources();
  return QIcon(QPixmap(QStringLiteral(":/res/quorvane.png")));
}
