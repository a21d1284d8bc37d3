// Conversation items as data.
#include "app/message.h"

#include "app/text_conversion.h"

CMessage::CMessage(CBuddy* owner, const QString& text, int32_t message_type, bool prefixed,
                   int32_t color_index)
    : text(text),
      message_type(message_type),
      prefixed(prefixed),
      owner(owner),
      color_index(color_index) {}

CStringMessage::CStringMessage(CBuddy* owner, const QString& text, int32_t width,
                               int32_t message_type, bool prefixed, int32_t color_index)
    : CMessage(owner, text, message_type, prefixed, color_index) {
  if (width != 0) Relayout(width);
}

CFileTransferMessage::CFileTransferMessage(CBuddy* owner, const QString& text, int32_t session_id,
                                           int32_t state, int32_t width, int32_t direction,
                                           bool single_item,
                                           const cricket::FileShareManifest::ItemList& items,
                                           const QString& folder)
    : CMessage(owner, text, direction, false, 0),
      session_id(session_id),
      state(state),
      single_item(single_item),
      items(items),
      folder(folder),
      action_labels{QStringLiteral("Cancel")} {
  file_transfer = true;
  BuildItemsText();
  if (width != 0) Relayout(width);
}

void CFileTransferMessage::BuildItemsText() {
  progress_text.clear();
  if (items.size() < 3) {
    for (const cricket::FileShareManifest::Item& item : items)
      progress_text += Utf8ToCString(item.name) + QLatin1Char(' ');
    return;
  }
  progress_text =
      Utf8ToCString(items.front().name) + QStringLiteral("...") + Utf8ToCString(items.back().name);
}
