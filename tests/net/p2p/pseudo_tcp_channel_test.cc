// Two session managers in one process, each with its own worker thread, with
// their session stanzas relayed to each other and their channels joined in
// memory; HTTP runs over a PseudoTcpChannel at each end.
#include "net/p2p/pseudo_tcp_channel.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/base/http_base.h"
#include "net/base/http_server.h"
#include "net/base/memory_stream.h"
#include "net/base/thread.h"
#include "net/p2p/session.h"
#include "net/p2p/session_manager.h"
#include "net/p2p/transport_channel_factory.h"
#include "net/xmpp/constants.h"
#include "platform/socket_error.h"
#include "tests/net/p2p/pseudo_tcp_link.h"
#include "tests/support/jingle_stand_ins.h"
#include "tests/support/memory_link.h"
#include "tests/support/pump.h"

namespace p2p_test {
namespace {

const char kAlice[] = "alice@localhost/a";
const char kBob[] = "bob@localhost/b";

using testing_support::ChannelExchange;
using testing_support::Relay;
using testing_support::Side;

// Counts and hashes what is written to it.
class DigestStream : public talk_base::StreamInterface {
 public:
  DigestStream() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~DigestStream() override { EVP_MD_CTX_free(ctx_); }
  talk_base::StreamState GetState() const override { return talk_base::SS_OPEN; }
  talk_base::StreamResult Read(void*, size_t, size_t*, int* error) override {
    if (error) *error = -1;
    return talk_base::SR_ERROR;
  }
  talk_base::StreamResult Write(const void* data, size_t length, size_t* written, int*) override {
    EVP_DigestUpdate(ctx_, data, length);
    count += length;
    if (written) *written = length;
    return talk_base::SR_SUCCESS;
  }
  void Close() override {}
  std::string Finish() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_, out, &n);
    return std::string(reinterpret_cast<char*>(out), n);
  }
  size_t count = 0;

 private:
  EVP_MD_CTX* ctx_;
};

std::string Sha256(const std::string& bytes) {
  DigestStream d;
  d.Write(bytes.data(), bytes.size(), nullptr, nullptr);
  return d.Finish();
}

struct ClientNotify : public talk_base::IHttpNotify {
  talk_base::HttpError OnHeadersReceived(bool, size_t&) override { return talk_base::HTTP_ERROR_NONE; }
  void OnExchangeDone(talk_base::HttpMode mode, talk_base::HttpError error) override {
    done.push_back({mode, error});
  }
  void OnIdleClosed(talk_base::HttpError error) override { idle_closed = error; }
  std::vector<std::pair<talk_base::HttpMode, talk_base::HttpError>> done;
  int idle_closed = -1;
};

class PseudoTcpChannelTest : public ::testing::Test {
 protected:
  PseudoTcpChannelTest() : alice_(&exchange_, 0, kAlice), bob_(&exchange_, 1, kBob), relay_(&alice_, &bob_) {}

  bool Pump(const std::function<bool()>& done, int timeout_ms = 60000) {
    return testing_support::PumpUntil(
        talk_base::Thread::Current(),
        [&] {
          relay_.Deliver();
          return done();
        },
        timeout_ms);
  }

  // Alice's session offers Bob a channel named "tcp"; Bob accepts with his
  // own PseudoTcpChannel on it.
  void Open() {
    cricket::Session* session = alice_.manager->CreateSession(kAlice, testing_support::kTestSessionNs);
    a_ = new cricket::PseudoTcpChannel(talk_base::Thread::Current(), session);
    ASSERT_TRUE(a_->Connect("tcp"));
    EXPECT_FALSE(a_->Connect("tcp"));
    ASSERT_TRUE(session->Initiate(kBob, nullptr, new testing_support::TestDescription("offer")));
    ASSERT_TRUE(Pump([&] { return !bob_.client->incoming.empty(); }));
    cricket::Session* incoming = bob_.client->incoming.front();
    b_ = new cricket::PseudoTcpChannel(talk_base::Thread::Current(), incoming);
    ASSERT_TRUE(b_->Connect("tcp"));
    ASSERT_TRUE(incoming->Accept(new testing_support::TestDescription("answer")));
    sa_ = a_->GetStream();
    sb_ = b_->GetStream();
    ASSERT_TRUE(Pump([&] {
      return sa_->GetState() == talk_base::SS_OPEN && sb_->GetState() == talk_base::SS_OPEN;
    }));
  }

  // Both objects delete themselves once their streams are closed and their
  // channels destroyed; LSan reports any that stay.
  // |end_sessions|: the sessions end too, so nothing waits for
  // acknowledgements that will never come.
  void CloseBoth(bool end_sessions) {
    delete sa_;
    if (sb_) delete sb_;
    if (end_sessions) {
      for (Side* side : {&alice_, &bob_}) {
        while (!side->client->sessions.empty()) {
          side->manager->DestroySession(side->client->sessions.front());
        }
      }
    }
    ASSERT_TRUE(Pump([&] { return exchange_.alive.load() == 0; }));
    // The last messages (worker let go, then deletion) follow.
    for (int i = 0; i < 5; ++i) {
      struct Nop : talk_base::MessageHandler {
        void OnMessage(talk_base::Message*) override {}
      } nop;
      alice_.worker.Send(&nop);
      bob_.worker.Send(&nop);
      talk_base::Thread::Current()->ProcessMessages(10);
    }
  }

  ChannelExchange exchange_;
  Side alice_;
  Side bob_;
  Relay relay_;
  cricket::PseudoTcpChannel* a_ = nullptr;
  cricket::PseudoTcpChannel* b_ = nullptr;
  talk_base::StreamInterface* sa_ = nullptr;
  talk_base::StreamInterface* sb_ = nullptr;
};

TEST_F(PseudoTcpChannelTest, HttpGetOfTenMegabytes) {
  ASSERT_NO_FATAL_FAILURE(Open());
  std::string file(10 * 1000 * 1000, '\0');
  FillStream(0, file.data(), file.size());

  talk_base::HttpServer server;
  struct Handler : sigslot::has_slots {
    const std::string* file;
    std::string path;
    void OnRequest(talk_base::HttpServer* s, talk_base::HttpTransaction* t) {
      path = t->request.path;
      auto body = std::make_unique<talk_base::MemoryStream>();
      body->Write(file->data(), file->size(), nullptr, nullptr);
      body->Rewind();
      t->response.SetSuccess("application/octet-stream", std::move(body));
      s->Respond(t);
    }
    talk_base::StreamInterface* returned = nullptr;
    void OnClosed(talk_base::HttpServer*, int, talk_base::StreamInterface* stream) { returned = stream; }
  } handler;
  handler.file = &file;
  server.SignalHttpRequest.connect(&handler, &Handler::OnRequest);
  server.SignalConnectionClosed.connect(&handler, &Handler::OnClosed);
  server.HandleConnection(std::unique_ptr<talk_base::StreamInterface>(sb_));
  talk_base::StreamInterface* server_stream = sb_;
  sb_ = nullptr;

  ClientNotify notify;
  talk_base::HttpBase client;
  client.notify(&notify);
  ASSERT_TRUE(client.Attach(sa_));
  talk_base::HttpRequestData request;
  request.path = "/files/big.bin";
  client.Send(&request);
  ASSERT_TRUE(Pump([&] { return !notify.done.empty(); }));
  ASSERT_EQ(talk_base::HTTP_ERROR_NONE, notify.done[0].second);
  talk_base::HttpResponseData response;
  auto* digest = new DigestStream;
  response.document.reset(digest);
  client.Receive(&response);
  ASSERT_TRUE(Pump([&] { return notify.done.size() == 2; }, 300000));
  EXPECT_EQ(talk_base::HTTP_ERROR_NONE, notify.done[1].second);
  EXPECT_EQ(200u, response.status_code);
  EXPECT_EQ("/files/big.bin", handler.path);
  EXPECT_EQ(file.size(), digest->count);
  EXPECT_EQ(Sha256(file), digest->Finish());
  EXPECT_FALSE(exchange_.sent_off_worker.load());
  client.Detach();

  // The server hands its stream back when it lets go of the connection.
  server.CloseAll(true);
  sb_ = handler.returned ? handler.returned : server_stream;
  ASSERT_NO_FATAL_FAILURE(CloseBoth(false));
}

// The writer learns how much of what it wrote the peer has acknowledged,
// and hears SE_WRITE once the last byte is; a reader whose session ends
// right after it read still acknowledges what it got, without the delay
// its acknowledgement would otherwise wait.
TEST_F(PseudoTcpChannelTest, TheWriterLearnsWhatThePeerAcknowledged) {
  ASSERT_NO_FATAL_FAILURE(Open());
  cricket::AcknowledgedStream* writer = a_->GetStream();
  // SE_WRITE events that found every byte written acknowledged.
  struct Events : sigslot::has_slots {
    cricket::AcknowledgedStream* writer;
    int all_acknowledged = 0;
    void On(talk_base::StreamInterface*, int events, int) {
      uint64_t written = 0, acknowledged = 0;
      writer->GetDelivery(&written, &acknowledged);
      if ((events & talk_base::SE_WRITE) && written > 0 && acknowledged == written) {
        ++all_acknowledged;
      }
    }
  } events;
  events.writer = writer;
  sa_->SignalEvent.connect(&events, &Events::On);
  uint64_t total = 0;
  // Large enough to fill the rings, then a single small segment.
  for (const size_t size : {size_t{600000}, size_t{100}}) {
    SCOPED_TRACE(size);
    const int before = events.all_acknowledged;
    std::string data(size, '\0');
    FillStream(total, data.data(), data.size());
    size_t written = 0, received = 0;
    ASSERT_TRUE(Pump([&] {
      while (written < data.size()) {
        size_t n = 0;
        if (sa_->Write(data.data() + written, data.size() - written, &n, nullptr) !=
            talk_base::SR_SUCCESS) {
          break;
        }
        written += n;
      }
      char buffer[16384];
      size_t n = 0;
      while (sb_->Read(buffer, sizeof buffer, &n, nullptr) == talk_base::SR_SUCCESS) received += n;
      return received == data.size();
    }));
    total += size;
    uint64_t count = 0, acknowledged = 0;
    writer->GetDelivery(&count, &acknowledged);
    EXPECT_EQ(total, count);
    if (size == 100) {
      // The reader is done and its session ends at once.
      ASSERT_FALSE(bob_.client->sessions.empty());
      bob_.manager->DestroySession(bob_.client->sessions.front());
    }
    EXPECT_TRUE(Pump(
        [&] {
          writer->GetDelivery(&count, &acknowledged);
          return acknowledged == total && events.all_acknowledged > before;
        },
        10000))
        << acknowledged << " of " << total << " acknowledged";
  }
  ASSERT_NO_FATAL_FAILURE(CloseBoth(true));
}

// The stream thread writes; the channel refuses datagrams over 1,000 bytes
// on the worker. Each refusal reaches the pseudo-TCP, which sends the same
// segment again, smaller, as its very next datagram: nothing waits for a
// time-out.
TEST_F(PseudoTcpChannelTest, TooLargeDatagramsAreResentSmallerAtOnce) {
  exchange_.max_datagram = 1000;
  ASSERT_NO_FATAL_FAILURE(Open());
  std::string data(300 * 1000, '\0');
  FillStream(0, data.data(), data.size());
  size_t written = 0;
  std::string received;
  ASSERT_TRUE(Pump([&] {
    while (written < data.size()) {
      size_t n = 0;
      int error = 0;
      if (sa_->Write(data.data() + written, data.size() - written, &n, &error) !=
          talk_base::SR_SUCCESS) {
        break;
      }
      written += n;
    }
    char buffer[16384];
    size_t n = 0;
    while (sb_->Read(buffer, sizeof buffer, &n, nullptr) == talk_base::SR_SUCCESS) {
      received.append(buffer, n);
    }
    return received.size() == data.size();
  }));
  EXPECT_TRUE(received == data);
  EXPECT_FALSE(exchange_.sent_off_worker.load());

  std::vector<ChannelExchange::Datagram> log;
  {
    std::lock_guard<std::mutex> lock(exchange_.mutex);
    log = exchange_.log[0];
  }
  size_t refusals = 0;
  for (size_t i = 0; i < log.size(); ++i) {
    if (!log[i].refused) continue;
    ++refusals;
    ASSERT_LT(i + 1, log.size());
    EXPECT_EQ(log[i].seq, log[i + 1].seq) << "datagram " << i;
    EXPECT_FALSE(log[i + 1].refused) << "datagram " << i;
    EXPECT_LE(log[i + 1].length, 1000u) << "datagram " << i;
  }
  EXPECT_GE(refusals, 1u);
  ASSERT_NO_FATAL_FAILURE(CloseBoth(true));
}

// Bob's channel becomes writable only after Alice's connect came and his
// answer was refused: the answer goes out as his channel turns writable,
// not 3 s later at the pseudo-TCP's first time-out.
TEST_F(PseudoTcpChannelTest, AnAnswerRefusedBeforeTheChannelIsWritableGoesOutWhenItIs) {
  exchange_.late_side = 1;
  ASSERT_NO_FATAL_FAILURE(Open());
  std::vector<ChannelExchange::Datagram> log;
  {
    std::lock_guard<std::mutex> lock(exchange_.mutex);
    log = exchange_.log[1];
  }
  ASSERT_GE(log.size(), 2u);
  EXPECT_TRUE(log[0].refused);
  EXPECT_FALSE(log[1].refused);
  EXPECT_TRUE(log[1].on_writable);
  EXPECT_EQ(log[0].seq, log[1].seq);
  ASSERT_NO_FATAL_FAILURE(CloseBoth(true));
}

TEST_F(PseudoTcpChannelTest, ClosingDuringTransferFreesEverything) {
  ASSERT_NO_FATAL_FAILURE(Open());
  std::string chunk(65536, 'x');
  size_t written_total = 0;
  // Fill the window and then some.
  for (int i = 0; i < 8; ++i) {
    size_t written = 0;
    int error = 0;
    if (sa_->Write(chunk.data(), chunk.size(), &written, &error) != talk_base::SR_SUCCESS) break;
    written_total += written;
  }
  EXPECT_GT(written_total, 0u);
  ASSERT_TRUE(Pump([&] {
    char b[4096];
    size_t read = 0;
    return sb_->Read(b, sizeof b, &read, nullptr) == talk_base::SR_SUCCESS;
  }));
  ASSERT_NO_FATAL_FAILURE(CloseBoth(true));
}

// The stream takes bytes ahead of what the pseudo-TCP holds, and the
// receiving end takes them out ahead of its reader. A writer that closes its
// stream at once after its last write still has every byte delivered, in
// order, to a reader that only starts then and takes odd-sized pieces.
TEST_F(PseudoTcpChannelTest, BytesWrittenAheadArriveWholeAfterAnEarlyClose) {
  ASSERT_NO_FATAL_FAILURE(Open());
  std::string sent(400 * 1000 + 7, '\0');
  FillStream(3, sent.data(), sent.size());
  struct Writer : sigslot::has_slots {
    void Write() {
      while (offset < bytes->size()) {
        size_t written = 0;
        int error = 0;
        const size_t piece = std::min<size_t>(100000, bytes->size() - offset);
        const talk_base::StreamResult result =
            stream->Write(bytes->data() + offset, piece, &written, &error);
        if (result == talk_base::SR_BLOCK) return;
        if (result != talk_base::SR_SUCCESS) {
          failed = true;
          return;
        }
        offset += written;
      }
    }
    void OnEvent(talk_base::StreamInterface*, int events, int) {
      if (events & talk_base::SE_WRITE) Write();
    }
    talk_base::StreamInterface* stream = nullptr;
    const std::string* bytes = nullptr;
    size_t offset = 0;
    bool failed = false;
  } writer;
  writer.stream = sa_;
  writer.bytes = &sent;
  sa_->SignalEvent.connect(&writer, &Writer::OnEvent);
  writer.Write();
  ASSERT_TRUE(Pump([&] { return writer.offset == sent.size() || writer.failed; }));
  ASSERT_FALSE(writer.failed);
  delete sa_;
  sa_ = nullptr;

  std::string received;
  ASSERT_TRUE(Pump([&] {
    char piece[1000];
    size_t read = 0;
    while (sb_->Read(piece, sizeof piece, &read, nullptr) == talk_base::SR_SUCCESS) {
      received.append(piece, read);
    }
    return received.size() >= sent.size();
  }));
  EXPECT_EQ(sent.size(), received.size());
  EXPECT_TRUE(received == sent) << "the bytes arrived changed or out of order";
  ASSERT_NO_FATAL_FAILURE(CloseBoth(true));
}

// A reader that reads only when told: a large batch that ends the data
// still reaches it, though the receiving end waits for more before telling
// it of large batches.
TEST_F(PseudoTcpChannelTest, AReaderThatWaitsForEventsHearsOfTheLastBatch) {
  ASSERT_NO_FATAL_FAILURE(Open());
  struct Reader : sigslot::has_slots {
    void OnEvent(talk_base::StreamInterface* stream, int events, int) {
      if (!(events & talk_base::SE_READ)) return;
      char piece[65536];
      size_t read = 0;
      while (stream->Read(piece, sizeof piece, &read, nullptr) == talk_base::SR_SUCCESS) {
        count += read;
      }
    }
    size_t count = 0;
  } reader;
  sb_->SignalEvent.connect(&reader, &Reader::OnEvent);
  const std::string bytes(1000 * 1000, 'q');
  auto send = [&](size_t length, size_t total) {
    size_t offset = 0;
    return Pump(
        [&] {
          size_t written = 0;
          while (offset < length && sa_->Write(bytes.data() + offset, length - offset, &written,
                                               nullptr) == talk_base::SR_SUCCESS) {
            offset += written;
          }
          return offset == length && reader.count == total;
        },
        10000);
  };
  // A megabyte first, so that the window is wide open.
  ASSERT_TRUE(send(bytes.size(), bytes.size())) << reader.count;
  // Then, while the receiving worker is held up, eight full segments (at
  // the path MTU a local route earns, 1,496 bytes less the overhead), which
  // the open window lets out at once: the worker finds them all queued, one
  // large batch with nothing after it.
  const size_t piece = 8 * (1496 - cricket::PseudoTcp::kPacketOverhead);
  std::atomic<bool> release{false};
  struct Hold : talk_base::MessageHandler {
    explicit Hold(std::atomic<bool>* release) : release(release) {}
    void OnMessage(talk_base::Message*) override {
      while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::atomic<bool>* release;
  } hold(&release);
  bob_.worker.Post(&hold);
  size_t written = 0;
  ASSERT_EQ(talk_base::SR_SUCCESS, sa_->Write(bytes.data(), piece, &written, nullptr));
  ASSERT_EQ(piece, written);
  for (int i = 0; i < 5; ++i) {
    struct Nop : talk_base::MessageHandler {
      void OnMessage(talk_base::Message*) override {}
    } nop;
    alice_.worker.Send(&nop);
  }
  release = true;
  ASSERT_TRUE(send(0, bytes.size() + piece)) << reader.count;
  ASSERT_NO_FATAL_FAILURE(CloseBoth(true));
}

TEST_F(PseudoTcpChannelTest, SessionEndingFirstClosesTheStream) {
  ASSERT_NO_FATAL_FAILURE(Open());
  struct Events : sigslot::has_slots {
    int events = 0;
    void On(talk_base::StreamInterface*, int e, int) { events |= e; }
  } events;
  sa_->SignalEvent.connect(&events, &Events::On);
  while (!alice_.client->sessions.empty()) {
    alice_.manager->DestroySession(alice_.client->sessions.front());
  }
  ASSERT_TRUE(Pump([&] { return (events.events & talk_base::SE_CLOSE) != 0; }));
  size_t written = 0;
  int error = 0;
  EXPECT_NE(talk_base::SR_SUCCESS, sa_->Write("x", 1, &written, &error));
  ASSERT_NO_FATAL_FAILURE(CloseBoth(true));
}

TEST_F(PseudoTcpChannelTest, ClosingBeforeTheChannelIsWritableLetsGoAtOnce) {
  cricket::Session* session =
      alice_.manager->CreateSession(kAlice, testing_support::kTestSessionNs);
  auto* channel = new cricket::PseudoTcpChannel(talk_base::Thread::Current(), session);
  ASSERT_TRUE(channel->Connect("tcp"));
  talk_base::StreamInterface* stream = channel->GetStream();
  EXPECT_EQ(talk_base::SS_OPENING, stream->GetState());
  char byte = 0;
  size_t moved = 0;
  int error = 0;
  EXPECT_EQ(talk_base::SR_ERROR, stream->Write(&byte, 1, &moved, &error));
  EXPECT_EQ(cricket::kErrorNotConnected, error);
  delete stream;
  // The pseudo-TCP needs no ticks, so the channel goes and the object with
  // it (LSan reports it otherwise).
  ASSERT_TRUE(Pump([&] { return session->GetChannel("tcp") == nullptr; }));
  for (int i = 0; i < 5; ++i) {
    struct Nop : talk_base::MessageHandler {
      void OnMessage(talk_base::Message*) override {}
    } nop;
    alice_.worker.Send(&nop);
    talk_base::Thread::Current()->ProcessMessages(10);
  }
}

// The stream thread must be the session's signalling thread: on any other
// the end would race with the channel's destruction, so it is refused.
TEST_F(PseudoTcpChannelTest, AStreamThreadOtherThanTheSignallingThreadIsRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  cricket::Session* session =
      alice_.manager->CreateSession(kAlice, testing_support::kTestSessionNs);
  talk_base::Thread other;
  EXPECT_DEATH(new cricket::PseudoTcpChannel(&other, session),
               "stream thread is not the session's signalling thread");
}

// What one end of a stream tells its owner, and what its reader takes. An
// attentive reader reads on every SE_READ; an inattentive one ignores
// events until told to listen, as a reader busy elsewhere.
struct Ear : sigslot::has_slots {
  Ear(talk_base::StreamInterface* stream, bool attentive) : stream(stream), attentive(attentive) {
    stream->SignalEvent.connect(this, &Ear::On);
  }
  void On(talk_base::StreamInterface*, int events, int error) {
    if ((events & talk_base::SE_WRITE) && closes > 0) ++writes_after_close;
    if (events & talk_base::SE_CLOSE) {
      ++closes;
      close_error = error;
      got_at_close = got.size();
    }
    if (attentive && (events & talk_base::SE_READ)) Drain();
  }
  void Drain() {
    char piece[4096];
    size_t read = 0;
    int error = 0;
    while ((last = stream->Read(piece, sizeof piece, &read, &error)) == talk_base::SR_SUCCESS) {
      got.append(piece, read);
    }
    last_error = error;
  }
  talk_base::StreamInterface* stream;
  bool attentive;
  std::string got;
  talk_base::StreamResult last = talk_base::SR_BLOCK;
  int last_error = 0;
  int writes_after_close = 0;
  int closes = 0;
  int close_error = -1;
  size_t got_at_close = 0;
};

// The ways a stream ends.
enum class End {
  // Alice writes more than the pseudo-TCP holds, Bob writes to her too, and
  // she closes her stream at once.
  kGracefulClose,
  // Alice closes; once her end has let go, Bob's channel is destroyed, as
  // the share session does when told the peer's is gone.
  kPeersClose,
  // Bob's channel fails under him.
  kTransportError,
  // Alice's path refuses every datagram for a while (a firewall that drops
  // them), then carries them again.
  kPathRefusesForAWhile,
  // Bob's channel is destroyed right behind a batch his reader has not yet
  // been told of.
  kDestroyedWithUnreadBytes,
  // Alice's writer is blocked (Bob reads nothing) when Bob's session ends,
  // and then hers.
  kWriterBlockedWhenTheOtherSideGoes,
};

struct EndCase {
  const char* name;
  End end;
  // Bob's reader gets every byte Alice wrote, or only a true prefix.
  bool bob_gets_all;
  // What Bob's read gives once he has everything; for SR_ERROR the error is
  // the one SE_CLOSE carried.
  talk_base::StreamResult bob_last;
  bool bob_hears_close;
  bool alice_hears_close;
};

void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

class ChannelEndTest : public PseudoTcpChannelTest, public ::testing::WithParamInterface<EndCase> {
 protected:
  // Writes from |sent| until it is all taken, or (|until_blocked|) until
  // the stream blocks once |also| holds.
  bool Push(
      const std::string& sent, size_t* offset, bool until_blocked,
      const std::function<bool()>& also = [] { return true; }) {
    return Pump([&] {
      size_t written = 0;
      talk_base::StreamResult result = talk_base::SR_SUCCESS;
      while (*offset < sent.size() &&
             (result = sa_->Write(sent.data() + *offset, sent.size() - *offset, &written,
                                  nullptr)) == talk_base::SR_SUCCESS) {
        *offset += written;
      }
      return until_blocked ? result == talk_base::SR_BLOCK && also() : *offset == sent.size();
    });
  }
  // Runs everything queued on |thread| so far.
  static void Settle(talk_base::Thread* thread) {
    std::atomic<bool> done{false};
    struct Mark : talk_base::MessageHandler {
      explicit Mark(std::atomic<bool>* done) : done(done) {}
      void OnMessage(talk_base::Message*) override { *done = true; }
      std::atomic<bool>* done;
    } mark(&done);
    thread->Post(&mark);
    while (!done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The highest stream byte side |side| has handed its channel.
  size_t SentBy(int side) {
    std::lock_guard<std::mutex> lock(exchange_.mutex);
    size_t end = 0;
    for (const auto& d : exchange_.log[side]) {
      if (!d.refused && d.length > cricket::PseudoTcp::kHeaderSize) {
        end = std::max<size_t>(end, d.seq + d.length - cricket::PseudoTcp::kHeaderSize);
      }
    }
    return end;
  }
  bool ChannelGone(int side) {
    std::lock_guard<std::mutex> lock(exchange_.mutex);
    return exchange_.sides[side].count("tcp") == 0;
  }
  void EndSessions(Side* side) {
    while (!side->client->sessions.empty()) {
      side->manager->DestroySession(side->client->sessions.front());
    }
  }
};

TEST_P(ChannelEndTest, ReaderGetsWhatCameAndEachSideHearsTheEnd) {
  const EndCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Open());
  // Bob reads as bytes come where his end could not hold them all, or where
  // the batch he has not been told of is the point.
  const bool attentive = c.end == End::kGracefulClose || c.end == End::kDestroyedWithUnreadBytes ||
                         c.end == End::kPathRefusesForAWhile;
  Ear alice(sa_, false);
  Ear bob(sb_, attentive);
  std::string sent(400 * 1000 + 7, '\0');
  FillStream(5, sent.data(), sent.size());
  size_t offset = 0;

  switch (c.end) {
    case End::kGracefulClose: {
      std::string back(100 * 1000, 'b');
      size_t back_offset = 0;
      size_t written = 0;
      while (back_offset < back.size() &&
             sb_->Write(back.data() + back_offset, back.size() - back_offset, &written, nullptr) ==
                 talk_base::SR_SUCCESS) {
        back_offset += written;
      }
      ASSERT_GT(back_offset, 0u);
      ASSERT_TRUE(Push(sent, &offset, false));
      delete sa_;
      sa_ = nullptr;
      // Her end lets go only once Bob has acknowledged every byte.
      ASSERT_TRUE(Pump([&] { return ChannelGone(0); }));
      break;
    }
    case End::kPeersClose: {
      sent.resize(300 * 1000);
      ASSERT_TRUE(Push(sent, &offset, false));
      delete sa_;
      sa_ = nullptr;
      ASSERT_TRUE(Pump([&] { return ChannelGone(0); }));
      cricket::Session* session = bob_.client->sessions.front();
      session->DestroyChannel(session->GetChannel("tcp"));
      break;
    }
    case End::kTransportError: {
      sent.resize(200 * 1000);
      ASSERT_TRUE(Push(sent, &offset, false));
      // Past the connect's control byte.
      ASSERT_TRUE(Pump([&] { return SentBy(0) >= sent.size() + 1; }));
      Settle(&alice_.worker);
      Settle(&bob_.worker);
      exchange_.failing_side = 1;
      size_t written = 0;
      ASSERT_EQ(talk_base::SR_SUCCESS, sb_->Write("x", 1, &written, nullptr));
      break;
    }
    case End::kPathRefusesForAWhile: {
      exchange_.failing_error = platform::WSAEACCES;
      exchange_.failing_side = 0;
      // What her end takes now, until a segment refused once is refused
      // again when resent.
      size_t written = 0;
      while (offset < sent.size() && sa_->Write(sent.data() + offset, sent.size() - offset,
                                                &written, nullptr) == talk_base::SR_SUCCESS) {
        offset += written;
      }
      ASSERT_TRUE(Pump([&] {
        std::lock_guard<std::mutex> lock(exchange_.mutex);
        std::set<uint32_t> refused;
        for (const auto& d : exchange_.log[0]) {
          if (d.refused && d.length > cricket::PseudoTcp::kHeaderSize &&
              !refused.insert(d.seq).second) {
            return true;
          }
        }
        return false;
      }));
      exchange_.failing_side = -1;
      ASSERT_TRUE(Push(sent, &offset, false));
      break;
    }
    case End::kDestroyedWithUnreadBytes: {
      // A megabyte first, so that the window is wide open; then, while
      // Bob's worker is held up, eight full segments, which it finds queued
      // with his channel's destruction right behind them. They leave Alice
      // together only while her congestion window is wide: once she has
      // sent nothing for longer than her retransmission time-out (a test
      // thread the machine kept waiting), or her time-out ran out while
      // Bob's acknowledgement was on its way, it starts again from a
      // segment or two, and the rest wait for acknowledgements that Bob's
      // held worker cannot send. Such a round is let through to his reader
      // and the window opened again for the next; the channel goes only
      // behind all eight.
      const size_t segments = 8 * (1496 - cricket::PseudoTcp::kPacketOverhead);
      auto extend = [&](size_t length) {
        const size_t end = sent.size();
        sent.resize(end + length);
        FillStream(5 + end, sent.data() + end, length);
      };
      std::atomic<bool> release{false};
      struct Hold : talk_base::MessageHandler {
        explicit Hold(std::atomic<bool>* release) : release(release) {}
        void OnMessage(talk_base::Message*) override {
          while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::atomic<bool>* release;
      } hold(&release);
      sent.clear();
      for (int round = 0;; ++round) {
        ASSERT_LT(round, 20) << "the eight segments never left Alice together";
        extend(round == 0 ? 1000 * 1000 : 256 * 1000);
        ASSERT_TRUE(Push(sent, &offset, false));
        ASSERT_TRUE(Pump([&] { return bob.got.size() == sent.size(); }));
        release = false;
        bob_.worker.Post(&hold);
        extend(segments);
        size_t written = 0;
        const talk_base::StreamResult wrote =
            sa_->Write(sent.data() + offset, sent.size() - offset, &written, nullptr);
        offset += written;
        Settle(&alice_.worker);
        // Past the connect's control byte: all of them are queued at Bob's.
        if (wrote == talk_base::SR_SUCCESS && written == segments && SentBy(0) >= sent.size() + 1) {
          break;
        }
        release = true;
        Settle(&bob_.worker);
        ASSERT_EQ(talk_base::SR_SUCCESS, wrote);
        ASSERT_EQ(segments, written);
      }
      std::atomic<bool> destroyed{false};
      struct Destroy : talk_base::MessageHandler {
        void OnMessage(talk_base::Message*) override {
          session->DestroyChannel(session->GetChannel("tcp"));
          *done = true;
        }
        cricket::Session* session = nullptr;
        std::atomic<bool>* done = nullptr;
      } destroy;
      destroy.session = bob_.client->sessions.front();
      destroy.done = &destroyed;
      bob_.worker.Post(&destroy);
      release = true;
      while (!destroyed.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      break;
    }
    case End::kWriterBlockedWhenTheOtherSideGoes:
      // Blocked with Bob's end full: his ring and most of his window.
      ASSERT_TRUE(Push(sent + sent, &offset, true, [&] { return SentBy(0) >= 300 * 1000; }));
      EndSessions(&bob_);
      EndSessions(&alice_);
      break;
  }

  // Bob's reader listens from now on; it is told of what is left.
  bob.attentive = true;
  if (c.bob_hears_close) {
    ASSERT_TRUE(Pump([&] { return bob.closes > 0; })) << bob.got.size();
  } else {
    ASSERT_TRUE(Pump([&] { return bob.got.size() == sent.size(); })) << bob.got.size();
  }
  bob.Drain();
  if (c.bob_gets_all) {
    EXPECT_EQ(sent.size(), bob.got.size());
    EXPECT_TRUE(bob.got == sent);
  } else {
    EXPECT_GT(bob.got.size(), 0u);
    EXPECT_TRUE(sent.compare(0, bob.got.size(), bob.got) == 0) << "not what was sent";
  }
  EXPECT_EQ(c.bob_last, bob.last);
  if (c.bob_hears_close) {
    EXPECT_EQ(1, bob.closes);
    // The end comes only once the reader has had every byte.
    EXPECT_EQ(bob.got.size(), bob.got_at_close);
    if (c.bob_last == talk_base::SR_ERROR) {
      EXPECT_NE(0, bob.close_error);
      EXPECT_EQ(bob.close_error, bob.last_error);
    } else {
      EXPECT_EQ(0, bob.close_error);
    }
  } else {
    EXPECT_EQ(0, bob.closes);
  }
  if (c.alice_hears_close) {
    ASSERT_TRUE(Pump([&] { return alice.closes > 0; }));
    // Never told it may write after the end, and told why it may not.
    EXPECT_EQ(1, alice.closes);
    EXPECT_EQ(0, alice.writes_after_close);
    size_t written = 0;
    int error = 0;
    EXPECT_EQ(talk_base::SR_ERROR, sa_->Write("x", 1, &written, &error));
    EXPECT_EQ(cricket::kErrorNotConnected, error);
  } else {
    EXPECT_EQ(0, alice.closes);
  }
  ASSERT_NO_FATAL_FAILURE(CloseBoth(true));
}

const EndCase kEndCases[] = {
    {"GracefulCloseWithBytesStagedEachWay", End::kGracefulClose, true, talk_base::SR_BLOCK, false,
     false},
    {"ThePeersClose", End::kPeersClose, true, talk_base::SR_EOS, true, false},
    {"AnErrorFromTheTransport", End::kTransportError, true, talk_base::SR_ERROR, true, false},
    {"APathThatRefusesForAWhile", End::kPathRefusesForAWhile, true, talk_base::SR_BLOCK, false,
     false},
    {"DestroyedWithUnreadBytes", End::kDestroyedWithUnreadBytes, true, talk_base::SR_EOS, true,
     false},
    {"AWriterBlockedWhenTheOtherSideGoes", End::kWriterBlockedWhenTheOtherSideGoes, false,
     talk_base::SR_EOS, true, true},
};

INSTANTIATE_TEST_SUITE_P(Ends, ChannelEndTest, ::testing::ValuesIn(kEndCases),
                         [](const ::testing::TestParamInfo<EndCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace p2p_test
