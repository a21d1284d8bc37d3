// The sentences of a file-share offer.
#include "app/file_offer_texts.h"

#include "app/notification_info.h"
#include "app/text_conversion.h"

void BuildFileOfferTexts(const FileShareNotifyInfo& offer, QString* sentence, QString* prompt) {
  const int32_t f = offer.sizes ? offer.sizes->files : 0;
  const int32_t i = offer.sizes ? offer.sizes->pictures : 0;
  const int32_t d = offer.sizes ? offer.sizes->folders : 0;
  const QString size = offer.sizes ? Utf8ToCString(offer.sizes->size_text) : QString();
  auto n = [](int32_t value) { return QString::number(value); };
  QString phrase;
  if (f > 0 && d > 0 && i > 0) {
    phrase = n(i) + QStringLiteral(" images, ") + n(f) + QStringLiteral(" files and ") + n(d) +
             QStringLiteral(" folders");
  } else if (f > 0 && d > 0) {
    phrase = n(f) + QStringLiteral(" files and ") + n(d) + QStringLiteral(" folders");
  } else if (f > 0 && i > 0) {
    phrase = n(i) + QStringLiteral(" images and ") + n(f) + QStringLiteral(" files ");
  } else if (d > 0 && i > 0) {
    phrase = n(i) + QStringLiteral(" images and ") + n(d) + QStringLiteral(" folders");
  } else if (f > 0) {
    phrase = f == 1 ? QStringLiteral("a file") : n(f) + QStringLiteral(" files");
  } else if (d > 0) {
    phrase = d == 1 ? QStringLiteral("a folder") : n(d) + QStringLiteral(" folders");
  } else if (i > 0) {
    phrase = i == 1 ? QStringLiteral("an image") : n(i) + QStringLiteral(" images");
  }
  phrase += QStringLiteral(" ") + size;
  const QString peer = Utf8ToCString(offer.peer.node());
  *sentence = offer.direction == 0
                  ? QStringLiteral("You are sharing ") + phrase + QStringLiteral(" with ") + peer
                  : peer + QStringLiteral(" is sharing ") + phrase + QStringLiteral(" with you");
  // Links are never sent; the one who offers hears which part of the
  // choice stays behind.
  const int32_t links = offer.sizes ? offer.sizes->links_left_out : 0;
  if (offer.direction == 0 && links > 0) {
    *sentence +=
        links == 1 ? QStringLiteral("; 1 linked file is not sent")
                   : QStringLiteral("; ") + n(links) + QStringLiteral(" linked files are not sent");
  }
  prompt->clear();
  const auto& items = offer.items;
  if (items.empty()) return;
  const qsizetype paren = sentence->indexOf(QLatin1Char('('));
  const QString head = paren < 0 ? *sentence : sentence->left(paren);
  const QString tail = paren < 0 ? QString() : sentence->mid(paren + 1);
  const QString first = Utf8ToCString(items.front().name);
  if (items.size() == 1) {
    *prompt = head + QStringLiteral("(") + first + QStringLiteral(" - ") + tail +
              QStringLiteral(". Do you want to accept the file?");
  } else if (items.size() == 2) {
    *prompt = head + QStringLiteral("(") + first + QStringLiteral(" and ") +
              Utf8ToCString(items[1].name) + QStringLiteral(" - ") + tail +
              QStringLiteral(". Do you want to accept the files?");
  } else {
    *prompt = head + QStringLiteral("(") + first + QStringLiteral("... ") +
              Utf8ToCString(items.back().name) + QStringLiteral(" - ") + tail +
              QStringLiteral(". Do you want to accept the files?");
  }
  // An offer larger than the room left in the folder says so when it is
  // asked about, not only once it has been taken.
  if (offer.sizes && !offer.sizes->room_short.empty()) {
    *prompt += QStringLiteral(" Not enough space: ") + Utf8ToCString(offer.sizes->room_short) +
               QStringLiteral(".");
  }
}
