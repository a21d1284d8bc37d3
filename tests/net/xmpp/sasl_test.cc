// SASL: choosing a mechanism, the PLAIN credential, the registration
// request, and SCRAM's exchange, its checks of the server and its kept keys.
#include "net/xmpp/plain_sasl_handler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/base/base64.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/sasl_scram_mechanism.h"
#include "net/xmpp/xml_printer.h"

namespace buzz {
namespace {

// Runs the login mechanisms without a network: a test builds one, directly or through
// PlainSaslHandler, plays the server by passing it hand-made elements, and compares the reply. A
// SCRAM exchange goes in order: StartSaslAuth, HandleSaslChallenge with the server's first
// message, then the server's proof on the success or as a second challenge. A fixed client nonce
// makes its replies repeatable. The kept SCRAM keys and the service names are shared by the whole
// process, so tests that count derivations clear the keys first, and the test that changes the
// names puts the defaults back.
talk_base::CryptString Password(const std::string& text) {
  return talk_base::CryptString(talk_base::InsecureCryptStringImpl(text));
}

// Gives the exact text of a stanza, so comparisons with it also pin attribute order, namespaces
// and escaping.
std::string Print(const XmlElement& element) {
  std::ostringstream out;
  XmlPrinter::PrintXml(&out, &element, XMPP_STREAM_PREFIXES, XMPP_STREAM_PREFIX_COUNT);
  return out.str();
}

// The decoded text of PLAIN's auth element.
std::string PlainCredential(const std::string& jid, const std::string& password) {
  // Plain is not allowed here, yet the mechanism is still made: that setting governs the choice of
  // a mechanism, not its creation by name.
  PlainSaslHandler handler(Jid(jid), Password(password), false);
  auto mechanism = handler.CreateSaslMechanism("PLAIN");
  auto auth = mechanism->StartSaslAuth();
  EXPECT_EQ(auth->Name(), QN_SASL_AUTH);
  EXPECT_EQ(auth->GetAttr(QN_MECHANISM), "PLAIN");
  // The result holds NUL bytes, so it must be compared as a std::string with a length, not as a C
  // string.
  return talk_base::Base64::Decode(auth->BodyText());
}

// The order of the server's offer does not matter: kAll names PLAIN first, yet SCRAM-SHA-256 is
// chosen. An empty result means that nothing offered is acceptable.
TEST(SaslTest, ChoosingAMechanism) {
  const std::vector<std::string> kAll = {"PLAIN", "SCRAM-SHA-1", "SCRAM-SHA-256"};
  const std::vector<std::string> kPlainAndSha1 = {"PLAIN", "SCRAM-SHA-1"};
  const std::vector<std::string> kPlus = {"SCRAM-SHA-1-PLUS", "SCRAM-SHA-1", "PLAIN"};
  const std::vector<std::string> kPlusOnly = {"SCRAM-SHA-1-PLUS", "SCRAM-SHA-256-PLUS"};
  const std::vector<std::string> kPlain = {"DIGEST-MD5", "PLAIN"};
  const struct {
    std::vector<std::string> offered;
    bool encrypted;
    bool allow_plain;
    const char* chosen;
    // Rows that leave this out test with a plain ASCII password. The others split their literal
    // before the "b", because a hex escape would take that letter as another digit.
    const char* password = "x";
  } cases[] = {
      // SCRAM first, the stronger hash first, on any stream.
      {kAll, true, false, "SCRAM-SHA-256"},
      {kAll, false, false, "SCRAM-SHA-256"},
      {kPlainAndSha1, true, true, "SCRAM-SHA-1"},
      {kPlainAndSha1, false, false, "SCRAM-SHA-1"},
      {kPlus, false, false, "SCRAM-SHA-1"},
      // We do no channel binding.
      {kPlusOnly, true, true, ""},
      // PLAIN only inside TLS or with the user's leave.
      {kPlain, true, false, "PLAIN"},
      {kPlain, false, false, ""},
      {kPlain, false, true, "PLAIN"},
      {{"DIGEST-MD5"}, true, true, ""},
      // Names are matched exactly.
      {{"plain", "scram-sha-1", "REGISTER"}, true, true, ""},
      {{}, true, true, ""},
      // A password beyond ASCII may need the preparation servers give it
      // before SCRAM, which we cannot do: PLAIN wherever PLAIN may go.
      {kAll, true, false, "PLAIN", "p\xC3\xA4sswort"},
      {kAll, false, true, "PLAIN",
       "a\xC2\xA0"
       "b"},
      {kAll, false, false, "SCRAM-SHA-256",
       "a\xC2\xA0"
       "b"},
      {{"SCRAM-SHA-1"},
       true,
       true,
       "SCRAM-SHA-1",
       "a\xC2\xA0"
       "b"},
  };
  for (const auto& c : cases) {
    PlainSaslHandler handler(Jid("juliet@example.com"), Password(c.password), c.allow_plain);
    // Only for the failure message, which has to identify the row by its contents.
    std::string offered;
    for (const std::string& name : c.offered) offered += name + " ";
    EXPECT_EQ(handler.ChooseBestSaslMechanism(c.offered, c.encrypted), c.chosen)
        << offered << "encrypted " << c.encrypted << " allow plain " << c.allow_plain
        << " password " << c.password;
  }
}

// Creation matches the name exactly and gives null for a mechanism that is not supported,
// including the channel-binding variant, so a caller has to check the result.
TEST(SaslTest, MakingMechanisms) {
  PlainSaslHandler handler(Jid("juliet@example.com"), Password("x"), false);
  EXPECT_EQ(handler.CreateSaslMechanism("PLAIN")->GetMechanismName(), "PLAIN");
  EXPECT_EQ(handler.CreateSaslMechanism("REGISTER")->GetMechanismName(), "REGISTER");
  EXPECT_EQ(handler.CreateSaslMechanism("SCRAM-SHA-1")->GetMechanismName(), "SCRAM-SHA-1");
  EXPECT_EQ(handler.CreateSaslMechanism("SCRAM-SHA-256")->GetMechanismName(), "SCRAM-SHA-256");
  EXPECT_EQ(handler.CreateSaslMechanism("SCRAM-SHA-1-PLUS"), nullptr);
  EXPECT_EQ(handler.CreateSaslMechanism("DIGEST-MD5"), nullptr);
  EXPECT_EQ(handler.CreateSaslMechanism("plain"), nullptr);
}

TEST(SaslTest, PlainIdentityIsTheWholeJidOnlyAtTheServiceMailDomain) {
  const std::string mail = GetServiceNames().mail_domain;
  // The lengths are spelled out because the literals contain NULs, at which a plain conversion
  // would stop. The first piece is one NUL, six letters and the "@", so 8.
  EXPECT_EQ(PlainCredential("juliet@" + mail, "secret"),
            std::string("\0juliet@", 8) + mail + std::string("\0secret", 7));
  EXPECT_EQ(PlainCredential("juliet@example.com", "secret"), std::string("\0juliet\0secret", 14));
  // An empty password still leaves its separator in place: 1 + 6 + 1 bytes.
  EXPECT_EQ(PlainCredential("juliet@example.com", ""), std::string("\0juliet\0", 8));

  // Login rules are tested with test domains.
  ServiceNames names = DefaultServiceNames();
  // Moving the mail domain shows that the rule follows the configured name. The former domain now
  // sends the node alone, 1 + 6 + 1 + 2 = 10 bytes, while the new one sends the whole JID.
  names.mail_domain = "mail.test";
  SetServiceNamesForTesting(names);
  EXPECT_EQ(PlainCredential("juliet@mail.test", "pw"), std::string("\0juliet@mail.test\0pw", 20));
  EXPECT_EQ(PlainCredential("juliet@" + mail, "pw"), std::string("\0juliet\0pw", 10));
  // The names are global, so later tests would see the test domain without this. The checks above
  // are EXPECTs, which do not leave the test early.
  SetServiceNamesForTesting(DefaultServiceNames());
}

TEST(SaslTest, PlainStanzas) {
  PlainSaslHandler handler(Jid("juliet@example.com"), Password("secret"), false);
  auto mechanism = handler.CreateSaslMechanism("PLAIN");
  // The same credential as in the test before, pinned here in its encoded form together with the
  // element around it.
  EXPECT_EQ(Print(*mechanism->StartSaslAuth()),
            "<auth xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\" mechanism=\"PLAIN\">"
            "AGp1bGlldABzZWNyZXQ=</auth>");
  XmlElement challenge(QN_SASL_CHALLENGE, true);
  // PLAIN says everything in its first message, so a challenge has no proper answer and ends the
  // attempt.
  EXPECT_EQ(Print(*mechanism->HandleSaslChallenge(&challenge)),
            "<abort xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\"/>");
}

TEST(SaslTest, RegistrationRequestCarriesTheNode) {
  // The capital letter shows that the JID's node is lowercased before it is sent, and the password
  // that markup characters are escaped when printed.
  PlainSaslHandler handler(Jid("Juliet@example.com"), Password("a<&b"), false);
  auto mechanism = handler.CreateSaslMechanism("REGISTER");
  EXPECT_EQ(Print(*mechanism->StartSaslAuth()),
            "<iq type=\"set\" id=\"register\"><query xmlns=\"jabber:iq:register\">"
            "<username>juliet</username><password>a&lt;&amp;b</password></query></iq>");
  XmlElement challenge(QN_SASL_CHALLENGE, true);
  // Registration, like PLAIN, has no second step and aborts on a challenge.
  EXPECT_EQ(mechanism->HandleSaslChallenge(&challenge)->Name(), QN_SASL_ABORT);
}

// Builds a stanza as the server would send it, with the message in base64. An empty message gives
// an element with no text at all, which the "no signature" case relies on.
std::unique_ptr<XmlElement> SaslElement(const QName& name, const std::string& message) {
  auto element = std::make_unique<XmlElement>(name, true);
  if (!message.empty()) element->AddText(talk_base::Base64::Encode(message));
  return element;
}

// Strict decoding, so a reply that is not well-formed base64 fails the test instead of being read
// leniently.
std::string Decoded(const XmlElement& element) {
  std::string out;
  EXPECT_TRUE(talk_base::Base64::DecodeStrict(element.BodyText(), &out)) << element.BodyText();
  return out;
}

// The published example exchanges of both RFCs (user "user", password
// "pencil"), with their client nonces.
struct Exchange {
  SaslScramMechanism::Hash hash;
  const char* client_nonce;
  // The server's nonce must begin with client_nonce and add something of its own; the tests of
  // broken servers change exactly this.
  const char* server_first;
  // The decoded text expected from the client, including its proof. It depends on the password,
  // the salt, the iteration count and both nonces, so it matches only if all of them were used
  // correctly.
  const char* client_final;
  const char* server_final;
};

// The order matters: other tests take entry 0 as the SHA-1 example, and the thread test alternates
// between the two entries.
const Exchange kExamples[] = {
    {SaslScramMechanism::Hash::kSha1, "fyko+d2lbbFgONRv9qkxdawL",
     "r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,s=QSXCR+Q6sek8bf92,i=4096",
     "c=biws,r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,p=v0X8v3Bz2T0CJGbJQyF0X+HI4Ts=",
     "v=rmF9pqV8S7suAoZWja4dJRkFsKQ="},
    {SaslScramMechanism::Hash::kSha256, "rOprNGfwEbeRWgbNEkqO",
     "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096",
     "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,"
     "p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=",
     "v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4="},
};

// Passes in the example's nonce in place of a random one; otherwise the recorded replies could
// never match. Another password gives a valid mechanism whose proof differs.
std::unique_ptr<SaslScramMechanism> ExampleMechanism(const Exchange& example,
                                                     const std::string& password = "pencil") {
  return std::make_unique<SaslScramMechanism>(example.hash, Jid("user@example.com"),
                                              Password(password), example.client_nonce);
}

TEST(SaslScramTest, PublishedExamplesBothWaysOfDeliveringTheServerFinalMessage) {
  for (const Exchange& example : kExamples) {
    SCOPED_TRACE(SaslScramMechanism::NameOf(example.hash));
    // The server's final message on the success, as XMPP servers send it.
    auto mechanism = ExampleMechanism(example);
    auto auth = mechanism->StartSaslAuth();
    ASSERT_TRUE(auth);
    EXPECT_EQ(auth->Name(), QN_SASL_AUTH);
    EXPECT_EQ(auth->GetAttr(QN_MECHANISM), SaslScramMechanism::NameOf(example.hash));
    EXPECT_EQ(Decoded(*auth), std::string("n,,n=user,r=") + example.client_nonce);
    // The element is a temporary that lives until the end of the full expression, long enough for
    // the call that borrows it.
    auto response =
        mechanism->HandleSaslChallenge(SaslElement(QN_SASL_CHALLENGE, example.server_first).get());
    ASSERT_TRUE(response);
    EXPECT_EQ(response->Name(), QN_SASL_RESPONSE);
    EXPECT_EQ(Decoded(*response), example.client_final);
    // The success is accepted because it carries the server's signature, which shows that the
    // server knows the password's keys too.
    EXPECT_TRUE(
        mechanism->HandleSaslSuccess(SaslElement(QN_SASL_SUCCESS, example.server_final).get()));

    // As a challenge of its own, answered with an empty response; the
    // success after it carries nothing.
    mechanism = ExampleMechanism(example);
    // A fresh mechanism is needed, since the one above has already finished its exchange.
    mechanism->StartSaslAuth();
    ASSERT_TRUE(
        mechanism->HandleSaslChallenge(SaslElement(QN_SASL_CHALLENGE, example.server_first).get()));
    response =
        mechanism->HandleSaslChallenge(SaslElement(QN_SASL_CHALLENGE, example.server_final).get());
    ASSERT_TRUE(response);
    EXPECT_EQ(Print(*response), "<response xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\"/>");
    XmlElement empty_success(QN_SASL_SUCCESS, true);
    // An empty success is enough here only because the signature was already checked in the
    // challenge before it.
    EXPECT_TRUE(mechanism->HandleSaslSuccess(&empty_success));
    EXPECT_FALSE(mechanism->refused());
  }
}

TEST(SaslScramTest, HostileOrBrokenServersFailTheLogin) {
  // The rows are variations of the SHA-1 example: nonce, salt and ",i=4096" together are its valid
  // first message, and a row spoils one part of it. So 4095 iterations fail where 4096 pass in the
  // published exchange.
  const Exchange& sha1 = kExamples[0];
  const std::string nonce = "r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j";
  const std::string salt = ",s=QSXCR+Q6sek8bf92";
  // The step at which the bad message arrives: in place of the server's first message, on the
  // success, or as a second challenge.
  enum Where { kServerFirst, kOnSuccess, kAsChallenge };
  const struct {
    const char* name;
    Where where;
    std::string message;
    // Tells a server that reported an error from one that failed our checks. It is true only for
    // the rows whose message starts with "e=".
    bool refused;
  } cases[] = {
      {"nonce not starting with ours", kServerFirst,
       "r=gyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j" + salt + ",i=4096", false},
      {"nonce with nothing of the server's", kServerFirst,
       "r=fyko+d2lbbFgONRv9qkxdawL" + salt + ",i=4096", false},
      {"iterations below the floor", kServerFirst, nonce + salt + ",i=4095", false},
      {"iterations absurdly high", kServerFirst, nonce + salt + ",i=1000001", false},
      {"iterations overflowing", kServerFirst, nonce + salt + ",i=99999999999999999999", false},
      {"iterations not a number", kServerFirst, nonce + salt + ",i=4096x", false},
      {"iterations negative", kServerFirst, nonce + salt + ",i=-4096", false},
      {"salt not base64", kServerFirst, nonce + ",s=QSXCR+Q6sek8bf9,i=4096", false},
      {"empty salt", kServerFirst, nonce + ",s=,i=4096", false},
      {"mandatory extension", kServerFirst, "m=ext," + nonce + salt + ",i=4096", false},
      {"attributes out of order", kServerFirst, "s=QSXCR+Q6sek8bf92," + nonce + ",i=4096", false},
      {"no iteration count", kServerFirst, nonce + salt, false},
      {"garbage", kServerFirst, "hello", false},
      {"error instead", kServerFirst, "e=unknown-user", true},
      {"wrong server signature", kOnSuccess, "v=smF9pqV8S7suAoZWja4dJRkFsKQ=", false},
      {"signature cut short", kOnSuccess, "v=rmF9pqV8S7suAoZWja4dJRkFsA==", false},
      {"no signature", kOnSuccess, "", false},
      {"signature not base64", kOnSuccess, "v=rmF9pqV8S7suAoZWja4dJRkFsKQ", false},
      {"error on the success", kOnSuccess, "e=invalid-proof", true},
      {"error as a challenge", kAsChallenge, "e=invalid-proof", true},
      {"wrong signature as a challenge", kAsChallenge, "v=AAAAAAAAAAAAAAAAAAAAAAAAAAA=", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto mechanism = ExampleMechanism(sha1);
    ASSERT_TRUE(mechanism->StartSaslAuth());
    if (c.where == kServerFirst) {
      // A null reply is how the mechanism says that it gives up.
      EXPECT_FALSE(mechanism->HandleSaslChallenge(SaslElement(QN_SASL_CHALLENGE, c.message).get()));
    } else {
      // The first step is the valid one, so a failure after it can only come from the row's own
      // message.
      ASSERT_TRUE(
          mechanism->HandleSaslChallenge(SaslElement(QN_SASL_CHALLENGE, sha1.server_first).get()));
      if (c.where == kOnSuccess) {
        EXPECT_FALSE(mechanism->HandleSaslSuccess(SaslElement(QN_SASL_SUCCESS, c.message).get()));
      } else {
        EXPECT_FALSE(
            mechanism->HandleSaslChallenge(SaslElement(QN_SASL_CHALLENGE, c.message).get()));
      }
    }
    // Read before the last check, so that it reflects the row's message alone.
    EXPECT_EQ(mechanism->refused(), c.refused);
    // Nothing the server sends afterwards turns the failure into a success.
    EXPECT_FALSE(
        mechanism->HandleSaslSuccess(SaslElement(QN_SASL_SUCCESS, sha1.server_final).get()));
  }
}

// Each case starts from a fresh mechanism and stops the exchange at a different point, so that no
// state carries over from one to the next.
TEST(SaslScramTest, SuccessOnlyAfterTheServerHasProvedItself) {
  const Exchange& sha1 = kExamples[0];
  // Before any exchange, and straight after our first message.
  auto mechanism = ExampleMechanism(sha1);
  // The signature is the one a complete exchange would end with; it is refused because the steps
  // before it are missing.
  EXPECT_FALSE(mechanism->HandleSaslSuccess(SaslElement(QN_SASL_SUCCESS, sha1.server_final).get()));
  mechanism = ExampleMechanism(sha1);
  mechanism->StartSaslAuth();
  XmlElement empty_success(QN_SASL_SUCCESS, true);
  EXPECT_FALSE(mechanism->HandleSaslSuccess(&empty_success));
  // A body of "=" is XMPP's empty message: no proof either.
  mechanism = ExampleMechanism(sha1);
  mechanism->StartSaslAuth();
  mechanism->HandleSaslChallenge(SaslElement(QN_SASL_CHALLENGE, sha1.server_first).get());
  XmlElement equals_success(QN_SASL_SUCCESS, true);
  equals_success.AddText("=");
  EXPECT_FALSE(mechanism->HandleSaslSuccess(&equals_success));
  // A second server-first message once the first was answered.
  mechanism = ExampleMechanism(sha1);
  mechanism->StartSaslAuth();
  mechanism->HandleSaslChallenge(SaslElement(QN_SASL_CHALLENGE, sha1.server_first).get());
  // After the first answer only the server's final message is acceptable, so even an identical
  // repeat gets no second proof.
  EXPECT_FALSE(
      mechanism->HandleSaslChallenge(SaslElement(QN_SASL_CHALLENGE, sha1.server_first).get()));
}

TEST(SaslScramTest, UserNamesAreEscapedAndNoncesAreFresh) {
  SaslScramMechanism odd(SaslScramMechanism::Hash::kSha1, Jid("a,b=c@example.com"), Password("x"),
                         "nonce");
  // A comma separates attributes and "=" starts an escape, so both are replaced in the user name:
  // "a,b=c" becomes "a=2Cb=3Dc". Unescaped, the name could add attributes of its own.
  EXPECT_EQ(Decoded(*odd.StartSaslAuth()), "n,,n=a=2Cb=3Dc,r=nonce");

  std::string first_nonce;
  // The first round compares its nonce with an empty string and so cannot fail on that; the second
  // compares two real nonces.
  for (int i = 0; i < 2; ++i) {
    // No nonce is passed in, so the mechanism makes its own.
    SaslScramMechanism mechanism(SaslScramMechanism::Hash::kSha256, Jid("juliet@example.com"),
                                 Password("x"));
    std::string message = Decoded(*mechanism.StartSaslAuth());
    const std::string prefix = "n,,n=juliet,r=";
    ASSERT_EQ(message.compare(0, prefix.size(), prefix), 0) << message;
    std::string nonce = message.substr(prefix.size());
    std::string random;
    ASSERT_TRUE(talk_base::Base64::DecodeStrict(nonce, &random)) << nonce;
    // At least 18 random bytes, which is 24 characters of base64.
    EXPECT_GE(random.size(), 18u);
    EXPECT_NE(nonce, first_nonce);
    first_nonce = nonce;
  }
}

TEST(SaslScramTest, KeysAreKeptForTheSamePasswordOnly) {
  // Other tests use the same example and password, so keys left by them would turn the expected
  // derivation into a hit.
  ClearScramKeyCache();
  const Exchange& sha1 = kExamples[0];
  // Goes only as far as the client's proof, the step that needs the keys. A refused challenge
  // gives an empty string, which cannot equal a recorded proof.
  auto run = [&](const std::string& password) {
    auto mechanism = ExampleMechanism(sha1, password);
    mechanism->StartSaslAuth();
    auto response =
        mechanism->HandleSaslChallenge(SaslElement(QN_SASL_CHALLENGE, sha1.server_first).get());
    return response ? Decoded(*response) : std::string();
  };
  // The counters are compared as differences, since tests that ran earlier have already moved
  // them.
  const ScramKeyCacheStats before = GetScramKeyCacheStats();
  EXPECT_EQ(run("pencil"), sha1.client_final);
  EXPECT_EQ(run("pencil"), sha1.client_final);
  ScramKeyCacheStats after = GetScramKeyCacheStats();
  // Two logins with one password: the first derives the keys, the second finds them.
  EXPECT_EQ(after.derivations - before.derivations, 1u);
  EXPECT_EQ(after.hits - before.hits, 1u);

  // A changed password derives afresh and gets another proof.
  EXPECT_NE(run("pen"), sha1.client_final);
  // Salt and iteration count are the same as before, so the password has to be part of what
  // identifies the kept keys.
  EXPECT_EQ(GetScramKeyCacheStats().derivations - before.derivations, 2u);

  // Forgotten keys are derived again, to the same result.
  ClearScramKeyCache();
  EXPECT_EQ(run("pencil"), sha1.client_final);
  after = GetScramKeyCacheStats();
  // The total includes the earlier runs: pencil, pen, then pencil again. Clearing therefore drops
  // the keys but leaves the counters running.
  EXPECT_EQ(after.derivations - before.derivations, 3u);
  EXPECT_EQ(after.hits - before.hits, 1u);
}

// Accounts log in on threads of their own and share the kept keys.
TEST(SaslScramTest, LoginsOnSeveralThreadsShareTheKeptKeys) {
  ClearScramKeyCache();
  const ScramKeyCacheStats before = GetScramKeyCacheStats();
  constexpr int kThreads = 4;
  constexpr int kLoginsPerThread = 8;
  // The threads only count their correct logins; the assertions wait until the threads have been
  // joined.
  std::atomic<int> right{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The loop variable is captured by value because it changes while the threads run. The rest is
    // captured by reference, which holds because the threads are joined before these locals go
    // away.
    threads.emplace_back([&, t] {
      // The sum t + i alternates the examples and makes neighbouring threads start on different
      // ones: thread 0 begins with SHA-1, thread 1 with SHA-256. Both sets of keys are thus wanted
      // at the same time.
      for (int i = 0; i < kLoginsPerThread; ++i) {
        // Each thread its own example, and now and then everything dropped.
        const Exchange& example = kExamples[(t + i) % 2];
        // Happens once, in thread 0 before its fifth login, while the other threads may be in the
        // middle of an exchange.
        if (t == 0 && i == kLoginsPerThread / 2) ClearScramKeyCache();
        auto mechanism = ExampleMechanism(example);
        mechanism->StartSaslAuth();
        auto response = mechanism->HandleSaslChallenge(
            SaslElement(QN_SASL_CHALLENGE, example.server_first).get());
        // Stays empty if the challenge was refused or the reply does not decode, and the login is
        // then not counted.
        std::string answer;
        if (response) talk_base::Base64::DecodeStrict(response->BodyText(), &answer);
        // Checks both directions: our proof is the recorded one, and the server's signature is
        // accepted. Keys mixed up between the two hashes would spoil either.
        if (answer == example.client_final &&
            mechanism->HandleSaslSuccess(
                SaslElement(QN_SASL_SUCCESS, example.server_final).get())) {
          ++right;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(right.load(), kThreads * kLoginsPerThread);
  const ScramKeyCacheStats after = GetScramKeyCacheStats();
  // A login looks its keys up once, as either a hit or a derivation, so the two add up to 4 * 8 =
  // 32. How they divide depends on timing and on when the clear falls, so only the sum and a
  // minimum of one hit are checked.
  EXPECT_EQ((after.hits - before.hits) + (after.derivations - before.derivations),
            static_cast<uint64_t>(kThreads * kLoginsPerThread));
  EXPECT_GE(after.hits - before.hits, 1u);
}

}  // namespace
}  // namespace buzz
