// The chat font: the dialog font made larger or smaller by the "Select Font"
// setting, and the measuring the conversation items are laid out with.
#ifndef QUORVANE_UI_CHAT_FONTS_H_
#define QUORVANE_UI_CHAT_FONTS_H_

#include <QFont>

// Builds the chat font from |base| (the first call with a base keeps a copy
// of it; later calls may pass null to rebuild for a new size) and hands its
// metrics to the items (ChatAppearance).
void CreateChatFonts(const QFont* base);
// The chat font; built from the dialog font on first use.
const QFont& ChatFont();

#endif  // QUORVANE_UI_CHAT_FONTS_H_
