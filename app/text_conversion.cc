// UTF-16 <-> UTF-8 for text crossing into or out of the network layers.
#include "app/text_conversion.h"

#include <cstring>

namespace {

void AppendUtf8(char32_t code, std::string* out) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code >> 6)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (code >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

}  // namespace

// Encoded here rather than with QString::toUtf8, which turns a lone
// surrogate into '?': U+FFFD keeps it visible as a broken character instead
// of a question mark the user might have typed.
std::string CStringToUtf8(const QString& text) {
  std::string out;
  out.reserve(static_cast<size_t>(text.size()) * 3);
  const char16_t* units = reinterpret_cast<const char16_t*>(text.utf16());
  const qsizetype size = text.size();
  for (qsizetype i = 0; i < size; ++i) {
    char16_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < size && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      char32_t code = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                      (static_cast<char32_t>(units[i + 1]) - 0xDC00);
      AppendUtf8(code, &out);
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      AppendUtf8(0xFFFD, &out);
    } else {
      AppendUtf8(unit, &out);
    }
  }
  return out;
}

QString Utf8ToCString(const char* utf8) {
  if (!utf8) return QString();
  return QString::fromUtf8(utf8, static_cast<qsizetype>(std::strlen(utf8)));
}

QString Utf8ToCString(std::string_view utf8) {
  size_t nul = utf8.find('\0');
  if (nul != std::string_view::npos) utf8 = utf8.substr(0, nul);
  // Qt's decoder already replaces every malformed sequence with U+FFFD and
  // never yields a lone surrogate or a NUL from an overlong form.
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}
