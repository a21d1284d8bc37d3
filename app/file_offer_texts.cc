// The sentences of a file-share offer.
#include "app/file_offer_texts.h"

#include "app/notification_info.h"
#include "app/text_conversion.h"
#include "fileshare/file_share_manifest.h"

namespace {

// "1 file", "3 files": the count with the noun that agrees with it.
QString Counted(int32_t count, const char* one, const char* many) {
  return QString::number(count) + QLatin1Char(' ') + QLatin1String(count == 1 ? one : many);
}

// What the question asks to accept: "the file", "the folders", "the files
// and folders" (a picture is a file too).
QString OfferedNoun(const cricket::FileShareManifest::ItemList& items) {
  bool folders = false, files = false;
  for (const cricket::FileShareManifest::Item& item : items) {
    (item.type == cricket::FileShareManifest::T_FOLDER ? folders : files) = true;
  }
  if (folders && files) return QStringLiteral("files and folders");
  const bool many = items.size() > 1;
  if (folders) return many ? QStringLiteral("folders") : QStringLiteral("folder");
  return many ? QStringLiteral("files") : QStringLiteral("file");
}

// The question that ends the prompt of an offer received.
QString AcceptQuestion(const cricket::FileShareManifest::ItemList& items) {
  return QStringLiteral("Do you want to accept the ") + OfferedNoun(items) + QStringLiteral("?");
}

}  // namespace

void BuildFileOfferTexts(const FileShareNotifyInfo& offer, QString* sentence, QString* prompt) {
  const int32_t f = offer.sizes ? offer.sizes->files : 0;
  const int32_t i = offer.sizes ? offer.sizes->pictures : 0;
  const int32_t d = offer.sizes ? offer.sizes->folders : 0;
  const QString size = offer.sizes ? Utf8ToCString(offer.sizes->size_text) : QString();
  const QString files = Counted(f, "file", "files");
  const QString images = Counted(i, "image", "images");
  const QString folders = Counted(d, "folder", "folders");
  const QString and_ = QStringLiteral(" and ");
  QString phrase;
  if (f > 0 && d > 0 && i > 0) {
    phrase = images + QStringLiteral(", ") + files + and_ + folders;
  } else if (f > 0 && d > 0) {
    phrase = files + and_ + folders;
  } else if (f > 0 && i > 0) {
    phrase = images + and_ + files;
  } else if (d > 0 && i > 0) {
    phrase = images + and_ + folders;
  } else if (f > 0) {
    phrase = f == 1 ? QStringLiteral("a file") : files;
  } else if (d > 0) {
    phrase = d == 1 ? QStringLiteral("a folder") : folders;
  } else if (i > 0) {
    phrase = i == 1 ? QStringLiteral("an image") : images;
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
    *sentence += links == 1 ? QStringLiteral("; 1 linked file is not sent")
                            : QStringLiteral("; ") + QString::number(links) +
                                  QStringLiteral(" linked files are not sent");
  }
  prompt->clear();
  const auto& items = offer.items;
  if (items.empty()) return;
  const qsizetype paren = sentence->indexOf(QLatin1Char('('));
  const QString head = paren < 0 ? *sentence : sentence->left(paren);
  const QString tail = paren < 0 ? QString() : sentence->mid(paren + 1);
  const QString first = Utf8ToCString(items.front().name);
  const QString question = QStringLiteral(". ") + AcceptQuestion(items);
  if (items.size() == 1) {
    *prompt = head + QStringLiteral("(") + first + QStringLiteral(" - ") + tail + question;
  } else if (items.size() == 2) {
    *prompt = head + QStringLiteral("(") + first + QStringLiteral(" and ") +
              Utf8ToCString(items[1].name) + QStringLiteral(" - ") + tail + question;
  } else {
    *prompt = head + QStringLiteral("(") + first + QStringLiteral("... ") +
              Utf8ToCString(items.back().name) + QStringLiteral(" - ") + tail + question;
  }
  // An offer larger than the room left in the folder says so when it is
  // asked about, not only once it has been taken.
  if (offer.sizes && !offer.sizes->room_short.empty()) {
    *prompt += QStringLiteral(" Not enough space: ") + Utf8ToCString(offer.sizes->room_short) +
               QStringLiteral(".");
  }
}
