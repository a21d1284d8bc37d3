// The hub's events and their records live in app/hub_event.h; this name
// stays for the files that include it.
#ifndef QUORVANE_APP_HUB_MESSAGES_H_
#define QUORVANE_APP_HUB_MESSAGES_H_

#include "app/hub_event.h"

#endif  // QUORVANE_APP_HUB_MESSAGES_H_
