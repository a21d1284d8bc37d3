// Sessions and their manager on one thread with a worker: the state table,
// the messages each side sends, the handler table with its error answers,
// routing and refusals, failed sends, redirects and the connect time-out
// across the tick wrap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "net/base/time.h"
#include "net/p2p/p2p_transport.h"
#include "net/p2p/transport_channel_proxy.h"
#include "net/xmpp/session_outbox.h"
#include "net/xmpp/xml_printer.h"
#include "tests/net/p2p/raw_udp.h"
#include "tests/net/p2p/session_fixture.h"
#include "tests/support/memory_link.h"
#include "tests/support/wait_until.h"

namespace p2p_test {
namespace {

using cricket::Session;
using testing_support::TestDescription;

class SessionTest : public SessionFixture {};

// Each row drives one session through local calls ("L:...") and received
// messages ("R:...") and lists the states it passes through and what it
// sends, in order, after every follow-up has run.
TEST_F(SessionTest, StateAndMessagesSentTable) {
  struct Row {
    const char* name;
    bool outgoing;
    std::vector<std::string> events;
    std::vector<int> states;
    std::vector<std::string> sent;
    bool destroyed;
  };
  const std::vector<Row> rows = {
      {"outgoing accepted, then ended by the peer", true,
       {"R:transport-accept", "R:accept", "R:terminate"},
       {1, 4, 12, 11, 13},
       {"initiate", "transport-info", "result", "result", "result"},
       true},
      {"outgoing rejected", true, {"R:reject"}, {1, 8, 10, 13}, {"initiate", "transport-info", "result"}, true},
      {"outgoing ended locally", true, {"L:terminate"}, {1, 10, 13},
       {"initiate", "transport-info", "terminate"}, true},
      {"incoming accepted and ended locally", false, {"L:accept", "L:terminate"},
       {2, 3, 12, 10, 13},
       {"result", "transport-accept", "transport-info", "accept", "terminate"},
       true},
      {"incoming rejected", false, {"L:reject"}, {2, 7, 10, 13},
       {"result", "transport-accept", "transport-info", "reject"}, true},
      {"incoming in progress", false, {"L:accept"}, {2, 3, 12},
       {"result", "transport-accept", "transport-info", "accept"}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    Session* session = nullptr;
    std::string sid;
    std::string initiator;
    if (row.outgoing) {
      session = OutgoingSession();
      sid = session->id().id_str();
      initiator = kLocal;
    } else {
      session = IncomingSession("s-" + std::to_string(&row - rows.data()));
      ASSERT_NE(session, nullptr);
      session->CreateChannel("rtp");
      sid = session->id().id_str();
      initiator = kRemote;
    }
    Settle();
    for (const std::string& event : row.events) {
      if (event == "L:accept") {
        EXPECT_TRUE(session->Accept(new TestDescription("answer")));
      } else if (event == "L:reject") {
        EXPECT_TRUE(session->Reject());
      } else if (event == "L:terminate") {
        EXPECT_TRUE(session->Terminate());
      } else {
        std::string type = event.substr(2);
        std::string payload = type == "accept" ? Description("answer")
                              : type == "transport-accept" ? P2PTransport()
                                                           : "";
        Deliver(SessionText(type, payload, sid, initiator));
      }
      Settle();
    }
    EXPECT_EQ(client_->states, row.states);
    EXPECT_EQ(outbox_.Summary(), row.sent);
    EXPECT_EQ(client_->destroyed == 1, row.destroyed);
    TearDown();
    outbox_.Clear();
  }
  SetUp();  // the fixture's own TearDown follows
}

// Every handler with its state rule and its error answers; no result is
// sent for a refused message and nothing else changes.
TEST_F(SessionTest, HandlerTable) {
  const std::string kSessionQ = "http://www.google.com/session:session";
  struct Row {
    const char* name;
    bool outgoing;  // else incoming, transport chosen, channel "rtp" bound
    std::string type;
    std::string payload;
    std::string answer;
  };
  const std::string bad_candidates = P2PTransport(
      CandidateXml(GoodCandidateAttrs("192.0.2.30")) +
      CandidateXml("name='rtp' address='192.0.2.31' port='5000'"));
  const std::vector<Row> rows = {
      {"accept", true, "accept", Description("a"), "result"},
      {"accept without description", true, "accept", "",
       "error:element '" + kSessionQ +
           "' missing required child 'quorvane:test:session:description'"},
      {"accept in the wrong state", false, "accept", Description("a"),
       "error:message not allowed in current state"},
      {"reject in state received-initiate", false, "reject", "",
       "error:message not allowed in current state"},
      // A copy sent again after the peer's stream dropped: answered, with
      // what the session said since (RepeatedOpeningTest).
      {"initiate again from the peer", false, "initiate", Description(), "result"},
      {"unknown type", true, "bogus", "", "error:unknown session message type"},
      {"redirect without target", true, "redirect", "",
       "error:element '" + kSessionQ +
           "' missing required child 'http://www.google.com/session:target'"},
      {"redirect target without name", true, "redirect",
       "<target xmlns='http://www.google.com/session'/>",
       "error:element 'http://www.google.com/session:target' missing required attribute 'name'"},
      {"transport-accept with two answers", true, "transport-accept",
       P2PTransport() + P2PTransport(), "error:transport-accept has two answers"},
      {"transport-accept not acceptable", true, "transport-accept",
       P2PTransport(CandidateXml(GoodCandidateAttrs())),
       "error:transport-accept is not acceptable"},
      {"transport-accept without answer", true, "transport-accept", "",
       "error:no supported transport in answer"},
      {"transport-accept in the wrong state", false, "transport-accept", P2PTransport(),
       "error:message not allowed in current state"},
      {"transport-info", false, "transport-info", P2PTransport(CandidateXml(GoodCandidateAttrs())),
       "result"},
      {"transport-info with a bad candidate", false, "transport-info", bad_candidates,
       "error:candidate missing required attribute"},
      {"transport-info for an unknown channel", false, "transport-info",
       P2PTransport(CandidateXml(GoodCandidateAttrs("192.0.2.20", "5000", "video"))),
       "error:channel named in candidate does not exist"},
      {"candidates", false, "candidates",
       "<candidate xmlns='http://www.google.com/session' " + GoodCandidateAttrs() + "/>", "result"},
      {"info", false, "info", "<x xmlns='q:x'/>", "result"},
      {"terminate", true, "terminate", "<busy xmlns='q:x'/>", "result"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    Session* session = nullptr;
    std::string initiator;
    if (row.outgoing) {
      session = OutgoingSession();
      initiator = kLocal;
    } else {
      session = IncomingSession();
      ASSERT_NE(session, nullptr);
      session->CreateChannel("rtp");
      initiator = kRemote;
    }
    Settle();
    const int state_before = session->state();
    outbox_.Clear();
    Deliver(SessionText(row.type, row.payload, session->id().id_str(), initiator, kRemote, "h-1"));
    // The answer; an accept in the older dialect may send candidates first.
    const buzz::XmlElement* found = nullptr;
    for (const auto& stanza : outbox_.stanzas) {
      if (stanza->GetAttr(buzz::QN_TYPE) != buzz::STR_SET) {
        found = stanza.get();
        break;
      }
    }
    ASSERT_NE(found, nullptr);
    const buzz::XmlElement& answer = *found;
    EXPECT_EQ(Outbox::Describe(answer), row.answer);
    EXPECT_EQ(answer.GetAttr(buzz::QN_ID), "h-1");
    EXPECT_EQ(answer.GetAttr(buzz::QN_TO), kRemote);
    if (row.answer != "result") {
      EXPECT_EQ(session->state(), state_before);
      EXPECT_EQ(outbox_.stanzas.size(), 1u) << "no result after an error answer";
      // The answer echoes the session element before its error.
      EXPECT_NE(answer.FirstNamed(buzz::QN_SESSION), nullptr);
    }
    TearDown();
    outbox_.Clear();
  }
  SetUp();
}

TEST_F(SessionTest, UnknownChannelAnswerCarriesTheChannelName) {
  Session* session = IncomingSession();
  ASSERT_NE(session, nullptr);
  Deliver(SessionText("transport-info",
                      P2PTransport(CandidateXml(GoodCandidateAttrs("192.0.2.20", "5000", "video"))),
                      session->id().id_str(), kRemote));
  ASSERT_EQ(outbox_.stanzas.size() - 2, 1u);  // after the initiate's result and transport-accept
  const buzz::XmlElement* error = outbox_.stanzas.back()->FirstNamed(buzz::QN_ERROR);
  ASSERT_NE(error, nullptr);
  const buzz::XmlElement* extra = error->FirstNamed(buzz::QN_P2P_UNKNOWN_CHANNEL_NAME);
  ASSERT_NE(extra, nullptr);
  EXPECT_EQ(extra->GetAttr(buzz::QN_NAME), "video");
}

// The manager's refusals: unknown sessions, wrong senders, duplicate and
// forged initiates, unknown description types.
TEST_F(SessionTest, ManagerRefusalTable) {
  Session* first = IncomingSession("dup");
  ASSERT_NE(first, nullptr);
  const std::string other = "carol@localhost/peer";
  struct Row {
    const char* name;
    std::string stanza;
    std::string answer;
  };
  const std::vector<Row> rows = {
      {"not an initiate, unknown id", SessionText("accept", Description(), "nope", kRemote),
       "error:unknown session"},
      {"known session, wrong sender", SessionText("terminate", "", "dup", kRemote, other),
       "error:unknown session"},
      {"known session, other resource of the peer",
       SessionText("terminate", "", "dup", kRemote, "bob@localhost/other"),
       "error:unknown session"},
      {"duplicate initiate from another sender",
       SessionText("initiate", Description() + P2PTransport(), "dup", kRemote, other),
       "error:session already exists"},
      {"initiate naming another initiator",
       SessionText("initiate", Description() + P2PTransport(), "forged", kRemote, other),
       "error:initiator is not the sender"},
      {"initiate with an unregistered description",
       SessionText("initiate", Description("x", "q:unknown") + P2PTransport(), "new", kRemote),
       "error:unknown session description type"},
      {"initiate without a description", SessionText("initiate", P2PTransport(), "new2", kRemote),
       "error:unknown session description type"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    outbox_.Clear();
    Deliver(row.stanza);
    ASSERT_EQ(outbox_.stanzas.size(), 1u);
    EXPECT_EQ(Outbox::Describe(*outbox_.stanzas.front()), row.answer);
  }
  // The first session is untouched.
  EXPECT_EQ(manager_->session_count(), 1u);
  EXPECT_EQ(manager_->GetSession(cricket::SessionID("dup", kRemote)), first);
  EXPECT_EQ(first->remote_name(), kRemote);
  EXPECT_EQ(first->state(), Session::STATE_RECEIVEDINITIATE);
  EXPECT_EQ(client_->incoming.size(), 1u);
}

TEST_F(SessionTest, FirstRegisteredDescriptionChoosesTheType) {
  Deliver(SessionText("initiate",
                      Description("x", "q:unknown") + Description("y") + P2PTransport(), "two",
                      kRemote));
  ASSERT_EQ(client_->incoming.size(), 1u);
  EXPECT_EQ(client_->incoming[0]->session_type(), testing_support::kTestSessionNs);
}

TEST_F(SessionTest, NullDescriptionStillReachesReceivedState) {
  Deliver(SessionText("initiate",
                      "<description xmlns='quorvane:test:session'/>" + P2PTransport(), "n",
                      kRemote));
  ASSERT_EQ(client_->incoming.size(), 1u);
  EXPECT_EQ(client_->incoming[0]->state(), Session::STATE_RECEIVEDINITIATE);
  EXPECT_EQ(client_->incoming[0]->remote_description(), nullptr);
}

TEST_F(SessionTest, RejectInsideTheStateHandlerChoosesNoTransport) {
  struct Rejecter : sigslot::has_slots {
    void OnCreate(Session* session, bool) { session->SignalState.connect(this, &Rejecter::OnState); }
    void OnState(Session* session, Session::State state) {
      if (state == Session::STATE_RECEIVEDINITIATE) session->Reject();
    }
  } rejecter;
  manager_->SignalSessionCreate.connect(&rejecter, &Rejecter::OnCreate);
  Deliver(SessionText("initiate", Description() + P2PTransport(), "r", kRemote));
  ASSERT_EQ(client_->incoming.size(), 1u);
  EXPECT_EQ(client_->incoming[0]->transport(), nullptr);
  EXPECT_EQ(outbox_.Summary(), (std::vector<std::string>{"reject", "result"}));
}

TEST_F(SessionTest, AcceptBeforeTheTransportWaitsForIt) {
  struct EarlyAccept : sigslot::has_slots {
    void OnCreate(Session* session, bool) { session->SignalState.connect(this, &EarlyAccept::OnState); }
    void OnState(Session* session, Session::State state) {
      if (state != Session::STATE_RECEIVEDINITIATE) return;
      accepted = session->Accept(new TestDescription("early"));
      state_after = session->state();
    }
    bool accepted = false;
    int state_after = -1;
  } early;
  manager_->SignalSessionCreate.connect(&early, &EarlyAccept::OnCreate);
  Deliver(SessionText("initiate", Description() + P2PTransport(), "e", kRemote));
  EXPECT_TRUE(early.accepted);
  EXPECT_EQ(early.state_after, Session::STATE_RECEIVEDINITIATE);
  EXPECT_EQ(outbox_.Summary(), (std::vector<std::string>{"result", "transport-accept", "accept"}));
}

TEST_F(SessionTest, PeerWithoutTransportsGetsCandidatesMessages) {
  Deliver(SessionText("initiate", Description(), "old", kRemote));
  ASSERT_EQ(client_->incoming.size(), 1u);
  Session* session = client_->incoming[0];
  EXPECT_TRUE(session->compatibility_mode());
  session->CreateChannel("rtp");
  Settle();
  RunUntil([&] { return outbox_.Summary().size() >= 2; });
  EXPECT_EQ(outbox_.Summary(), (std::vector<std::string>{"result", "candidates"}));
  const buzz::XmlElement* payload = outbox_.stanzas[1]->FirstNamed(buzz::QN_SESSION);
  ASSERT_NE(payload->FirstNamed(buzz::QN_SESSION_CANDIDATE), nullptr);
}

TEST_F(SessionTest, CandidatesMessageSwitchesTheInitiatorToTheOlderDialect) {
  Session* session = OutgoingSession();
  Settle();
  ASSERT_EQ(outbox_.Summary(), (std::vector<std::string>{"initiate", "transport-info"}));
  outbox_.Clear();
  Deliver(SessionText("candidates",
                      "<candidate xmlns='http://www.google.com/session' " + GoodCandidateAttrs() + "/>",
                      session->id().id_str(), kLocal));
  EXPECT_TRUE(session->compatibility_mode());
  ASSERT_NE(session->transport(), nullptr);
  // The saved offer goes out again in the older form, then the result.
  EXPECT_EQ(outbox_.Summary(), (std::vector<std::string>{"candidates", "result"}));
}

TEST_F(SessionTest, TerminateReasonsInDocumentOrder) {
  struct Reasons : sigslot::has_slots {
    void On(Session*, const std::string& reason) { seen.push_back(reason); }
    std::vector<std::string> seen;
  } reasons;
  Session* session = IncomingSession();
  session->SignalReceivedTerminateReason.connect(&reasons, &Reasons::On);
  Deliver(SessionText("terminate", "<busy xmlns='q:x'/><later xmlns='q:x'/>",
                      session->id().id_str(), kRemote));
  EXPECT_EQ(reasons.seen, (std::vector<std::string>{"busy", "later"}));
}

TEST_F(SessionTest, FailedSends) {
  struct Row {
    const char* name;
    std::string error_type;  // empty: no answer at all
    bool ends;
    std::string condition = "undefined-condition";
    // The end is a server's refusal to carry the message.
    bool server_refused = false;
  };
  for (const Row& row : std::vector<Row>{{"no answer", "", true},
                                         {"cancel", "cancel", true},
                                         {"wait", "wait", false},
                                         {"continue", "continue", false},
                                         {"a server's refusal (what our outbox gives up on)",
                                          "cancel", true, "policy-violation", true}}) {
    SCOPED_TRACE(row.name);
    SetUp();
    Session* session = OutgoingSession();
    const buzz::XmlElement& initiate = *outbox_.stanzas.front();
    std::unique_ptr<buzz::XmlElement> answer;
    if (!row.error_type.empty()) {
      answer = testing_support::ParseStanza(
          "<iq type='error' from='" + std::string(kRemote) + "'><error type='" + row.error_type +
          "'><" + row.condition + " xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
    }
    manager_->OnFailedSend(&initiate, answer.get());
    EXPECT_EQ(session->server_refused(), row.server_refused);
    Settle();
    EXPECT_EQ(client_->destroyed == 1, row.ends);
    if (!row.ends) {
      EXPECT_EQ(session->error(), Session::ERROR_NONE);
    }
    TearDown();
    outbox_.Clear();
  }
  SetUp();
}

// A request of ours left unanswered (no answer within the send time-out)
// is the peer's silence only when nothing of the peer's has come since it
// was sent: then the session ends as the peer not responding. A peer that
// has since accepted, sent a later message of the session or whose checks
// and data reach a transport that reaches it is there and taking the
// session, whatever became of its answer; the session lives on. Events:
// "L:..." local calls, "R:..." messages from the peer, "R:candidate" its
// transport-info with a candidate our channel can write to, "D:data" a
// datagram from the peer reaching our channel.
TEST_F(SessionTest, AnUnansweredRequestEndsTheSessionOnlyForThePeersSilence) {
  struct Row {
    const char* name;
    bool outgoing;
    std::vector<std::string> events;
    // The type of our request that goes unanswered (its latest).
    std::string unanswered;
    bool ends;
  };
  const std::vector<Row> rows = {
      {"the peer accepted after our opening",
       true,
       {"R:transport-accept", "R:accept"},
       "initiate",
       false},
      {"the peer's candidates came after our accept",
       false,
       {"L:accept", "R:candidate"},
       "accept",
       false},
      {"the peer's info came after ours",
       true,
       {"R:transport-accept", "R:accept", "L:info", "R:info"},
       "info",
       false},
      {"the peer's data flows, nothing more was said",
       false,
       {"R:candidate", "D:data", "L:accept"},
       "accept",
       false},
      {"nothing came after our opening", true, {}, "initiate", true},
      {"the peer's opening came before our accept, nothing since",
       false,
       {"L:accept"},
       "accept",
       true},
      {"a transport the peer's data does not reach",
       false,
       {"R:candidate", "L:accept"},
       "accept",
       true},
      {"the peer accepted, nothing came after our info",
       true,
       {"R:transport-accept", "R:accept", "L:info"},
       "info",
       true},
  };
  struct Ends : sigslot::has_slots {
    void On(Session* session, Session::Error error) {
      errors.push_back(std::to_string(error) + (session->peer_silent() ? " silent" : ""));
    }
    std::vector<std::string> errors;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    Ends ends;
    cricket::RawUdp peer;
    Session* session = row.outgoing ? OutgoingSession() : IncomingSession();
    ASSERT_NE(session, nullptr);
    if (!row.outgoing) session->CreateChannel("rtp");
    session->SignalError.connect(&ends, &Ends::On);
    const std::string sid = session->id().id_str();
    const std::string initiator = row.outgoing ? kLocal : kRemote;
    Settle();
    for (const std::string& event : row.events) {
      if (event == "L:accept") {
        EXPECT_TRUE(session->Accept(new TestDescription("answer")));
      } else if (event == "L:info") {
        std::vector<std::unique_ptr<buzz::XmlElement>> elements;
        elements.push_back(testing_support::ParseStanza("<mute xmlns='q:x'/>"));
        session->SendInfoMessage(std::move(elements));
      } else if (event == "R:candidate") {
        Deliver(SessionText("transport-info", P2PTransport(CandidateXml(GoodCandidateAttrs())), sid,
                            initiator));
        ASSERT_TRUE(RunUntil([&] { return session->transport()->writable(); }));
      } else if (event == "D:data") {
        // Our channel's own candidate names the port it listens on.
        std::string port;
        for (const auto& stanza : outbox_.stanzas) {
          const buzz::XmlElement* info = stanza->FirstNamed(buzz::QN_SESSION);
          const buzz::XmlElement* transport = info ? info->FirstElement() : nullptr;
          const buzz::XmlElement* candidate = transport ? transport->FirstElement() : nullptr;
          if (Outbox::Describe(*stanza) == "transport-info" && candidate != nullptr) {
            port = candidate->GetAttr(buzz::QN_PORT);
          }
        }
        ASSERT_FALSE(port.empty()) << testing::PrintToString(outbox_.Summary());
        peer.SendTo("media", talk_base::SocketAddress(0x7F000001, std::stoi(port)));
        ASSERT_TRUE(RunUntil([&] { return session->transport()->readable(); }));
      } else {
        const std::string type = event.substr(2);
        const std::string payload = type == "accept"             ? Description("answer")
                                    : type == "transport-accept" ? P2PTransport()
                                    : type == "info"             ? "<mute xmlns='q:x'/>"
                                                                 : "";
        Deliver(SessionText(type, payload, sid, initiator));
      }
      Settle();
    }
    const buzz::XmlElement* request = nullptr;
    for (const auto& stanza : outbox_.stanzas) {
      if (Outbox::Describe(*stanza) == row.unanswered) request = stanza.get();
    }
    ASSERT_NE(request, nullptr) << testing::PrintToString(outbox_.Summary());
    const std::unique_ptr<buzz::XmlElement> unanswered(new buzz::XmlElement(*request));
    manager_->OnFailedSend(unanswered.get(), nullptr);
    Settle();
    if (row.ends) {
      EXPECT_EQ(ends.errors, std::vector<std::string>{"2 silent"})
          << "not ended as the peer's silence";
      EXPECT_EQ(client_->destroyed, 1);
      EXPECT_EQ(outbox_.Summary().back(), "terminate");
    } else {
      EXPECT_EQ(ends.errors, std::vector<std::string>{}) << "ended though the peer was heard since";
      EXPECT_EQ(client_->destroyed, 0);
      EXPECT_NE(outbox_.Summary().back(), "terminate");
    }
    TearDown();
    outbox_.Clear();
  }
  SetUp();
}

// Once a session has said its last word (a terminate or a reject, ours or
// the peer's), nothing more of it goes out: a candidate its transport finds
// a moment later is not sent, as the peer would refuse it.
TEST_F(SessionTest, NothingOfAnEndedSessionFollowsItsLastWord) {
  struct Row {
    const char* name;
    std::string end;  // empty: the session goes on
    std::vector<std::string> sent;
  };
  const std::vector<Row> rows = {
      {"going on", "", {"transport-info"}},
      {"after our terminate", "L:terminate", {"terminate"}},
      {"after the peer's terminate", "R:terminate", {"result"}},
      {"after our reject", "L:reject", {"reject"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    Session* session = IncomingSession();
    ASSERT_NE(session, nullptr);
    session->CreateChannel("rtp");
    if (row.end != "L:reject") {
      EXPECT_TRUE(session->Accept(new TestDescription("answer")));
    }
    Settle();
    outbox_.Clear();
    if (row.end == "L:terminate") {
      EXPECT_TRUE(session->Terminate());
    } else if (row.end == "L:reject") {
      EXPECT_TRUE(session->Reject());
    } else if (row.end == "R:terminate") {
      Deliver(SessionText("terminate", "", session->id().id_str(), kRemote));
    }
    // A candidate the transport emits before the session is gone.
    cricket::TransportElements late;
    late.push_back(
        testing_support::ParseStanza(P2PTransport(CandidateXml(GoodCandidateAttrs("192.0.2.40")))));
    session->transport()->SignalTransportMessage(session->transport(), &late);
    EXPECT_EQ(outbox_.Summary(), row.sent) << "sent after the session's last word";
    Settle();
    TearDown();
    outbox_.Clear();
  }
  SetUp();
}

TEST_F(SessionTest, FailedTransportInfoForAGoneChannelOnlyReportsIt) {
  struct Gone : sigslot::has_slots {
    void On(Session*, const std::string& name) { names.push_back(name); }
    std::vector<std::string> names;
  } gone;
  Session* session = OutgoingSession();
  session->SignalChannelGone.connect(&gone, &Gone::On);
  Settle();
  const buzz::XmlElement& info = *outbox_.stanzas[1];
  ASSERT_EQ(Outbox::Describe(info), "transport-info");
  for (const char* name : {"rtp", "unknown"}) {
    auto answer = testing_support::ParseStanza(
        "<iq type='error' from='" + std::string(kRemote) +
        "'><error type='modify'><unknown-channel-name xmlns='http://www.google.com/transport/p2p' "
        "name='" + name + "'/></error></iq>");
    manager_->OnFailedSend(&info, answer.get());
  }
  Settle();
  EXPECT_EQ(gone.names, (std::vector<std::string>{"rtp"}));
  EXPECT_EQ(session->error(), Session::ERROR_NONE);
  EXPECT_EQ(client_->destroyed, 0);
}

TEST_F(SessionTest, RedirectsAreCappedAndFileSharesStayWithTheBuddy) {
  // Voice-like sessions follow five redirects, the sixth ends the session.
  Session* session = OutgoingSession();
  for (int i = 0; i < Session::kMaxRedirects; ++i) {
    const std::string from = session->remote_name();
    const std::string to = "hop" + std::to_string(i) + "@localhost/r";
    outbox_.Clear();
    Deliver(SessionText("redirect", "<target xmlns='http://www.google.com/session' name='" + to + "'/>",
                        session->id().id_str(), kLocal, from));
    EXPECT_EQ(outbox_.Summary(), (std::vector<std::string>{"initiate", "result"}));
    EXPECT_EQ(session->remote_name(), to);
    EXPECT_EQ(session->state(), Session::STATE_SENTINITIATE);
  }
  outbox_.Clear();
  Deliver(SessionText("redirect", "<target xmlns='http://www.google.com/session' name='last@localhost/r'/>",
                      session->id().id_str(), kLocal, session->remote_name()));
  EXPECT_EQ(outbox_.Summary(), (std::vector<std::string>{"error:redirect not allowed", "terminate"}));
  Settle();
  EXPECT_EQ(client_->destroyed, 1);

  // File shares: another resource of the buddy only.
  share_client_ = std::make_unique<testing_support::TestSessionClient>(manager_.get(),
                                                                       buzz::NS_GOOGLE_SHARE);
  for (const auto& [target, allowed] : std::vector<std::pair<std::string, bool>>{
           {"bob@localhost/laptop", true}, {"mallory@localhost/peer", false}}) {
    SCOPED_TRACE(target);
    Session* share = manager_->CreateSession(kLocal, buzz::NS_GOOGLE_SHARE);
    share->Initiate(kRemote, nullptr, new TestDescription("files"));
    outbox_.Clear();
    Deliver(SessionText("redirect", "<target xmlns='http://www.google.com/session' name='" + target + "'/>",
                        share->id().id_str(), kLocal));
    EXPECT_EQ(outbox_.Summary().front(), allowed ? "initiate" : "error:redirect not allowed");
    EXPECT_EQ(share->state(), allowed ? Session::STATE_SENTINITIATE : Session::STATE_SENTTERMINATE);
  }
}

TEST_F(SessionTest, ErrorAnswerBuilder) {
  auto stanza = testing_support::ParseStanza("<iq type='set' id='7'><a xmlns='q:a'/><b xmlns='q:b'/></iq>");
  buzz::XmlElement extra(buzz::QName(true, "q:extra", "why"), true);
  auto answer = cricket::SessionManager::CreateErrorMessage(
      stanza.get(), buzz::QName(true, "q:own", "odd"), "wait", "because", &extra);
  EXPECT_EQ(testing_support::WireText(*answer),
            "<iq to=\"\" id=\"7\" type=\"error\"><a xmlns=\"q:a\"/><b xmlns=\"q:b\"/>"
            "<error type=\"wait\"><undefined-condition xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/>"
            "<odd xmlns=\"q:own\"/><why xmlns=\"q:extra\"/><text "
            "xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\" xml:lang=\"en\">because</text></error></iq>");
}

TEST_F(SessionTest, SessionIdsOrderByInitiatorThenId) {
  using cricket::SessionID;
  EXPECT_LT(SessionID("9", "a@x/r"), SessionID("1", "b@x/r"));
  EXPECT_LT(SessionID("1", "a@x/r"), SessionID("2", "a@x/r"));
  EXPECT_FALSE(SessionID("1", "a@x/r") == SessionID("1", "b@x/r"));
  EXPECT_EQ(SessionID().id_str(), "0");
}

// Each stanza goes out with what it is to its session (its opening, a last
// word, another) and which session, so that the way out reads no session
// message; an error answer to a stanza of no session is of none.
TEST_F(SessionTest, EachStanzaGoesOutWithItsKindAndItsSession) {
  using Kind = cricket::OutgoingStanza::Kind;
  Session* calling = OutgoingSession();
  calling->Terminate();
  Session* called = IncomingSession("77");
  ASSERT_NE(called, nullptr);
  const cricket::SessionID called_id = called->id();
  called->Reject();
  Deliver(SessionText("info", "", "no-such", kRemote));
  const std::map<std::string, Kind> kinds = {
      {"initiate", Kind::kOpening}, {"terminate", Kind::kLastWord}, {"reject", Kind::kLastWord}};
  ASSERT_EQ(outbox_.whats.size(), outbox_.stanzas.size());
  std::set<std::string> seen;
  for (size_t i = 0; i < outbox_.stanzas.size(); ++i) {
    const std::string type = Outbox::Describe(*outbox_.stanzas[i]);
    const cricket::OutgoingStanza& what = outbox_.whats[i];
    seen.insert(type);
    const auto kind = kinds.find(type);
    EXPECT_EQ(static_cast<int>(what.kind),
              static_cast<int>(kind == kinds.end() ? Kind::kOther : kind->second))
        << "kind of " << type;
    // The only request answered here is the incoming opening.
    std::string session = type == "result" ? called_id.id_str() + " " + called_id.initiator() : "";
    if (const buzz::XmlElement* element = outbox_.stanzas[i]->FirstNamed(buzz::QN_SESSION);
        element != nullptr && !type.starts_with("error:")) {
      session = element->GetAttr(buzz::QN_ID) + " " + element->GetAttr(buzz::QN_INITIATOR);
    }
    EXPECT_EQ(what.session_id.empty() ? "" : what.session_id + " " + what.initiator, session)
        << "session of " << type;
  }
  EXPECT_TRUE(seen.count("initiate") && seen.count("terminate") && seen.count("result") &&
              seen.count("reject") && seen.count("error:unknown session"))
      << testing::PrintToString(seen);
}

// No writable transport within the connect time-out: error 1, "terminate"
// and destruction, with the time-out running across the 32-bit tick wrap.
TEST_F(SessionTest, ConnectTimeoutAcrossTheTickWrap) {
  platform::SetTickOffsetForTesting(0);
  const uint32_t now = platform::TickCount();
  // 10 s before the wrap; the 50 s time-out falls due after it.
  platform::SetTickOffsetForTesting(0xFFFFFFFFu - 10000u - now);
  Session* session = OutgoingSession();
  ASSERT_TRUE(RunUntil([&] { return outbox_.Summary().size() >= 2; }));  // connecting started
  Settle();
  const uint32_t offset = 0xFFFFFFFFu - 10000u - now;
  platform::SetTickOffsetForTesting(offset + 49000u);  // 1 s early, past the wrap
  Settle();
  EXPECT_EQ(session->error(), Session::ERROR_NONE);
  EXPECT_EQ(client_->destroyed, 0);
  platform::SetTickOffsetForTesting(offset + 51000u);
  ASSERT_TRUE(RunUntil([&] { return client_->destroyed == 1; }));
  EXPECT_EQ(outbox_.Summary().back(), "terminate");
}

// The last channel going while connecting disarms the time-out.
TEST_F(SessionTest, NoChannelsNoConnectTimeout) {
  platform::SetTickOffsetForTesting(0);
  Session* session = IncomingSession();
  ASSERT_NE(session, nullptr);
  session->CreateChannel("rtp");  // bound at once: the transport is chosen
  ASSERT_TRUE(RunUntil([&] { return outbox_.Summary().size() >= 3; }));  // its candidate went out
  Settle();
  session->DestroyChannel(session->GetChannel("rtp"));
  EXPECT_FALSE(session->transport()->HasChannels());
  Settle();
  platform::SetTickOffsetForTesting(60000u);
  Settle();
  EXPECT_EQ(session->error(), Session::ERROR_NONE);
  EXPECT_EQ(client_->destroyed, 0);
}

// The transport's last writable channel going leaves it unwritable, so a
// channel made after it has the connect time-out again: a path that is
// gone is not taken for one that works.
TEST_F(SessionTest, AGoneWritableChannelNoLongerCountsAndTheNextOneTimesOut) {
  platform::SetTickOffsetForTesting(0);
  Session* session = IncomingSession();
  ASSERT_NE(session, nullptr);
  session->CreateChannel("rtp");
  Deliver(SessionText("transport-info", P2PTransport(CandidateXml(GoodCandidateAttrs())),
                      session->id().id_str(), kRemote));
  ASSERT_TRUE(RunUntil([&] { return session->transport()->writable(); }));
  session->DestroyChannel(session->GetChannel("rtp"));
  Settle();
  EXPECT_FALSE(session->transport()->writable());
  session->CreateChannel("private-2");
  Settle();
  platform::SetTickOffsetForTesting(manager_->session_timeout() * 1000 + 5000);
  ASSERT_TRUE(RunUntil([&] { return client_->destroyed == 1; }));
  EXPECT_EQ(outbox_.Summary().back(), "terminate");
}

TEST_F(SessionTest, ProxyOptionsWaitForBindingAndUnboundProxiesDestroyNothing) {
  Session* session = IncomingSession();
  ASSERT_NE(session, nullptr);
  cricket::TransportChannel* channel = session->CreateChannel("rtp");
  EXPECT_NE(session->transport()->GetChannel("rtp"), nullptr);
  cricket::TransportChannelProxy unbound("loose", testing_support::kTestSessionNs);
  EXPECT_EQ(unbound.SetOption(1, 2), 0);
  EXPECT_EQ(unbound.SendPacket("x", 1), -1);
  EXPECT_EQ(unbound.GetError(), cricket::kErrorWouldBlock);
  session->DestroyChannel(channel);
  EXPECT_EQ(session->transport()->GetChannel("rtp"), nullptr);
  EXPECT_EQ(session->GetChannel("rtp"), nullptr);
}

TEST_F(SessionTest, OptionsSetBeforeBindingArriveOnceInOrder) {
  Session* session = OutgoingSession();
  cricket::TransportChannel* channel = session->GetChannel("rtp");
  EXPECT_EQ(channel->SetOption(7, 70), 0);
  EXPECT_EQ(channel->SetOption(3, 30), 0);
  Settle();
  {
    std::lock_guard<std::mutex> lock(factory_.log.mutex);
    EXPECT_TRUE(factory_.log.options.empty()) << "not bound before the transport is chosen";
  }
  Deliver(SessionText("transport-accept", P2PTransport(), session->id().id_str(), kLocal));
  Settle();
  std::lock_guard<std::mutex> lock(factory_.log.mutex);
  EXPECT_EQ(factory_.log.options, (std::vector<std::pair<int, int>>{{7, 70}, {3, 30}}));
}

// The peer's candidates reach an outgoing session before its transport is
// accepted (the transport-accept went down with the peer's dropped
// connection and comes again later): the channel is writable by then, and
// the session's channel, bound to it at the accept, says so at once instead
// of waiting for a change that never comes.
TEST_F(SessionTest, AChannelWritableBeforeItsTransportIsChosenIsWritableOnceBound) {
  Session* session = OutgoingSession();
  cricket::TransportChannel* channel = session->GetChannel("rtp");
  Deliver(SessionText("transport-info", P2PTransport(CandidateXml(GoodCandidateAttrs())),
                      session->id().id_str(), kLocal));
  Settle();
  EXPECT_FALSE(channel->writable()) << "not bound before the transport is chosen";
  Deliver(SessionText("transport-accept", P2PTransport(), session->id().id_str(), kLocal));
  EXPECT_TRUE(RunUntil([&] { return channel->writable(); }))
      << "bound to a writable channel, and not writable";
}

TEST_F(SessionTest, EndingASessionNeverInitiatedSendsNothing) {
  Session* session = manager_->CreateSession(kLocal, testing_support::kTestSessionNs);
  EXPECT_TRUE(session->Terminate());
  Settle();
  EXPECT_TRUE(outbox_.stanzas.empty());
  EXPECT_EQ(client_->destroyed, 1);
}

TEST_F(SessionTest, WhatCountsAsASessionStanza) {
  const std::string ns = "xmlns='http://www.google.com/session'";
  const std::vector<std::pair<std::string, bool>> rows = {
      {"<iq type='set'><session " + ns + " type='t' id='1' initiator='a@b/c'/></iq>", true},
      {"<iq type='get'><session " + ns + " type='t' id='1' initiator='a@b/c'/></iq>", false},
      {"<iq><session " + ns + " type='t' id='1' initiator='a@b/c'/></iq>", false},
      {"<message type='set'><session " + ns + " type='t' id='1' initiator='a@b/c'/></message>", false},
      {"<iq type='set'><session " + ns + " id='1' initiator='a@b/c'/></iq>", false},
      {"<iq type='set'><session " + ns + " type='t' initiator='a@b/c'/></iq>", false},
      {"<iq type='set'><session " + ns + " type='t' id='1'/></iq>", false},
      {"<iq type='set'><session xmlns='q:other' type='t' id='1' initiator='a@b/c'/></iq>", false},
  };
  for (const auto& [text, expected] : rows) {
    SCOPED_TRACE(text);
    auto stanza = testing_support::ParseStanza(text);
    ASSERT_TRUE(stanza);
    EXPECT_EQ(manager_->IsSessionMessage(stanza.get()), expected);
  }
}

const char* StateName(int state) {
  static const std::map<int, const char*> kNames = {
      {Session::STATE_INIT, "init"},
      {Session::STATE_SENTINITIATE, "sent-initiate"},
      {Session::STATE_RECEIVEDINITIATE, "received-initiate"},
      {Session::STATE_SENTACCEPT, "sent-accept"},
      {Session::STATE_RECEIVEDACCEPT, "received-accept"},
      {Session::STATE_SENTREJECT, "sent-reject"},
      {Session::STATE_RECEIVEDREJECT, "received-reject"},
      {Session::STATE_SENTTERMINATE, "sent-terminate"},
      {Session::STATE_RECEIVEDTERMINATE, "received-terminate"},
      {Session::STATE_INPROGRESS, "in-progress"},
      {Session::STATE_DEINIT, "destroyed"},
  };
  auto it = kNames.find(state);
  return it == kNames.end() ? "?" : it->second;
}

std::string StateNames(const std::vector<int>& states) {
  std::string out;
  for (int state : states) out += std::string(out.empty() ? "" : ",") + StateName(state);
  return out;
}

// Alice's opening reaches bob, and then everything bob says to her is lost
// with her dead inbound stream while he answers (accepts, declines, hangs
// up, or lets it ring). She signs in again and her opening goes again: bob's
// manager answers the copy with the session's current word (what a session
// still going said, its last word for one that ended) and makes no new
// session.
TEST(RepeatedOpeningTest, IsAnsweredWithTheSessionsCurrentWord) {
  struct Row {
    const char* name;
    std::vector<std::string> bob_does;
    // Alice's states from her opening on, after the copy was answered.
    std::string alice_states;
    // What bob's session is at the end, or "gone".
    std::string bob_state;
    // What bob answered the copy with.
    std::vector<std::string> bob_answers;
  };
  const std::vector<Row> rows = {
      {"the accept lost with the offerer's dead inbound stream",
       {"accept"},
       "sent-initiate,received-accept,in-progress",
       "in-progress",
       {"result", "transport-accept", "accept"}},
      {"the decline while the caller is away",
       {"decline"},
       "sent-initiate,received-reject,sent-terminate,destroyed",
       "gone",
       {"result", "reject"}},
      {"the hang-up while the caller is away",
       {"accept", "hang-up"},
       "sent-initiate,received-terminate,destroyed",
       "gone",
       {"result", "terminate"}},
      {"an opening repeated while still ringing",
       {},
       "sent-initiate",
       "received-initiate",
       {"result", "transport-accept"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing_support::ChannelExchange exchange;
    testing_support::Side alice(&exchange, 0, kLocal);
    testing_support::Side bob(&exchange, 1, kRemote);
    testing_support::Relay relay(&alice, &bob);
    bool alice_deaf = true;
    std::unique_ptr<buzz::XmlElement> opening;
    relay.drop = [&](const buzz::XmlElement&, testing_support::Side* to) {
      return to == &alice && alice_deaf;
    };
    relay.before_delivery = [&](const buzz::XmlElement& stanza, testing_support::Side* to) {
      if (to == &bob && Outbox::Describe(stanza) == "initiate") {
        opening = std::make_unique<buzz::XmlElement>(stanza);
      }
    };
    struct Sessions : sigslot::has_slots {
      void OnCreate(Session*, bool) { ++made; }
      int made = 0;
    } bob_sessions;
    bob.manager->SignalSessionCreate.connect(&bob_sessions, &Sessions::OnCreate);
    Outbox bob_sent;
    Outbox alice_sent;
    bob.manager->SignalOutgoingMessage.connect(&bob_sent, &Outbox::OnMessage);
    alice.manager->SignalOutgoingMessage.connect(&alice_sent, &Outbox::OnMessage);

    Session* calling = alice.manager->CreateSession(kLocal, testing_support::kTestSessionNs);
    calling->CreateChannel("rtp");
    ASSERT_TRUE(calling->Initiate(kRemote, nullptr, new TestDescription("offer")));
    relay.Settle();
    ASSERT_EQ(bob.client->incoming.size(), 1u);
    Session* called = bob.client->incoming.front();
    called->CreateChannel("rtp");
    for (const std::string& action : row.bob_does) {
      const bool done = action == "accept"    ? called->Accept(new TestDescription("answer"))
                        : action == "decline" ? called->Reject()
                                              : called->Terminate();
      ASSERT_TRUE(done) << action;
      relay.Settle();
    }
    ASSERT_EQ(alice.client->states, std::vector<int>{Session::STATE_SENTINITIATE})
        << "alice heard bob while her stream was dead";

    alice_deaf = false;
    ASSERT_NE(opening, nullptr);
    bob_sent.Clear();
    alice_sent.Clear();
    bob.manager->OnIncomingMessage(opening.get());
    relay.Settle();

    EXPECT_EQ(StateNames(alice.client->states), row.alice_states);
    EXPECT_EQ(bob_sessions.made, 1) << "the copy made a new session at bob's";
    EXPECT_EQ(bob.client->incoming.empty() ? std::string("gone")
                                           : StateName(bob.client->incoming.front()->state()),
              row.bob_state);
    EXPECT_EQ(bob_sent.Summary(), row.bob_answers);
    for (const std::string& answer : alice_sent.Summary()) {
      EXPECT_FALSE(answer.starts_with("error:")) << "alice refused what bob said again: " << answer;
    }
  }
}

// The peer's opening comes again while the first copy of our accept is
// still on its way (it waits for the peer, say): the peer takes one accept
// and refuses the other as out of place, or one of them is never answered
// (lost with the peer's old stream); either leaves the session up.
TEST_F(SessionTest, AnAcceptSaidAgainAndRefusedOrUnansweredOnceLeavesTheSessionUp) {
  struct Row {
    const char* name;
    size_t accept;
    bool refused;  // else unanswered
  };
  const Row rows[] = {
      {"the first accept refused", 0, true},
      {"the accept said again refused", 1, true},
      {"the first accept unanswered", 0, false},
      {"the accept said again unanswered", 1, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    Session* session = IncomingSession("s-again");
    ASSERT_NE(session, nullptr);
    session->CreateChannel("rtp");
    ASSERT_TRUE(session->Accept(new TestDescription("answer")));
    Settle();
    Deliver(SessionText("initiate", Description() + P2PTransport(), "s-again", kRemote, kRemote,
                        "in-again"));
    Settle();
    std::vector<const buzz::XmlElement*> accepts;
    for (const auto& stanza : outbox_.stanzas) {
      if (Outbox::Describe(*stanza) == "accept") accepts.push_back(stanza.get());
    }
    ASSERT_EQ(accepts.size(), 2u) << testing::PrintToString(outbox_.Summary());
    const std::unique_ptr<buzz::XmlElement> error = cricket::SessionManager::CreateErrorMessage(
        accepts[row.accept], buzz::QN_STANZA_NOT_ALLOWED, "modify",
        "message not allowed in current state", nullptr);
    manager_->OnFailedSend(accepts[row.accept], row.refused ? error.get() : nullptr);
    Settle();
    EXPECT_NE(outbox_.Summary().back(), "terminate");
    ASSERT_EQ(client_->destroyed, 0) << "the session ended";
    EXPECT_EQ(session->error(), Session::ERROR_NONE);
    TearDown();
    outbox_.Clear();
  }
  SetUp();
}

// Channels that offer one made-up candidate each and open no socket: a
// thousand of them cost their messages and nothing more.
class CandidateOnlyChannel : public cricket::TransportChannelImpl {
 public:
  CandidateOnlyChannel(const std::string& name, const std::string& type,
                       cricket::Transport* transport)
      : TransportChannelImpl(name, type), transport_(transport) {}
  int SendPacket(const char*, size_t) override { return -1; }
  int SetOption(int, int) override { return 0; }
  int GetError() override { return cricket::kErrorWouldBlock; }
  cricket::Transport* GetTransport() override { return transport_; }
  void Connect() override { SignalRequestSignaling(); }
  void Reset() override {}
  void OnSignalingReady() override {
    if (offered_) return;
    offered_ = true;
    cricket::Candidate candidate;
    candidate.set_name(name());
    candidate.set_protocol("udp");
    candidate.set_address(talk_base::SocketAddress(kPublicIp, 5000));
    candidate.set_preference(1.0f);
    candidate.set_username("user-" + name());
    candidate.set_password("secret-password");
    candidate.set_type("local");
    SignalChannelMessage(this, cricket::P2PTransport::WriteCandidate(candidate).release());
  }
  void OnChannelMessage(const buzz::XmlElement*) override {}

 private:
  cricket::Transport* transport_;
  bool offered_ = false;
};

class CandidateOnlyChannelFactory : public cricket::TransportChannelFactory {
 public:
  cricket::TransportChannelImpl* CreateChannel(const std::string& name, const std::string& type,
                                               cricket::P2PTransport* transport,
                                               cricket::PortAllocator*) override {
    return new CandidateOnlyChannel(name, type, transport);
  }
};

// An accepted session has opened many channels (a share opens one per
// stream), each named in an info and offered in a candidate, and the peer
// answered every message but those of the last channel. A copy of the
// peer's opening then hears those again, each as it first went and in that
// order, and nothing the peer has answered: what goes again, and what the
// session keeps for it, does not grow with the channels. A copy later than
// any the peer's outbox sends hears nothing more than its answer.
TEST_F(SessionTest, ACopyOfTheOpeningHearsAgainWhatThePeerHasNotAnsweredEachAsItWent) {
  struct Row {
    const char* name;
    int channels;
    int32_t copy_after_ms;
    // What goes again after the answer to the copy.
    std::vector<std::string> again;
  };
  const std::vector<Row> rows = {
      {"10 channels", 10, 0, {"info", "transport-info"}},
      {"1000 channels", 1000, 0, {"info", "transport-info"}},
      {"1000 channels, the copy past the peer's bound on waiting",
       1000,
       cricket::SessionManager::kEndedRememberedMs,
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    platform::SetTickOffsetForTesting(0);
    CandidateOnlyChannelFactory factory;
    manager_->set_channel_factory(&factory);
    // Its channels never connect: only the copy of the opening comes late.
    manager_->set_session_timeout(24 * 3600);
    Session* session = IncomingSession("s-many");
    ASSERT_NE(session, nullptr);
    ASSERT_TRUE(session->Accept(new TestDescription("answer")));
    const auto open_channel = [&](int i) {
      const std::string name = "private-" + std::to_string(i);
      std::vector<std::unique_ptr<buzz::XmlElement>> info;
      info.push_back(std::make_unique<buzz::XmlElement>(buzz::QName(true, "q:share", "channel")));
      info.back()->AddAttr(buzz::QN_NAME, name);
      session->SendInfoMessage(std::move(info));
      session->CreateChannel(name);
    };
    for (int i = 0; i < row.channels - 1; ++i) open_channel(i);
    Settle();
    for (const auto& stanza : outbox_.stanzas) {
      if (stanza->GetAttr(buzz::QN_TYPE) == buzz::STR_SET) manager_->OnAnsweredSend(stanza.get());
    }
    outbox_.Clear();
    // The last channel's messages are lost with the peer's stream.
    open_channel(row.channels - 1);
    Settle();
    std::vector<std::string> lost;
    for (const auto& stanza : outbox_.stanzas) lost.push_back(buzz::XmlToString(*stanza));
    ASSERT_EQ(outbox_.Summary(), (std::vector<std::string>{"info", "transport-info"}));
    outbox_.Clear();

    platform::SetTickOffsetForTesting(static_cast<uint32_t>(row.copy_after_ms));
    Deliver(SessionText("initiate", Description() + P2PTransport(), "s-many", kRemote, kRemote,
                        "in-again"));
    Settle();
    std::vector<std::string> expected = {"result"};
    expected.insert(expected.end(), row.again.begin(), row.again.end());
    EXPECT_EQ(outbox_.Summary(), expected) << "what the copy of the opening heard";
    size_t bytes = 0, largest = 0;
    for (size_t i = 1; i < outbox_.stanzas.size(); ++i) {
      const std::string text = buzz::XmlToString(*outbox_.stanzas[i]);
      bytes += text.size();
      largest = std::max(largest, text.size());
      if (i - 1 < lost.size()) {
        EXPECT_EQ(text, lost[i - 1]) << "not as it first went";
      }
    }
    std::printf("[ replay ] %s: %zu stanzas after the answer, %zu bytes, the largest %zu\n",
                row.name, outbox_.stanzas.size() - 1, bytes, largest);
    EXPECT_EQ(session->state(), Session::STATE_INPROGRESS);
    TearDown();
    outbox_.Clear();
  }
  SetUp();
}

// A session a peer opened is remembered after its end for a while and in a
// bounded number, for each peer and in all: a copy of its opening within
// those is answered with its last word; past them the session is forgotten,
// and the copy is taken as an opening never seen (as a peer's outbox sends
// none so late). Sessions other peers open and end never push it out while
// each of them keeps to its own bound.
TEST_F(SessionTest, EndedSessionsAreRememberedBoundedInCountAndAge) {
  using cricket::SessionManager;
  struct Row {
    const char* name;
    // Sessions ended after the one whose opening comes again, and how many
    // peers ended them in turn (none: the same peer).
    size_t ended_after;
    size_t peers;
    int32_t later_ms;
    bool remembered;
  };
  const std::vector<Row> rows = {
      {"at once", 0, 0, 0, true},
      {"just before the age bound", 0, 0, SessionManager::kEndedRememberedMs - 1000, true},
      {"at the age bound", 0, 0, SessionManager::kEndedRememberedMs, false},
      {"with the most of the same peer's ended since",
       SessionManager::kMaxEndedRememberedPerPeer - 1, 0, 0, true},
      {"with one more of the same peer's ended since", SessionManager::kMaxEndedRememberedPerPeer,
       0, 0, false},
      {"with as many as are remembered in all ended since by one other peer",
       SessionManager::kMaxEndedRemembered, 1, 0, true},
      {"with more than are remembered in all ended since by others, each at its own bound",
       SessionManager::kMaxEndedRemembered + SessionManager::kMaxEndedRememberedPerPeer,
       SessionManager::kMaxEndedRemembered / SessionManager::kMaxEndedRememberedPerPeer + 1, 0,
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    platform::SetTickOffsetForTesting(0);
    const auto decline = [&](const std::string& sid, const std::string& peer) {
      Deliver(SessionText("initiate", Description() + P2PTransport(), sid, peer, peer));
      ASSERT_FALSE(client_->incoming.empty());
      Session* session = client_->incoming.back();
      ASSERT_EQ(session->id().id_str(), sid);
      ASSERT_TRUE(session->Reject());
    };
    decline("first", kRemote);
    Settle();
    // Ended in the order declined, each peer's in a run of its own.
    for (size_t i = 0; i < row.ended_after; ++i) {
      const std::string peer =
          row.peers == 0
              ? std::string(kRemote)
              : "peer-" + std::to_string(i * row.peers / row.ended_after) + "@localhost/r";
      decline("other-" + std::to_string(i), peer);
    }
    // Each ended session goes in a message of its own: hundreds of them take a
    // loaded machine longer than one settling.
    const auto run_messages = [] { talk_base::Thread::Current()->ProcessMessages(10); };
    ASSERT_TRUE(testing_support::WaitUntil([&] { return manager_->session_count() == 0; },
                                           testing_support::kWaitBound, run_messages))
        << manager_->session_count() << " sessions still there";
    platform::SetTickOffsetForTesting(static_cast<uint32_t>(row.later_ms));
    outbox_.Clear();
    Deliver(SessionText("initiate", Description() + P2PTransport(), "first", kRemote));
    Settle();
    const std::vector<std::string> said_again = {"result", "reject"};
    EXPECT_EQ(outbox_.Summary() == said_again, row.remembered)
        << "answered " << testing::PrintToString(outbox_.Summary());
    EXPECT_EQ(manager_->session_count(), row.remembered ? 0u : 1u)
        << "sessions after the copy of the opening";
    TearDown();
    outbox_.Clear();
  }
  SetUp();
}

// This side ended a session while its peer was away (past the grace, its
// terminate naming why), or the peer ended it; back, the peer says what it
// said meanwhile, or its own last word. Whoever opened the session, each
// message for it is answered at once: with the result and our last word
// again, as it first went; the peer's own last word (a copy of it too) with
// the result alone. Nothing starts a new session.
TEST_F(SessionTest, AMessageForASessionThatEndedIsAnsweredWithItsLastWord) {
  struct Row {
    const char* name;
    bool opened_here;
    bool ended_here;
    std::string type;
    std::string payload;
    std::vector<std::string> answers;
  };
  const std::string candidate = P2PTransport(CandidateXml(GoodCandidateAttrs()));
  const std::string info = "<channel xmlns='q:test' name='private-1'/>";
  const std::vector<Row> rows = {
      {"our offer, taken while away",
       true,
       true,
       "accept",
       Description("answer") + candidate,
       {"result", "terminate"}},
      {"our offer, its transport answered while away",
       true,
       true,
       "transport-accept",
       candidate,
       {"result", "terminate"}},
      {"our offer, candidates sent while away",
       true,
       true,
       "transport-info",
       candidate,
       {"result", "terminate"}},
      {"our offer, turned down while away", true, true, "reject", "", {"result"}},
      {"our offer, withdrawn by the peer while away", true, true, "terminate", "", {"result"}},
      {"the peer's offer, an info sent while away",
       false,
       true,
       "info",
       info,
       {"result", "terminate"}},
      {"the peer's offer, candidates sent while away",
       false,
       true,
       "transport-info",
       candidate,
       {"result", "terminate"}},
      {"the peer's offer, withdrawn by the peer while away",
       false,
       true,
       "terminate",
       "",
       {"result"}},
      {"a copy of the peer's own terminate", false, false, "terminate", "", {"result"}},
      {"our offer ended by the peer, a copy of its terminate",
       true,
       false,
       "terminate",
       "",
       {"result"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    Session* session = row.opened_here ? OutgoingSession() : IncomingSession("theirs");
    ASSERT_NE(session, nullptr);
    const cricket::SessionID id = session->id();
    Settle();
    if (row.ended_here) {
      ASSERT_TRUE(session->TerminateWithReason(Session::kReasonGone));
    } else {
      Deliver(SessionText("terminate", "", id.id_str(), id.initiator()));
    }
    ASSERT_TRUE(RunUntil([&] { return manager_->session_count() == 0; })) << "never destroyed";
    outbox_.Clear();
    Deliver(SessionText(row.type, row.payload, id.id_str(), id.initiator(), kRemote, "late-1"));
    Settle();
    EXPECT_EQ(outbox_.Summary(), row.answers);
    EXPECT_EQ(manager_->session_count(), 0u) << "a session was made";
    if (!outbox_.stanzas.empty()) {
      EXPECT_EQ(outbox_.stanzas.front()->GetAttr(buzz::QN_ID), "late-1") << "answered another";
    }
    if (outbox_.stanzas.size() == 2) {
      const buzz::XmlElement* said = outbox_.stanzas.back()->FirstNamed(buzz::QN_SESSION);
      ASSERT_NE(said, nullptr);
      const buzz::XmlElement* reason = said->FirstElement();
      EXPECT_EQ(reason ? reason->Name().LocalPart() : std::string("none"), Session::kReasonGone)
          << "the last word lost its reason";
      EXPECT_EQ(outbox_.whats.back().kind, cricket::OutgoingStanza::Kind::kLastWord);
      EXPECT_EQ(outbox_.whats.back().session_id, id.id_str());
      // A burst of late messages is answered each, and hears the last word
      // again no more often than its pause allows: no stanza of ours for
      // each of the peer's.
      outbox_.Clear();
      const uint32_t burst_from = talk_base::Time();
      constexpr int kBurst = 40;
      for (int i = 0; i < kBurst; ++i) {
        Deliver(SessionText(row.type, row.payload, id.id_str(), id.initiator(), kRemote,
                            "burst-" + std::to_string(i)));
      }
      Settle();
      const int32_t took_ms = talk_base::TimeDiff(talk_base::Time(), burst_from);
      const size_t allowed =
          1 + static_cast<size_t>(took_ms) / cricket::SessionManager::kLastWordAgainMs;
      size_t results = 0;
      size_t last_words = 0;
      for (const std::string& answer : outbox_.Summary()) {
        if (answer == "result") ++results;
        if (answer == "terminate") ++last_words;
      }
      EXPECT_EQ(results, static_cast<size_t>(kBurst)) << "late messages left unanswered";
      EXPECT_LE(last_words, allowed)
          << "last words said again for a burst of " << kBurst << " in " << took_ms << " ms";
    }
    TearDown();
    outbox_.Clear();
  }
  SetUp();
}

// Counts the infos each session acted on, with what they named.
struct InfoLog : sigslot::has_slots {
  void OnInfo(Session* session, const std::vector<buzz::XmlElement*>& elements) {
    std::string text;
    for (const buzz::XmlElement* element : elements) text += element->GetAttr(buzz::QN_NAME);
    heard[session].push_back(text);
  }
  std::map<Session*, std::vector<std::string>> heard;
};

// Two values of the same length for |printed|'s one free part that give
// texts the standard library's string hash cannot tell apart: the texts
// differ in two aligned 8-byte blocks, the second chosen to undo the
// first's difference in the hash's running state (its 64-bit mix is
// invertible block by block). Both values are letters and digits.
std::pair<std::string, std::string> ValuesThatHashAlike(
    const std::function<std::string(const std::string&)>& printed) {
  constexpr uint64_t kMul = (uint64_t{0xc6a4a793} << 32) + 0x5bd1e995;
  constexpr uint64_t kSeed = 0xc70f6907;
  uint64_t inverse = kMul;  // Newton's steps to the inverse modulo 2^64
  for (int i = 0; i < 6; ++i) inverse *= 2 - kMul * inverse;
  const auto shift_mix = [](uint64_t v) { return v ^ (v >> 47); };
  const auto mix = [&](uint64_t block) { return shift_mix(block * kMul) * kMul; };
  const auto unmix = [&](uint64_t data) { return shift_mix(data * inverse) * inverse; };
  const auto load = [](const std::string& text, size_t at) {
    uint64_t block = 0;
    std::memcpy(&block, text.data() + at, sizeof block);
    return block;
  };
  const std::string marker = "MARKER";
  const std::string sample = printed(marker);
  const size_t at = sample.find(marker);
  const size_t pad = (8 - at % 8) % 8;
  const std::string padding(pad, 'p');
  const std::string base = printed(padding + "aaaaaaaaAAAAAAAA");
  uint64_t state = kSeed ^ (base.size() * kMul);
  for (size_t block = 0; block < at + pad; block += 8) {
    state = (state ^ mix(load(base, block))) * kMul;
  }
  const uint64_t first = (state ^ mix(load(base, at + pad))) * kMul;
  const auto text_of = [](uint64_t block) {
    std::string bytes(8, '\0');
    std::memcpy(bytes.data(), &block, sizeof block);
    return bytes;
  };
  const auto plain = [](const std::string& bytes) {
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
  };
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (uint64_t n = 1; n < 100000000; ++n) {
    std::string other_first(8, 'a');
    for (uint64_t k = n, i = 0; i < 8; k /= 62, ++i) other_first[i] = kAlphabet[k % 62];
    const uint64_t other = (state ^ mix(load(other_first, 0))) * kMul;
    const std::string other_second = text_of(unmix(first ^ other ^ mix(load(base, at + pad + 8))));
    if (plain(other_second)) {
      return {padding + "aaaaaaaaAAAAAAAA", padding + other_first + other_second};
    }
  }
  return {};
}

// A copy of an info (sent again after the peer's stream dropped, under the
// same iq id or a new one) is answered and not acted on twice, and hears
// again what the peer has not answered; an info that differs is acted on,
// even one that a 64-bit digest of its text takes for another.
TEST_F(SessionTest, AnInfoIsActedOnOnce) {
  Session* session = IncomingSession();
  ASSERT_NE(session, nullptr);
  InfoLog log;
  session->SignalInfoMessage.connect(&log, &InfoLog::OnInfo);
  const std::string sid = session->id().id_str();
  const auto channel = [](const std::string& name) {
    return "<channel xmlns='q:share' name='" + name + "'/>";
  };
  // The text of an info's element as it arrives.
  const auto printed = [&](const std::string& name) {
    const std::unique_ptr<buzz::XmlElement> stanza =
        testing_support::ParseStanza(SessionText("info", channel(name), sid, kRemote));
    return buzz::XmlToString(*stanza->FirstNamed(buzz::QN_SESSION)->FirstElement());
  };
  const auto [alike, twin] = ValuesThatHashAlike(printed);
  ASSERT_NE(alike, twin);
  ASSERT_EQ(std::hash<std::string>()(printed(alike)), std::hash<std::string>()(printed(twin)))
      << "the two infos were built to digest alike under the standard string hash";
  // Each an iq id and its payload.
  const std::vector<std::pair<std::string, std::string>> infos = {
      {"i-1", channel("private-1")},
      {"i-1", channel("private-1")},
      {"i-9", channel("private-1")},
      {"i-2", channel("private-2")},
      {"i-3", channel("private-1") + channel("private-2")},
      {"i-4", channel(alike)},
      {"i-5", channel(twin)},
      {"i-6", channel(twin)},
  };
  outbox_.Clear();
  for (const auto& [id, payload] : infos) {
    Deliver(SessionText("info", payload, sid, kRemote, kRemote, id));
  }
  EXPECT_EQ(log.heard[session], (std::vector<std::string>{"private-1", "private-2",
                                                          "private-1private-2", alike, twin}));
  // The first copy also brings the one message the peer had not answered,
  // once.
  std::vector<std::string> answers = std::vector<std::string>(infos.size(), "result");
  answers.insert(answers.begin() + 2, "transport-accept");
  EXPECT_EQ(outbox_.Summary(), answers) << "every info, copy or not, is answered";
}

// The peer asks a session at most kMaxRequestsPerSecond things a second, as
// many at once: past that each request is refused as too many, one the
// peer can read ("wait": it may ask again), and the session goes on; its
// allowance comes back with time, and its last word is always taken.
TEST_F(SessionTest, APeerAsksASessionOnlySoMuchASecond) {
  constexpr size_t kAllowance = Session::kMaxRequestsPerSecond;
  platform::SetTickOffsetForTesting(0);
  const uint32_t start = talk_base::Time();
  Session* session = IncomingSession();
  ASSERT_NE(session, nullptr);
  ASSERT_TRUE(session->Accept(new TestDescription("answer")));
  InfoLog log;
  session->SignalInfoMessage.connect(&log, &InfoLog::OnInfo);
  const std::string sid = session->id().id_str();
  size_t next = 0;
  const auto ask = [&](size_t count) {
    outbox_.Clear();
    for (size_t i = 0; i < count; ++i, ++next) {
      const std::string n = std::to_string(next);
      Deliver(SessionText("info", "<channel xmlns='q:share' name='private-" + n + "'/>", sid,
                          kRemote, kRemote, "i-" + n));
    }
    return outbox_.Summary();
  };
  const auto count = [](const std::vector<std::string>& answers, const std::string& answer) {
    return static_cast<size_t>(std::count(answers.begin(), answers.end(), answer));
  };
  // The opening was the first request; the rest of the allowance is acted
  // on, whatever the time, and more than the allowance gains meanwhile is
  // refused.
  std::vector<std::string> answers = ask(kAllowance - 1);
  EXPECT_EQ(count(answers, "result"), kAllowance - 1) << "within the allowance";
  answers = ask(2 * kAllowance);
  const int32_t elapsed_ms = talk_base::TimeDiff(talk_base::Time(), start);
  const size_t gained = static_cast<size_t>(elapsed_ms) * kAllowance / 1000 + 1;
  EXPECT_LE(count(answers, "result"), gained)
      << "acted on past the allowance, in " << elapsed_ms << " ms";
  EXPECT_EQ(count(answers, "result") + count(answers, "error:too many requests"), answers.size())
      << testing::PrintToString(answers);
  EXPECT_EQ(log.heard[session].size(), kAllowance - 1 + count(answers, "result"));
  for (const auto& stanza : outbox_.stanzas) {
    const buzz::XmlElement* error = stanza->FirstNamed(buzz::QN_ERROR);
    if (error == nullptr) continue;
    EXPECT_EQ(error->GetAttr(buzz::QN_TYPE), "wait");
    EXPECT_NE(error->FirstNamed(buzz::QN_STANZA_RESOURCE_CONSTRAINT), nullptr);
    break;
  }
  Settle();
  EXPECT_EQ(session->state(), Session::STATE_INPROGRESS) << "the session went on";

  // A second on, the allowance is whole again.
  platform::SetTickOffsetForTesting(1000);
  answers = ask(kAllowance);
  EXPECT_EQ(count(answers, "result"), kAllowance) << "a second later";

  // Spent, and the peer hangs up: taken.
  ask(2 * kAllowance);
  outbox_.Clear();
  Deliver(SessionText("terminate", "", sid, kRemote, kRemote, "bye"));
  EXPECT_EQ(outbox_.Summary(), std::vector<std::string>{"result"}) << "the hang-up";
  EXPECT_EQ(session->state(), Session::STATE_RECEIVEDTERMINATE);
}

// A request of ours that the peer refuses "wait" (too many at once) goes
// again after a pause, as a new request, and the session goes on; a peer
// that refuses every copy is asked kMaxWaitRetries more times, each pause
// twice the last, and then no more.
TEST_F(SessionTest, ARequestThePeerRefusesWaitIsAskedAgainAfterAPause) {
  for (const bool accepted : {true, false}) {
    SCOPED_TRACE(accepted ? "the peer takes the first copy" : "the peer refuses every copy");
    SetUp();
    platform::SetTickOffsetForTesting(0);
    // Its channels never connect: only the pauses pass.
    manager_->set_session_timeout(24 * 3600);
    Session* session = OutgoingSession();
    const std::string sid = session->id().id_str();
    const std::unique_ptr<buzz::XmlElement> wait = testing_support::ParseStanza(
        "<iq type='error' from='" + std::string(kRemote) +
        "'><error type='wait'><resource-constraint xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
        "<text xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'>too many requests</text></error></iq>");
    // Our openings sent since the last look (its candidates go beside).
    const auto openings = [this] {
      std::vector<const buzz::XmlElement*> found;
      for (const auto& stanza : outbox_.stanzas) {
        if (Outbox::Describe(*stanza) == "initiate") found.push_back(stanza.get());
      }
      return found;
    };
    auto sent = std::make_unique<buzz::XmlElement>(*openings().front());
    uint32_t now = 0;
    for (int refusal = 0; refusal <= Session::kMaxWaitRetries; ++refusal) {
      SCOPED_TRACE("refusal " + std::to_string(refusal + 1));
      outbox_.Clear();
      // As its task sent it.
      sent->SetAttr(buzz::QN_ID, "try-" + std::to_string(refusal));
      manager_->OnFailedSend(sent.get(), wait.get());
      const int pause_ms = Session::kWaitRetryMs << refusal;
      platform::SetTickOffsetForTesting(now + static_cast<uint32_t>(pause_ms / 2));
      Settle();
      EXPECT_EQ(openings().size(), 0u) << "sent again before its pause";
      now += static_cast<uint32_t>(pause_ms);
      platform::SetTickOffsetForTesting(now);
      Settle();
      if (refusal == Session::kMaxWaitRetries) {
        EXPECT_EQ(openings().size(), 0u) << "asked for ever";
        break;
      }
      ASSERT_EQ(openings().size(), 1u) << testing::PrintToString(outbox_.Summary());
      const buzz::XmlElement* again = openings().front();
      EXPECT_NE(again->GetAttr(buzz::QN_ID), sent->GetAttr(buzz::QN_ID));
      EXPECT_EQ(buzz::XmlToString(*again->FirstNamed(buzz::QN_SESSION)),
                buzz::XmlToString(*sent->FirstNamed(buzz::QN_SESSION)));
      sent = std::make_unique<buzz::XmlElement>(*again);
      if (accepted) break;
    }
    EXPECT_EQ(session->error(), Session::ERROR_NONE);
    if (accepted) {
      Deliver(SessionText("accept", Description("answer"), sid, kLocal));
      Settle();
      EXPECT_EQ(session->state(), Session::STATE_INPROGRESS) << "the session went on";
    } else {
      EXPECT_EQ(session->state(), Session::STATE_SENTINITIATE);
    }
    TearDown();
    outbox_.Clear();
  }
  SetUp();
}

// A peer that comes back from a lost stream with much in flight may have
// spent its allowance on the copies of its infos when its copy of the
// opening, or its accept, comes: those are taken all the same, as its last
// word is, and what we said that it has not answered goes again.
TEST_F(SessionTest, APeersCopyOfItsOpeningAndItsAcceptAreTakenPastItsAllowance) {
  struct Row {
    const char* name;
    bool incoming;
    // What the peer sends once its allowance is spent, and what we send.
    std::string type;
    std::vector<std::string> answers;
  };
  const std::vector<Row> rows = {
      {"a copy of its opening", true, "initiate", {"result", "transport-accept", "accept"}},
      {"its accept", false, "accept", {"result"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    platform::SetTickOffsetForTesting(0);
    Session* session = row.incoming ? IncomingSession("s-back") : OutgoingSession();
    ASSERT_NE(session, nullptr);
    const std::string sid = session->id().id_str();
    const std::string initiator = row.incoming ? kRemote : kLocal;
    if (row.incoming) {
      ASSERT_TRUE(session->Accept(new TestDescription("answer")));
    }
    // Infos until one is refused: the allowance is spent.
    bool spent = false;
    for (int i = 0; i < 100000 && !spent; ++i) {
      outbox_.Clear();
      Deliver(SessionText("info",
                          "<channel xmlns='q:share' name='private-" + std::to_string(i) + "'/>",
                          sid, initiator, kRemote, "i-" + std::to_string(i)));
      spent = outbox_.Summary() == std::vector<std::string>{"error:too many requests"};
    }
    ASSERT_TRUE(spent);
    // No time passes for the allowance before the next request.
    platform::SetTickOffsetForTesting(static_cast<uint32_t>(-3600000));
    outbox_.Clear();
    const std::string payload =
        row.incoming ? Description() + P2PTransport() : Description("answer");
    Deliver(SessionText(row.type, payload, sid, initiator, kRemote, "back"));
    EXPECT_EQ(outbox_.Summary(), row.answers);
    platform::SetTickOffsetForTesting(0);
    Settle();
    EXPECT_EQ(session->state(), Session::STATE_INPROGRESS) << "the session went on";
    TearDown();
    outbox_.Clear();
  }
  SetUp();
}

// The peer of one session sends a large burst of requests at it (a share's
// buddy 100,000 infos, as fast as the server takes them; or a call's), and
// each answer waits in the outbox until its task has ended, as while the
// account's signalling thread handles the burst in one pass. What the
// outbox does for each answer stays the same however many wait; the peer
// is refused past its allowance, and both sessions go on: the one the
// burst hit, and the other beside it. Ten thousand are enough: an answer
// that looked at every record in flight would break the bound in each
// chunk after the first.
TEST(SessionBurstTest, EachAnswerCostsTheSameAndTheSessionsGoOn) {
  struct Row {
    const char* name;
    std::string hit;
    std::string beside;
  };
  const Row rows[] = {
      {"at a share, with a call beside it", buzz::NS_GOOGLE_SHARE, testing_support::kTestSessionNs},
      {"at a call, with a share beside it", testing_support::kTestSessionNs, buzz::NS_GOOGLE_SHARE},
  };
  constexpr size_t kBurst = 10000;
  constexpr size_t kChunk = 1000;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing_support::ChannelExchange exchange;
    testing_support::Side alice(&exchange, 0, kLocal);
    testing_support::Side bob(&exchange, 1, kRemote);
    testing_support::TestSessionClient alice_shares(alice.manager.get(), buzz::NS_GOOGLE_SHARE);
    testing_support::TestSessionClient bob_shares(bob.manager.get(), buzz::NS_GOOGLE_SHARE);
    testing_support::Relay relay(&alice, &bob);
    cricket::SessionOutbox outbox(alice.manager.get());
    // Each answer's task ends only when the row lets it.
    std::vector<cricket::SessionSendTask::FailureHook> tasks;
    std::map<std::string, size_t> answers;
    outbox.AttachSender(
        [&](const buzz::XmlElement* stanza, cricket::SessionSendTask::FailureHook hook) {
          ++answers[Outbox::Describe(*stanza)];
          tasks.push_back(std::move(hook));
        });
    // The share clients go before the sides, their sessions first, however
    // the row ends.
    struct Ends {
      ~Ends() {
        for (auto [client, side] : pairs) {
          while (!client->sessions.empty()) side->manager->DestroySession(client->sessions.front());
        }
      }
      std::vector<std::pair<testing_support::TestSessionClient*, testing_support::Side*>> pairs;
    } ends{{{&alice_shares, &alice}, {&bob_shares, &bob}}};
    // The memory link pairs channels by name: each session its own.
    const auto channel = [](const std::string& type) { return "data-" + type; };
    const auto open = [&](const std::string& type) {
      Session* session = alice.manager->CreateSession(kLocal, type);
      session->CreateChannel(channel(type));
      session->Initiate(kRemote, nullptr, new TestDescription("offer"));
      return session;
    };
    Session* hit = open(row.hit);
    Session* beside = open(row.beside);
    relay.Settle();
    std::vector<Session*> bobs = bob.client->incoming;
    bobs.insert(bobs.end(), bob_shares.incoming.begin(), bob_shares.incoming.end());
    ASSERT_EQ(bobs.size(), 2u);
    for (Session* session : bobs) {
      session->CreateChannel(channel(session->session_type()));
      ASSERT_TRUE(session->Accept(new TestDescription("answer")));
    }
    relay.Settle();
    ASSERT_EQ(hit->state(), Session::STATE_INPROGRESS);
    ASSERT_EQ(beside->state(), Session::STATE_INPROGRESS);
    const auto settle = [&] { relay.Settle(); };
    ASSERT_TRUE(testing_support::WaitUntil(
        [&] {
          return hit->GetChannel(channel(row.hit))->writable() &&
                 beside->GetChannel(channel(row.beside))->writable();
        },
        testing_support::kWaitBound, settle))
        << "the channels never became writable";
    tasks.clear();
    answers.clear();
    InfoLog log;
    hit->SignalInfoMessage.connect(&log, &InfoLog::OnInfo);
    beside->SignalInfoMessage.connect(&log, &InfoLog::OnInfo);
    const auto info = [&](Session* session, const std::string& n) {
      return testing_support::ParseStanza(
          "<iq type='set' id='b-" + n + "' from='" + std::string(kRemote) + "' to='" + kLocal +
          "'><session xmlns='http://www.google.com/session' type='info' id='" +
          session->id().id_str() + "' initiator='" + kLocal +
          "'><channel xmlns='q:share' name='private-" + n + "'/></session></iq>");
    };

    const std::unique_ptr<buzz::XmlElement> burst = info(hit, "0");
    buzz::XmlElement* named = burst->FirstNamed(buzz::QN_SESSION)->FirstElement();
    const uint32_t start = talk_base::Time();
    for (size_t sent = 0; sent < kBurst;) {
      const uint64_t visited = outbox.records_visited();
      for (size_t i = 0; i < kChunk; ++i, ++sent) {
        burst->SetAttr(buzz::QN_ID, "b-" + std::to_string(sent));
        named->SetAttr(buzz::QN_NAME, "private-" + std::to_string(sent));
        alice.manager->OnIncomingMessage(burst.get());
      }
      ASSERT_LE(outbox.records_visited() - visited, kChunk)
          << "records the outbox looked at for " << kChunk << " answers, with "
          << outbox.unsettled() << " in flight";
      // What went to bob on the way (answers, which he takes as nothing).
      relay.Deliver();
    }
    const int32_t elapsed_ms = talk_base::TimeDiff(talk_base::Time(), start);
    EXPECT_EQ(outbox.unsettled(), kBurst) << "answers in flight at the end of the burst";
    EXPECT_EQ(answers["result"] + answers["error:too many requests"], kBurst)
        << "answered: " << testing::PrintToString(answers);
    EXPECT_LE(log.heard[hit].size(),
              Session::kMaxRequestsPerSecond * (1 + static_cast<size_t>(elapsed_ms) / 1000 + 1))
        << "infos acted on in " << elapsed_ms << " ms";
    tasks.clear();
    talk_base::Thread::Current()->ProcessMessages(0);
    EXPECT_EQ(outbox.unsettled(), 0u) << "once their tasks ended";

    // Both sessions go on, and a second later the peer is heard again.
    platform::SetTickOffsetForTesting(1000);
    answers.clear();
    alice.manager->OnIncomingMessage(info(beside, "beside").get());
    alice.manager->OnIncomingMessage(info(hit, "again").get());
    relay.Settle();
    EXPECT_EQ(answers, (std::map<std::string, size_t>{{"result", 2}}));
    EXPECT_EQ(log.heard[beside], std::vector<std::string>{"private-beside"});
    EXPECT_EQ(log.heard[hit].back(), "private-again");
    for (Session* session : {hit, beside}) {
      EXPECT_EQ(session->state(), Session::STATE_INPROGRESS) << session->session_type();
      EXPECT_TRUE(session->GetChannel(channel(session->session_type()))->writable())
          << session->session_type();
    }
    tasks.clear();
    platform::SetTickOffsetForTesting(0);
  }
}

}  // namespace
}  // namespace p2p_test
