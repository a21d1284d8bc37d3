// Candidates: the checks a received one must pass with their refusal texts,
// the written form, the per-session limit, and what reaches the channels.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "net/base/logging.h"
#include "net/p2p/p2p_transport.h"
#include "tests/net/p2p/session_fixture.h"

namespace p2p_test {
namespace {

using cricket::Candidate;
using cricket::P2PTransport;
using cricket::Session;

// Feeds candidates as XML into a P2PTransport and checks both ways out: the error signal for
// refused ones and the fake channel's log for accepted ones. The fixture owns a transport with one
// channel, "rtp", and turns each error into a single string that the tests compare. Some tests
// call ParseCandidate directly; others send a whole transport message, and then need Settle before
// reading the log, because candidates reach the channel later. That log is shared between threads
// and is read only under its mutex. The trace test goes through a real session instead of the
// fixture's transport.
class CandidateTest : public SessionFixture, public sigslot::has_slots {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    transport_ = std::make_unique<cricket::P2PTransport>(manager_.get());
    transport_->SignalTransportError.connect(this, &CandidateTest::OnError);
    transport_->CreateChannel("rtp", testing_support::kTestSessionNs);
  }
  void TearDown() override {
    // The transport was built on manager_, so it goes before the fixture takes its own parts down.
    transport_.reset();
    SessionFixture::TearDown();
  }
  void OnError(cricket::Transport*, const buzz::XmlElement*, const buzz::QName& condition,
               const std::string& type, const std::string& text, const buzz::XmlElement* extra) {
    // Gives for example "bad-request/modify/channel named in candidate does not exist/video"; the
    // last part appears only when the error carries an extra element.
    errors.push_back(condition.LocalPart() + "/" + type + "/" + text +
                     (extra ? "/" + extra->GetAttr(buzz::QN_NAME) : ""));
  }
  std::unique_ptr<cricket::P2PTransport> transport_;
  std::vector<std::string> errors;
};

std::string Attrs(const std::string& name, const std::string& address, const std::string& port,
                  const std::string& preference = "0.9", const std::string& username = "abcd") {
  std::string out;
  // An empty name, address or port leaves the attribute out, which is how the missing-attribute
  // rows are made. Preference and username are written even when empty, so an empty username is
  // tested as present but blank. Values are not escaped and must not contain a single quote.
  if (!name.empty()) out += " name='" + name + "'";
  if (!address.empty()) out += " address='" + address + "'";
  if (!port.empty()) out += " port='" + port + "'";
  out += " preference='" + preference + "' username='" + username +
         "' protocol='udp' generation='2'";
  return out;
}

TEST_F(CandidateTest, ReadingTable) {
  const std::string sixteen(16, 'A');
  const std::string seventeen(17, 'A');
  struct Row {
    std::string attrs;
    std::string refusal;  // empty: accepted
  };
  const std::vector<Row> rows = {
      {Attrs("rtp", "192.0.2.1", "5000"), ""},
      {Attrs("", "192.0.2.1", "5000"), "candidate missing required attribute"},
      {Attrs("rtp", "", "5000"), "candidate missing required attribute"},
      {Attrs("rtp", "192.0.2.1", ""), "candidate missing required attribute"},
      {Attrs("video", "192.0.2.1", "5000"), "channel named in candidate does not exist/video"},
      {Attrs("rtp", "0.0.0.0", "5000"), "candidate has address of zero"},
      {Attrs("rtp", "127.0.0.1", "5000"), "candidate has local IP address"},
      {Attrs("rtp", "192.0.2.1", "22"), "candidate has port below 1024, but not 80 or 443"},
      {Attrs("rtp", "10.0.0.1", "22"), "candidate has port below 1024, but not 80 or 443"},
      {Attrs("rtp", "192.168.1.5", "443"), "candidate has port of 80 or 443 with private IP address"},
      {Attrs("rtp", "172.16.0.9", "80"), "candidate has port of 80 or 443 with private IP address"},
      {Attrs("rtp", "192.0.2.1", "443"), ""},
      {Attrs("rtp", "192.0.2.1", "5000", "1", sixteen), ""},
      {Attrs("rtp", "192.0.2.1", "5000", "1", seventeen + "!"), "candidate username is too long"},
      {Attrs("rtp", "192.0.2.1", "5000", "1", "ab-cd"),
       "candidate username has non-base64 encoded characters"},
      {Attrs("rtp", "192.0.2.1", "5000", "1", ""), ""},
      {Attrs("rtp", "192.0.2.1", "5000", "nan"), "candidate has invalid preference"},
      {Attrs("rtp", "192.0.2.1", "5000", "inf"), "candidate has invalid preference"},
      {Attrs("rtp", "192.0.2.1", "5000", "1.5"), "candidate has invalid preference"},
      {Attrs("rtp", "192.0.2.1", "5000", "-0.5"), "candidate has invalid preference"},
      {Attrs("rtp", "192.0.2.1", "5000", "0.5x"), "candidate has invalid preference"},
      {Attrs("rtp", "a b", "5000"), "candidate has address of zero"},
      {Attrs("rtp", "relay.example.org", "22"), "candidate has port below 1024, but not 80 or 443"},
      {Attrs("rtp", "relay.example.org", "5000"), ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.attrs);
    // The vector is shared by all rows, and each refusal must be counted alone.
    errors.clear();
    auto element = testing_support::ParseStanza(
        "<candidate xmlns='http://www.google.com/transport/p2p'" + row.attrs + "/>");
    ASSERT_TRUE(element);
    Candidate candidate;
    const bool ok = transport_->ParseCandidate(element.get(), element.get(), &candidate);
    if (row.refusal.empty()) {
      EXPECT_TRUE(ok);
      EXPECT_TRUE(errors.empty());
    } else {
      EXPECT_FALSE(ok);
      // Exactly one error: reading stops at the first failed check. It is an ASSERT because the
      // next line indexes the vector.
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0], "bad-request/modify/" + row.refusal);
    }
  }
}

TEST_F(CandidateTest, WrittenForm) {
  Candidate candidate;
  candidate.set_name("rtp");
  candidate.set_protocol("udp");
  candidate.set_address(talk_base::SocketAddress(0xC0000201, 5000));
  candidate.set_preference(1.0f);
  candidate.set_username("abcd");
  // Password, type and network name are unset here and must not appear as empty attributes, while
  // generation is written even at 0.
  EXPECT_EQ(testing_support::WireText(*P2PTransport::WriteCandidate(candidate)),
            "<p:candidate name=\"rtp\" address=\"192.0.2.1\" port=\"5000\" preference=\"1\" "
            "username=\"abcd\" protocol=\"udp\" generation=\"0\" "
            "xmlns:p=\"http://www.google.com/transport/p2p\"/>");
  candidate.set_preference(0.9f);
  candidate.set_password("pw");
  candidate.set_type("local");
  candidate.set_network_name("eth0");
  candidate.set_generation(3);
  auto element = P2PTransport::WriteCandidate(candidate);
  // The float nearest to 0.9 is about 0.89999998, so the text must be rounded to the short form
  // and not show the float's full digits.
  EXPECT_EQ(element->GetAttr(buzz::QN_PREFERENCE), "0.9");
  Candidate back;
  ASSERT_TRUE(transport_->ParseCandidate(nullptr, element.get(), &back));
  EXPECT_TRUE(back.IsEquivalent(candidate));
  // Compared separately, so that the check does not depend on whether IsEquivalent looks at the
  // network name.
  EXPECT_EQ(back.network_name(), "eth0");
  // Logs never carry the password.
  EXPECT_EQ(candidate.ToSensitiveSafeString().find("pw"), std::string::npos);
}

TEST_F(CandidateTest, TransportMessageForwardsUntilTheFirstBadCandidate) {
  auto message = testing_support::ParseStanza(
      "<transport xmlns='http://www.google.com/transport/p2p'>"
      "<candidate" + Attrs("rtp", "192.0.2.1", "5001") + "/>"
      "<candidate" + Attrs("rtp", "192.0.2.2", "22") + "/>"
      "<candidate" + Attrs("rtp", "192.0.2.3", "5003") + "/></transport>");
  EXPECT_FALSE(transport_->OnTransportMessage(message.get(), message.get()));
  Settle();
  std::lock_guard<std::mutex> lock(factory_.log.mutex);
  EXPECT_EQ(factory_.log.remote, (std::vector<std::string>{"192.0.2.1:5001"}));
}

TEST_F(CandidateTest, OneSessionTakesAtMostSixtyFourCandidates) {
  std::string inner;
  // One more than the limit, each on its own port from 6000 up, so that no two candidates are the
  // same.
  for (int i = 0; i < P2PTransport::kMaxRemoteCandidates + 1; ++i) {
    inner += "<candidate" + Attrs("rtp", "192.0.2.1", std::to_string(6000 + i)) + "/>";
  }
  auto message = testing_support::ParseStanza(
      "<transport xmlns='http://www.google.com/transport/p2p'>" + inner + "</transport>");
  EXPECT_FALSE(transport_->OnTransportMessage(message.get(), message.get()));
  // Only the candidate over the limit is reported; the ones before it stay accepted, as the log
  // size below shows.
  EXPECT_EQ(errors, (std::vector<std::string>{"bad-request/modify/session has too many candidates"}));
  Settle();
  std::lock_guard<std::mutex> lock(factory_.log.mutex);
  EXPECT_EQ(factory_.log.remote.size(), static_cast<size_t>(P2PTransport::kMaxRemoteCandidates));
}

TEST_F(CandidateTest, HostNamesResolveOffTheSignallingThread) {
  // "localhost" resolves to loopback, which is refused once known; a name
  // without an address is dropped once its time is up. Neither reaches the
  // channel, and neither blocks this thread.
  auto message = testing_support::ParseStanza(
      "<transport xmlns='http://www.google.com/transport/p2p'>"
      "<candidate" + Attrs("rtp", "localhost", "5001") + "/>"
      "<candidate" + Attrs("rtp", "192.0.2.9", "5002") + "/></transport>");
  // The message is accepted as a whole, because when it is read the address behind "localhost" is
  // not known yet and cannot be refused.
  EXPECT_TRUE(transport_->OnTransportMessage(message.get(), message.get()));
  ASSERT_TRUE(RunUntil([&] {
    // The lock is held only for the look at the log and released between polls, so the channel
    // side can write to it.
    std::lock_guard<std::mutex> lock(factory_.log.mutex);
    return !factory_.log.remote.empty();
  }));
  // The numeric candidate may arrive first. Settling after it gives a wrongly forwarded
  // "localhost" a chance to show up in the log.
  Settle();
  std::lock_guard<std::mutex> lock(factory_.log.mutex);
  EXPECT_EQ(factory_.log.remote, (std::vector<std::string>{"192.0.2.9:5002"}));
}

// Traces of a whole exchange, at the most verbose level, never carry a
// candidate's password.
TEST_F(CandidateTest, TracesCarryNoCandidatePassword) {
  const std::string path = ::testing::TempDir() + "candidate_trace.txt";
  // A file left by an earlier run could satisfy or fail the searches below.
  std::remove(path.c_str());
  talk_base::SetTraceLevel(talk_base::TraceLevel::kVerbose);
  ASSERT_TRUE(talk_base::SetTraceFile(path));
  Session* session = IncomingSession();
  ASSERT_NE(session, nullptr);
  session->CreateChannel("rtp");
  // Used only as the two password attributes, so finding it anywhere in the trace means a password
  // was logged.
  const std::string secret = "Zm8yBjNjn6RuphJ1";
  // One candidate is acceptable and one is refused for its loopback address, so the logging of
  // both outcomes is exercised with the same password.
  Deliver(SessionText("transport-info",
                      P2PTransport("<candidate name='rtp' address='192.0.2.40' port='5000' "
                                   "preference='1' username='abcd' protocol='udp' generation='0' "
                                   "password='" + secret + "'/>" +
                                   "<candidate name='rtp' address='127.0.0.1' port='5000' "
                                   "preference='1' username='abcd' protocol='udp' generation='0' "
                                   "password='" + secret + "'/>"),
                      session->id().id_str(), kRemote));
  Settle();
  // Waits for the session's own stanzas too, since the outgoing candidate is checked along with
  // the incoming ones.
  RunUntil([&] { return outbox_.Summary().size() >= 4; });
  // Tracing is taken off the file before it is read, and the level set above is put back for the
  // tests that follow.
  talk_base::SetTraceFile("");
  talk_base::ResetTraceFromEnvironment();
  std::ifstream in(path);
  const std::string trace((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // These two searches show that both outcomes really were traced. Without them an empty file
  // would pass the password checks.
  EXPECT_NE(trace.find("candidate has local IP address"), std::string::npos) << trace;
  EXPECT_NE(trace.find("remote candidate"), std::string::npos) << trace;
  EXPECT_EQ(trace.find(secret), std::string::npos) << trace;
  // The stand-in channel's own candidate went out with its password.
  EXPECT_EQ(trace.find("secret-password"), std::string::npos) << trace;
}

}  // namespace
}  // namespace p2p_test
