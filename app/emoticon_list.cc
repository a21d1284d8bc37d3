// Emoticon texts.
#include "app/emoticon_list.h"

const QStringList& EmoticonList() {
  static const QStringList texts{
      QStringLiteral(":)"),  QStringLiteral(":D"), QStringLiteral(";)"), QStringLiteral(":O"),
      QStringLiteral(":P"),  QStringLiteral("(H)"), QStringLiteral(":@"), QStringLiteral(":S"),
      QStringLiteral(":$"),  QStringLiteral(":("), QStringLiteral(":'("), QStringLiteral(":|")};
  return texts;
}

int EmoticonAt(const QString& text, qsizetype index, qsizetype end) {
  // Only these characters can begin an emoticon; the test is cheap for the
  // bulk of a text.
  static const QString kStarts = QStringLiteral(":O;8=>XB#{(|/[");
  if (index >= end || !kStarts.contains(text[index])) return -1;
  const QStringList& texts = EmoticonList();
  for (int number = 0; number < texts.size(); ++number) {
    const QString& candidate = texts[number];
    if (end - index >= candidate.size() &&
        QStringView(text).mid(index, candidate.size()) == candidate)
      return number;
  }
  return -1;
}
