// The server an account connects to: the service's own host for its mail
// domains, else the domain itself, unless the user named a server; and the
// domain of an account that only names its server.
#ifndef QUORVANE_APP_SERVER_ADDRESS_H_
#define QUORVANE_APP_SERVER_ADDRESS_H_

#include "net/xmpp/xmpp_client_settings.h"

void FixServerAddress(buzz::XmppClientSettings* settings);
void FixDomain(buzz::XmppClientSettings* settings);

#endif  // QUORVANE_APP_SERVER_ADDRESS_H_
