// The stanza parser, which builds every stanza's tree, against the same work
// done plainly in the same run: expat with namespace processing building a
// plain tree per stanza (names, attributes, text, children), freed once the
// stanza is handled. Expat alone, with handlers that only count, is shown
// beside them as the floor no tree-building parser reaches.
// - An XMPP stream of chat stanzas fed in 4 KiB reads, on 1 thread and on 4
//   threads at once (each its own stream, as four accounts would), reported
//   as throughput ratios; threads pinned, the parsers taking turns within
//   each round, the median of the rounds' ratios, CPU time beside wall time.
// - One chat message and a roster result of 200 items parsed whole (plain
//   Google Benchmark pairs, for a look at single documents).
#include <benchmark/benchmark.h>
#include <expat.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/xmpp/constants.h"
#include "net/xmpp/xml_builder.h"
#include "net/xmpp/xml_parser.h"
#include "net/xmpp/xmpp_stanza_parser.h"
#include "bench/bench_measure.h"

namespace {

using bench::Median;
using bench::Percentile;
using bench::PinCallingThread;
using bench::ThreadCpuSeconds;

using Clock = std::chrono::steady_clock;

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

// A server-to-client stream of chat messages, as a busy account sees it.
std::string ChatStream(int stanzas) {
  std::string text =
      "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
      "xmlns:stream='http://etherx.jabber.org/streams' from='example.com' id='s1' "
      "version='1.0' xml:lang='en'>";
  for (int i = 0; i < stanzas; ++i) {
    std::string n = std::to_string(i);
    text += "<message from='juliet@example.com/balcony' id='m" + n +
            "' to='romeo@example.net/orchard' type='chat'><body>Message number " + n +
            " of the stream, &lt;3</body><thread>e0ffe42b28561960c6b12b944a092794b9683a38"
            "</thread><active xmlns='http://jabber.org/protocol/chatstates'/></message>";
  }
  return text;
}

constexpr size_t kReadSize = 4096;
// Timed rounds of the stream benchmark; each parser runs once per round.
constexpr int kRounds = 21;

class CountingStanzas : public buzz::XmppStanzaParseHandler {
 public:
  void StartStream(const buzz::XmlElement*) override {}
  void Stanza(const buzz::XmlElement* stanza) override {
    if (stanza->Name() == buzz::QN_MESSAGE) ++stanzas;
  }
  void EndStream() override {}
  void XmlError() override { failed = true; }
  long stanzas = 0;
  bool failed = false;
};

// Feeds |text| to the stanza parser in 4 KiB reads; false on failure.
bool ParseWithStanzaParser(const std::string& text) {
  CountingStanzas handler;
  buzz::XmppStanzaParser parser(&handler);
  for (size_t at = 0; at < text.size(); at += kReadSize) {
    size_t length = std::min(kReadSize, text.size() - at);
    if (!parser.Parse(text.data() + at, length, false)) return false;
  }
  return !handler.failed && handler.stanzas > 0;
}

void OnStart(void* user, const char*, const char**) { ++*static_cast<long*>(user); }
void OnEnd(void* user, const char*) { ++*static_cast<long*>(user); }
void OnText(void* user, const char*, int) { ++*static_cast<long*>(user); }

bool ParseWithExpat(const std::string& text) {
  XML_Parser parser = XML_ParserCreateNS(nullptr, ' ');
  long events = 0;
  XML_SetUserData(parser, &events);
  XML_SetElementHandler(parser, OnStart, OnEnd);
  XML_SetCharacterDataHandler(parser, OnText);
  bool ok = true;
  for (size_t at = 0; at < text.size() && ok; at += kReadSize) {
    size_t length = std::min(kReadSize, text.size() - at);
    ok = XML_Parse(parser, text.data() + at, static_cast<int>(length), XML_FALSE) ==
         XML_STATUS_OK;
  }
  XML_ParserFree(parser);
  return ok && events > 0;
}

// The same-work reference: a plain tree per stanza under the stream's root.
// Our trees keep namespace declarations as attributes (a stanza is printed
// and forwarded as it came), so the reference keeps them too: expat in
// namespace mode reports them apart from the attributes.
struct PlainNode {
  std::string name;  // "namespace local", as expat reports it
  std::vector<std::pair<std::string, std::string>> attributes;
  std::string text;
  std::vector<std::unique_ptr<PlainNode>> children;
};

struct PlainTreeBuilder {
  std::vector<PlainNode*> open;  // the stanza's open elements, innermost last
  std::unique_ptr<PlainNode> stanza;
  // Declarations reported for the next start tag.
  std::vector<std::pair<std::string, std::string>> declarations;
  int depth = 0;
  long messages = 0;
};

void OnTreeDeclaration(void* user, const char* prefix, const char* uri) {
  auto* builder = static_cast<PlainTreeBuilder*>(user);
  std::string name = prefix ? std::string("xmlns:") + prefix : std::string("xmlns");
  builder->declarations.emplace_back(std::move(name), uri ? uri : "");
}

void OnTreeStart(void* user, const char* name, const char** attributes) {
  auto* builder = static_cast<PlainTreeBuilder*>(user);
  if (builder->depth++ == 0) {  // the stream's root
    builder->declarations.clear();
    return;
  }
  auto node = std::make_unique<PlainNode>();
  node->name = name;
  if (!builder->declarations.empty()) {
    node->attributes.swap(builder->declarations);
    builder->declarations.clear();
  }
  for (const char** a = attributes; *a; a += 2) node->attributes.emplace_back(a[0], a[1]);
  PlainNode* raw = node.get();
  if (builder->open.empty()) {
    builder->stanza = std::move(node);
  } else {
    builder->open.back()->children.push_back(std::move(node));
  }
  builder->open.push_back(raw);
}

void OnTreeEnd(void* user, const char*) {
  auto* builder = static_cast<PlainTreeBuilder*>(user);
  if (--builder->depth == 0) return;
  builder->open.pop_back();
  if (!builder->open.empty()) return;
  // The stanza is handled and freed, as the client's handler would.
  if (builder->stanza->name == "jabber:client message") ++builder->messages;
  builder->stanza.reset();
}

void OnTreeText(void* user, const char* text, int length) {
  auto* builder = static_cast<PlainTreeBuilder*>(user);
  if (!builder->open.empty()) builder->open.back()->text.append(text, static_cast<size_t>(length));
}

bool ParseWithPlainTrees(const std::string& text) {
  XML_Parser parser = XML_ParserCreateNS(nullptr, ' ');
  PlainTreeBuilder builder;
  XML_SetUserData(parser, &builder);
  XML_SetElementHandler(parser, OnTreeStart, OnTreeEnd);
  XML_SetCharacterDataHandler(parser, OnTreeText);
  XML_SetStartNamespaceDeclHandler(parser, OnTreeDeclaration);
  bool ok = true;
  for (size_t at = 0; at < text.size() && ok; at += kReadSize) {
    size_t length = std::min(kReadSize, text.size() - at);
    ok = XML_Parse(parser, text.data() + at, static_cast<int>(length), XML_FALSE) ==
         XML_STATUS_OK;
  }
  XML_ParserFree(parser);
  return ok && builder.messages > 0;
}

enum class Parser { kStanzaParser, kPlainTrees, kExpatAlone };

struct Run {
  double seconds = 0;      // wall time of the slowest thread
  double cpu_seconds = 0;  // all threads together
  bool ok = true;
};

// |threads| threads each parse their own copy of |text| at the same time.
// Each thread times itself from the common start to its own end, so that
// waking the thread that joins them is not counted.
Run ParseOnThreads(const std::string& text, int threads, Parser which) {
  std::barrier start(threads);
  std::atomic<bool> ok{true};
  std::vector<double> cpu(static_cast<size_t>(threads));
  std::vector<double> wall(static_cast<size_t>(threads));
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      PinCallingThread(t);
      std::string own = text;  // no sharing of the input between threads
      start.arrive_and_wait();
      const Clock::time_point begin = Clock::now();
      const double before = ThreadCpuSeconds();
      bool parsed = which == Parser::kStanzaParser ? ParseWithStanzaParser(own)
                    : which == Parser::kPlainTrees ? ParseWithPlainTrees(own)
                                                   : ParseWithExpat(own);
      cpu[static_cast<size_t>(t)] = ThreadCpuSeconds() - before;
      wall[static_cast<size_t>(t)] = std::chrono::duration<double>(Clock::now() - begin).count();
      if (!parsed) ok = false;
    });
  }
  for (std::thread& worker : workers) worker.join();
  Run run;
  run.seconds = *std::max_element(wall.begin(), wall.end());
  for (double c : cpu) run.cpu_seconds += c;
  run.ok = ok;
  return run;
}

void BM_ChatStreamAgainstExpat(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const std::string text = ChatStream(20000);  // about 5 MB
  const double megabytes = static_cast<double>(text.size()) * threads / 1e6;
  const Parser parsers[] = {Parser::kStanzaParser, Parser::kPlainTrees, Parser::kExpatAlone};
  // Per parser: MB/s by wall time and CPU milliseconds of each round. The
  // ratios are taken within each round, between runs moments apart, so that
  // a change in the machine's load between rounds (it is shared) touches
  // both sides of a ratio alike; their median is the figure.
  std::vector<double> rate[3], cpu[3];
  std::vector<double> ratio, cpu_ratio, ratio_to_expat;
  for (auto _ : state) {
    // One untimed round first: the allocators' and caches' first fill is
    // not what a long-lived stream pays.
    for (Parser parser : parsers) ParseOnThreads(text, threads, parser);
    for (int round = 0; round < kRounds; ++round) {
      // Each parser takes each place in the round in turn, so that none
      // always runs first on cold caches or after another's frees.
      Run runs[3];
      for (int k = 0; k < 3; ++k) {
        const int i = (k + round) % 3;
        runs[i] = ParseOnThreads(text, threads, parsers[i]);
        if (!runs[i].ok) {
          state.SkipWithError("parse failed");
          return;
        }
        rate[i].push_back(megabytes / runs[i].seconds);
        cpu[i].push_back(runs[i].cpu_seconds * 1e3);
      }
      ratio.push_back(runs[1].seconds / runs[0].seconds);
      cpu_ratio.push_back(runs[1].cpu_seconds / runs[0].cpu_seconds);
      ratio_to_expat.push_back(runs[2].seconds / runs[0].seconds);
    }
  }
  state.counters["ours_MBps"] = Median(rate[0]);
  state.counters["plain_tree_MBps"] = Median(rate[1]);
  state.counters["expat_MBps"] = Median(rate[2]);
  state.counters["ours_cpu_ms"] = Median(cpu[0]);
  state.counters["plain_tree_cpu_ms"] = Median(cpu[1]);
  state.counters["expat_cpu_ms"] = Median(cpu[2]);
  state.counters["ratio"] = Median(ratio);
  state.counters["cpu_ratio"] = Median(cpu_ratio);
  state.counters["ratio_to_expat_alone"] = Median(ratio_to_expat);
  // Beside the medians, each side's fastest round: on a shared machine other
  // work only ever adds time, so the fastest rounds are the ones it touched
  // least.
  auto best = [](const std::vector<double>& values) {
    return *std::max_element(values.begin(), values.end());
  };
  auto least = [](const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
  };
  state.counters["best_ratio"] = best(rate[0]) / best(rate[1]);
  state.counters["best_cpu_ratio"] = least(cpu[1]) / least(cpu[0]);
  std::printf(
      "chat stream in 4 KiB reads, %d thread(s), medians of %d rounds: stanza parser / "
      "expat building plain trees %.1f / %.1f MB/s, ratio %.2f (goal >= 1.2; middle half "
      "of rounds %.2f-%.2f); by CPU time %.1f / %.1f ms, ratio %.2f; expat alone (the "
      "floor) %.1f MB/s, %.1f ms, ratio %.2f; fastest rounds: ratio %.2f, by CPU time %.2f\n",
      threads, kRounds, Median(rate[0]), Median(rate[1]), Median(ratio), Percentile(ratio, 0.25),
      Percentile(ratio, 0.75), Median(cpu[0]), Median(cpu[1]), Median(cpu_ratio), Median(rate[2]),
      Median(cpu[2]), Median(ratio_to_expat), best(rate[0]) / best(rate[1]),
      least(cpu[1]) / least(cpu[0]));
}
BENCHMARK(BM_ChatStreamAgainstExpat)
    ->Arg(1)
    ->Arg(4)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Build(benchmark::State& state, const std::string& text) {
  buzz::XmlBuilder builder;
  buzz::XmlParser parser(&builder);
  for (auto _ : state) {
    parser.Reset();
    if (!parser.Parse(text.data(), text.size(), true)) state.SkipWithError("parse failed");
    std::unique_ptr<buzz::XmlElement> tree = builder.CreateElement();
    benchmark::DoNotOptimize(tree.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ExpatAlone(benchmark::State& state, const std::string& text) {
  XML_Parser parser = XML_ParserCreateNS(nullptr, ' ');
  long events = 0;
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
