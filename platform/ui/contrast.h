// Readable colour pairs: where the windows leave a row's colours to the
// desktop's palette, text keeps the contrast that accessibility guidelines
// ask of normal text (4.5:1, by relative luminance).
#ifndef QUORVANE_PLATFORM_UI_CONTRAST_H_
#define QUORVANE_PLATFORM_UI_CONTRAST_H_

#include <QColor>

namespace platform_ui {

inline constexpr double kMinimumTextContrast = 4.5;

// The contrast ratio of two colours, from 1 (equal) to 21 (black on white).
double ContrastRatio(const QColor& a, const QColor& b);

// |background| as it is when |text| on it is readable; otherwise made
// darker under light text, or lighter under dark text, until it is.
QColor ReadableBackground(const QColor& background, const QColor& text);

// Makes the application palette's selection readable in every colour group
// (lists, trees and menus draw their selected rows from it). Once per
// process; windows call it on creation.
void MakeSelectionReadable();

}  // namespace platform_ui

#endif  // QUORVANE_PLATFORM_UI_CONTRAST_H_
