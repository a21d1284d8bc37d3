// The conversation view with 10,000 messages: opening it (every item laid
// out, scrolled to its end and drawn) and the time per frame while it
// scrolls line by line, against a plain QListView holding the same texts
// with word wrap. Runs offscreen; the figure to watch is the "ratio"
// counter of BM_FramePerLineScrolled (goal: under 2).
#include <QApplication>
#include <QListView>
#include <QScrollBar>
#include <QStringListModel>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/buddy_collection_hub.h"
#include "app/message.h"
#include "bench/bench_measure.h"
#include "tests/support/fake_buddy_hub.h"
#include "tests/support/temp_config_home.h"
#include "ui/chat_fonts.h"
#include "ui/multiline_list.h"
#include "ui/ui_resources.h"

namespace {

constexpr int kMessages = 10000;
constexpr int kFrames = 300;

QApplication* App() {
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "chat-list-bench";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return app;
}

class BenchCollectionHub : public BuddyCollectionHub {
 public:
  explicit BenchCollectionHub(CRegistrySettings* settings) : settings_(settings) {}
  CRegistrySettings* GetRegistrySettings() override { return settings_; }
  void CloseChatTabs() override {}
  void RemoveNotification(CBuddy*) override {}
  void CreateOrJoinRoom(const QString&, const QString&, bool) override {}
  std::string GetAccountNickname(BuddyAccount*) override { return {}; }
  void LeaveChatRoom(BuddyAccount*, const buzz::Jid&) override {}

 private:
  CRegistrySettings* settings_;
};

// A conversation as people write it: short lines, links, numbers,
// emoticons and now and then a long paragraph.
QString MessageText(int i) {
  switch (i % 6) {
    case 0: return QStringLiteral("bob: hello there %1 :)").arg(i);
    case 1: return QStringLiteral("alice: see www.example.com/page/%1,b for the notes").arg(i);
    case 2: return QStringLiteral("bob: call me at 555-%1 when you can :D").arg(1000 + i % 9000);
    case 3:
      return QStringLiteral(
                 "alice: a longer paragraph that wraps over several lines of the view, the way "
                 "a message does when someone explains something at length (%1)")
          .arg(i);
    case 4: return QStringLiteral("bob: ok (H)");
    default: return QStringLiteral("alice: mail me at alice%1@example.org ;)").arg(i);
  }
}

struct Conversation {
  Conversation()
      : home(std::make_unique<testing_support::TempConfigHome>()),
        settings(std::make_unique<CRegistrySettings>()),
        collection_hub(settings.get()),
        buddies(&collection_hub) {
    buddy = buddies.AddBuddy(
        std::make_unique<CBuddy>(&hub, buzz::Jid("bob@example.org"), "bob", nullptr));
    for (int i = 0; i < kMessages; ++i) {
      texts << MessageText(i);
      buddy->AddMessage(std::make_unique<CStringMessage>(
          buddy, texts.back(), 0, i % 2 ? CMessage::kSent : CMessage::kReceived, true, 0));
    }
  }
  std::unique_ptr<testing_support::TempConfigHome> home;
  std::unique_ptr<CRegistrySettings> settings;
  testing_support::FakeBuddyHub hub;
  BenchCollectionHub collection_hub;
  CBuddyCollection buddies;
  CBuddy* buddy;
  QStringList texts;
};

Conversation& TheConversation() {
  static Conversation* conversation = new Conversation;
  return *conversation;
}

// Opening: the list lays every item out for its width, scrolls to the end
// and paints. The width alternates so each round lays everything out anew.
void BM_OpenTenThousandMessagesAtTheirEnd(benchmark::State& state) {
  App();
  bench::PinCallingThread(0);
  Conversation& conversation = TheConversation();
  CreateChatFonts(nullptr);
  int round = 0;
  for (auto _ : state) {
    CMultilineList list(&conversation.buddies, nullptr);
    list.SetEmoticonImages(&EmoticonImageList());
    list.resize(240 + (round++ % 2) * 8, 200);
    list.show();
    list.SetMessages(conversation.buddy->GetId());
    list.repaint();
    benchmark::DoNotOptimize(list.items_drawn());
    if (!list.IsScrolledToEnd()) state.SkipWithError("not at the end");
  }
}
BENCHMARK(BM_OpenTenThousandMessagesAtTheirEnd)->Unit(benchmark::kMillisecond)->Iterations(5);

template <typename Paint>
std::vector<double> FrameTimes(QScrollBar* bar, int step, Paint paint) {
  std::vector<double> times;
  bar->setValue(bar->maximum() / 2);
  for (int frame = 0; frame < kFrames; ++frame) {
    const auto start = std::chrono::steady_clock::now();
    bar->setValue(bar->value() + (frame % 40 < 20 ? step : -step));
    paint();
    times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                        .count());
  }
  return times;
}

// One frame: scroll one line and paint, in the middle of the conversation.
void BM_FramePerLineScrolled(benchmark::State& state) {
  App();
  bench::PinCallingThread(0);
  Conversation& conversation = TheConversation();
  CreateChatFonts(nullptr);

  CMultilineList list(&conversation.buddies, nullptr);
  list.SetEmoticonImages(&EmoticonImageList());
  list.resize(240, 200);
  list.show();
  list.SetMessages(conversation.buddy->GetId());
  list.repaint();

  QStringListModel model(conversation.texts);
  QListView plain;
  plain.setFont(ChatFont());
  plain.setWordWrap(true);
  plain.setModel(&model);
  plain.resize(240, 200);
  plain.show();
  plain.scrollToBottom();
  plain.repaint();
  QApplication::processEvents();

  const int line = QFontMetrics(ChatFont()).height();
  std::vector<double> ours;
  std::vector<double> theirs;
  for (auto _ : state) {
    ours = FrameTimes(list.scroll_bar(), line, [&] { list.repaint(); });
    theirs = FrameTimes(plain.verticalScrollBar(), line, [&] { plain.viewport()->repaint(); });
  }
  const double ours_us = bench::Median(ours);
  const double theirs_us = bench::Median(theirs);
  state.counters["quorvane_us"] = ours_us;
  state.counters["qlistview_us"] = theirs_us;
  state.counters["ratio"] = theirs_us > 0 ? ours_us / theirs_us : 0;
}
BENCHMARK(BM_FramePerLineScrolled)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
