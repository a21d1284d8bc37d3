// The emoticon texts in picker order; emoticon number i is text i and image
// i of the windows' emoticon image list.
#ifndef QUORVANE_APP_EMOTICON_LIST_H_
#define QUORVANE_APP_EMOTICON_LIST_H_

#include <QString>
#include <QStringList>

const QStringList& EmoticonList();

// The number of the emoticon whose text |text| holds at |index| (exact
// characters, list order decides), or -1.
int EmoticonAt(const QString& text, qsizetype index, qsizetype end);

#endif  // QUORVANE_APP_EMOTICON_LIST_H_
