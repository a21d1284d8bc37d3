// Which image stands for which status, call and session.
#include "app/account_images.h"

#include "app/account_directory.h"
#include "app/buddy.h"
#include "app/gateway_jids.h"
#include "app/hub_states.h"
#include "app/jabber.h"
#include "app/text_conversion.h"

// Maps presence, call state and unread flags to fixed image indexes, and shortens the account's
// status text to a pixel width. No state is kept here: AccountStateImage and AccountStatusLine
// read the first account through the directory and hand the result to AccountImageFor and
// FitStatusLine. The session and buddy functions rank their inputs differently: a session shows
// its call first, a buddy shows being offline first.
AccountImage AccountImageFor(const buzz::Status* own) {
  if (!own || !own->available) return kImageOffline;
  switch (own->show) {
    case buzz::Status::SHOW_OFFLINE:
      return kImageOffline;
    case buzz::Status::SHOW_XA:
    case buzz::Status::SHOW_DND:
      return kImageBusy;
    case buzz::Status::SHOW_AWAY:
      return kImageAway;
    case buzz::Status::SHOW_CHAT:
      return kImageChat;
    default:
      return kImageAvailable;
  }
}

int32_t SessionIconIndex(const CBuddy& buddy) {
  const CallState call = buddy.GetCallState();
  // Held and calling have images of their own; whatever other call state remains gets 9. A call
  // hides the unread mark.
  if (call == kCallHeld) return 11;
  if (call == kCallCalling) return 10;
  if (call != kCallNone) return 9;
  if (!buddy.IsChatRoom()) return buddy.IsUnread() ? 7 : 6;
  if (buddy.IsUnread()) return 39;
  return buddy.GetFirstStatus().available ? 37 : 38;
}

int32_t BuddyIconIndex(const CBuddy& buddy) {
  const buzz::Status& status = buddy.GetFirstStatus();
  const int32_t network = GetGatewayNetwork(buddy.GetCurrentJid());
  // Offline, busy, away and available images by network: MSN, AIM, ICQ,
  // Yahoo!, none.
  static constexpr int32_t kOffline[] = {13, 25, 30, 19, 1};
  static constexpr int32_t kBusy[] = {14, 26, 31, 20, 2};
  static constexpr int32_t kAway[] = {15, 26, 32, 21, 3};
  static constexpr int32_t kAvailable[] = {12, 24, 29, 18, 0};
  // The network number is the column, so the four tables must keep one order; a number out of
  // range takes the last column, 4.
  const size_t row = network >= 0 && network < kNetworkCount ? static_cast<size_t>(network) : 4;
  if (!status.available) return buddy.IsChatRoom() ? 38 : kOffline[row];
  const CallState call = buddy.GetCallState();
  // Unlike in SessionIconIndex, a call state not listed here falls through to the room or presence
  // image.
  if (call == kCallActive || call == kCallMuted) return 9;
  if (call == kCallCalling) return 10;
  if (call == kCallHeld) return 11;
  if (buddy.IsChatRoom()) return 37;
  switch (status.show) {
    case buzz::Status::SHOW_OFFLINE:
      return kOffline[row];
    case buzz::Status::SHOW_XA:
    case buzz::Status::SHOW_DND:
      return kBusy[row];
    case buzz::Status::SHOW_AWAY:
      return kAway[row];
    case buzz::Status::SHOW_CHAT:
      return 6;
    default:
      return kAvailable[row];
  }
}

// The three numbers repeat the AIM, ICQ and Yahoo! columns of kAvailable in BuddyIconIndex; change
// them together.
int32_t NetworkOnlineIcon(int32_t default_icon, int32_t network) {
  switch (network) {
    case kNetworkAim:
      return 24;
    case kNetworkIcq:
      return 29;
    case kNetworkYahoo:
      return 18;
    default:
      return default_icon;
  }
}

// With |width| 200 and 8 pixels a character, 21 characters (168) stay whole, while 22 are cut to
// 18 (144), because a 19th would reach 152. The 16 pixels between the two limits are left for the
// dots.
QString FitStatusLine(const QString& line, int32_t width,
                      const std::function<int32_t(const QString&)>& measure) {
  if (!measure || measure(line) <= width - 32) return line;
  QString cut;
  for (const QChar c : line) {
    if (measure(cut + c) >= width - 48) break;
    cut += c;
  }
  return cut + QStringLiteral("...");
}

AccountImage AccountStateImage(const AccountDirectory& accounts) {
  CJabber* first = accounts.GetFirstAccount();
  if (!first) return AccountImageFor(nullptr);
  const buzz::Status own = first->GetStatus();
  return AccountImageFor(&own);
}

QString AccountStatusLine(const AccountDirectory& accounts, bool multiple_tabs,
                          int32_t client_width,
                          const std::function<int32_t(const QString&)>& measure) {
  CJabber* first = accounts.GetFirstAccount();
  QString line = QStringLiteral("Offline");
  if (first) {
    const buzz::Status status = first->GetStatus();
    if (status.available) line = Utf8ToCString(status.status);
  }
  if (measure && client_width > 0) {
    // With tabs, a |client_width| of 600 becomes 200. "Offline" is cut by the same rule.
    line = FitStatusLine(line, multiple_tabs ? client_width / 3 : client_width, measure);
  }
  return line;
}
