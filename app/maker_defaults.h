// The maker's own service hosts that the program falls back on when the user
// configured none. Build-time defaults; the user's settings replace them.
#ifndef QUORVANE_APP_MAKER_DEFAULTS_H_
#define QUORVANE_APP_MAKER_DEFAULTS_H_

// The maker word of the registry root and of the product's folders.
inline constexpr char kMakerWord[] = "Velmora";

// Conference service offered for new rooms while the user has set none.
inline constexpr char kDefaultConferenceService[] = "conference.velmora.net";

// Host of the maker's gateways to the legacy networks; each gateway is a
// node there ("msn", "aim", "icq", "yahoo").
inline constexpr char kDefaultGatewayHost[] = "gateway.velmora.net";

// The maker's STUN and relay servers for peer-to-peer sessions of accounts
// outside the Google Talk service.
inline constexpr char kDefaultStunHost[] = "stun.velmora.net";
inline constexpr char kDefaultRelayHost[] = "relay.velmora.net";

// Where a newer version of the program is offered; the browser opens it.
inline constexpr char kDefaultDownloadAddress[] = "https://www.velmora.net/quorvane/download";

#endif  // QUORVANE_APP_MAKER_DEFAULTS_H_
