// The chat font size preference.
#include "app/buddy_collection.h"
#include "app/chat_appearance.h"
#include "app/hub_windows.h"
#include "app/main_app.h"
#include "app/registry_settings.h"

void CMainApp::SetChatFontSize(int32_t index) {
  if (index < 0 || index > 2) return;
  ChatAppearance& look = ChatAppearance::Get();
  if (look.font_size == index) return;
  look.font_size = index;
  GetRegistrySettings()->SetSelectFont(index);
  if (look.rebuild_fonts) look.rebuild_fonts();
  GetBuddyCollection()->RelayoutAll();
  if (HubMainWindow* window = GetMainWindow()) {
    if (HubBuddyListView* list = window->GetBuddyListView()) {
      list->SetRowHeight();
      list->FitNameColumn();
    }
  }
  // The message list makes its back buffer anew at its next paint.
  look.fonts_changed = true;
}
