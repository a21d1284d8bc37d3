// The server an account connects to: the service's own host for its mail
// domains, else the domain itself, unless the user named a server; and the
// domain of an account that only names its server.
#ifndef QUORVANE_APP_SERVER_ADDRESS_H_
#define QUORVANE_APP_SERVER_ADDRESS_H_

#include <string>

#include "net/xmpp/xmpp_client_settings.h"

void FixServerAddress(buzz::XmppClientSettings* settings);
void FixDomain(buzz::XmppClientSettings* settings);
// The domain a newcomer's test server names for the new-account form
// (scripts/run --local-server); empty otherwise.
std::string LocalServerDomain();

// The bare JID of a buddy the user typed: a name without "@" is completed
// with |domain| (the account's own, as sign-in completes a user name). Empty
// when the result is no JID with a name part (a server address, "a@@b").
std::string CompleteBuddyJid(const std::string& typed, const std::string& domain);

#endif  // QUORVANE_APP_SERVER_ADDRESS_H_
