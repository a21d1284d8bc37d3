// The XMPP engine and its login task over in-memory output: what the client
// sends at each step of a login, how each kind of failure ends, how stanzas
// are dispatched once the session is open.
#include "net/xmpp/xmpp_engine.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/base/base64.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/plain_sasl_handler.h"
#include "net/xmpp/xml_builder.h"
#include "net/xmpp/xml_parser.h"
#include "net/xmpp/xml_printer.h"
#include "platform/socket_error.h"

namespace buzz {
namespace {

// Ends with the stream element still open, so whatever a test appends is read as a child of that
// stream. The same text serves before TLS, after TLS and after SASL. An XML declaration may stand
// only at the very start of a document, so each reuse relies on the engine having begun a fresh
// parse.
const char kServerStart[] =
    "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
    "xmlns:stream='http://etherx.jabber.org/streams' id='s1' from='example.org' version='1.0'>";
const char kStartTls[] = "<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'><required/></starttls>";
// PLAIN is listed second on purpose: the client has to skip the mechanism it has no handler for
// instead of taking the first one offered.
const char kPlain[] =
    "<mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>DIGEST-MD5</mechanism>"
    "<mechanism>PLAIN</mechanism></mechanisms>";
// PLAIN comes first here, yet the tests expect SCRAM-SHA-1 to be picked, so the choice has to
// follow the client's preference and not the server's order.
const char kScram[] =
    "<mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>PLAIN</mechanism>"
    "<mechanism>SCRAM-SHA-1</mechanism></mechanisms>";
const char kRegisterFeature[] = "<register xmlns='http://jabber.org/features/iq-register'/>";
// The session feature has no optional mark, so the client must request a session after the bind
// and is not open until that request is answered.
const char kBindSession[] =
    "<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
    "<session xmlns='urn:ietf:params:xml:ns:xmpp-session'/>";
const char kBindOptionalSession[] =
    "<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
    "<session xmlns='urn:ietf:params:xml:ns:xmpp-session'><optional/></session>";
// Complete at its last character with nothing behind it. That matters because any byte after the
// proceed in the same input ends the login with the TLS error.
const char kProceed[] = "<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>";
const char kSuccess[] = "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>";
// The id has to match the client's bind request, which takes the first counted id, 0. The resource
// in the jid is what makes it acceptable; without one the login ends with ERROR_BIND.
const char kBound[] =
    "<iq type='result' id='0'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
    "<jid>alice@example.org/res</jid></bind></iq>";
// Answers the session request, which takes the second counted id, 1. If the login ever drew
// another id before this point, both canned answers would stop matching.
const char kSessionResult[] = "<iq type='result' id='1'/>";

// The stream prefix is declared only in the stream's start tag, so the result makes sense only
// after kServerStart on the same stream.
std::string Features(const std::string& inner) {
  return "<stream:features>" + inner + "</stream:features>";
}

// Compared as a whole, so attribute order, double quotes and the closing line break all count. The
// client writes it three times in a login over TLS: on Connect, right after the proceed and after
// the SASL success.
const char kHeader[] =
    "<stream:stream to=\"example.org\" xml:lang=\"*\" version=\"1.0\" "
    "xmlns:stream=\"http://etherx.jabber.org/streams\" xmlns=\"jabber:client\">\r\n";

// Gives null when the text does not parse as an element, so callers assert on the result before
// they use it.
std::unique_ptr<XmlElement> ParseElement(const std::string& text) {
  XmlBuilder builder;
  if (!XmlParser::ParseXml(&builder, text)) return nullptr;
  return builder.CreateElement();
}

// The defaults describe a client that insists on TLS. The tables override single fields with
// designated initializers, which C++ requires in declaration order, so moving a field can break
// those tests.
struct Options {
  bool use_tls = true;
  // Matters only on a clear stream. With the default false, PLAIN is still used once TLS is up, as
  // the first login test shows.
  bool allow_plain = false;
  bool register_mode = false;
  // What the recorder answers to StartTls; false plays a transport that cannot begin the
  // handshake.
  bool start_tls_ok = true;
};

// The engine's two handlers, recording everything.
class Recorder : public XmppOutputHandler, public XmppSessionHandler {
 public:
  // Each call adds exactly one entry to both lists, so writes and logged share their indexes and
  // the size of writes counts blocks, not stanzas. Tests use that to prove that nothing was sent,
  // or that two stanzas left together.
  void WriteOutput(const char* bytes, size_t length, std::string_view loggable) override {
    writes.emplace_back(bytes, length);
    logged.emplace_back(loggable);
  }
  bool StartTls(const std::string& domain) override {
    tls_domains.push_back(domain);
    return start_tls_ok;
  }
  void CloseConnection() override { ++closes; }
  // The state is recorded before the callback runs, so it is kept even when the callback deletes
  // the engine. Both the list and the callback live in the recorder, which such a deletion does
  // not touch.
  void OnStateChange(int state) override {
    states.push_back(state);
    if (on_state_change) on_state_change(state);
  }

  // Joins the blocks without separators, so a search also finds text that was split over two
  // writes.
  std::string AllOutput() const {
    std::string all;
    for (const std::string& w : writes) all += w;
    return all;
  }

  std::vector<std::string> writes;
  std::vector<std::string> logged;
  std::vector<std::string> tls_domains;
  std::vector<int> states;
  // What the client does on hearing of a state: register its tasks.
  std::function<void(int)> on_state_change;
  int closes = 0;
  bool start_tls_ok = true;
};

class EngineHarness {
 public:
  // Sets up everything but does not connect, so a test can still hook on_state_change or queue
  // work first. The recorder serves as both output and session handler, which is why its lists
  // cover bytes and states alike.
  explicit EngineHarness(const Options& options = Options()) {
    engine = XmppEngine::Create(options.register_mode);
    recorder.start_tls_ok = options.start_tls_ok;
    engine->SetOutputHandler(&recorder);
    engine->SetSessionHandler(&recorder);
    engine->SetUser(Jid("alice@example.org"));
    engine->SetRequestedResource("res");
    engine->SetUseTls(options.use_tls);
    engine->SetSaslHandler(std::make_unique<PlainSaslHandler>(
        Jid("alice@example.org"),
        talk_base::CryptString(talk_base::InsecureCryptStringImpl("s3cret")),
        options.allow_plain));
  }

  // Passes one block per call. Where the tests cut the input matters: bytes that share a call with
  // the proceed or with the session answer are handled differently from, or in a closer order
  // than, bytes of a later call.
  void Input(const std::string& text) { engine->HandleInput(text.data(), text.size()); }
  // Connects and hands in each piece; "TLS" stands for the handshake's end.
  void Run(const std::vector<std::string>& pieces) {
    // Does not check anything between the pieces, so a login that fails early still gets the rest
    // of its input.
    engine->Connect();
    for (const std::string& piece : pieces) {
      if (piece == "TLS") {
        engine->TlsConnected();
      } else {
        Input(piece);
      }
    }
  }

  // The output of the last call that wrote, parsed as one stanza.
  std::unique_ptr<XmlElement> LastStanza() const {
    // Needs at least one earlier write, since back() on an empty vector is undefined. It gives
    // null if the block was not one whole element, for instance a stream header, which is left
    // open.
    return ParseElement(recorder.writes.back());
  }

  // Through STARTTLS, SASL and bind to the wait for the session answer.
  void LogInUpToTheSessionAnswer() {
    engine->Connect();
    Input(kServerStart + Features(std::string(kStartTls) + kPlain));
    Input(kProceed);
    engine->TlsConnected();
    Input(kServerStart + Features(kPlain));
    Input(kSuccess);
    Input(kServerStart + Features(kBindSession));
    Input(kBound);
  }

  // Through STARTTLS, SASL, bind and session to the open state.
  void LogIn() {
    LogInUpToTheSessionAnswer();
    Input(kSessionResult);
    // A fatal assertion leaves only this helper, not the test that called it, so the caller runs
    // on after a failed login.
    ASSERT_EQ(engine->GetState(), XmppEngine::STATE_OPEN);
  }

  std::unique_ptr<XmppEngine> engine;
  Recorder recorder;
};

TEST(XmppEngineTest, LoginOverTlsSendsEachStepAndOpens) {
  EngineHarness h;
  XmlElement early(QN_MESSAGE);
  early.AddAttr(QN_TO, "bob@example.org");

  h.engine->Connect();
  ASSERT_EQ(h.recorder.writes.size(), 1u);
  EXPECT_EQ(h.recorder.writes[0], kHeader);
  // A stanza is accepted during the login and held back, while raw text is refused outright. The
  // write count two lines on shows that neither reached the output.
  EXPECT_EQ(h.engine->SendStanza(&early), XMPP_RETURN_OK);
  EXPECT_EQ(h.engine->SendRaw(" "), XMPP_RETURN_BAD_STATE);
  EXPECT_EQ(h.recorder.writes.size(), 1u) << "nothing leaves during the login";

  // The server offers TLS and PLAIN together; the client must take TLS first and must not
  // authenticate on the clear stream.
  h.Input(kServerStart + Features(std::string(kStartTls) + kPlain));
  EXPECT_EQ(h.recorder.writes.back(), "<starttls xmlns=\"urn:ietf:params:xml:ns:xmpp-tls\"/>");

  h.Input(kProceed);
  EXPECT_EQ(h.recorder.tls_domains, std::vector<std::string>{"example.org"});
  EXPECT_EQ(h.recorder.writes.back(), kHeader) << "the stream restarts at once";
  EXPECT_FALSE(h.engine->IsEncrypted()) << "encrypted only once the handshake completed";
  h.engine->TlsConnected();
  EXPECT_TRUE(h.engine->IsEncrypted());

  h.Input(kServerStart + Features(kPlain));
  std::unique_ptr<XmlElement> auth = h.LastStanza();
  ASSERT_TRUE(auth);
  EXPECT_EQ(auth->Name(), QN_SASL_AUTH);
  // The explicit length is needed because the text holds zero bytes, and a plain literal would end
  // at the first. It adds up as 1 + 5 + 1 + 6 = 13: a zero, the user name, a zero, the password.
  EXPECT_EQ(talk_base::Base64::Decode(auth->BodyText()), std::string("\0alice\0s3cret", 13));
  // Looks for the encoded body, not the plain password, because base64 can be turned straight back
  // into the credential.
  EXPECT_EQ(h.recorder.logged.back().find(auth->BodyText()), std::string::npos)
      << "the log never shows the credential: " << h.recorder.logged.back();
  // The log still names the mechanism, so the credential is masked and not the whole element
  // dropped.
  EXPECT_NE(h.recorder.logged.back().find("mechanism=\"PLAIN\""), std::string::npos);

  h.Input(kSuccess);
  EXPECT_EQ(h.recorder.writes.back(), kHeader);
  h.Input(kServerStart + Features(kBindSession));
  EXPECT_EQ(h.recorder.writes.back(),
            "<iq type=\"set\" id=\"0\"><bind xmlns=\"urn:ietf:params:xml:ns:xmpp-bind\">"
            "<resource>res</resource></bind></iq>");
  // A presence pushed before the bind answer is consumed by the login.
  h.Input("<presence from='x@example.org'/>");
  h.Input(kBound);
  EXPECT_EQ(h.recorder.writes.back(),
            "<iq type=\"set\" id=\"1\"><session xmlns=\"urn:ietf:params:xml:ns:xmpp-session\"/></iq>");
  // The bind answer alone does not open this session, because its feature was not marked optional.
  EXPECT_EQ(h.engine->GetState(), XmppEngine::STATE_OPENING);

  h.Input(kSessionResult);
  EXPECT_EQ(h.engine->GetState(), XmppEngine::STATE_OPEN);
  EXPECT_EQ(h.engine->FullJid().ToString(), "alice@example.org/res");
  EXPECT_EQ(h.recorder.writes.back(), "<message to=\"bob@example.org\"/>")
      << "the stanza queued during the login leaves after the session answer";
  // The restarts and the steps in between are not reported; a client hears only of the start and
  // the end of the login.
  EXPECT_EQ(h.recorder.states, (std::vector<int>{XmppEngine::STATE_OPENING, XmppEngine::STATE_OPEN}));
  EXPECT_EQ(h.engine->GetError(nullptr), XmppEngine::ERROR_NONE);
  // Bind took 0 and session took 1, so the next free id is 2.
  EXPECT_EQ(h.engine->NextId(), "2");
}

// A session the server marks optional is open with the bind: no session
// request, and what was queued leaves at once.
TEST(XmppEngineTest, AnOptionalSessionIsNotRequested) {
  EngineHarness h;
  XmlElement early(QN_MESSAGE);
  early.AddAttr(QN_TO, "bob@example.org");
  h.engine->Connect();
  EXPECT_EQ(h.engine->SendStanza(&early), XMPP_RETURN_OK);
  h.Input(kServerStart + Features(std::string(kStartTls) + kPlain));
  h.Input(kProceed);
  h.engine->TlsConnected();
  h.Input(kServerStart + Features(kPlain));
  h.Input(kSuccess);
  h.Input(kServerStart + Features(kBindOptionalSession));
  h.Input(kBound);
  EXPECT_EQ(h.engine->GetState(), XmppEngine::STATE_OPEN);
  EXPECT_EQ(h.engine->FullJid().ToString(), "alice@example.org/res");
  // Searches the whole output, since a session request sent at any point would be wrong here, not
  // just one in the last block.
  EXPECT_EQ(h.recorder.AllOutput().find("xmpp-session"), std::string::npos);
  EXPECT_EQ(h.recorder.writes.back(), "<message to=\"bob@example.org\"/>");
  EXPECT_EQ(h.engine->NextId(), "1") << "only the bind took an id";
}

TEST(XmppEngineTest, EachLoginFailureEndsWithItsError) {
  const std::string start = kServerStart;
  // Offers PLAIN beside STARTTLS in the clear, so these cases also show that the client does not
  // give in to the early offer.
  const std::string tls_start = start + Features(std::string(kStartTls) + kPlain);
  const std::string secured = start + Features(kPlain);  // after TlsConnected
  const std::string bind_start = start + Features(kBindSession);
  // Each row is an input script and the error it must end with. In "clear text before the
  // handshake finished" the features arrive after the proceed but without a "TLS" piece, so
  // TlsConnected never runs and the result is ERROR_TLS. The same pieces with "TLS" in between
  // would go on to authentication, as the "wrong password" row does.
  const struct Case {
    const char* name;
    Options options;
    std::vector<std::string> input;  // "TLS" marks the completed handshake
    XmppEngine::Error error;
    // True for one row only, the refused registration, whose request carries the password as plain
    // element text.
    bool sends_password = false;  // in the clear, inside TLS
  } kCases[] = {
      {"old version",
       {},
       {"<stream:stream xmlns='jabber:client' "
        "xmlns:stream='http://etherx.jabber.org/streams' id='1' version='0.9'>"},
       XmppEngine::ERROR_UNEXPECTED_START},
      {"no stream id",
       {},
       {"<stream:stream xmlns='jabber:client' "
        "xmlns:stream='http://etherx.jabber.org/streams' version='1.0'>"},
       XmppEngine::ERROR_UNEXPECTED_START},
      {"server namespace",
       {},
       {"<stream:stream xmlns='jabber:server' "
        "xmlns:stream='http://etherx.jabber.org/streams' id='1' version='1.0'>"},
       XmppEngine::ERROR_UNEXPECTED_START},
      {"no features", {}, {start + "<message/>"}, XmppEngine::ERROR_UNEXPECTED_START},
      {"tls wanted, not offered", {}, {start + Features(kPlain)}, XmppEngine::ERROR_TLS},
      {"starttls refused",
       {},
       {tls_start, "<failure xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>"},
       XmppEngine::ERROR_TLS},
      {"tls cannot begin", {.start_tls_ok = false}, {tls_start, kProceed}, XmppEngine::ERROR_TLS},
      {"no mechanisms",
       {},
       {tls_start, kProceed, "TLS", start + Features(kBindSession)},
       XmppEngine::ERROR_AUTH_NOT_POSSIBLE},
      {"plain on a clear stream",
       {.use_tls = false},
       {start + Features(kPlain)},
       XmppEngine::ERROR_AUTH_NOT_POSSIBLE},
      {"clear text before the handshake finished",
       {},
       {tls_start, kProceed, secured},
       XmppEngine::ERROR_TLS},
      {"wrong password",
       {},
       {tls_start, kProceed, "TLS", secured,
        "<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><not-authorized/></failure>"},
       XmppEngine::ERROR_AUTH_REFUSED},
      {"missing user name",
       {},
       {tls_start, kProceed, "TLS", secured,
        "<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
        "<missing-username xmlns='google:auth'/></failure>"},
       XmppEngine::ERROR_MISSING_USERNAME},
      {"other stanza during sasl",
       {},
       {tls_start, kProceed, "TLS", secured, "<message/>"},
       XmppEngine::ERROR_AUTH_NOT_POSSIBLE},
      {"no bind feature",
       {.use_tls = false, .allow_plain = true},
       {start + Features(kPlain), kSuccess, start + Features("")},
       XmppEngine::ERROR_BIND},
      {"bind refused",
       {.use_tls = false, .allow_plain = true},
       {start + Features(kPlain), kSuccess, bind_start, "<iq type='error' id='0'/>"},
       XmppEngine::ERROR_BIND},
      {"bound jid without resource",
       {.use_tls = false, .allow_plain = true},
       {start + Features(kPlain), kSuccess, bind_start,
        "<iq type='result' id='0'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
        "<jid>alice@example.org</jid></bind></iq>"},
       XmppEngine::ERROR_BIND},
      {"session refused",
       {.use_tls = false, .allow_plain = true},
       {start + Features(kPlain), kSuccess, bind_start, kBound, "<iq type='error' id='1'/>"},
       XmppEngine::ERROR_BIND},
      {"stream error during login",
       {},
       {tls_start,
        "<stream:error><conflict xmlns='urn:ietf:params:xml:ns:xmpp-streams'/></stream:error>"},
       XmppEngine::ERROR_STREAM},
      {"server ends the stream",
       {},
       {tls_start, "</stream:stream>"},
       XmppEngine::ERROR_SERVER_CLOSED},
      {"bad xml", {}, {start + "<a></b>"}, XmppEngine::ERROR_MALFORMED_STREAM},
      {"registration refused",
       {.register_mode = true},
       {tls_start, kProceed, "TLS", start + Features(std::string(kPlain) + kRegisterFeature),
        "<iq type='error' id='register'><error type='cancel'><conflict "
        "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>"},
       XmppEngine::ERROR_REGISTRATION,
       true},
      {"registration not offered",
       {.register_mode = true},
       {tls_start, kProceed, "TLS", secured},
       XmppEngine::ERROR_AUTH_NOT_POSSIBLE},
      {"registration on a clear stream",
       {.use_tls = false, .register_mode = true},
       {start + Features(std::string(kPlain) + kRegisterFeature)},
       XmppEngine::ERROR_AUTH_NOT_POSSIBLE},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EngineHarness h(c.options);
    h.Run(c.input);
    EXPECT_EQ(h.engine->GetState(), XmppEngine::STATE_CLOSED);
    EXPECT_EQ(h.engine->GetError(nullptr), c.error);
    // Exactly one close per failure; a second would show that two paths both tried to end the
    // connection.
    EXPECT_EQ(h.recorder.closes, 1);
    EXPECT_EQ(h.recorder.states.back(), XmppEngine::STATE_CLOSED);
    // Compares two booleans, so it checks both directions: the password shows up where expected
    // and nowhere else. PLAIN logins count as not sending it, because their credential is base64
    // and the raw text never appears in the output.
    EXPECT_EQ(h.recorder.AllOutput().find("s3cret") != std::string::npos, c.sends_password);
    // Only the first error counts.
    h.engine->ConnectionClosed(platform::WSAECONNRESET);
    EXPECT_EQ(h.engine->GetError(nullptr), c.error);
  }
}

TEST(XmppEngineTest, MechanismFailuresEndTheLoginWithTheirError) {
  const std::string start = kServerStart;
  // Offers no mechanisms before TLS, so what the client picks can come only from the features of
  // the second stream.
  const std::string tls_start = start + Features(kStartTls);
  const std::string scram_start = start + Features(kScram);
  // Both features together, so that registration is refused because of the clear stream and not
  // because the server did not offer it.
  const std::string scram_registration = start + Features(std::string(kScram) + kRegisterFeature);
  const struct {
    const char* name;
    Options options;
    std::vector<std::string> input;
    XmppEngine::Error error;
  } kCases[] = {
      {"no usable mechanism",
       {},
       {tls_start, kProceed, "TLS",
        start + Features("<mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
                         "<mechanism>DIGEST-MD5</mechanism></mechanisms>")},
       XmppEngine::ERROR_AUTH_NOT_POSSIBLE},
      // SCRAM may run on a clear stream; the registration request, which
      // carries the password as it is, may not.
      {"registration on a clear stream",
       {.use_tls = false, .register_mode = true},
       {scram_registration},
       XmppEngine::ERROR_AUTH_NOT_POSSIBLE},
      // A success is only as good as the server's proof that comes with it.
      {"success without the server's proof",
       {},
       {tls_start, kProceed, "TLS", scram_start, kSuccess},
       XmppEngine::ERROR_AUTH_NOT_POSSIBLE},
      {"refused in a challenge",
       {},
       {tls_start, kProceed, "TLS", scram_start,
        "<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>ZT11bmtub3duLXVzZXI=</challenge>"},
       XmppEngine::ERROR_AUTH_REFUSED},
      {"challenge not in base64",
       {},
       {tls_start, kProceed, "TLS", scram_start,
        "<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>r=abc,s=QSXC,i=4096</challenge>"},
       XmppEngine::ERROR_AUTH_NOT_POSSIBLE},
  };
  // The rows check the final state and error. For the success without proof this means that a bare
  // success, enough to finish a PLAIN login, must not pass once SCRAM was chosen.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EngineHarness h(c.options);
    h.Run(c.input);
    EXPECT_EQ(h.engine->GetState(), XmppEngine::STATE_CLOSED);
    EXPECT_EQ(h.engine->GetError(nullptr), c.error);
    // Holds for the whole table without exception: SCRAM does not send the password itself, and
    // the one registration row must fail before its request is written.
    EXPECT_EQ(h.recorder.AllOutput().find("s3cret"), std::string::npos);
  }
}

TEST(XmppEngineTest, InBandRegistrationAnsweredWithAnEmptyResultGoesOnToAuthenticate) {
  EngineHarness h({.register_mode = true});
  h.engine->Connect();
  h.Input(kServerStart + Features(std::string(kStartTls) + kPlain));
  h.Input(kProceed);
  h.engine->TlsConnected();
  // The mechanisms are offered too, yet registration goes first; authentication has to wait for
  // its answer.
  h.Input(kServerStart + Features(std::string(kPlain) + kRegisterFeature));
  EXPECT_EQ(h.recorder.writes.back(),
            "<iq type=\"set\" id=\"register\"><query xmlns=\"jabber:iq:register\">"
            "<username>alice</username><password>s3cret</password></query></iq>");
  // The registration request carries the password unencoded, so here the raw text itself must be
  // missing from the log.
  EXPECT_EQ(h.recorder.logged.back().find("s3cret"), std::string::npos) << h.recorder.logged.back();
  // Taken after the registration request, so the next check counts only what its answer sets off.
  size_t writes = h.recorder.writes.size();

  h.Input("<iq type='result' id='register'/>");
  // One write more means the auth element alone. A stream restart would have added a header, which
  // is due only after the SASL success.
  ASSERT_EQ(h.recorder.writes.size(), writes + 1) << "auth follows on the same stream";
  std::unique_ptr<XmlElement> auth = h.LastStanza();
  ASSERT_TRUE(auth);
  EXPECT_EQ(auth->Name(), QN_SASL_AUTH);
  h.Input(kSuccess);
  h.Input(kServerStart + Features(kBindSession));
  // The bind answer with id 0 still fits, because the registration request used the fixed id
  // "register" and drew nothing from the counter.
  h.Input(kBound);
  h.Input(kSessionResult);
  EXPECT_EQ(h.engine->GetState(), XmppEngine::STATE_OPEN);
}

TEST(XmppEngineTest, ChallengeIsAnsweredWithAbortAndTheLoginKeepsWaiting) {
  // A clear stream with PLAIN allowed reaches SASL after a single input, with no STARTTLS steps to
  // play through.
  EngineHarness h({.use_tls = false, .allow_plain = true});
  h.engine->Connect();
  h.Input(kServerStart + Features(kPlain));
  // PLAIN has no challenge step, so the client has nothing to answer with and aborts the exchange
  // instead.
  h.Input("<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>AAAA</challenge>");
  EXPECT_EQ(h.recorder.writes.back(), "<abort xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\"/>");
  EXPECT_EQ(h.engine->GetState(), XmppEngine::STATE_OPENING);
  // The abort does not settle the outcome; the login still takes the server's next word, and a
  // success restarts the stream as usual.
  h.Input(kSuccess);
  EXPECT_EQ(h.recorder.writes.back(), kHeader);
}

// SCRAM that stops for a reason of ours (a count we will not run, an
// extension we do not know) aborts and gives way to PLAIN where PLAIN may
// go; where it may not, the login ends, and a server's own refusal is never
// followed by a second try.
TEST(XmppEngineTest, ScramWeCannotRunGivesWayToPlainWherePlainMayGo) {
  const std::string start = kServerStart;
  // Leaves the client nothing to fall back on, so the same oversized count that leads to PLAIN
  // elsewhere has to end this login.
  const std::string scram_only =
      "<mechanisms "
      "xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>SCRAM-SHA-1</mechanism></mechanisms>";
  // The counts 4095 and 1000001 are well formed but outside what the client will run, so PLAIN may
  // follow. The 20-digit count does not fit in 64 bits and must still be taken as too large, not
  // as malformed. In contrast, "12a" is no number at all and ends the login without a second try.
  const struct {
    const char* name;
    Options options;
    std::string features;
    // The server-first message after the client's nonce.
    std::string server_first_tail;
    // Says whether the abort and a PLAIN attempt are expected. It is false both where PLAIN is
    // barred or missing and where the server's message is broken.
    bool plain_follows;
    XmppEngine::Error error;  // ERROR_NONE: the login opens
  } kCases[] = {
      {"count above the bound, over TLS",
       {},
       kScram,
       ",s=QSXCR+Q6sek8bf92,i=1000001",
       true,
       XmppEngine::ERROR_NONE},
      {"count below the bound, over TLS",
       {},
       kScram,
       ",s=QSXCR+Q6sek8bf92,i=4095",
       true,
       XmppEngine::ERROR_NONE},
      {"count beyond any integer, over TLS",
       {},
       kScram,
       ",s=QSXCR+Q6sek8bf92,i=99999999999999999999",
       true,
       XmppEngine::ERROR_NONE},
      {"clear stream, plain allowed",
       {.use_tls = false, .allow_plain = true},
       kScram,
       ",s=QSXCR+Q6sek8bf92,i=2000000",
       true,
       XmppEngine::ERROR_NONE},
      {"clear stream, plain not allowed",
       {.use_tls = false},
       kScram,
       ",s=QSXCR+Q6sek8bf92,i=2000000",
       false,
       XmppEngine::ERROR_AUTH_NOT_POSSIBLE},
      {"plain not offered",
       {},
       scram_only,
       ",s=QSXCR+Q6sek8bf92,i=2000000",
       false,
       XmppEngine::ERROR_AUTH_NOT_POSSIBLE},
      // A malformed count is the server's fault, not a choice of ours.
      {"malformed count",
       {},
       kScram,
       ",s=QSXCR+Q6sek8bf92,i=12a",
       false,
       XmppEngine::ERROR_AUTH_NOT_POSSIBLE},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EngineHarness h(c.options);
    h.engine->Connect();
    if (c.options.use_tls) {
      h.Input(start + Features(kStartTls));
      h.Input(kProceed);
      h.engine->TlsConnected();
    }
    h.Input(start + Features(c.features));
    std::unique_ptr<XmlElement> auth = h.LastStanza();
    ASSERT_TRUE(auth);
    // Confirms that SCRAM was tried first, even though kScram lists PLAIN ahead of it; without
    // that the row would prove nothing about giving way.
    ASSERT_EQ(auth->GetAttr(QN_MECHANISM), "SCRAM-SHA-1");
    std::string client_first;
    ASSERT_TRUE(talk_base::Base64::DecodeStrict(auth->BodyText(), &client_first));
    // The nonce differs from run to run, so it is cut out of the client's own message. It is the
    // last field, so everything after "r=" belongs to it.
    const std::string nonce = client_first.substr(client_first.find("r=") + 2);
    // SCRAM requires the server's nonce to begin with the client's, so the test extends it with
    // "srv". With a foreign nonce the exchange would fail before the count mattered. The first
    // row's message reads "r=", the nonce, "srv", then ",s=QSXCR+Q6sek8bf92,i=1000001".
    h.Input("<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" +
            talk_base::Base64::Encode("r=" + nonce + "srv" + c.server_first_tail) + "</challenge>");
    if (c.plain_follows) {
      EXPECT_EQ(h.recorder.writes.back(), "<abort xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\"/>");
      // The server's reply to the abort. PLAIN leaves only after this arrives, and this failure
      // must not be taken for a refusal of the user, which would end the login.
      h.Input("<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><aborted/></failure>");
      std::unique_ptr<XmlElement> plain = h.LastStanza();
      ASSERT_TRUE(plain);
      EXPECT_EQ(plain->GetAttr(QN_MECHANISM), "PLAIN");
      h.Input(kSuccess);
      h.Input(start + Features(kBindSession));
      h.Input(kBound);
      h.Input(kSessionResult);
    }
    if (c.error == XmppEngine::ERROR_NONE) {
      EXPECT_EQ(h.engine->GetState(), XmppEngine::STATE_OPEN);
    } else {
      EXPECT_EQ(h.engine->GetState(), XmppEngine::STATE_CLOSED);
      EXPECT_EQ(h.engine->GetError(nullptr), c.error);
      // On failure PLAIN must never have been tried, not even briefly before the close.
      EXPECT_EQ(h.recorder.AllOutput().find("mechanism=\"PLAIN\""), std::string::npos);
    }
  }
}

TEST(XmppEngineTest, AServerThatRefusesScramGetsNoPlainTry) {
  EngineHarness h;
  h.Run({std::string(kServerStart) + Features(kStartTls), kProceed, "TLS",
         std::string(kServerStart) + Features(kScram)});
  // The server's verdict instead of its first message; then its failure
  // after our next move is the end.
  h.Input("<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" +
          talk_base::Base64::Encode("e=other-error") + "</challenge>");
  h.Input("<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><not-authorized/></failure>");
  EXPECT_EQ(h.engine->GetState(), XmppEngine::STATE_CLOSED);
  EXPECT_EQ(h.engine->GetError(nullptr), XmppEngine::ERROR_AUTH_REFUSED);
  EXPECT_EQ(h.recorder.AllOutput().find("mechanism=\"PLAIN\""), std::string::npos);
  // An abort would mean that the client saw this as its own decision to stop, which is the path
  // that leads on to PLAIN.
  EXPECT_EQ(h.recorder.AllOutput().find("<abort"), std::string::npos);
}

TEST(XmppEngineTest, BytesAfterProceedEndTheLoginWithTheTlsError) {
  // Whatever follows the proceed in clear would pass for the secured
  // stream (its features, a success): the login ends at once, without TLS.
  const std::string proceed = kProceed;
  // Each text is handed over in one call, so the extra bytes are already in hand when the proceed
  // completes. Even a single blank or half a tag counts. The last row completes the proceed at its
  // end tag, with the "x" left over.
  const std::pair<const char*, std::string> cases[] = {
      {"the secured stream's start and features", proceed + kServerStart + Features(kPlain)},
      {"one blank", proceed + " "},
      {"part of a tag", proceed + "<succ"},
      {"a proceed with an end tag, then a byte",
       "<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'></proceed>x"},
  };
  for (const auto& [what, input] : cases) {
    SCOPED_TRACE(what);
    EngineHarness h;
    h.engine->Connect();
    h.Input(kServerStart + Features(std::string(kStartTls) + kPlain));
    // Taken after the STARTTLS request, so any later growth would be the restarted stream's
    // header.
    const size_t writes = h.recorder.writes.size();
    h.Input(input);
    EXPECT_EQ(h.engine->GetState(), XmppEngine::STATE_CLOSED);
    EXPECT_EQ(h.engine->GetError(nullptr), XmppEngine::ERROR_TLS);
    // The transport was never asked to start TLS; the leftover bytes are noticed before that step.
    EXPECT_TRUE(h.recorder.tls_domains.empty());
    EXPECT_EQ(h.recorder.writes.size(), writes) << "no new stream header";
    EXPECT_EQ(h.recorder.closes, 1);
  }

  // The same proceed alone, even a byte at a time, starts TLS.
  EngineHarness h;
  h.engine->Connect();
  h.Input(kServerStart + Features(std::string(kStartTls) + kPlain));
  // The element becomes complete only with its final character, so no call brings bytes beyond it
  // and the strict check does not misfire on split input.
  for (char c : proceed) h.Input(std::string(1, c));
  EXPECT_EQ(h.recorder.tls_domains, std::vector<std::string>{"example.org"});
  EXPECT_EQ(h.recorder.writes.back(), kHeader);
  EXPECT_EQ(h.engine->GetState(), XmppEngine::STATE_OPENING);
}

TEST(XmppEngineTest, AConnectionLostDuringTheHandshakeIsAHandshakeFailure) {
  // A plain close reports socket error 0, which would say nothing about why the login failed. In
  // this window the engine puts SEC_I_CONTEXT_EXPIRED in its place, while other codes pass through
  // unchanged.
  const struct Case {
    const char* what;
    int socket_error;
    int subcode;
  } cases[] = {
      {"closed", 0, platform::SEC_I_CONTEXT_EXPIRED},
      {"reset", platform::WSAECONNRESET, platform::WSAECONNRESET},
      {"refused certificate", platform::SEC_E_UNTRUSTED_ROOT, platform::SEC_E_UNTRUSTED_ROOT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineHarness h;
    h.engine->Connect();
    h.Input(kServerStart + Features(std::string(kStartTls) + kPlain));
    // No TlsConnected follows, which leaves the engine waiting for the handshake when the
    // connection goes.
    h.Input(kProceed);
    h.engine->ConnectionClosed(c.socket_error);
    int subcode = 0;
    EXPECT_EQ(h.engine->GetError(&subcode), XmppEngine::ERROR_SOCKET);
    EXPECT_EQ(subcode, c.subcode);
  }

  // Once the handshake is done a plain close is just that.
  EngineHarness h;
  h.engine->Connect();
  h.Input(kServerStart + Features(std::string(kStartTls) + kPlain));
  h.Input(kProceed);
  h.engine->TlsConnected();
  h.engine->ConnectionClosed(0);
  // Starts at -1 so that the 0 checked below must have been written by GetError and cannot be left
  // over from the declaration.
  int subcode = -1;
  EXPECT_EQ(h.engine->GetError(&subcode), XmppEngine::ERROR_CONNECTION_CLOSED);
  EXPECT_EQ(subcode, 0);
}

// A handler at a level that records what it saw and may take it or answer.
class TestHandler : public XmppStanzaHandler {
 public:
  TestHandler(XmppEngine* engine, bool take) : engine_(engine), take_(take) {}
  // The return value tells the engine whether the stanza is taken and so kept from later levels.
  // With reply set, it makes two separate sends from inside the dispatch, which lets the test see
  // whether they are joined into one write.
  bool HandleStanza(const XmlElement* stanza) override {
    seen.push_back(stanza->Name().LocalPart());
    if (reply) {
      XmlElement a(QN_MESSAGE);
      XmlElement b(QN_PRESENCE);
      engine_->SendStanza(&a);
      engine_->SendStanza(&b);
    }
    return take_;
  }
  std::vector<std::string> seen;
  bool reply = false;

 private:
  // Borrowed from the harness, which the test declares before its handlers and which therefore
  // outlives them.
  XmppEngine* engine_;
  bool take_;
};

TEST(XmppEngineTest, DispatchByLevelAndAnswersToRequestsNobodyTakes) {
  EngineHarness h;
  h.LogIn();
  // The peeker is built to claim every stanza, which shows that a claim at the observing level is
  // ignored. The request handler declines, so the push handler behind it gets its turn.
  TestHandler none(h.engine.get(), true), peek(h.engine.get(), true),
      request(h.engine.get(), false), push(h.engine.get(), true), late(h.engine.get(), true);
  // The handlers are added out of level order, so the order of dispatch has to come from the
  // levels and not from the order of registration.
  h.engine->AddStanzaHandler(&none, XmppEngine::LEVEL_NONE);
  h.engine->AddStanzaHandler(&push, XmppEngine::LEVEL_PUSH);
  h.engine->AddStanzaHandler(&request, XmppEngine::LEVEL_REQUEST);
  h.engine->AddStanzaHandler(&peek, XmppEngine::LEVEL_OBSERVE);
  h.engine->AddStanzaHandler(&late, XmppEngine::LEVEL_5);

  size_t writes = h.recorder.writes.size();
  request.reply = true;
  h.Input("<message/>");
  EXPECT_EQ(peek.seen, std::vector<std::string>{"message"});
  EXPECT_EQ(request.seen, std::vector<std::string>{"message"});
  EXPECT_EQ(push.seen, std::vector<std::string>{"message"}) << "the peeker never takes";
  EXPECT_TRUE(late.seen.empty()) << "level 4 took it";
  EXPECT_TRUE(none.seen.empty());
  ASSERT_EQ(h.recorder.writes.size(), writes + 1) << "both stanzas leave in one block";
  EXPECT_EQ(h.recorder.writes.back(), "<message/><presence/>");
  request.reply = false;

  // With the push and late handlers gone, only a peeker whose claim does not count and a handler
  // that declines are left, so the next request is taken by nobody.
  h.engine->RemoveStanzaHandler(&push);
  h.engine->RemoveStanzaHandler(&late);
  h.Input("<iq type='get' id='q1' from='bob@example.org/x' to='alice@example.org/res'>"
          "<query xmlns='urn:example'/></iq>");
  // The error keeps the request's id and child, and its sender becomes the addressee. The
  // request's own "to" is not carried over as a "from".
  EXPECT_EQ(h.recorder.writes.back(),
            "<iq type=\"error\" id=\"q1\" to=\"bob@example.org/x\"><query xmlns=\"urn:example\"/>"
            "<error code=\"501\" type=\"cancel\"><feature-not-implemented "
            "xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/></error></iq>");
  writes = h.recorder.writes.size();
  // Answering a result or an error could set two sides replying to each other without end, and a
  // presence asks for nothing. All three go in at once, and the write count must stay put.
  h.Input("<iq type='result' id='x'/><iq type='error' id='y'/><presence/>");
  EXPECT_EQ(h.recorder.writes.size(), writes) << "answers and pushes get no answer";
}

// Notes each stanza it is offered as "name id" in a list it shares with the
// test, and takes none.
class NotingHandler : public XmppStanzaHandler {
 public:
  explicit NotingHandler(std::vector<std::string>* events) : events_(events) {}
  bool HandleStanza(const XmlElement* stanza) override {
    events_->push_back(stanza->Name().LocalPart() + " " + stanza->GetAttr(QN_ID));
    return false;
  }

 private:
  std::vector<std::string>* events_;
};

TEST(XmppEngineTest, WhatFollowsInTheSameInputIsHandledInOrderAndNothingAfterTheEnd) {
  // A request that gets the engine's own error answer, because the noting handler declines every
  // stanza. It shows whether that answer still leaves when the stream's end is in the same input.
  const std::string kUnanswered =
      "<iq type='get' id='q' from='bob@example.org/x'><query xmlns='urn:example'/></iq>";
  const struct Case {
    const char* name;
    // True puts the session answer and the text in one input, so the stream opens and may end
    // within a single call.
    bool with_session_answer;  // else sent once the stream is open
    std::string input;
    std::vector<std::string> events;
    XmppEngine::Error error;
  } kCases[] = {
      {"the end right after the session answer", true, "</stream:stream>",
       {"state 3", "state 4"}, XmppEngine::ERROR_SERVER_CLOSED},
      {"stanzas, then the end", true, "<message id='a'/><presence id='b'/></stream:stream>",
       {"state 3", "message a", "presence b", "state 4"}, XmppEngine::ERROR_SERVER_CLOSED},
      {"a request nobody takes, then the end", true, kUnanswered + "</stream:stream>",
       {"state 3", "iq q", "state 4"}, XmppEngine::ERROR_SERVER_CLOSED},
      {"a stream error", true,
       "<message id='a'/><stream:error><conflict "
       "xmlns='urn:ietf:params:xml:ns:xmpp-streams'/></stream:error><message id='b'/>",
       {"state 3", "message a", "state 4"}, XmppEngine::ERROR_STREAM},
      {"broken XML", true, "<message id='a'/><a></b>", {"state 3", "message a", "state 4"},
       XmppEngine::ERROR_MALFORMED_STREAM},
      {"stanzas after the end", true, "<message id='a'/></stream:stream><message id='b'/>",
       {"state 3", "message a", "state 4"}, XmppEngine::ERROR_SERVER_CLOSED},
      {"stanzas after the end, once open", false,
       "<message id='a'/></stream:stream><message id='b'/><a></b>",
       {"state 3", "message a", "state 4"},
       XmppEngine::ERROR_SERVER_CLOSED},
      {"a request nobody takes, then the end, once open", false, kUnanswered + "</stream:stream>",
       {"state 3", "iq q", "state 4"}, XmppEngine::ERROR_SERVER_CLOSED},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EngineHarness h;
    std::vector<std::string> events;
    NotingHandler handler(&events);
    // Set before the login so that the handler is added while the open state is being reported.
    // Stanzas later in the same input must already find it there; were they dispatched first,
    // their events would be missing.
    h.recorder.on_state_change = [&](int state) {
      if (state == XmppEngine::STATE_OPEN) {
        h.engine->AddStanzaHandler(&handler, XmppEngine::LEVEL_PUSH);
      }
      // Leaves out the opening state, so every list starts with "state 3", the open state, and
      // finishes with "state 4", the closed one.
      if (state != XmppEngine::STATE_OPENING) events.push_back("state " + std::to_string(state));
    };
    XmlElement early(QN_MESSAGE);
    early.AddAttr(QN_ID, "early");
    if (c.with_session_answer) {
      h.LogInUpToTheSessionAnswer();
      // Queued while the session answer is outstanding, so it has to leave even when the very
      // input that opens the stream also ends it.
      h.engine->SendStanza(&early);
      h.Input(kSessionResult + c.input);
    } else {
      h.LogIn();
      h.Input(c.input);
    }
    // One list for states and stanzas, so it fixes their order relative to each other, and an
    // entry after "state 4" would show a stanza handled past the end.
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(h.engine->GetState(), XmppEngine::STATE_CLOSED);
    EXPECT_EQ(h.engine->GetError(nullptr), c.error);
    EXPECT_EQ(h.recorder.closes, 1);
    if (c.with_session_answer) {
      // The jid from the bind stays readable after the close.
      EXPECT_EQ(h.engine->FullJid().ToString(), "alice@example.org/res");
      EXPECT_NE(h.recorder.AllOutput().find("<message id=\"early\"/>"), std::string::npos)
          << "the stanza queued during the login left";
    }
    const bool unanswered = c.input.starts_with(kUnanswered);
    // Checks the last block only. A server that ended the stream gets the pending answer as the
    // final write, and the rows without an unanswered request must not produce one.
    EXPECT_EQ(h.recorder.writes.back().find("<feature-not-implemented ") != std::string::npos,
              unanswered)
        << "the answer leaves before the close";
  }

  // The client may delete the engine when it hears of the close.
  for (const std::string& rest : {std::string(), std::string("</stream:stream>"),
                                  std::string("<message/></stream:stream><message/>")}) {
    EngineHarness h;
    h.LogInUpToTheSessionAnswer();
    // Destroys the engine from inside its own callback, while HandleInput is still on the stack.
    // After reporting the close the engine must not touch its members again, even with stanzas
    // left in the input.
    h.recorder.on_state_change = [&](int state) {
      if (state == XmppEngine::STATE_CLOSED) h.engine.reset();
    };
    h.Input(kSessionResult + rest);
    // The empty text is the control: the stream only opens, so the engine survives. The other two
    // texts end the stream and with it the engine.
    EXPECT_EQ(h.engine == nullptr, !rest.empty());
    EXPECT_EQ(h.recorder.states.back(),
              rest.empty() ? XmppEngine::STATE_OPEN : XmppEngine::STATE_CLOSED);
  }
}

TEST(XmppEngineTest, IqResponsesGoToTheirHandlerOnlyFromTheAddressee) {
  // Declared before the harness and so destroyed after it, which keeps the handler alive for as
  // long as the engine may hold a pointer to it.
  struct Handler : XmppIqHandler {
    void IqResponse(XmppIqCookie cookie, const XmlElement* stanza) override {
      cookies.push_back(cookie);
      types.push_back(stanza->GetAttr(QN_TYPE));
    }
    std::vector<XmppIqCookie> cookies;
    std::vector<std::string> types;
  } handler;
  EngineHarness h;
  h.LogIn();
  auto iq = ParseElement("<iq xmlns='jabber:client' type='get' id='v1' to='srv.example.org'/>");
  XmppIqCookie cookie = nullptr;
  ASSERT_EQ(h.engine->SendIq(iq.get(), &handler, &cookie), XMPP_RETURN_OK);
  auto result = ParseElement("<iq xmlns='jabber:client' type='result' id='v1'/>");
  // SendIq is for requests that await an answer; a result awaits none, so it is turned away.
  EXPECT_EQ(h.engine->SendIq(result.get(), &handler, nullptr), XMPP_RETURN_BAD_ARGUMENT);

  // Has the right id but the wrong sender. The request must stay pending, or anyone who guessed an
  // id could answer in place of the addressee.
  h.Input("<iq type='result' id='v1' from='evil.example.org'/>");
  EXPECT_TRUE(handler.types.empty());
  h.Input("<iq type='result' id='v1' from='srv.example.org'/>");
  EXPECT_EQ(handler.types, std::vector<std::string>{"result"});
  EXPECT_EQ(handler.cookies, std::vector<XmppIqCookie>{cookie});
  // The answer used up the registration, so its cookie no longer names anything that could be
  // removed.
  EXPECT_EQ(h.engine->RemoveIqHandler(cookie, nullptr), XMPP_RETURN_BAD_ARGUMENT);
}

TEST(XmppEngineTest, EndingTheStream) {
  {
    EngineHarness h;
    h.LogIn();
    // Ending an open stream is the client's own choice: it writes the end tag, closes once and
    // leaves the error at none. Afterwards both directions are shut, for stanzas out and for
    // input.
    h.engine->Disconnect();
    EXPECT_EQ(h.recorder.writes.back(), "</stream:stream>");
    EXPECT_EQ(h.recorder.closes, 1);
    EXPECT_EQ(h.engine->GetError(nullptr), XmppEngine::ERROR_NONE);
    XmlElement message(QN_MESSAGE);
    EXPECT_EQ(h.engine->SendStanza(&message), XMPP_RETURN_BAD_STATE);
    EXPECT_EQ(h.engine->HandleInput("<a/>", 4), XMPP_RETURN_BAD_STATE);
  }
  {
    EngineHarness h;
    h.engine->Connect();
    // Before the stream is open the connection is closed without an end tag, so the header stays
    // the last thing written.
    h.engine->Disconnect();
    EXPECT_EQ(h.recorder.writes.back(), kHeader) << "no end tag while opening";
    EXPECT_EQ(h.recorder.closes, 1);
  }
  {
    EngineHarness h;
    h.LogIn();
    h.Input("<stream:error><conflict xmlns='urn:ietf:params:xml:ns:xmpp-streams'/></stream:error>");
    EXPECT_EQ(h.engine->GetError(nullptr), XmppEngine::ERROR_STREAM);
    // The server's error element is kept, so a client can find the exact condition behind the
    // general ERROR_STREAM.
    ASSERT_TRUE(h.engine->GetStreamError());
    EXPECT_TRUE(h.engine->GetStreamError()->FirstNamed(QN_XSTREAM_CONFLICT));
  }
  {
    EngineHarness h;
    h.LogIn();
    h.engine->ConnectionClosed(platform::WSAECONNRESET);
    int subcode = 0;
    EXPECT_EQ(h.engine->GetError(&subcode), XmppEngine::ERROR_SOCKET);
    EXPECT_EQ(subcode, platform::WSAECONNRESET);
    EXPECT_EQ(h.recorder.states.back(), XmppEngine::STATE_CLOSED);
  }
  {
    EngineHarness h;
    h.LogIn();
    // With no socket error code a lost connection counts as closed, not as a socket failure. The
    // handshake window is the exception tested further up.
    h.engine->ConnectionClosed(0);
    EXPECT_EQ(h.engine->GetError(nullptr), XmppEngine::ERROR_CONNECTION_CLOSED);
  }
}

TEST(XmppEngineTest, StanzaErrorsCopyTheRequestAndNameTheCondition) {
  EngineHarness h;
  h.LogIn();
  XmlElement request(QN_IQ);
  // This address must disappear from the answer, while the sender below becomes the new addressee.
  // The type is replaced by "error", and only the id is kept as it was.
  request.AddAttr(QN_TO, "me@x");
  request.AddAttr(QN_FROM, "you@y/r");
  request.AddAttr(QN_TYPE, STR_SET);
  request.AddAttr(QN_ID, "7");
  // Text and a child element both have to be copied, in their order and ahead of the error
  // element.
  request.AddText("hi");
  request.AddElement(new XmlElement(QN_BODY));
  // The optional text lands in its own element beside the condition. Item-not-found brings the
  // code 404 and the type "cancel", as opposed to the 501 of a request that nobody takes.
  h.engine->SendStanzaError(&request, STANZA_ERROR_ITEM_NOT_FOUND, "gone away");
  EXPECT_EQ(h.recorder.writes.back(),
            "<iq type=\"error\" to=\"you@y/r\" id=\"7\">hi<body/><error code=\"404\" type=\"cancel\">"
            "<item-not-found xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/>"
            "<text xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\">gone away</text></error></iq>");
}

}  // namespace
}  // namespace buzz
