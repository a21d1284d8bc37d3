// The protocol constants, built in this one file in the order written, so
// that every name is made after the namespace text it is built from.
#include "net/xmpp/constants.h"

#include "net/base/time.h"
#include "net/xmpp/xml_element.h"

namespace buzz {

namespace {

// Elapsed times count from program start: read it before anything else.
[[maybe_unused]] const uint32_t g_program_start = talk_base::StartTime();

// Holds the one mutable copy that GetServiceNames and SetServiceNamesForTesting both go through.
// The local static is built on the first call, not in file order, so it does not wait for the
// constants below. C++ runs that construction once even when several threads call first, but it
// does not guard later assignments.
ServiceNames& MutableServiceNames() {
  static ServiceNames names = DefaultServiceNames();
  return names;
}

}  // namespace

// Builds a new object from literals on each call and reads none of the constants in this file. It
// ignores a replacement made by SetServiceNamesForTesting, so a test can pass its result to that
// setter to restore the defaults.
ServiceNames DefaultServiceNames() {
  ServiceNames names;
  names.company_domain = "google.com";
  names.mail_domain = "gmail.com";
  names.alt_mail_domain = "googlemail.com";
  // The position carries meaning. Swapping entries 0 and 1 would keep the same pair of default
  // servers but change the certificate name for hosted domains from talk.google.com to
  // talkx.l.google.com.
  names.xmpp_hosts[0] = "talk.google.com";
  names.xmpp_hosts[1] = "talkx.l.google.com";
  names.xmpp_hosts[2] = "talk.l.google.com";
  return names;
}

// Returns the live object, not a copy: a reference kept across SetServiceNamesForTesting shows the
// new names afterwards.
const ServiceNames& GetServiceNames() { return MutableServiceNames(); }

// Replaces every field, so one left unset in the argument becomes an empty string; start from
// DefaultServiceNames and change only what the test needs. The object itself stays in place, so
// references from GetServiceNames remain valid, but character pointers taken from its strings may
// not.
void SetServiceNamesForTesting(const ServiceNames& names) { MutableServiceNames() = names; }

// Objects in one file are constructed in the order they are defined, so each string has to stand
// above the names that read it; moved below them, it would be read before its constructor had run.
// These const definitions are visible to other files only because constants.h declares them extern
// first. A constant added here without that declaration stays local to this file.
const std::string STR_EMPTY;
const std::string STR_GET("get");
const std::string STR_SET("set");
const std::string STR_RESULT("result");
const std::string STR_ERROR("error");
const std::string STR_TOUT("tout");
const std::string STR_FROM("from");
const std::string STR_TO("to");
const std::string STR_BOTH("both");
const std::string STR_REMOVE("remove");
// This string and STR_FILE supply local names for both NS_FILESHARE and NS_GOOGLE_SHARE below, so
// a change to either alters both protocols.
const std::string STR_FOLDER("folder");
const std::string STR_FILE("file");
const std::string STR_UNAVAILABLE("unavailable");
const std::string STR_INVISIBLE("invisible");
// The words away, chat, dnd and xa are what XMPP allows in a presence's show element. Plain
// availability has no word of its own: show is simply left out. Going offline is the presence type
// unavailable instead.
const std::string STR_AWAY("away");
const std::string STR_CHAT("chat");
const std::string STR_DND("dnd");
const std::string STR_XA("xa");
const std::string STR_OFFLINE("offline");
// The four subscription words differ by a few letters but not in a small way: subscribe asks,
// subscribed grants, unsubscribe gives up one's own subscription, and unsubscribed refuses or
// withdraws the other side's.
const std::string STR_SUBSCRIBE("subscribe");
const std::string STR_SUBSCRIBED("subscribed");
const std::string STR_UNSUBSCRIBE("unsubscribe");
const std::string STR_UNSUBSCRIBED("unsubscribed");
const std::string STR_TYPE("type");
const std::string STR_ID("id");
const std::string STR_NAME("name");
const std::string STR_JID("jid");
const std::string STR_SUBSCRIPTION("subscription");
const std::string STR_ASK("ask");
const std::string STR_USERNAME("username");
const std::string STR_PASSWORD("password");
// Several extensions use this same element name, among them NS_MUC, NS_DELAY and NS_XDATA. Only
// the namespace tells such elements apart, so matching on the local name alone would confuse them.
const std::string STR_X("x");
const std::string STR_CLIENT("client");
const std::string STR_SERVER("server");
// Used as the local name of QN_STREAM_STREAM, as the prefix declared by QN_XMLNS_STREAM and as the
// first entry of XMPP_STREAM_PREFIXES. An edit here changes all three together.
const std::string STR_STREAM("stream");

// Reads STR_EMPTY during construction, so it cannot move above the strings.
const Jid EmptyJid(STR_EMPTY);

// XML compares namespaces as exact text, so case, punctuation and the part after a # all count.
// The ones that look like web addresses are identifiers and are not fetched.
const std::string NS_CLIENT("jabber:client");
const std::string NS_SERVER("jabber:server");
// Covers the stream element, its features and its error wrapper. The condition inside a stream
// error is in NS_XSTREAM, and the condition inside a stanza error is in NS_STANZA, so the three
// are not interchangeable.
const std::string NS_STREAM("http://etherx.jabber.org/streams");
const std::string NS_XSTREAM("urn:ietf:params:xml:ns:xmpp-streams");
const std::string NS_TLS("urn:ietf:params:xml:ns:xmpp-tls");
// Marks registration as offered among the stream features; the registration query itself uses
// NS_REGISTER.
const std::string NS_FEATURE_REGISTER("http://jabber.org/features/iq-register");
const std::string NS_SASL("urn:ietf:params:xml:ns:xmpp-sasl");
const std::string NS_GOOGLE_AUTH("google:auth");
const std::string NS_DIALBACK("jabber:server:dialback");
const std::string NS_BIND("urn:ietf:params:xml:ns:xmpp-bind");
const std::string NS_SESSION("urn:ietf:params:xml:ns:xmpp-session");
const std::string NS_STANZA("urn:ietf:params:xml:ns:xmpp-stanzas");
const std::string NS_ROSTER("jabber:iq:roster");
const std::string NS_PRIVACY("jabber:iq:privacy");
const std::string NS_VCARD("vcard-temp");
const std::string NS_GOOGLE_AVATAR("google:avatar");
const std::string NS_VCARD_UPDATE("vcard-temp:x:update");
const std::string NS_NICKNAME("http://jabber.org/protocol/nick");
const std::string NS_CHATSTATE("http://jabber.org/protocol/chatstates");
const std::string NS_GOOGLE_TIMESTAMP("google:timestamp");
// Differs from NS_DISCO_ITEMS only after the #, so a comparison that drops the fragment would mix
// up the two queries.
const std::string NS_DISCO_INFO("http://jabber.org/protocol/disco#info");
const std::string NS_DISCO_ITEMS("http://jabber.org/protocol/disco#items");
const std::string NS_REGISTER("jabber:iq:register");
const std::string NS_ROSTER_SUBSYNC("http://jabber.org/protocol/roster-subsync");
const std::string NS_AGENTS("jabber:iq:agents");
const std::string NS_GATEWAY("jabber:iq:gateway");
const std::string NS_CAPS("http://jabber.org/protocol/caps");
const std::string NS_DELAY("jabber:x:delay");
const std::string NS_URN_DELAY("urn:xmpp:delay");
const std::string NS_JINGLE_INFO("google:jingleinfo");
const std::string NS_GOOGLE_RELAY("google:relay");
const std::string NS_MUC("http://jabber.org/protocol/muc");
const std::string NS_MUC_USER("http://jabber.org/protocol/muc#user");
const std::string NS_MUC_OWNER("http://jabber.org/protocol/muc#owner");
const std::string NS_JEP0038("jisp:x:jep-0038");
const std::string NS_XDATA("jabber:x:data");
const std::string NS_FILESHARE("quorvane:iq:fileshare");
// NS_GOOGLE_SHARE and NS_GOOGLE_PHONE both begin with this text. Compare whole strings, since a
// prefix test for this namespace would accept those two as well.
const std::string NS_GOOGLE_SESSION("http://www.google.com/session");
const std::string NS_GOOGLE_SHARE("http://www.google.com/session/share");
const std::string NS_GOOGLE_P2P("http://www.google.com/transport/p2p");
const std::string NS_GOOGLE_PHONE("http://www.google.com/session/phone");

const QName QN_EMPTY(true, STR_EMPTY, STR_EMPTY);
// A default namespace declaration is named under STR_EMPTY here, while the prefixed declarations
// below are under NsXmlns(), so code that looks for declarations has to test for both forms. The
// texts come from function calls, because the language does not fix the order in which globals of
// different files are constructed.
const QName QN_XMLNS(true, STR_EMPTY, XmlConstants::StrXmlns());
const QName QN_VERSION(true, STR_EMPTY, XmlConstants::StrVersion());
const QName QN_ENCODING(true, STR_EMPTY, XmlConstants::StrEncoding());
// Stands for the attribute xmlns:client: the local part is the prefix being declared. The next two
// do the same for server and stream.
const QName QN_XMLNS_CLIENT(true, XmlConstants::NsXmlns(), STR_CLIENT);
const QName QN_XMLNS_SERVER(true, XmlConstants::NsXmlns(), STR_SERVER);
const QName QN_XMLNS_STREAM(true, XmlConstants::NsXmlns(), STR_STREAM);
// The xml prefix is reserved, so this attribute needs no namespace declaration in the stanza.
const QName QN_XML_LANG(true, XmlConstants::NsXml(), "lang");

const QName QN_STREAM_STREAM(true, NS_STREAM, STR_STREAM);
const QName QN_STREAM_FEATURES(true, NS_STREAM, "features");
// Shares its local name with QN_ERROR and QN_SERVER_ERROR. The distinction matters because a
// stream error ends the whole stream, while a stanza error concerns one stanza.
const QName QN_STREAM_ERROR(true, NS_STREAM, "error");

// From here to QN_XSTREAM_XML_NOT_WELL_FORMED come the conditions found inside a stream error.
// Some, such as conflict, also exist under NS_STANZA with a different scope.
const QName QN_XSTREAM_BAD_FORMAT(true, NS_XSTREAM, "bad-format");
const QName QN_XSTREAM_BAD_NAMESPACE_PREFIX(true, NS_XSTREAM, "bad-namespace-prefix");
const QName QN_XSTREAM_CONFLICT(true, NS_XSTREAM, "conflict");
const QName QN_XSTREAM_CONNECTION_TIMEOUT(true, NS_XSTREAM, "connection-timeout");
const QName QN_XSTREAM_HOST_GONE(true, NS_XSTREAM, "host-gone");
const QName QN_XSTREAM_HOST_UNKNOWN(true, NS_XSTREAM, "host-unknown");
const QName QN_XSTREAM_IMPROPER_ADDRESSING(true, NS_XSTREAM, "improper-addressing");
const QName QN_XSTREAM_INTERNAL_SERVER_ERROR(true, NS_XSTREAM, "internal-server-error");
const QName QN_XSTREAM_INVALID_FROM(true, NS_XSTREAM, "invalid-from");
const QName QN_XSTREAM_INVALID_ID(true, NS_XSTREAM, "invalid-id");
const QName QN_XSTREAM_INVALID_NAMESPACE(true, NS_XSTREAM, "invalid-namespace");
const QName QN_XSTREAM_INVALID_XML(true, NS_XSTREAM, "invalid-xml");
const QName QN_XSTREAM_NOT_AUTHORIZED(true, NS_XSTREAM, "not-authorized");
const QName QN_XSTREAM_POLICY_VIOLATION(true, NS_XSTREAM, "policy-violation");
const QName QN_XSTREAM_REMOTE_CONNECTION_FAILED(true, NS_XSTREAM, "remote-connection-failed");
const QName QN_XSTREAM_RESOURCE_CONSTRAINT(true, NS_XSTREAM, "resource-constraint");
const QName QN_XSTREAM_RESTRICTED_XML(true, NS_XSTREAM, "restricted-xml");
// Unlike most conditions it carries data: its text content names the host to connect to instead.
const QName QN_XSTREAM_SEE_OTHER_HOST(true, NS_XSTREAM, "see-other-host");
const QName QN_XSTREAM_SYSTEM_SHUTDOWN(true, NS_XSTREAM, "system-shutdown");
const QName QN_XSTREAM_UNDEFINED_CONDITION(true, NS_XSTREAM, "undefined-condition");
const QName QN_XSTREAM_UNSUPPORTED_ENCODING(true, NS_XSTREAM, "unsupported-encoding");
const QName QN_XSTREAM_UNSUPPORTED_STANZA_TYPE(true, NS_XSTREAM, "unsupported-stanza-type");
const QName QN_XSTREAM_UNSUPPORTED_VERSION(true, NS_XSTREAM, "unsupported-version");
const QName QN_XSTREAM_XML_NOT_WELL_FORMED(true, NS_XSTREAM, "xml-not-well-formed");
// A readable explanation beside the condition, not a condition itself; code that takes the first
// NS_XSTREAM child as the reason has to skip it.
const QName QN_XSTREAM_TEXT(true, NS_XSTREAM, "text");

// Goes both ways: the server lists it among the stream features and the client sends it to ask for
// TLS. The handshake may begin only after QN_TLS_PROCEED arrives, and a new stream is opened once
// it is done.
const QName QN_TLS_STARTTLS(true, NS_TLS, "starttls");
const QName QN_TLS_REQUIRED(true, NS_TLS, "required");
const QName QN_TLS_PROCEED(true, NS_TLS, "proceed");
// Same local name as QN_SASL_FAILURE; the namespace tells whether encryption or login failed.
const QName QN_TLS_FAILURE(true, NS_TLS, "failure");
const QName QN_FEATURE_REGISTER(true, NS_FEATURE_REGISTER, "register");
const QName QN_SASL_MECHANISMS(true, NS_SASL, "mechanisms");
// An element whose text is a mechanism name, as listed inside QN_SASL_MECHANISMS. The attribute on
// the auth element that picks one is QN_MECHANISM.
const QName QN_SASL_MECHANISM(true, NS_SASL, "mechanism");
// Opens the login exchange. Challenges and responses may then alternate several times, or not at
// all, until success or failure; after success the client starts a new stream before binding a
// resource.
const QName QN_SASL_AUTH(true, NS_SASL, "auth");
const QName QN_SASL_CHALLENGE(true, NS_SASL, "challenge");
const QName QN_SASL_RESPONSE(true, NS_SASL, "response");
const QName QN_SASL_ABORT(true, NS_SASL, "abort");
const QName QN_SASL_SUCCESS(true, NS_SASL, "success");
const QName QN_SASL_FAILURE(true, NS_SASL, "failure");
// From here to QN_SASL_TEMPORARY_AUTH_FAILURE come the reasons placed inside a SASL failure. The
// last one means the same credentials may work later, which not-authorized does not.
const QName QN_SASL_ABORTED(true, NS_SASL, "aborted");
const QName QN_SASL_INCORRECT_ENCODING(true, NS_SASL, "incorrect-encoding");
const QName QN_SASL_INVALID_AUTHZID(true, NS_SASL, "invalid-authzid");
const QName QN_SASL_INVALID_MECHANISM(true, NS_SASL, "invalid-mechanism");
const QName QN_SASL_MECHANISM_TOO_WEAK(true, NS_SASL, "mechanism-too-weak");
const QName QN_SASL_NOT_AUTHORIZED(true, NS_SASL, "not-authorized");
const QName QN_SASL_TEMPORARY_AUTH_FAILURE(true, NS_SASL, "temporary-auth-failure");
// Belongs to NS_GOOGLE_AUTH, so a search limited to NS_SASL children does not find it.
const QName QN_MISSING_USERNAME(true, NS_GOOGLE_AUTH, "missing-username");
const QName QN_DIALBACK_RESULT(true, NS_DIALBACK, "result");
const QName QN_DIALBACK_VERIFY(true, NS_DIALBACK, "verify");
// Binding follows login on the restarted stream. The client may propose a resource, but the server
// decides, so the address to use is the one returned in QN_BIND_JID.
const QName QN_BIND_BIND(true, NS_BIND, "bind");
const QName QN_BIND_RESOURCE(true, NS_BIND, "resource");
const QName QN_BIND_JID(true, NS_BIND, "jid");
const QName QN_SESSION_SESSION(true, NS_SESSION, "session");

const QName QN_STANZA_BAD_REQUEST(true, NS_STANZA, "bad-request");
const QName QN_STANZA_CONFLICT(true, NS_STANZA, "conflict");
const QName QN_STANZA_FEATURE_NOT_IMPLEMENTED(true, NS_STANZA, "feature-not-implemented");
const QName QN_STANZA_FORBIDDEN(true, NS_STANZA, "forbidden");
// Shares its local name with QN_CS_GONE, which is a chat state and not an error.
const QName QN_STANZA_GONE(true, NS_STANZA, "gone");
const QName QN_STANZA_INTERNAL_SERVER_ERROR(true, NS_STANZA, "internal-server-error");
const QName QN_STANZA_ITEM_NOT_FOUND(true, NS_STANZA, "item-not-found");
const QName QN_STANZA_JID_MALFORMED(true, NS_STANZA, "jid-malformed");
const QName QN_STANZA_NOT_ACCEPTABLE(true, NS_STANZA, "not-acceptable");
const QName QN_STANZA_NOT_ALLOWED(true, NS_STANZA, "not-allowed");
const QName QN_STANZA_PAYMENT_REQUIRED(true, NS_STANZA, "payment-required");
const QName QN_STANZA_RECIPIENT_UNAVAILABLE(true, NS_STANZA, "recipient-unavailable");
const QName QN_STANZA_REDIRECT(true, NS_STANZA, "redirect");
const QName QN_STANZA_REGISTRATION_REQUIRED(true, NS_STANZA, "registration-required");
const QName QN_STANZA_REMOTE_SERVER_NOT_FOUND(true, NS_STANZA, "remote-server-not-found");
const QName QN_STANZA_REMOTE_SERVER_TIMEOUT(true, NS_STANZA, "remote-server-timeout");
const QName QN_STANZA_RESOURCE_CONSTRAINT(true, NS_STANZA, "resource-constraint");
const QName QN_STANZA_SERVICE_UNAVAILABLE(true, NS_STANZA, "service-unavailable");
const QName QN_STANZA_SUBSCRIPTION_REQUIRED(true, NS_STANZA, "subscription-required");
const QName QN_STANZA_UNDEFINED_CONDITION(true, NS_STANZA, "undefined-condition");
const QName QN_STANZA_UNEXPECTED_REQUEST(true, NS_STANZA, "unexpected-request");
// As in stream errors, this is optional explanation next to the condition and must not be read as
// the condition.
const QName QN_STANZA_TEXT(true, NS_STANZA, "text");

// Child elements without a prefix inherit the default namespace, so a body inside a client message
// is also matched under NS_CLIENT.
const QName QN_MESSAGE(true, NS_CLIENT, "message");
const QName QN_BODY(true, NS_CLIENT, "body");
const QName QN_BOT(true, NS_CLIENT, "bot");
const QName QN_SUBJECT(true, NS_CLIENT, "subject");
const QName QN_THREAD(true, NS_CLIENT, "thread");
const QName QN_PRESENCE(true, NS_CLIENT, "presence");
const QName QN_SHOW(true, NS_CLIENT, "show");
const QName QN_STATUS(true, NS_CLIENT, "status");
// An element name in the client namespace; the language attribute xml:lang is QN_XML_LANG.
const QName QN_LANG(true, NS_CLIENT, "lang");
const QName QN_PRIORITY(true, NS_CLIENT, "priority");
const QName QN_IQ(true, NS_CLIENT, "iq");
const QName QN_ERROR(true, NS_CLIENT, "error");

// Repeats the client list under jabber:server, except for bot, which has no counterpart here. The
// namespace is part of the name, so QN_SERVER_IQ does not match an iq from a client stream.
const QName QN_SERVER_MESSAGE(true, NS_SERVER, "message");
const QName QN_SERVER_BODY(true, NS_SERVER, "body");
const QName QN_SERVER_SUBJECT(true, NS_SERVER, "subject");
const QName QN_SERVER_THREAD(true, NS_SERVER, "thread");
const QName QN_SERVER_PRESENCE(true, NS_SERVER, "presence");
const QName QN_SERVER_SHOW(true, NS_SERVER, "show");
const QName QN_SERVER_STATUS(true, NS_SERVER, "status");
const QName QN_SERVER_LANG(true, NS_SERVER, "lang");
const QName QN_SERVER_PRIORITY(true, NS_SERVER, "priority");
const QName QN_SERVER_IQ(true, NS_SERVER, "iq");
const QName QN_SERVER_ERROR(true, NS_SERVER, "error");

// In XML the default namespace does not apply to attributes. The type attribute of an iq in
// jabber:client is therefore QN_TYPE, built on STR_EMPTY, and looking it up under NS_CLIENT would
// miss it.
const QName QN_NAME(true, STR_EMPTY, "name");
const QName QN_TO(true, STR_EMPTY, "to");
const QName QN_FROM(true, STR_EMPTY, "from");
const QName QN_TYPE(true, STR_EMPTY, "type");
const QName QN_ID(true, STR_EMPTY, "id");
const QName QN_CODE(true, STR_EMPTY, "code");
const QName QN_VALUE(true, STR_EMPTY, "value");
const QName QN_ACTION(true, STR_EMPTY, "action");
const QName QN_ORDER(true, STR_EMPTY, "order");
const QName QN_MECHANISM(true, STR_EMPTY, "mechanism");
const QName QN_ASK(true, STR_EMPTY, "ask");
const QName QN_JID(true, STR_EMPTY, "jid");
const QName QN_SUBSCRIPTION(true, STR_EMPTY, "subscription");
const QName QN_TITLE1(true, STR_EMPTY, "title1");
const QName QN_TITLE2(true, STR_EMPTY, "title2");
const QName QN_SOURCE(true, STR_EMPTY, "source");
const QName QN_NODE(true, STR_EMPTY, "node");
const QName QN_CATEGORY(true, STR_EMPTY, "category");
const QName QN_VAR(true, STR_EMPTY, "var");
const QName QN_VER(true, STR_EMPTY, "ver");
const QName QN_EXT(true, STR_EMPTY, "ext");
const QName QN_STAMP(true, STR_EMPTY, "stamp");
const QName QN_MS(true, STR_EMPTY, "ms");
const QName QN_HOST(true, STR_EMPTY, "host");
const QName QN_TCP(true, STR_EMPTY, "tcp");
const QName QN_UDP(true, STR_EMPTY, "udp");
const QName QN_TCPSSL(true, STR_EMPTY, "tcpssl");
const QName QN_SECONDS(true, STR_EMPTY, "seconds");
const QName QN_AFFILIATION(true, STR_EMPTY, "affiliation");
const QName QN_ROLE(true, STR_EMPTY, "role");
// The attribute form; the element that carries a user's nickname is QN_NICKNAME.
const QName QN_NICK(true, STR_EMPTY, "nick");
const QName QN_SIZE(true, STR_EMPTY, "size");
const QName QN_WIDTH(true, STR_EMPTY, "width");
const QName QN_HEIGHT(true, STR_EMPTY, "height");

// Many protocols here name their payload query, so a handler has to compare the full name to know
// whether it holds a roster, a privacy list or a discovery request.
const QName QN_ROSTER_QUERY(true, NS_ROSTER, "query");
const QName QN_ROSTER_ITEM(true, NS_ROSTER, "item");
const QName QN_ROSTER_GROUP(true, NS_ROSTER, "group");
const QName QN_PRIVACY_QUERY(true, NS_PRIVACY, "query");
const QName QN_PRIVACY_ACTIVE(true, NS_PRIVACY, "active");
const QName QN_PRIVACY_DEFAULT(true, NS_PRIVACY, "default");
const QName QN_PRIVACY_LIST(true, NS_PRIVACY, "list");
const QName QN_PRIVACY_ITEM(true, NS_PRIVACY, "item");
// Not a stanza: inside a privacy item it limits the rule to iq stanzas, as message, presence-in
// and presence-out limit it to theirs.
const QName QN_PRIVACY_IQ(true, NS_PRIVACY, "iq");
const QName QN_PRIVACY_MESSAGE(true, NS_PRIVACY, "message");
const QName QN_PRIVACY_PRESENCE_IN(true, NS_PRIVACY, "presence-in");
const QName QN_PRIVACY_PRESENCE_OUT(true, NS_PRIVACY, "presence-out");
// XML names are case-sensitive, and this format mixes cases: vCard here, but FN, PHOTO and BINVAL
// below. Changing them to lower case would stop them matching.
const QName QN_VCARD(true, NS_VCARD, "vCard");
const QName QN_VCARD_FN(true, NS_VCARD, "FN");
const QName QN_VCARD_PHOTO(true, NS_VCARD, "PHOTO");
// The constant's name shows the nesting, but the qualified name does not: BINVAL has to be looked
// up inside the PHOTO element. Its text is the image in base64.
const QName QN_VCARD_PHOTO_BINVAL(true, NS_VCARD, "BINVAL");
const QName QN_AVATAR_HASH(true, NS_GOOGLE_AVATAR, "hash");
const QName QN_AVATAR_MODIFIED(true, NS_GOOGLE_AVATAR, "modified");
const QName QN_VCARD_UPDATE(true, NS_VCARD_UPDATE, STR_X);
// Holds a hash of the avatar, sent with presence, not the picture. A changed hash tells the
// receiver to fetch the vCard, where QN_VCARD_PHOTO has the image.
const QName QN_VCARD_UPDATE_PHOTO(true, NS_VCARD_UPDATE, "photo");
const QName QN_VCARD_UPDATE_NICKNAME(true, NS_VCARD_UPDATE, "nickname");
const QName QN_NICKNAME(true, NS_NICKNAME, "nick");
const QName QN_CS_ACTIVE(true, NS_CHATSTATE, "active");
const QName QN_CS_COMPOSING(true, NS_CHATSTATE, "composing");
const QName QN_CS_PAUSED(true, NS_CHATSTATE, "paused");
const QName QN_CS_INACTIVE(true, NS_CHATSTATE, "inactive");
const QName QN_CS_GONE(true, NS_CHATSTATE, "gone");
const QName QN_TIMESTAMP_TIME(true, NS_GOOGLE_TIMESTAMP, "time");

const QName QN_DISCO_INFO_QUERY(true, NS_DISCO_INFO, "query");
const QName QN_DISCO_IDENTITY(true, NS_DISCO_INFO, "identity");
const QName QN_DISCO_FEATURE(true, NS_DISCO_INFO, "feature");
const QName QN_DISCO_ITEMS_QUERY(true, NS_DISCO_ITEMS, "query");
const QName QN_DISCO_ITEM(true, NS_DISCO_ITEMS, "item");
const QName QN_REGISTER_QUERY(true, NS_REGISTER, "query");
// An element under NS_REGISTER. QN_USERNAME further down uses the same STR_USERNAME text for an
// attribute, so the two do not match each other.
const QName QN_REGISTER_USERNAME(true, NS_REGISTER, STR_USERNAME);
const QName QN_REGISTER_PASSWORD(true, NS_REGISTER, STR_PASSWORD);
const QName QN_REGISTER_REMOVE(true, NS_REGISTER, STR_REMOVE);
const QName QN_SUBSYNC_X(true, NS_ROSTER_SUBSYNC, STR_X);
const QName QN_SUBSYNC_ITEM(true, NS_ROSTER_SUBSYNC, "item");
const QName QN_AGENTS_QUERY(true, NS_AGENTS, "query");
const QName QN_GATEWAY_QUERY(true, NS_GATEWAY, "query");
const QName QN_GATEWAY_PROMPT(true, NS_GATEWAY, "prompt");
const QName QN_GATEWAY_JID(true, NS_GATEWAY, "jid");
// Sent inside presence; its node, ver and ext attributes are matched with QN_NODE, QN_VER and
// QN_EXT.
const QName QN_CAPS_C(true, NS_CAPS, "c");
// A plain string because it is compared with the value of a node attribute, not with an element
// name. It is not the namespace of the element, which is NS_CAPS.
const std::string STR_GOOGLE_CLIENT_CAPS_NODE("http://www.google.com/xmpp/client/caps");
// The older of two delay marks. Its stamp is written like 20020910T23:08:25, while QN_URN_DELAY
// uses the form 2002-09-10T23:08:25Z, so a reader has to choose the parser by element name.
const QName QN_DELAY_X(true, NS_DELAY, STR_X);
const QName QN_URN_DELAY(true, NS_URN_DELAY, "delay");
const QName QN_JINGLE_INFO_QUERY(true, NS_JINGLE_INFO, "query");
const QName QN_JINGLE_INFO_STUN(true, NS_JINGLE_INFO, "stun");
const QName QN_JINGLE_INFO_RELAY(true, NS_JINGLE_INFO, "relay");
const QName QN_JINGLE_INFO_SERVER(true, NS_JINGLE_INFO, "server");
const QName QN_JINGLE_INFO_TOKEN(true, NS_JINGLE_INFO, "token");
const QName QN_GOOGLE_RELAY_QUERY(true, NS_GOOGLE_RELAY, "query");

const QName QN_MUC_X(true, NS_MUC, STR_X);
const QName QN_MUC_HISTORY(true, NS_MUC, "history");
const QName QN_MUC_USER_X(true, NS_MUC_USER, STR_X);
const QName QN_MUC_USER_ITEM(true, NS_MUC_USER, "item");
// Carries a numeric code about the room in its code attribute, unlike QN_STATUS, whose text is a
// person's status message.
const QName QN_MUC_USER_STATUS(true, NS_MUC_USER, "status");
const QName QN_MUC_OWNER_QUERY(true, NS_MUC_OWNER, "query");
const QName QN_JEP0038_X(true, NS_JEP0038, STR_X);
// The general data form element. Room configuration nests it inside QN_MUC_OWNER_QUERY, so it has
// to be looked for there and not at the top of the stanza.
const QName QN_XDATA_X(true, NS_XDATA, STR_X);

const QName QN_FILESHARE_QUERY(true, NS_FILESHARE, "query");
// Not the iq stanza: the file-share namespace keeps it from matching QN_IQ.
const QName QN_FILESHARE_IQ(true, NS_FILESHARE, "iq");
const QName QN_FILESHARE_PATH(true, NS_FILESHARE, "path");
const QName QN_FILESHARE_LIST(true, NS_FILESHARE, "list");
const QName QN_FILESHARE_SHAREITEM(true, NS_FILESHARE, "shareitem");
const QName QN_FILESHARE_FILE(true, NS_FILESHARE, STR_FILE);
const QName QN_FILESHARE_FOLDER(true, NS_FILESHARE, STR_FOLDER);
const QName QN_FILESHARE_ITEM(true, NS_FILESHARE, "item");

const QName QN_SHARE_DESCRIPTION(true, NS_GOOGLE_SHARE, "description");
const QName QN_SHARE_MANIFEST(true, NS_GOOGLE_SHARE, "manifest");
const QName QN_SHARE_FOLDER(true, NS_GOOGLE_SHARE, STR_FOLDER);
const QName QN_SHARE_FILE(true, NS_GOOGLE_SHARE, STR_FILE);
// An element name, whereas QN_NAME is the attribute spelled the same way.
const QName QN_SHARE_NAME(true, NS_GOOGLE_SHARE, STR_NAME);
const QName QN_SHARE_IMAGE(true, NS_GOOGLE_SHARE, "image");
const QName QN_SHARE_PROTOCOL(true, NS_GOOGLE_SHARE, "protocol");
const QName QN_SHARE_HTTP(true, NS_GOOGLE_SHARE, "http");
const QName QN_SHARE_URL(true, NS_GOOGLE_SHARE, "url");
const QName QN_SHARE_CHANNEL(true, NS_GOOGLE_SHARE, "channel");
const QName QN_SHARE_COMPLETE(true, NS_GOOGLE_SHARE, "complete");
// This path string and the next are plain text without a namespace, so they cannot be passed where
// a QName is compared.
const std::string STR_SOURCE_PATH("source-path");
const std::string STR_PREVIEW_PATH("preview-path");
const std::string STR_MIME_OCTET_STREAM("application/octet-stream");

const QName QN_SESSION(true, NS_GOOGLE_SESSION, "session");
const QName QN_SESSION_TARGET(true, NS_GOOGLE_SESSION, "target");
const QName QN_SESSION_COOKIE(true, NS_GOOGLE_SESSION, "cookie");
const QName QN_SESSION_REGARDING(true, NS_GOOGLE_SESSION, "regarding");
// Candidates exist in two namespaces. This one belongs to the session namespace and
// QN_P2P_CANDIDATE to the transport one; code that accepts both forms has to test both names.
const QName QN_SESSION_CANDIDATE(true, NS_GOOGLE_SESSION, "candidate");
const QName QN_INITIATOR(true, STR_EMPTY, "initiator");
const QName QN_ADDRESS(true, STR_EMPTY, "address");
const QName QN_PORT(true, STR_EMPTY, "port");
const QName QN_NETWORK(true, STR_EMPTY, "network");
const QName QN_GENERATION(true, STR_EMPTY, "generation");
const QName QN_USERNAME(true, STR_EMPTY, STR_USERNAME);
const QName QN_PASSWORD(true, STR_EMPTY, STR_PASSWORD);
const QName QN_PREFERENCE(true, STR_EMPTY, "preference");
const QName QN_PROTOCOL(true, STR_EMPTY, "protocol");
const QName QN_P2P_TRANSPORT(true, NS_GOOGLE_P2P, "transport");
const QName QN_P2P_CANDIDATE(true, NS_GOOGLE_P2P, "candidate");
const QName QN_P2P_UNKNOWN_CHANNEL_NAME(true, NS_GOOGLE_P2P, "unknown-channel-name");
// Shares the local name description with QN_SHARE_DESCRIPTION, so the namespace is what separates
// a voice session from a share session.
const QName QN_PHONE_DESCRIPTION(true, NS_GOOGLE_PHONE, "description");
const QName QN_PHONE_PAYLOADTYPE(true, NS_GOOGLE_PHONE, "payload-type");
// Has the same namespace and local name as QN_ID, so the two constants stand for one attribute and
// a comparison cannot tell them apart. QN_PHONE_PAYLOADTYPE_NAME and QN_NAME are paired in the
// same way.
const QName QN_PHONE_PAYLOADTYPE_ID(true, STR_EMPTY, "id");
const QName QN_PHONE_PAYLOADTYPE_NAME(true, STR_EMPTY, "name");
const QName QN_PHONE_PAYLOADTYPE_CLOCKRATE(true, STR_EMPTY, "clockrate");
const QName QN_PHONE_PAYLOADTYPE_BITRATE(true, STR_EMPTY, "bitrate");
const QName QN_PHONE_PAYLOADTYPE_CHANNELS(true, STR_EMPTY, "channels");

const std::string STR_RELAY("relay");
const std::string STR_STUN("stun");
const std::string STR_LOCAL("local");
const std::string STR_CREATE_SESSION_PATH("/create_session");
// Each reason goes with the numeric code of the matching name in constants.h: 400 with BAD
// REQUEST, 432 with MISSING USERNAME. Only the names link the two lists and the compiler does not
// check them, so add or change both sides together.
const std::string STUN_ERROR_REASON_BAD_REQUEST("BAD REQUEST");
const std::string STUN_ERROR_REASON_UNAUTHORIZED("UNAUTHORIZED");
const std::string STUN_ERROR_REASON_UNKNOWN_ATTRIBUTE("UNKNOWN ATTRIBUTE");
const std::string STUN_ERROR_REASON_STALE_CREDENTIALS("STALE CREDENTIALS");
const std::string STUN_ERROR_REASON_INTEGRITY_CHECK_FAILURE("INTEGRITY CHECK FAILURE");
const std::string STUN_ERROR_REASON_MISSING_USERNAME("MISSING USERNAME");
const std::string STUN_ERROR_REASON_USE_TLS("USE TLS");
const std::string STUN_ERROR_REASON_SERVER_ERROR("SERVER ERROR");
const std::string STUN_ERROR_REASON_GLOBAL_FAILURE("GLOBAL FAILURE");

// A flat list read in twos: entries 0 and 1 bind the prefix stream to NS_STREAM, and entries 2 and
// 3 make NS_CLIENT the default. With these in scope, features prints as stream:features and
// message needs no prefix. The strings are copied here, so the array has to follow all four. A new
// pair raises XMPP_STREAM_PREFIX_COUNT by two; if the count grows without new entries, the rest
// are silently empty strings.
const std::string XMPP_STREAM_PREFIXES[XMPP_STREAM_PREFIX_COUNT] = {
    STR_STREAM, NS_STREAM, STR_EMPTY, NS_CLIENT};

}  // namespace buzz
