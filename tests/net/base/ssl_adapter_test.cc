// The TLS adapter against an OpenSSL server in the test's own thread over
// real loopback connections: its states, how records and closes reach the
// owner, and the security-provider numbers its failures become.
#include "net/base/ssl_adapter.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <functional>
#include <string>

#include "net/base/thread.h"
#include "platform/socket_error.h"
#include "tests/support/pump.h"
#include "tests/support/raw_tcp_peer.h"
#include "tests/support/ssl_test_client.h"
#include "tests/support/test_ca.h"
#include "tests/support/tls_peer.h"

namespace {

using talk_base::Socket;
using testing_support::CertFiles;
using testing_support::RawTcpPeer;
using testing_support::SslTestClient;
using testing_support::TestCa;
using testing_support::TlsPeer;

constexpr int kWouldBlock = platform::WSAEWOULDBLOCK;

std::string Pattern(size_t size) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return text;
}

TlsPeer::Options GoodServer() {
  TlsPeer::Options options;
  options.cert = TestCa::Get().localhost();
  return options;
}

// A port nothing listens on.
int UnusedPort() {
  RawTcpPeer listener;
  return listener.port();
}

class SslAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(TestCa::Get().ok()); }

  // Runs the test thread's loop, giving |peer| a step each round, until
  // |done| holds.
  bool Pump(TlsPeer* peer, const std::function<bool()>& done) {
    return testing_support::PumpUntil(thread_, [&] {
      if (peer != nullptr) peer->Service();
      return done();
    });
  }

  // TLS up between |client| and |peer|, and whatever the server sent after
  // its handshake (TLS 1.3 session tickets) read, so that the next bytes on
  // the wire are the test's.
  void Establish(SslTestClient* client, TlsPeer* peer) {
    ASSERT_EQ(client->adapter->StartSSL("localhost", false), 0);
    ASSERT_TRUE(client->ConnectTo(peer->port()));
    ASSERT_TRUE(Pump(peer, [&] { return client->log.Has("connect") && peer->handshake_done(); }));
    peer->Write("ready");
    ASSERT_TRUE(Pump(peer, [&] { return client->log.received == "ready"; }));
    client->log.received.clear();
  }

  talk_base::Thread* thread_ = talk_base::Thread::Current();
};

TEST_F(SslAdapterTest, SendAndRecvWouldBlockUntilTheHandshakeEnds) {
  TlsPeer peer(GoodServer());
  SslTestClient client(thread_);
  ASSERT_EQ(client.adapter->StartSSL("localhost", false), 0);
  ASSERT_TRUE(client.ConnectTo(peer.port()));
  EXPECT_EQ(client.adapter->GetState(), Socket::CS_CONNECTING);

  // Connected at TCP level; the server has not answered the hello yet.
  ASSERT_TRUE(Pump(nullptr, [&] { return client.log.Has("socket connect"); }));
  EXPECT_FALSE(client.log.Has("connect"));
  EXPECT_EQ(client.adapter->GetState(), Socket::CS_CONNECTING);
  char byte;
  EXPECT_EQ(client.Send("early"), -1);
  EXPECT_EQ(client.adapter->GetError(), kWouldBlock);
  EXPECT_EQ(client.adapter->Recv(&byte, 1), -1);
  EXPECT_EQ(client.adapter->GetError(), kWouldBlock);

  ASSERT_TRUE(Pump(&peer, [&] { return client.log.Has("connect"); }));
  EXPECT_EQ(client.adapter->GetState(), Socket::CS_CONNECTED);
  EXPECT_EQ(client.adapter->Recv(&byte, 1), -1);
  EXPECT_EQ(client.adapter->GetError(), kWouldBlock);
  EXPECT_EQ(client.Send("ping"), 4);
  ASSERT_TRUE(Pump(&peer, [&] { return peer.received() == "ping"; }));
  peer.Write("pong");
  ASSERT_TRUE(Pump(&peer, [&] { return client.log.received == "pong"; }));
  EXPECT_FALSE(client.log.closed());
}

TEST_F(SslAdapterTest, StartsTlsInTheMiddleOfAPlainConnection) {
  TlsPeer::Options options = GoodServer();
  options.tls_at_once = false;
  TlsPeer peer(options);
  SslTestClient client(thread_);
  ASSERT_TRUE(client.ConnectTo(peer.port()));
  ASSERT_TRUE(Pump(&peer, [&] { return client.log.Has("connect"); }));
  EXPECT_EQ(client.adapter->GetState(), Socket::CS_CONNECTED);
  EXPECT_EQ(client.Send("<starttls/>"), 11);
  ASSERT_TRUE(Pump(&peer, [&] { return peer.received() == "<starttls/>"; }));
  peer.Write("<proceed/>");
  ASSERT_TRUE(Pump(&peer, [&] { return client.log.received == "<proceed/>"; }));

  peer.StartTls();
  ASSERT_EQ(client.adapter->StartSSL("localhost", false), 0);
  EXPECT_EQ(client.adapter->GetState(), Socket::CS_CONNECTING);
  ASSERT_TRUE(Pump(&peer, [&] { return client.log.Count("connect") == 2; }));
  EXPECT_EQ(client.adapter->GetState(), Socket::CS_CONNECTED);
  // The server decrypts this, so it did not leave in the clear.
  EXPECT_EQ(client.Send("<auth/>"), 7);
  ASSERT_TRUE(Pump(&peer, [&] { return peer.received() == "<starttls/><auth/>"; }));
  EXPECT_FALSE(peer.failed());
}

TEST_F(SslAdapterTest, StartSslTwiceIsRefusedAndChangesNothing) {
  TlsPeer peer(GoodServer());
  SslTestClient client(thread_);
  ASSERT_EQ(client.adapter->StartSSL("localhost", false), 0);
  EXPECT_EQ(client.adapter->StartSSL("other.invalid", true), 1247);

  // The first name stands: the second would have failed the check.
  ASSERT_TRUE(client.ConnectTo(peer.port()));
  ASSERT_TRUE(Pump(&peer, [&] { return client.log.Has("connect") || client.log.closed(); }));
  EXPECT_TRUE(client.log.Has("connect"));
  EXPECT_EQ(peer.sni(), "localhost");
  EXPECT_EQ(client.adapter->StartSSL("localhost", false), 1247);

  // So does "not restartable": after Close TLS may be started anew.
  EXPECT_EQ(client.adapter->Close(), 0);
  EXPECT_EQ(client.adapter->StartSSL("localhost", false), 0);
}

TEST_F(SslAdapterTest, ServerCertificatesAreCheckedUnlessBadOnesAreIgnored) {
  using CertOf = const CertFiles& (TestCa::*)() const;
  struct Case {
    const char* what;
    CertOf cert;
    const char* host;
    bool ignore_bad_cert;
    int error;  // 0: connects
    const char* sni;
  };
  const Case cases[] = {
      {"trusted", &TestCa::localhost, "localhost", false, 0, "localhost"},
      {"trusted, by address", &TestCa::localhost, "127.0.0.1", false, 0, ""},
      {"another name", &TestCa::localhost, "other.invalid", false,
       platform::SEC_E_WRONG_PRINCIPAL, "other.invalid"},
      {"another address", &TestCa::localhost, "127.0.0.2", false,
       platform::SEC_E_WRONG_PRINCIPAL, ""},
      {"self-signed", &TestCa::self_signed, "localhost", false, platform::SEC_E_UNTRUSTED_ROOT,
       "localhost"},
      {"expired", &TestCa::expired, "localhost", false, platform::SEC_E_CERT_EXPIRED,
       "localhost"},
      {"not yet valid", &TestCa::not_yet_valid, "localhost", false,
       platform::SEC_E_CERT_EXPIRED, "localhost"},
      {"for clients only", &TestCa::client_only, "localhost", false,
       platform::SEC_E_CERT_UNKNOWN, "localhost"},
      {"another name, ignored", &TestCa::localhost, "other.invalid", true, 0, "other.invalid"},
      {"self-signed, ignored", &TestCa::self_signed, "localhost", true, 0, "localhost"},
      {"expired, ignored", &TestCa::expired, "localhost", true, 0, "localhost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TlsPeer::Options options;
    options.cert = (TestCa::Get().*c.cert)();
    TlsPeer peer(options);
    SslTestClient client(thread_);
    client.adapter->set_ignore_bad_cert(c.ignore_bad_cert);
    ASSERT_EQ(client.adapter->StartSSL(c.host, false), 0);
    ASSERT_TRUE(client.ConnectTo(peer.port()));
    ASSERT_TRUE(Pump(&peer, [&] { return client.log.Has("connect") || client.log.closed(); }));
    EXPECT_EQ(peer.sni(), c.sni);
    if (c.error == 0) {
      EXPECT_TRUE(client.log.Has("connect"));
      EXPECT_FALSE(client.log.closed());
      continue;
    }
    EXPECT_FALSE(client.log.Has("connect"));
    EXPECT_EQ(static_cast<unsigned>(client.log.close_error), static_cast<unsigned>(c.error));
    EXPECT_EQ(client.adapter->GetError(), c.error);
    EXPECT_TRUE(platform::HasErrorText(c.error));
    EXPECT_EQ(client.Send("x"), -1);
  }
}

TEST_F(SslAdapterTest, AServerThatRefusesTheHandshakeIsAHandshakeFailure) {
  // Both demand a client certificate: under TLS 1.2 the server's alert
  // ends the handshake; under TLS 1.3 it arrives after the client is done.
  for (int version : {TLS1_2_VERSION, 0}) {
    SCOPED_TRACE(version == 0 ? "TLS 1.3" : "TLS 1.2");
    TlsPeer::Options options = GoodServer();
    options.max_version = version;
    options.require_client_cert = true;
    TlsPeer peer(options);
    SslTestClient client(thread_);
    ASSERT_EQ(client.adapter->StartSSL("localhost", false), 0);
    ASSERT_TRUE(client.ConnectTo(peer.port()));
    ASSERT_TRUE(Pump(&peer, [&] { return client.log.closed(); }));
    EXPECT_EQ(client.log.close_error, platform::SEC_E_ILLEGAL_MESSAGE);
    EXPECT_EQ(client.adapter->GetError(), platform::SEC_E_ILLEGAL_MESSAGE);
  }
}

TEST_F(SslAdapterTest, AServerThatAnswersInPlainTextIsAHandshakeFailure) {
  RawTcpPeer peer;
  SslTestClient client(thread_);
  ASSERT_EQ(client.adapter->StartSSL("localhost", false), 0);
  ASSERT_TRUE(client.ConnectTo(peer.port()));
  std::string hello;
  ASSERT_TRUE(Pump(nullptr, [&] { return peer.TryAccept() && peer.ReadAvailable(&hello) > 0; }));
  ASSERT_TRUE(peer.Send("HTTP/1.0 400 Bad Request\r\n\r\n"));
  ASSERT_TRUE(Pump(nullptr, [&] { return client.log.closed(); }));
  EXPECT_FALSE(client.log.Has("connect"));
  EXPECT_EQ(client.log.close_error, platform::SEC_E_ILLEGAL_MESSAGE);

  // The server hanging up afterwards is the socket's own close: the adapter
  // that failed has said why and stays silent until it is closed.
  peer.Close();
  ASSERT_TRUE(Pump(nullptr, [&] { return client.log.Has("socket close"); }));
  EXPECT_EQ(client.log.closes, 1);
  EXPECT_EQ(client.log.close_error, platform::SEC_E_ILLEGAL_MESSAGE);
  EXPECT_EQ(client.adapter->GetError(), platform::SEC_E_ILLEGAL_MESSAGE);
}

TEST_F(SslAdapterTest, AServerThatHangsUpDuringTheHandshakeIsAHandshakeFailure) {
  struct Case {
    const char* what;
    bool reset;
    int error;
  };
  // A plain close gets a number of its own; a reset keeps the socket's, so
  // that the account can tell both from a refused certificate.
  const Case cases[] = {
      {"closed", false, platform::SEC_I_CONTEXT_EXPIRED},
      {"reset", true, platform::WSAECONNRESET},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawTcpPeer peer;
    SslTestClient client(thread_);
    ASSERT_EQ(client.adapter->StartSSL("localhost", false), 0);
    ASSERT_TRUE(client.ConnectTo(peer.port()));
    std::string hello;
    ASSERT_TRUE(
        Pump(nullptr, [&] { return peer.TryAccept() && peer.ReadAvailable(&hello) > 0; }));
    if (c.reset) {
      peer.Reset();
    } else {
      peer.Close();
    }
    ASSERT_TRUE(Pump(nullptr, [&] { return client.log.Has("socket close"); }));
    EXPECT_FALSE(client.log.Has("connect"));
    EXPECT_EQ(client.log.closes, 1);
    EXPECT_EQ(client.log.close_error, c.error);
    EXPECT_EQ(client.adapter->GetError(), c.error);
    EXPECT_TRUE(platform::HasErrorText(c.error));
  }
}

TEST_F(SslAdapterTest, ARefusedConnectionIsReportedAsTheSocketsClose) {
  const int port = UnusedPort();
  SslTestClient client(thread_);
  ASSERT_EQ(client.adapter->StartSSL("localhost", true), 0);
  ASSERT_TRUE(client.ConnectTo(port));
  ASSERT_TRUE(Pump(nullptr, [&] { return client.log.closed(); }));
  EXPECT_FALSE(client.log.Has("connect"));
  EXPECT_EQ(client.log.close_error, platform::WSAECONNREFUSED);
}

TEST_F(SslAdapterTest, ARecordSplitAcrossReadsIsDecryptedOnceComplete) {
  TlsPeer peer(GoodServer());
  SslTestClient client(thread_);
  Establish(&client, &peer);
  const std::string text = Pattern(1000);
  peer.HoldOutput(true);
  // Cut inside the header, right after it, in the middle, before the end.
  for (size_t cut : {1u, 5u, 300u, 1010u}) {
    SCOPED_TRACE(cut);
    peer.Write(text);
    std::string record = peer.TakeOutput();
    ASSERT_GT(record.size(), cut);
    client.log.received.clear();
    const int socket_reads = client.log.Count("socket read");
    const int reads = client.log.Count("read");

    peer.SendRaw(record.substr(0, cut));
    ASSERT_TRUE(Pump(&peer, [&] { return client.log.Count("socket read") > socket_reads; }));
    EXPECT_EQ(client.log.Count("read"), reads);
    EXPECT_FALSE(client.log.closed());

    peer.SendRaw(record.substr(cut));
    ASSERT_TRUE(Pump(&peer, [&] { return client.log.received.size() >= text.size(); }));
    EXPECT_EQ(client.log.received, text);
  }
  EXPECT_FALSE(client.log.closed());
}

TEST_F(SslAdapterTest, DataArrivingWithTheEndOfTheHandshakeIsReadAfterTheConnect) {
  // Under TLS 1.2 the server's Finished comes last, so what the server
  // writes at once travels with it.
  TlsPeer::Options options = GoodServer();
  options.max_version = TLS1_2_VERSION;
  options.greeting = "<stream:features/>";
  TlsPeer peer(options);
  SslTestClient client(thread_);
  ASSERT_EQ(client.adapter->StartSSL("localhost", false), 0);
  ASSERT_TRUE(client.ConnectTo(peer.port()));
  ASSERT_TRUE(Pump(&peer, [&] { return client.log.received == options.greeting; }));

  // The socket's read that ended the handshake is logged once the adapter
  // has handled it, so after the connect it raised; no other read comes
  // before the owner's.
  const auto& events = client.log.events;
  auto connect = std::find(events.begin(), events.end(), "connect");
  auto read = std::find(events.begin(), events.end(), "read");
  ASSERT_LT(connect, read);
  EXPECT_EQ(std::count(connect, read, "socket read"), 1);
  EXPECT_EQ(*(connect + 1), "socket read");
}

TEST_F(SslAdapterTest, APeerCloseWaitsUntilTheDecryptedDataIsRead) {
  TlsPeer peer(GoodServer());
  SslTestClient client(thread_);
  Establish(&client, &peer);
  const std::string text = Pattern(3000);
  client.log.read_chunk = 0;  // the owner is busy elsewhere
  peer.Write(text);
  peer.Close();
  ASSERT_TRUE(Pump(nullptr, [&] { return client.log.Has("socket close"); }));
  EXPECT_TRUE(client.log.Has("read"));
  EXPECT_FALSE(client.log.closed());
  EXPECT_EQ(client.adapter->GetState(), Socket::CS_CONNECTED);

  // The owner comes back and reads a little per event; each read earns the
  // next event, and the close comes only after the last byte.
  client.log.read_chunk = 100;
  client.log.ReadOnce(client.adapter.get(), 100);
  ASSERT_TRUE(Pump(nullptr, [&] { return client.log.closed(); }));
  EXPECT_EQ(client.log.received_at_close, text.size());
  EXPECT_EQ(client.log.received, text);
  EXPECT_EQ(client.log.close_error, 0);
  EXPECT_EQ(client.log.closes, 1);
}

TEST_F(SslAdapterTest, AServersCloseNotifyIsAnsweredAndEndsSending) {
  TlsPeer peer(GoodServer());
  SslTestClient client(thread_);
  Establish(&client, &peer);
  peer.Write("</stream:stream>");
  peer.ShutdownTls();
  ASSERT_TRUE(Pump(&peer, [&] { return peer.client_shut_tls_down(); }));
  EXPECT_EQ(client.log.received, "</stream:stream>");
  // The connection ends with the socket's close, not before.
  EXPECT_FALSE(client.log.closed());
  EXPECT_EQ(client.Send("more"), -1);
  EXPECT_EQ(client.adapter->GetError(), platform::WSAESHUTDOWN);

  peer.Close();
  ASSERT_TRUE(Pump(&peer, [&] { return client.log.closed(); }));
  EXPECT_EQ(client.log.close_error, 0);
}

// A server that shuts down writes its last words (an XMPP stream error),
// its close_notify and hangs up, perhaps before our answer arrives (which
// then meets a reset). Whatever the owner does meanwhile, even a send
// before it reads, it reads those words first and then hears of a clean
// close: never of a shut-down or reset connection in their place.
TEST_F(SslAdapterTest, AServersLastWordsBeforeItHangsUpAreReadBeforeTheClose) {
  const std::string words =
      "<stream:error><system-shutdown xmlns='urn:ietf:params:xml:ns:xmpp-streams'/>"
      "</stream:error></stream:stream>";
  struct Case {
    const char* name;
    // The client sends before the server hangs up, so that the server
    // closes with bytes unread: its kernel resets the connection.
    bool unread_at_the_server;
    // The owner sends before it has read anything.
    bool send_before_reading;
    // ... even before the socket's events of the close have reached it.
    bool send_before_any_event = false;
  } cases[] = {
      {"plain close, owner reads", false, false},
      {"plain close, owner sends first", false, true},
      {"reset, owner reads", true, false},
      {"reset, owner sends first", true, true},
      {"reset, owner sends before the events", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TlsPeer peer(GoodServer());
    SslTestClient client(thread_);
    Establish(&client, &peer);
    client.log.read_chunk = 0;  // the owner is busy elsewhere
    if (c.unread_at_the_server) {
      ASSERT_EQ(client.Send("<presence/>"), 11);
    }
    peer.Write(words);
    peer.ShutdownTls();
    peer.Close();
    if (c.send_before_any_event) {
      // The send meets the reset; it fails neither the send nor the
      // connection before the words are read.
      for (int i = 0; i < 3; ++i) {
        if (client.Send("<iq/>") < 0) {
          EXPECT_EQ(client.adapter->GetError(), kWouldBlock);
        }
      }
    }
    ASSERT_TRUE(Pump(nullptr, [&] { return client.log.Has("socket close"); }));
    EXPECT_FALSE(client.log.closed());
    if (c.send_before_reading && !c.send_before_any_event) {
      EXPECT_EQ(client.Send("<iq/>"), -1);
      EXPECT_EQ(client.adapter->GetError(), kWouldBlock);
    }
    client.log.read_chunk = 100;
    client.log.ReadOnce(client.adapter.get(), 100);
    ASSERT_TRUE(Pump(nullptr, [&] { return client.log.closed(); }));
    EXPECT_EQ(client.log.received, words);
    EXPECT_EQ(client.log.close_error, 0);
    EXPECT_EQ(client.log.closes, 1);
  }
}

TEST_F(SslAdapterTest, CloseRestartsTlsOnTheNextConnectOnlyWhenRestartable) {
  for (bool restartable : {true, false}) {
    SCOPED_TRACE(restartable ? "restartable" : "not restartable");
    TlsPeer first(GoodServer());
    SslTestClient client(thread_);
    ASSERT_EQ(client.adapter->StartSSL("localhost", restartable), 0);
    ASSERT_TRUE(client.ConnectTo(first.port()));
    ASSERT_TRUE(Pump(&first, [&] { return client.log.Has("connect"); }));
    EXPECT_EQ(client.Send("one"), 3);
    ASSERT_TRUE(Pump(&first, [&] { return first.received() == "one"; }));
    EXPECT_EQ(client.adapter->Close(), 0);
    EXPECT_EQ(client.adapter->GetState(), Socket::CS_CLOSED);

    if (restartable) {
      TlsPeer second(GoodServer());
      ASSERT_TRUE(client.ConnectTo(second.port()));
      ASSERT_TRUE(Pump(&second, [&] { return client.log.Count("connect") == 2; }));
      EXPECT_TRUE(second.handshake_done());
      EXPECT_EQ(client.Send("two"), 3);
      ASSERT_TRUE(Pump(&second, [&] { return second.received() == "two"; }));
    } else {
      RawTcpPeer second;
      ASSERT_TRUE(client.ConnectTo(second.port()));
      ASSERT_TRUE(Pump(nullptr, [&] { return client.log.Count("connect") == 2; }));
      EXPECT_EQ(client.Send("two"), 3);
      std::string plain;
      ASSERT_TRUE(Pump(nullptr, [&] {
        second.TryAccept();
        second.ReadAvailable(&plain);
        return plain == "two";
      }));
    }
    EXPECT_FALSE(client.log.closed());
  }
}

TEST_F(SslAdapterTest, LargeSendsAreTakenWholeAndDeliveredInRecords) {
  TlsPeer::Options options = GoodServer();
  options.receive_buffer = 64 * 1024;
  TlsPeer peer(options);
  SslTestClient client(thread_);
  Establish(&client, &peer);

  // 100 KB in records of at most 16 KB.
  const std::string block = Pattern(100 * 1024);
  EXPECT_EQ(client.Send(block), static_cast<int>(block.size()));
  ASSERT_TRUE(Pump(&peer, [&] { return peer.received().size() >= block.size(); }));
  EXPECT_EQ(peer.records_received(), 7u);
  EXPECT_TRUE(peer.received() == block);

  // Far more than the connection holds: taken at once all the same, the
  // rest leaves on the socket's write events, and the owner hears once
  // everything is out.
  const std::string big = Pattern(8 << 20);
  const int writes = client.log.Count("write");
  EXPECT_EQ(client.Send(big), static_cast<int>(big.size()));
  ASSERT_TRUE(Pump(&peer, [&] { return peer.received().size() >= block.size() + big.size(); }));
  EXPECT_TRUE(peer.received().compare(block.size(), std::string::npos, big) == 0);
  ASSERT_TRUE(Pump(&peer, [&] { return client.log.Count("write") > writes; }));
  EXPECT_FALSE(client.log.closed());
}

// A server that sends faster than the owner reads: the adapter stops reading
// the socket once a bound of decrypted data waits for the owner, so the rest
// waits in the connection and at the server, not in this process; as the
// owner reads, it reads on, and everything arrives in order.
TEST_F(SslAdapterTest, WhatTheOwnerHasNotReadIsBoundedAndTheRestWaitsInTheConnection) {
  // The adapter's own bound (64 KiB) and one read of the socket past it.
  constexpr size_t kHeldBound = 160 * 1024;
  TlsPeer peer(GoodServer());
  SslTestClient client(thread_);
  Establish(&client, &peer);
  client.log.read_chunk = 0;
  const std::string sent = Pattern(4 << 20);
  peer.Write(sent);
  // Turns of both ends' loops, far more than the whole text takes to move
  // when the reading is not held back.
  for (int turn = 0; turn < 400; ++turn) {
    peer.Service();
    thread_->ProcessMessages(0);
  }
  ASSERT_TRUE(client.log.Has("read"));
  // All the adapter holds, read without another event.
  while (client.log.ReadOnce(client.adapter.get(), 4096) > 0) {
  }
  EXPECT_GT(client.log.received.size(), 0u);
  EXPECT_LE(client.log.received.size(), kHeldBound)
      << "decrypted and held for an owner that read nothing: " << client.log.received.size()
      << " of " << sent.size();

  client.log.read_chunk = testing_support::SocketEventLog::kAll;
  ASSERT_TRUE(Pump(&peer, [&] { return client.log.received.size() >= sent.size(); }))
      << "received " << client.log.received.size() << " of " << sent.size();
  EXPECT_TRUE(client.log.received == sent);
  EXPECT_FALSE(client.log.closed());
}

TEST_F(SslAdapterTest, ADamagedRecordIsADecryptFailure) {
  TlsPeer peer(GoodServer());
  SslTestClient client(thread_);
  Establish(&client, &peer);
  peer.HoldOutput(true);
  peer.Write("tampered with");
  std::string record = peer.TakeOutput();
  record.back() ^= 0x01;  // inside the authentication tag
  peer.SendRaw(record);
  ASSERT_TRUE(Pump(&peer, [&] { return client.log.closed(); }));
  EXPECT_EQ(client.log.close_error, platform::SEC_E_DECRYPT_FAILURE);
  EXPECT_TRUE(client.log.received.empty());
  EXPECT_EQ(client.Send("x"), -1);
  EXPECT_EQ(client.adapter->GetError(), platform::SEC_E_DECRYPT_FAILURE);
}

}  // namespace
