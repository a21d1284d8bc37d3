// Names and JIDs are copied and released on several threads at once (every
// account's XMPP and session threads share the constants, and JIDs travel
// between the UI and XMPP threads). Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/xmpp/constants.h"
#include "net/xmpp/jid.h"
#include "net/xmpp/qname.h"
#include "net/xmpp/xml_builder.h"
#include "net/xmpp/xml_parser.h"
#include "net/xmpp/xmpp_stanza_parser.h"

namespace buzz {
namespace {

// Runs several threads against the same name and JID records to check that reference counts stay
// exact and lookups stay right. The first test copies, assigns and looks up shared names in a
// tight loop and compares the counts before and after. The other two parse XML on each thread and
// check that parsed names resolve to the very record the constants hold. In the last one the trees
// outlive the threads that built them. Results are read after the join, once no worker can still
// hold a copy.
constexpr int kThreads = 4;
constexpr int kRounds = 20000;

TEST(SharedRecordsTest, CrossThreadCopiesKeepCountsExact) {
  const Jid shared("romeo@example.net/orchard");
  // Baselines are read, not assumed, because other holders may already count towards these
  // records. The checks at the end ask for the same numbers again.
  const uint32_t jid_refs = shared.record()->RefCount();
  const uint32_t message_refs = QN_MESSAGE.record()->RefCount();
  const QName private_name(false, std::string("urn:test:threads"), "private");

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&shared, &private_name, t] {
      for (int i = 0; i < kRounds; ++i) {
        QName copy = QN_MESSAGE;
        QName looked_up(NS_CLIENT, "message");
        Jid jid_copy = shared;
        QName private_copy = private_name;
        // Swaps the record in a live name and back, so each round releases the private record and
        // takes it again by assignment as well as by copy.
        private_copy = copy;
        private_copy = private_name;
        Jid assigned;
        assigned = jid_copy;
        if (!(copy == looked_up) || !(assigned == shared)) ADD_FAILURE();
        // True for 20 of the 20000 rounds, so each thread adds 20 names. The thread number in the
        // text keeps them distinct, for example t0-0 and t3-19000.
        if (i % 1000 == 0) {
          // Interning new names while other threads look names up.
          QName fresh(true, "urn:test:threads", "t" + std::to_string(t) + "-" + std::to_string(i));
          QName seen(std::string("urn:test:threads"), fresh.LocalPart().c_str());
          if (!(fresh == seen)) ADD_FAILURE();
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(shared.record()->RefCount(), jid_refs);
  EXPECT_EQ(QN_MESSAGE.record()->RefCount(), message_refs);
  // Every copy was local to a round, so private_name is the one holder left.
  EXPECT_EQ(private_name.record()->RefCount(), 1u);
}

TEST(SharedRecordsTest, ParsedStanzasOnSeveralThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 200; ++i) {
        XmlBuilder builder;
        if (!XmlParser::ParseXml(&builder,
                                 "<message xmlns='jabber:client' to='a@b.c/d'><body>x</body>"
                                 "</message>")) {
          ADD_FAILURE();
          return;
        }
        auto stanza = builder.CreateElement();
        Jid to(stanza->GetAttr(QN_TO));
        // Compares record pointers, not text: the parsed name must end up on the constant's own
        // record.
        if (stanza->Name().record() != QN_MESSAGE.record() || !to.IsFull()) ADD_FAILURE();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
}

// Keeps a copy of every stanza, for another thread to release.
class KeepingStanzas : public XmppStanzaParseHandler {
 public:
  KeepingStanzas(std::mutex* mutex, std::vector<std::unique_ptr<XmlElement>>* kept)
      : mutex_(mutex), kept_(kept) {}
  void StartStream(const XmlElement*) override {}
  void Stanza(const XmlElement* stanza) override {
    // The copy is made before the lock is taken, so threads copy trees in parallel and hold the
    // mutex only to append.
    auto copy = std::make_unique<XmlElement>(*stanza);
    std::lock_guard<std::mutex> lock(*mutex_);
    kept_->push_back(std::move(copy));
  }
  void EndStream() override {}
  void XmlError() override { ADD_FAILURE(); }

 private:
  std::mutex* mutex_;
  std::vector<std::unique_ptr<XmlElement>>* kept_;
};

TEST(SharedRecordsTest, StreamsOnSeveralThreadsWithTreesReleasedElsewhere) {
  // Each thread's stream parser keeps the names it resolved, names no
  // constant shares included; the trees go on to the main thread.
  std::mutex mutex;
  std::vector<std::unique_ptr<XmlElement>> kept;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&mutex, &kept] {
      KeepingStanzas handler(&mutex, &kept);
      XmppStanzaParser parser(&handler);
      std::string stream =
          "<stream:stream xmlns='jabber:client' "
          "xmlns:stream='http://etherx.jabber.org/streams'>";
      for (int i = 0; i < 200; ++i) {
        stream += "<message to='a@b.c/d' id='m" + std::to_string(i) +
                  "'><body>text number " + std::to_string(i) +
                  " &amp; more</body><x xmlns='urn:test:private' private-attribute='v'/>"
                  "</message>";
      }
      // Chunks of 100 bytes cut through markup on purpose. The stream header is 85 bytes, so the
      // first chunk ends 15 bytes into the first message, inside its "to" value after "a@".
      for (size_t at = 0; at < stream.size(); at += 100) {
        if (!parser.Parse(stream.data() + at, std::min<size_t>(100, stream.size() - at), false)) {
          // Stanzas not delivered because of this early return show up as a short count after the
          // join.
          return;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_EQ(kept.size(), static_cast<size_t>(kThreads) * 200);
  const QName private_name(false, std::string("urn:test:private"), "x");
  for (const auto& stanza : kept) {
    ASSERT_EQ(stanza->Name().record(), QN_MESSAGE.record());
    const XmlElement* x = stanza->FirstNamed(private_name);
    ASSERT_NE(x, nullptr);
    // A default namespace does not apply to unprefixed attributes, so this one is looked up
    // without the urn:test:private of its element.
    EXPECT_EQ(x->GetAttr(QName(false, std::string(), "private-attribute")), "v");
  }
  // The workers and their parsers are gone, so the trees they built are released here on the main
  // thread.
  kept.clear();
}

}  // namespace
}  // namespace buzz
