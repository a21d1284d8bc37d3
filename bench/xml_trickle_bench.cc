// A stanza of about 1 MiB reaching the stream parser in one piece against
// the same stanza given one byte per call, as a slow or hostile server can
// send it. The trickled run must stay within a small factor of the whole
// one: expat alone would scan an unfinished token again on every call.
// Shapes: a roster result (many small tags), a message with a 1 MiB body
// (text), empty elements of a few bytes each (the most calls into expat per
// byte), and presences whose start tags nearly reach the tag bound.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "net/xmpp/xml_token_scanner.h"
#include "net/xmpp/xmpp_stanza_parser.h"

namespace {

constexpr size_t kStanzaBytes = 1 << 20;

const std::string kStreamStart =
    "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
    "id='b1' from='example.net' version='1.0'>";

std::string RosterResult() {
  std::string text =
      "<iq id='r1' type='result'><query xmlns='jabber:iq:roster' ver='ver11'>";
  for (int i = 0; text.size() < kStanzaBytes; ++i) {
    const std::string n = std::to_string(i);
    text += "<item jid='contact" + n + "@example.net' name='Contact " + n +
            "' subscription='both'><group>Friends</group></item>";
  }
  return text + "</query></iq>";
}

std::string LongMessage() {
  std::string text = "<message to='romeo@example.net' type='chat'><body>";
  while (text.size() < kStanzaBytes) text += "Art thou not Romeo, and a Montague? &lt;3 ";
  return text + "</body></message>";
}

std::string TinyElements() {
  std::string text = "<iq id='t1' type='result'><query xmlns='urn:example:tiny'>";
  while (text.size() < kStanzaBytes) text += "<a/>";
  return text + "</query></iq>";
}

// Presences whose start tags are each just within the bound, in one stanza.
std::string WideTags() {
  std::string tag = "<presence";
  for (int i = 0; tag.size() + 32 < buzz::XmlTokenScanner::kMaxMarkupBytes; ++i) {
    tag += " a" + std::to_string(i) + "='v'";
  }
  tag += "/>";
  std::string text = "<iq id='w1' type='result'><query xmlns='urn:example:wide'>";
  while (text.size() < kStanzaBytes) text += tag;
  return text + "</query></iq>";
}

class StanzaCounter : public buzz::XmppStanzaParseHandler {
 public:
  void StartStream(const buzz::XmlElement*) override {}
  void Stanza(const buzz::XmlElement*) override { ++stanzas; }
  void EndStream() override {}
  void XmlError() override { ++errors; }
  int stanzas = 0;
  int errors = 0;
};

// |chunk| bytes per call; 0 gives the stanza whole.
void BM_Stanza(benchmark::State& state, const std::string& stanza, size_t chunk) {
  StanzaCounter counter;
  buzz::XmppStanzaParser parser(&counter);
  for (auto _ : state) {
    parser.Reset();
    counter.stanzas = 0;
    parser.Parse(kStreamStart.data(), kStreamStart.size(), false);
    if (chunk == 0) {
      parser.Parse(stanza.data(), stanza.size(), false);
    } else {
      for (size_t at = 0; at < stanza.size(); at += chunk) {
        parser.Parse(stanza.data() + at, std::min(chunk, stanza.size() - at), false);
      }
    }
    if (counter.stanzas != 1 || counter.errors != 0) {
      state.SkipWithError("the stanza was not delivered");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stanza.size()));
}

BENCHMARK_CAPTURE(BM_Stanza, roster_whole, RosterResult(), 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Stanza, roster_per_byte, RosterResult(), 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Stanza, body_whole, LongMessage(), 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Stanza, body_per_byte, LongMessage(), 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Stanza, tiny_whole, TinyElements(), 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Stanza, tiny_per_byte, TinyElements(), 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Stanza, wide_tags_whole, WideTags(), 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Stanza, wide_tags_per_byte, WideTags(), 1)->Unit(benchmark::kMillisecond);

}  // namespace
