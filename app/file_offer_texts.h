// What the conversation and the question say about a file-share offer:
// "bob is sharing 2 files (3 KB) with you" and, for an offer received, the
// question that names the first and last items.
#ifndef QUORVANE_APP_FILE_OFFER_TEXTS_H_
#define QUORVANE_APP_FILE_OFFER_TEXTS_H_

#include <QString>

struct FileShareNotifyInfo;

void BuildFileOfferTexts(const FileShareNotifyInfo& offer, QString* sentence, QString* prompt);

#endif  // QUORVANE_APP_FILE_OFFER_TEXTS_H_
