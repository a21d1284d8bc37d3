// The file-share bot's command interpreter: a buddy who may browse a shared
// folder chats with it, and it answers with numbered pages of the folder or
// offers what the buddy picked. Everything here runs on the UI thread.
#include <QStringList>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <list>
#include <string>

#include "app/buddy.h"
#include "app/buddy_account.h"
#include "app/message.h"
#include "app/shared_folder.h"
#include "app/text_conversion.h"
#include "platform/tick.h"

namespace {

bool IsDelimiter(QChar c) { return c == QLatin1Char('/') || c == QLatin1Char('\\'); }

QString WithoutTrailingDelimiters(QString path) {
  while (path.size() > 1 && IsDelimiter(path.back())) path.chop(1);
  return path;
}

qsizetype LastDelimiter(const QString& path) {
  return std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
}

// The folder |name| inside |folder|, with a trailing delimiter. A folder
// stored without one still gets its child below it, not beside it.
QString ChildFolder(const QString& folder, const QString& name) {
  QString path = folder;
  if (!path.isEmpty() && !IsDelimiter(path.back())) path += QLatin1Char('/');
  return path + name + QLatin1Char('/');
}

// The leading number of |word| as atoi reads it (blanks, a sign, digits;
// 0 without digits), held within int's range however many digits follow.
int64_t ReadNumber(const QString& word) {
  qsizetype i = 0;
  while (i < word.size() && word[i].isSpace()) ++i;
  bool negative = false;
  if (i < word.size() && (word[i] == QLatin1Char('+') || word[i] == QLatin1Char('-'))) {
    negative = word[i] == QLatin1Char('-');
    ++i;
  }
  int64_t value = 0;
  for (; i < word.size() && word[i] >= QLatin1Char('0') && word[i] <= QLatin1Char('9'); ++i) {
    value = std::min<int64_t>(value * 10 + (word[i].unicode() - '0'), int64_t{INT_MAX} + 1);
  }
  return negative ? -value : value;
}

bool IsCommand(const QString& text, const char* full, const char* brief) {
  return text.compare(QLatin1String(full), Qt::CaseInsensitive) == 0 ||
         text.compare(QLatin1String(brief), Qt::CaseInsensitive) == 0;
}

}  // namespace

void CBuddy::HandleBotCommand(const QString& text) {
  const uint32_t now = platform::TickCount();
  // Unsigned: a tick count that wrapped in between still measures right.
  const bool fresh = bot_time_ == 0 || now - bot_time_ > kBotIdleMs;
  if (fresh) bot_search_.clear();
  bot_time_ = now;
  if (text.isEmpty()) return;

  if (IsCommand(text, "Previous Menu", "UP")) {
    BotGoUp();
  } else if (IsCommand(text, "Get Full Folder", "FF")) {
    BotOfferFolder();
  } else if (IsCommand(text, "Previous", "P")) {
    ListBotFolder(GetBotCurrentFolder(), bot_search_);
    SendBotPage(QString(), kBotPagePrevious);
  } else if (IsCommand(text, "More", "M")) {
    ListBotFolder(GetBotCurrentFolder(), bot_search_);
    SendBotPage(QString(), kBotPageNext);
  } else if (IsCommand(text, "Show list", "L")) {
    bot_page_ = 0;
    ListBotFolder(GetBotCurrentFolder(), bot_search_);
    SendBotPage(QString(), kBotPageSame);
  } else if (IsCommand(text, "Reset", "R")) {
    ResetBotSession();
    bot_search_.clear();
    ListBotFolder(GetSharedFolderPath(), bot_search_);
    SendBotPage(QString(), kBotPageSame);
  } else if (IsCommand(text, "Cancel", "C")) {
    // All of the folder being browsed: the page's numbers must name entries
    // of that folder, since opening one goes on from there.
    bot_search_.clear();
    ListBotFolder(GetBotCurrentFolder(), bot_search_);
    SendBotPage(QString(), kBotPageSame);
  } else {
    const int64_t number = ReadNumber(text.section(QLatin1Char(' '), 0, 0));
    if (number >= 1 && number <= static_cast<int64_t>(bot_entries_.size())) {
      OpenBotEntry(static_cast<size_t>(number - 1));
      return;
    }
    if (number < 0) return;
    bot_page_ = 0;
    if (!fresh) bot_search_ = text.trimmed();
    ListBotFolder(GetBotCurrentFolder(), bot_search_);
    SendBotPage(QString(), kBotPageSame);
  }
}

void CBuddy::OpenBotEntry(size_t index) {
  // A copy: listing the folder below replaces the entries.
  const platform::FileFindData entry = bot_entries_[index];
  if (!entry.IsDirectory()) {
    // The name comes from the listing of the folder being browsed, so the
    // offer stays inside the shared tree; it goes to this buddy alone.
    if (account_) {
      account_->SendBotOffer(GetCurrentJid(), CStringToUtf8(GetBotCurrentFolder()), {entry.name},
                             {});
    }
    return;
  }
  const QString name = Utf8ToCString(entry.name);
  bot_folder_ = ChildFolder(bot_folder_.isEmpty() ? GetSharedFolderPath() : bot_folder_, name);
  bot_page_ = 0;
  bot_search_.clear();
  const int32_t count = ListBotFolder(bot_folder_, bot_search_);
  SendBotPage(count == 0 ? name : QString(), kBotPageSame);
}

void CBuddy::BotGoUp() {
  bot_search_.clear();
  bot_page_ = 0;
  const QString root = GetSharedFolderPath();
  if (!IsBotAtRoot()) {
    const QString folder = WithoutTrailingDelimiters(bot_folder_);
    const qsizetype cut = LastDelimiter(folder);
    const QString parent = cut > 0 ? folder.left(cut + 1) : QString();
    // Never above the shared folder: a parent outside it means the root.
    bot_folder_ = !parent.isEmpty() && FolderLiesUnder(parent, root) ? parent : QString();
  }
  ListBotFolder(GetBotCurrentFolder(), bot_search_);
  SendBotPage(QString(), kBotPageSame);
}

void CBuddy::ContinueBotBrowsing(int32_t state) {
  if (!HasSharedFolder()) return;
  bot_search_.clear();
  ListBotFolder(GetBotCurrentFolder(), bot_search_);
  SendBotPage(state == CFileTransferMessage::kStateCompleted ? QStringLiteral("Transfer complete\n")
                                                             : QStringLiteral("Transfer failed\n"),
              kBotPageSame);
}

void CBuddy::BotOfferFolder() {
  const QString root = GetSharedFolderPath();
  // The folder being browsed, never anything outside the shared tree.
  const QString folder = WithoutTrailingDelimiters(GetBotCurrentFolder());
  const qsizetype cut = LastDelimiter(folder);
  if (cut < 0) return;
  const QString name = folder.mid(cut + 1);
  const QString parent = folder.left(cut + 1);
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return;
  // At the root the parent lies above it: the shared folder itself is not
  // offered whole.
  if (!FolderLiesUnder(parent, root) || !account_) return;
  account_->SendBotOffer(GetCurrentJid(), CStringToUtf8(parent), {}, {CStringToUtf8(name)});
}
