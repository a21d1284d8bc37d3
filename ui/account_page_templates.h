// Shared by the two pages of the account dialog: the maker's own server that
// the fourth account type registers on, and the focus hand-over to the tab
// control.
#ifndef QUORVANE_UI_ACCOUNT_PAGE_TEMPLATES_H_
#define QUORVANE_UI_ACCOUNT_PAGE_TEMPLATES_H_

#include <QWidget>

// The maker's XMPP domain and host (build-time defaults, like the maker's
// other services).
inline constexpr char kMakerXmppDomain[] = "velmora.net";
inline constexpr char kMakerXmppHost[] = "velmora.net";
inline constexpr int kDefaultXmppPort = 5222;

// Gives the focus to the tab strip of the tab control the page sits in.
void FocusOwningTabStrip(QWidget* page);

#endif  // QUORVANE_UI_ACCOUNT_PAGE_TEMPLATES_H_
