// The two conversions at the border between the network layers (UTF-8 byte
// strings) and the windows and application core (UTF-16 QString).
#ifndef QUORVANE_APP_TEXT_CONVERSION_H_
#define QUORVANE_APP_TEXT_CONVERSION_H_

#include <QString>

#include <string>
#include <string_view>

// The UTF-8 form of the whole of |text|, bounded by its length: a NUL inside
// it is converted like any other character. A lone surrogate becomes U+FFFD.
std::string CStringToUtf8(const QString& text);

// The text of |utf8| up to its first NUL (a null pointer is empty text).
// Each malformed sequence (stray or missing continuation bytes, overlong
// forms, encoded surrogates, values past U+10FFFF) becomes U+FFFD; the text
// around it is kept.
QString Utf8ToCString(const char* utf8);
QString Utf8ToCString(std::string_view utf8);

#endif  // QUORVANE_APP_TEXT_CONVERSION_H_
