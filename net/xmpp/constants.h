// The protocol vocabulary: every string and qualified name the system's
// stanzas are built from and matched against. The names are interned, so a
// parsed name equal to one of them shares its record.
//
// All of them are built in one translation unit, in order, before main runs.
// Start-up initialisers of other files must not read them (they may build
// names of their own); code that runs once main has started may use them
// freely.
#ifndef QUORVANE_NET_XMPP_CONSTANTS_H_
#define QUORVANE_NET_XMPP_CONSTANTS_H_

#include <string>

#include "net/xmpp/jid.h"
#include "net/xmpp/qname.h"

namespace buzz {

// The service's own domains and XMPP hosts. Build-time defaults; tests of the
// login rules replace them with test domains.
struct ServiceNames {
  std::string company_domain;
  // The default domain of new accounts; PLAIN sends the whole JID as identity
  // for users of this domain.
  std::string mail_domain;
  std::string alt_mail_domain;
  // The first two are the default XMPP servers; the first is also the
  // certificate name for domains the service hosts.
  std::string xmpp_hosts[3];
};

const ServiceNames& GetServiceNames();
ServiceNames DefaultServiceNames();
// Replaces the service names; only while no other thread reads them.
void SetServiceNamesForTesting(const ServiceNames& names);

// An invalid JID: "no address".
extern const Jid EmptyJid;

// Plain strings.
extern const std::string STR_EMPTY;
extern const std::string STR_GET;
extern const std::string STR_SET;
extern const std::string STR_RESULT;
extern const std::string STR_ERROR;
extern const std::string STR_TOUT;
extern const std::string STR_FROM;
extern const std::string STR_TO;
extern const std::string STR_BOTH;
extern const std::string STR_REMOVE;
extern const std::string STR_FOLDER;
extern const std::string STR_FILE;
extern const std::string STR_UNAVAILABLE;
extern const std::string STR_INVISIBLE;
extern const std::string STR_AWAY;
extern const std::string STR_CHAT;
extern const std::string STR_DND;
extern const std::string STR_XA;
extern const std::string STR_OFFLINE;
extern const std::string STR_SUBSCRIBE;
extern const std::string STR_SUBSCRIBED;
extern const std::string STR_UNSUBSCRIBE;
extern const std::string STR_UNSUBSCRIBED;
extern const std::string STR_TYPE;
extern const std::string STR_ID;
extern const std::string STR_NAME;
extern const std::string STR_JID;
extern const std::string STR_SUBSCRIPTION;
extern const std::string STR_ASK;
extern const std::string STR_USERNAME;
extern const std::string STR_PASSWORD;
extern const std::string STR_X;
extern const std::string STR_CLIENT;
extern const std::string STR_SERVER;
extern const std::string STR_STREAM;

// Namespaces.
extern const std::string NS_CLIENT;
extern const std::string NS_SERVER;
extern const std::string NS_STREAM;
extern const std::string NS_XSTREAM;
extern const std::string NS_TLS;
extern const std::string NS_FEATURE_REGISTER;
extern const std::string NS_SASL;
extern const std::string NS_GOOGLE_AUTH;
extern const std::string NS_DIALBACK;
extern const std::string NS_BIND;
extern const std::string NS_SESSION;
extern const std::string NS_STANZA;
extern const std::string NS_ROSTER;
extern const std::string NS_PRIVACY;
extern const std::string NS_VCARD;
extern const std::string NS_GOOGLE_AVATAR;
extern const std::string NS_VCARD_UPDATE;
extern const std::string NS_NICKNAME;
extern const std::string NS_CHATSTATE;
extern const std::string NS_GOOGLE_TIMESTAMP;
extern const std::string NS_DISCO_INFO;
extern const std::string NS_DISCO_ITEMS;
extern const std::string NS_REGISTER;
extern const std::string NS_ROSTER_SUBSYNC;
extern const std::string NS_AGENTS;
extern const std::string NS_GATEWAY;
extern const std::string NS_CAPS;
extern const std::string NS_DELAY;
// Delayed delivery as current servers stamp it (offline and room history).
extern const std::string NS_URN_DELAY;
extern const std::string NS_JINGLE_INFO;
extern const std::string NS_GOOGLE_RELAY;
extern const std::string NS_MUC;
extern const std::string NS_MUC_USER;
extern const std::string NS_MUC_OWNER;
extern const std::string NS_JEP0038;
extern const std::string NS_XDATA;
extern const std::string NS_FILESHARE;
extern const std::string NS_GOOGLE_SESSION;
extern const std::string NS_GOOGLE_SHARE;
extern const std::string NS_GOOGLE_P2P;
// The voice sessions' description namespace.
extern const std::string NS_GOOGLE_PHONE;

// XML base names.
extern const QName QN_EMPTY;
extern const QName QN_XMLNS;
extern const QName QN_VERSION;
extern const QName QN_ENCODING;
extern const QName QN_XMLNS_CLIENT;
extern const QName QN_XMLNS_SERVER;
extern const QName QN_XMLNS_STREAM;
extern const QName QN_XML_LANG;

// Streams.
extern const QName QN_STREAM_STREAM;
extern const QName QN_STREAM_FEATURES;
extern const QName QN_STREAM_ERROR;

// Stream error conditions.
extern const QName QN_XSTREAM_BAD_FORMAT;
extern const QName QN_XSTREAM_BAD_NAMESPACE_PREFIX;
extern const QName QN_XSTREAM_CONFLICT;
extern const QName QN_XSTREAM_CONNECTION_TIMEOUT;
extern const QName QN_XSTREAM_HOST_GONE;
extern const QName QN_XSTREAM_HOST_UNKNOWN;
extern const QName QN_XSTREAM_IMPROPER_ADDRESSING;
extern const QName QN_XSTREAM_INTERNAL_SERVER_ERROR;
extern const QName QN_XSTREAM_INVALID_FROM;
extern const QName QN_XSTREAM_INVALID_ID;
extern const QName QN_XSTREAM_INVALID_NAMESPACE;
extern const QName QN_XSTREAM_INVALID_XML;
extern const QName QN_XSTREAM_NOT_AUTHORIZED;
extern const QName QN_XSTREAM_POLICY_VIOLATION;
extern const QName QN_XSTREAM_REMOTE_CONNECTION_FAILED;
extern const QName QN_XSTREAM_RESOURCE_CONSTRAINT;
extern const QName QN_XSTREAM_RESTRICTED_XML;
extern const QName QN_XSTREAM_SEE_OTHER_HOST;
extern const QName QN_XSTREAM_SYSTEM_SHUTDOWN;
extern const QName QN_XSTREAM_UNDEFINED_CONDITION;
extern const QName QN_XSTREAM_UNSUPPORTED_ENCODING;
extern const QName QN_XSTREAM_UNSUPPORTED_STANZA_TYPE;
extern const QName QN_XSTREAM_UNSUPPORTED_VERSION;
extern const QName QN_XSTREAM_XML_NOT_WELL_FORMED;
extern const QName QN_XSTREAM_TEXT;

// TLS, in-band registration feature, SASL.
extern const QName QN_TLS_STARTTLS;
extern const QName QN_TLS_REQUIRED;
extern const QName QN_TLS_PROCEED;
extern const QName QN_TLS_FAILURE;
extern const QName QN_FEATURE_REGISTER;
extern const QName QN_SASL_MECHANISMS;
extern const QName QN_SASL_MECHANISM;
extern const QName QN_SASL_AUTH;
extern const QName QN_SASL_CHALLENGE;
extern const QName QN_SASL_RESPONSE;
extern const QName QN_SASL_ABORT;
extern const QName QN_SASL_SUCCESS;
extern const QName QN_SASL_FAILURE;
extern const QName QN_SASL_ABORTED;
extern const QName QN_SASL_INCORRECT_ENCODING;
extern const QName QN_SASL_INVALID_AUTHZID;
extern const QName QN_SASL_INVALID_MECHANISM;
extern const QName QN_SASL_MECHANISM_TOO_WEAK;
extern const QName QN_SASL_NOT_AUTHORIZED;
extern const QName QN_SASL_TEMPORARY_AUTH_FAILURE;
extern const QName QN_MISSING_USERNAME;
extern const QName QN_DIALBACK_RESULT;
extern const QName QN_DIALBACK_VERIFY;
extern const QName QN_BIND_BIND;
extern const QName QN_BIND_RESOURCE;
extern const QName QN_BIND_JID;
extern const QName QN_SESSION_SESSION;

// Stanza error conditions.
extern const QName QN_STANZA_BAD_REQUEST;
extern const QName QN_STANZA_CONFLICT;
extern const QName QN_STANZA_FEATURE_NOT_IMPLEMENTED;
extern const QName QN_STANZA_FORBIDDEN;
extern const QName QN_STANZA_GONE;
extern const QName QN_STANZA_INTERNAL_SERVER_ERROR;
extern const QName QN_STANZA_ITEM_NOT_FOUND;
extern const QName QN_STANZA_JID_MALFORMED;
extern const QName QN_STANZA_NOT_ACCEPTABLE;
extern const QName QN_STANZA_NOT_ALLOWED;
extern const QName QN_STANZA_PAYMENT_REQUIRED;
extern const QName QN_STANZA_RECIPIENT_UNAVAILABLE;
extern const QName QN_STANZA_REDIRECT;
extern const QName QN_STANZA_REGISTRATION_REQUIRED;
extern const QName QN_STANZA_REMOTE_SERVER_NOT_FOUND;
extern const QName QN_STANZA_REMOTE_SERVER_TIMEOUT;
extern const QName QN_STANZA_RESOURCE_CONSTRAINT;
extern const QName QN_STANZA_SERVICE_UNAVAILABLE;
extern const QName QN_STANZA_SUBSCRIPTION_REQUIRED;
extern const QName QN_STANZA_UNDEFINED_CONDITION;
extern const QName QN_STANZA_UNEXPECTED_REQUEST;
extern const QName QN_STANZA_TEXT;

// Client stanzas. QN_BOT marks a message to or from the file-share chat bot.
extern const QName QN_MESSAGE;
extern const QName QN_BODY;
extern const QName QN_BOT;
extern const QName QN_SUBJECT;
extern const QName QN_THREAD;
extern const QName QN_PRESENCE;
extern const QName QN_SHOW;
extern const QName QN_STATUS;
extern const QName QN_LANG;
extern const QName QN_PRIORITY;
extern const QName QN_IQ;
extern const QName QN_ERROR;

// Server stanzas.
extern const QName QN_SERVER_MESSAGE;
extern const QName QN_SERVER_BODY;
extern const QName QN_SERVER_SUBJECT;
extern const QName QN_SERVER_THREAD;
extern const QName QN_SERVER_PRESENCE;
extern const QName QN_SERVER_SHOW;
extern const QName QN_SERVER_STATUS;
extern const QName QN_SERVER_LANG;
extern const QName QN_SERVER_PRIORITY;
extern const QName QN_SERVER_IQ;
extern const QName QN_SERVER_ERROR;

// Attribute names (no namespace).
extern const QName QN_NAME;
extern const QName QN_TO;
extern const QName QN_FROM;
extern const QName QN_TYPE;
extern const QName QN_ID;
extern const QName QN_CODE;
extern const QName QN_VALUE;
extern const QName QN_ACTION;
extern const QName QN_ORDER;
extern const QName QN_MECHANISM;
extern const QName QN_ASK;
extern const QName QN_JID;
extern const QName QN_SUBSCRIPTION;
extern const QName QN_TITLE1;
extern const QName QN_TITLE2;
extern const QName QN_SOURCE;
extern const QName QN_NODE;
extern const QName QN_CATEGORY;
extern const QName QN_VAR;
extern const QName QN_VER;
extern const QName QN_EXT;
extern const QName QN_STAMP;
extern const QName QN_MS;
extern const QName QN_HOST;
extern const QName QN_TCP;
extern const QName QN_UDP;
extern const QName QN_TCPSSL;
extern const QName QN_SECONDS;
extern const QName QN_AFFILIATION;
extern const QName QN_ROLE;
extern const QName QN_NICK;
extern const QName QN_SIZE;
extern const QName QN_WIDTH;
extern const QName QN_HEIGHT;

// Roster, privacy, profiles.
extern const QName QN_ROSTER_QUERY;
extern const QName QN_ROSTER_ITEM;
extern const QName QN_ROSTER_GROUP;
extern const QName QN_PRIVACY_QUERY;
extern const QName QN_PRIVACY_ACTIVE;
extern const QName QN_PRIVACY_DEFAULT;
extern const QName QN_PRIVACY_LIST;
extern const QName QN_PRIVACY_ITEM;
extern const QName QN_PRIVACY_IQ;
extern const QName QN_PRIVACY_MESSAGE;
extern const QName QN_PRIVACY_PRESENCE_IN;
extern const QName QN_PRIVACY_PRESENCE_OUT;
extern const QName QN_VCARD;
extern const QName QN_VCARD_FN;
extern const QName QN_VCARD_PHOTO;
extern const QName QN_VCARD_PHOTO_BINVAL;
extern const QName QN_AVATAR_HASH;
extern const QName QN_AVATAR_MODIFIED;
extern const QName QN_VCARD_UPDATE;
extern const QName QN_VCARD_UPDATE_PHOTO;
extern const QName QN_VCARD_UPDATE_NICKNAME;
extern const QName QN_NICKNAME;
extern const QName QN_CS_ACTIVE;
extern const QName QN_CS_COMPOSING;
extern const QName QN_CS_PAUSED;
extern const QName QN_CS_INACTIVE;
extern const QName QN_CS_GONE;
extern const QName QN_TIMESTAMP_TIME;

// Discovery, registration, gateways, capabilities.
extern const QName QN_DISCO_INFO_QUERY;
extern const QName QN_DISCO_IDENTITY;
extern const QName QN_DISCO_FEATURE;
extern const QName QN_DISCO_ITEMS_QUERY;
extern const QName QN_DISCO_ITEM;
extern const QName QN_REGISTER_QUERY;
extern const QName QN_REGISTER_USERNAME;
extern const QName QN_REGISTER_PASSWORD;
extern const QName QN_REGISTER_REMOVE;
extern const QName QN_SUBSYNC_X;
extern const QName QN_SUBSYNC_ITEM;
extern const QName QN_AGENTS_QUERY;
extern const QName QN_GATEWAY_QUERY;
extern const QName QN_GATEWAY_PROMPT;
// A gateway's answer to a prompt: current gateways send jid, older ones prompt.
extern const QName QN_GATEWAY_JID;
extern const QName QN_CAPS_C;
// The capabilities node the service's clients publish; voice-v1 and share-v1
// are read only under it.
extern const std::string STR_GOOGLE_CLIENT_CAPS_NODE;
extern const QName QN_DELAY_X;
extern const QName QN_URN_DELAY;
extern const QName QN_JINGLE_INFO_QUERY;
extern const QName QN_JINGLE_INFO_STUN;
extern const QName QN_JINGLE_INFO_RELAY;
extern const QName QN_JINGLE_INFO_SERVER;
extern const QName QN_JINGLE_INFO_TOKEN;
extern const QName QN_GOOGLE_RELAY_QUERY;

// Conference rooms.
extern const QName QN_MUC_X;
extern const QName QN_MUC_HISTORY;
extern const QName QN_MUC_USER_X;
extern const QName QN_MUC_USER_ITEM;
extern const QName QN_MUC_USER_STATUS;
extern const QName QN_MUC_OWNER_QUERY;
extern const QName QN_JEP0038_X;
extern const QName QN_XDATA_X;

// The file-share query protocol.
extern const QName QN_FILESHARE_QUERY;
extern const QName QN_FILESHARE_IQ;
extern const QName QN_FILESHARE_PATH;
extern const QName QN_FILESHARE_LIST;
extern const QName QN_FILESHARE_SHAREITEM;
extern const QName QN_FILESHARE_FILE;
extern const QName QN_FILESHARE_FOLDER;
extern const QName QN_FILESHARE_ITEM;

// Share sessions.
extern const QName QN_SHARE_DESCRIPTION;
extern const QName QN_SHARE_MANIFEST;
extern const QName QN_SHARE_FOLDER;
extern const QName QN_SHARE_FILE;
extern const QName QN_SHARE_NAME;
extern const QName QN_SHARE_IMAGE;
extern const QName QN_SHARE_PROTOCOL;
extern const QName QN_SHARE_HTTP;
extern const QName QN_SHARE_URL;
extern const QName QN_SHARE_CHANNEL;
extern const QName QN_SHARE_COMPLETE;
extern const std::string STR_SOURCE_PATH;
extern const std::string STR_PREVIEW_PATH;
extern const std::string STR_MIME_OCTET_STREAM;

// Session signalling and transport.
extern const QName QN_SESSION;
extern const QName QN_SESSION_TARGET;
extern const QName QN_SESSION_COOKIE;
extern const QName QN_SESSION_REGARDING;
extern const QName QN_SESSION_CANDIDATE;
extern const QName QN_INITIATOR;
extern const QName QN_ADDRESS;
extern const QName QN_PORT;
extern const QName QN_NETWORK;
extern const QName QN_GENERATION;
extern const QName QN_USERNAME;
extern const QName QN_PASSWORD;
extern const QName QN_PREFERENCE;
extern const QName QN_PROTOCOL;
extern const QName QN_P2P_TRANSPORT;
extern const QName QN_P2P_CANDIDATE;
extern const QName QN_P2P_UNKNOWN_CHANNEL_NAME;
// A voice session's description and its codecs.
extern const QName QN_PHONE_DESCRIPTION;
extern const QName QN_PHONE_PAYLOADTYPE;
extern const QName QN_PHONE_PAYLOADTYPE_ID;
extern const QName QN_PHONE_PAYLOADTYPE_NAME;
extern const QName QN_PHONE_PAYLOADTYPE_CLOCKRATE;
extern const QName QN_PHONE_PAYLOADTYPE_BITRATE;
extern const QName QN_PHONE_PAYLOADTYPE_CHANNELS;

// Candidate (port) types, the relay session path, STUN error reasons.
extern const std::string STR_RELAY;
extern const std::string STR_STUN;
extern const std::string STR_LOCAL;
extern const std::string STR_CREATE_SESSION_PATH;
constexpr int STUN_ERROR_BAD_REQUEST = 400;
constexpr int STUN_ERROR_UNAUTHORIZED = 401;
constexpr int STUN_ERROR_UNKNOWN_ATTRIBUTE = 420;
constexpr int STUN_ERROR_STALE_CREDENTIALS = 430;
constexpr int STUN_ERROR_INTEGRITY_CHECK_FAILURE = 431;
constexpr int STUN_ERROR_MISSING_USERNAME = 432;
constexpr int STUN_ERROR_USE_TLS = 433;
constexpr int STUN_ERROR_SERVER_ERROR = 500;
constexpr int STUN_ERROR_GLOBAL_FAILURE = 600;
extern const std::string STUN_ERROR_REASON_BAD_REQUEST;
extern const std::string STUN_ERROR_REASON_UNAUTHORIZED;
extern const std::string STUN_ERROR_REASON_UNKNOWN_ATTRIBUTE;
extern const std::string STUN_ERROR_REASON_STALE_CREDENTIALS;
extern const std::string STUN_ERROR_REASON_INTEGRITY_CHECK_FAILURE;
extern const std::string STUN_ERROR_REASON_MISSING_USERNAME;
extern const std::string STUN_ERROR_REASON_USE_TLS;
extern const std::string STUN_ERROR_REASON_SERVER_ERROR;
extern const std::string STUN_ERROR_REASON_GLOBAL_FAILURE;

// The declarations in scope for every stanza the engine prints: "stream" for
// the streams namespace and the default namespace jabber:client, as pairs of
// prefix and namespace for XmlPrinter::PrintXml.
constexpr int XMPP_STREAM_PREFIX_COUNT = 4;
extern const std::string XMPP_STREAM_PREFIXES[XMPP_STREAM_PREFIX_COUNT];

}  // namespace buzz

#endif  // QUORVANE_NET_XMPP_CONSTANTS_H_
