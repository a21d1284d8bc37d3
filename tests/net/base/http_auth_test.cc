// Answers to proxy challenges, checked against the RFC 2617 computation and
// against the NTLM mechanism where one is installed.
#include "net/base/http_auth.h"

#include <gtest/gtest.h>

#include <string>

#include "net/base/base64.h"
#include "net/base/http_data.h"
#include "net/base/md5.h"
#include "platform/client_security_context.h"

namespace talk_base {
namespace {

// Feeds challenges to AnswerAuthChallenge and checks the verdict, the response and the scheme it
// gives back. The context pointer ties the rounds of an exchange together: an empty one starts an
// exchange, a successful answer fills it, and passing it again makes the next challenge a later
// round. Digest answers are parsed back into attributes and their hash is recomputed here from the
// same inputs. The NTLM tests use the installed mechanism or set up a context by hand to reach a
// later round directly.
const SocketAddress kProxy("127.0.0.1", 3128, false);

CryptString Password(const std::string& text) {
  return CryptString(InsecureCryptStringImpl(text));
}

struct Answer {
  HttpAuthResult result;
  std::string response;
  std::string scheme;
};

// The defaults are also inputs of the expected values: "alice:secret" in the Basic test,
// "alice:r:secret" and "CONNECT:/" in a Digest one. Changing a default means changing those
// strings too.
Answer Ask(const std::string& challenge, std::unique_ptr<HttpAuthContext>* context,
           const std::string& user = "alice", const std::string& password = "secret",
           const std::string& method = "CONNECT", const std::string& uri = "/") {
  Answer answer;
  answer.result = AnswerAuthChallenge(challenge.data(), challenge.size(), kProxy, method, uri,
                                      user, Password(password), context, &answer.response,
                                      &answer.scheme);
  return answer;
}

TEST(HttpAuthTest, BasicAnswersOncePerExchange) {
  std::unique_ptr<HttpAuthContext> context;
  Answer first = Ask("Basic realm=\"test\"", &context);
  EXPECT_EQ(HAR_RESPONSE, first.result);
  EXPECT_EQ("Basic", first.scheme);
  // Basic is the user name and password joined by a colon and encoded as a whole.
  EXPECT_EQ("Basic " + Base64::Encode("alice:secret"), first.response);
  // A second challenge of the same exchange means the credentials failed.
  EXPECT_EQ(HAR_CREDENTIALS, Ask("Basic realm=\"test\"", &context).result);
}

TEST(HttpAuthTest, SchemesThatCannotBeAnswered) {
  struct Case {
    const char* challenge;
    const char* user;
    HttpAuthResult expected;
  } cases[] = {
      {"Kerberos", "alice", HAR_IGNORE},
      {"", "alice", HAR_IGNORE},
      {"Basic realm=\"x\"", "", HAR_CREDENTIALS},
      {"Digest realm=\"x\", nonce=\"n\"", "", HAR_CREDENTIALS},
  };
  for (const Case& c : cases) {
    // A fresh context for each case, so that each challenge is the first of its exchange.
    std::unique_ptr<HttpAuthContext> context;
    EXPECT_EQ(c.expected, Ask(c.challenge, &context, c.user).result) << c.challenge;
    // Neither an ignored challenge nor one without a user name may leave a context behind, or the
    // next challenge would be taken for a second round.
    EXPECT_EQ(nullptr, context) << c.challenge;
  }
}

TEST(HttpAuthTest, ChallengesOfAnotherSchemeAreIgnoredWhileOneIsInProgress) {
  std::unique_ptr<HttpAuthContext> context;
  ASSERT_EQ(HAR_RESPONSE, Ask("Digest realm=\"r\", nonce=\"n\"", &context).result);
  EXPECT_EQ(HAR_IGNORE, Ask("Basic realm=\"r\"", &context).result);
  // The scheme is compared as the proxy wrote it.
  EXPECT_EQ(HAR_IGNORE, Ask("digest realm=\"r\", nonce=\"n\"", &context).result);
  // The two ignored challenges left the context alone, so this one counts as the second Digest
  // round and means that the credentials were refused.
  EXPECT_EQ(HAR_CREDENTIALS, Ask("Digest realm=\"r\", nonce=\"n\"", &context).result);
}

// The attributes of a Digest answer.
AttributeList Attributes(const std::string& response) {
  AttributeList list;
  ParseHeaderAttributes(response.data(), response.size(), list);
  return list;
}

// A missing name is recorded as a failure but does not stop the test; the caller then compares an
// empty string.
std::string Attribute(const AttributeList& list, const std::string& name) {
  std::string value;
  EXPECT_TRUE(FindAttribute(list, name, &value)) << name;
  return value;
}

TEST(HttpAuthTest, DigestWithQopFollowsRfc2617) {
  std::unique_ptr<HttpAuthContext> context;
  // The user name holds a quote and a backslash, the password a colon and the opaque value an
  // escaped quote. The checks below hold only if the header escapes these characters while the
  // hash is taken over the plain text.
  Answer answer = Ask("Digest realm=\"test realm\", nonce=\"abc123\", qop=\"auth,auth-int\", "
                      "opaque=\"op\\\"aque\"",
                      &context, "dom\"ain\\bob", "pa:ss", "GET", "http://h:81/a?b");
  ASSERT_EQ(HAR_RESPONSE, answer.result);
  AttributeList list = Attributes(answer.response);
  // The parser stores the scheme as the first entry of the list, ahead of the attributes.
  EXPECT_EQ("Digest", list[0].first);
  EXPECT_EQ("dom\"ain\\bob", Attribute(list, "username"));
  EXPECT_EQ("test realm", Attribute(list, "realm"));
  EXPECT_EQ("http://h:81/a?b", Attribute(list, "uri"));
  // The proxy offered "auth,auth-int"; the answer must name the one it used.
  EXPECT_EQ("auth", Attribute(list, "qop"));
  EXPECT_EQ("00000001", Attribute(list, "nc"));
  EXPECT_EQ("op\"aque", Attribute(list, "opaque"));
  // Searches the raw text because parsing hides the difference: qop and nc must go out without
  // quotes.
  EXPECT_NE(std::string::npos, answer.response.find(", qop=auth, nc=00000001, "));
  // The client nonce differs from run to run, so it is taken from the answer and put into the
  // expected hash.
  const std::string cnonce = Attribute(list, "cnonce");
  EXPECT_EQ(32u, cnonce.size());

  // The first hash covers user, realm and password, the second the method and URI. The response
  // hashes them together with the nonce, counter, client nonce and qop between them, joined by
  // colons.
  const std::string ha1 = MD5HexDigest("dom\"ain\\bob:test realm:pa:ss");
  const std::string ha2 = MD5HexDigest("GET:http://h:81/a?b");
  EXPECT_EQ(MD5HexDigest(ha1 + ":abc123:00000001:" + cnonce + ":auth:" + ha2),
            Attribute(list, "response"));
}

TEST(HttpAuthTest, DigestWithoutQopHasNoCounterOrClientNonce) {
  std::unique_ptr<HttpAuthContext> context;
  Answer answer = Ask("Digest realm=\"r\", nonce=\"n1\"", &context);
  ASSERT_EQ(HAR_RESPONSE, answer.result);
  AttributeList list = Attributes(answer.response);
  // With a null value pointer FindAttribute only tells whether the name is present.
  for (const char* absent : {"qop", "nc", "cnonce", "opaque"}) {
    EXPECT_FALSE(FindAttribute(list, absent, nullptr)) << absent;
  }
  // Without qop the formula is shorter: the nonce alone stands between the two hashes.
  const std::string expected = MD5HexDigest(MD5HexDigest("alice:r:secret") + ":n1:" +
                                            MD5HexDigest("CONNECT:/"));
  EXPECT_EQ(expected, Attribute(list, "response"));
}

TEST(HttpAuthTest, DigestClientNoncesAreUnpredictable) {
  // Two answers in the same millisecond once shared their client nonce.
  std::unique_ptr<HttpAuthContext> first, second;
  // Both calls have equal input and an empty context of their own, so each is a first answer with
  // the same counter.
  Answer a = Ask("Digest realm=\"r\", nonce=\"n\", qop=\"auth\"", &first);
  Answer b = Ask("Digest realm=\"r\", nonce=\"n\", qop=\"auth\"", &second);
  EXPECT_NE(Attribute(Attributes(a.response), "cnonce"),
            Attribute(Attributes(b.response), "cnonce"));
}

// NTLM needs the GSSAPI mechanism; machines without it ignore the scheme.
bool NtlmAvailable() {
  platform::SecurityIdentity identity{"", "probe", "probe"};
  // A null context is taken to mean that the mechanism is not there.
  return platform::ClientSecurityContext::Create(platform::SecurityPackage::kNtlm, "localhost",
                                                 &identity) != nullptr;
}

TEST(HttpAuthTest, NtlmStartsWithANegotiateMessage) {
  // The ignored scheme is still checked on such machines before the rest is skipped.
  if (!NtlmAvailable()) {
    std::unique_ptr<HttpAuthContext> context;
    EXPECT_EQ(HAR_IGNORE, Ask("NTLM", &context).result);
    GTEST_SKIP() << "no NTLM mechanism for GSSAPI installed";
  }
  std::unique_ptr<HttpAuthContext> context;
  Answer answer = Ask("NTLM", &context, "EXAMPLE\\alice");
  ASSERT_EQ(HAR_RESPONSE, answer.result);
  ASSERT_EQ(0u, answer.response.find("NTLM "));
  // Skips the five characters of "NTLM " to reach the encoded token.
  std::string token = Base64::Decode(answer.response.substr(5));
  // Eight bytes of signature and four of message type; the checks below index into them.
  ASSERT_GE(token.size(), 12u);
  // The explicit length keeps the NUL that ends the signature, which a plain C string would lose.
  EXPECT_EQ(std::string("NTLMSSP\0", 8), token.substr(0, 8));
  EXPECT_EQ(1, token[8]);  // message type 1
  auto* negotiate = dynamic_cast<NegotiateAuthContext*>(context.get());
  ASSERT_NE(nullptr, negotiate);
  // Set because a user name was given; the next test covers a context where it is false.
  EXPECT_TRUE(negotiate->specified);
}

TEST(HttpAuthTest, NtlmRefusalOfTheLoggedOnUserGivesUp) {
  // A context made without explicit credentials has nothing left to try.
  auto context = std::make_unique<NegotiateAuthContext>("NTLM", nullptr, false);
  // Ask takes a pointer to a unique_ptr of the base type, so ownership has to move into one first.
  std::unique_ptr<HttpAuthContext> base = std::move(context);
  // A bare "NTLM" in an exchange already under way carries no token and so counts as a refusal.
  EXPECT_EQ(HAR_CREDENTIALS, Ask("NTLM", &base).result);
}

TEST(HttpAuthTest, NtlmHandshakeThatNeverEndsIsAnError) {
  std::unique_ptr<HttpAuthContext> context =
      std::make_unique<NegotiateAuthContext>("NTLM", nullptr, true);
  // Setting the count by hand reaches a late round without playing the earlier ones, so no
  // mechanism is needed.
  static_cast<NegotiateAuthContext*>(context.get())->steps = 9;
  EXPECT_EQ(HAR_ERROR, Ask("NTLM " + Base64::Encode("token"), &context).result);
}

}  // namespace
}  // namespace talk_base
