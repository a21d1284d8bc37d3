// Parsing and building element trees against the floor: expat alone on the
// same bytes, with handlers that do nothing. One typical chat message, and a
// roster result of 200 items.
#include <benchmark/benchmark.h>
#include <expat.h>

#include <memory>
#include <string>

#include "net/xmpp/constants.h"
#include "net/xmpp/xml_builder.h"
#include "net/xmpp/xml_parser.h"

namespace {

std::string MessageStanza() {
  return "<message xmlns='jabber:client' from='juliet@example.com/balcony' id='ktx72v49' "
         "to='romeo@example.net/orchard' type='chat' xml:lang='en'>"
         "<body>Art thou not Romeo, and a Montague? &lt;3</body>"
         "<thread>e0ffe42b28561960c6b12b944a092794b9683a38</thread>"
         "<active xmlns='http://jabber.org/protocol/chatstates'/></message>";
}

std::string RosterResult() {
  std::string text =
      "<iq xmlns='jabber:client' id='bv1bs71f' to='juliet@example.com/chamber' type='result'>"
      "<query xmlns='jabber:iq:roster' ver='ver11'>";
  for (int i = 0; i < 200; ++i) {
    std::string n = std::to_string(i);
    text += "<item jid='contact" + n + "@example.net' name='Contact " + n +
            "' subscription='both'><group>Friends</group></item>";
  }
  text += "</query></iq>";
  return text;
}

void BM_Build(benchmark::State& state, const std::string& text) {
  buzz::XmlBuilder builder;
  buzz::XmlParser parser(&builder);
  for (auto _ : state) {
    parser.Reset();
    if (!parser.Parse(text.data(), text.size(), true)) state.SkipWithError("parse failed");
    std::unique_ptr<buzz::XmlElement> tree = builder.CreateElement();
    benchmark::DoNotOptimize(tree.get());
  }
  // The name must be a shared constant, or the comparison is off.
  if (buzz::QN_MESSAGE.LocalPart().empty()) state.SkipWithError("constants missing");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void OnStart(void* user, const char*, const char**) { ++*static_cast<int*>(user); }
void OnEnd(void* user, const char*) { ++*static_cast<int*>(user); }
void OnText(void* user, const char*, int) { ++*static_cast<int*>(user); }

void BM_ExpatAlone(benchmark::State& state, const std::string& text) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  int events = 0;
  for (auto _ : state) {
    XML_ParserReset(parser, nullptr);
    XML_SetUserData(parser, &events);
    XML_SetElementHandler(parser, OnStart, OnEnd);
    XML_SetCharacterDataHandler(parser, OnText);
    if (XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_TRUE) !=
        XML_STATUS_OK) {
      state.SkipWithError("parse failed");
    }
  }
  benchmark::DoNotOptimize(events);
  XML_ParserFree(parser);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK_CAPTURE(BM_Build, message, MessageStanza());
BENCHMARK_CAPTURE(BM_ExpatAlone, message, MessageStanza());
BENCHMARK_CAPTURE(BM_Build, roster200, RosterResult());
BENCHMARK_CAPTURE(BM_ExpatAlone, roster200, RosterResult());

}  // namespace
