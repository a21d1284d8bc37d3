// Voice calls in the program against the test tool as the buddy, over a
// real Prosody, with WAV files for microphones and speakers on both sides:
// the main window's Call command rings the tool, which accepts; the buddy's
// row shows the call; each side hears the other's tone; Hangup ends the
// call on both. The other way round the incoming-call question is answered
// Accept, and the ring has let go of the speaker before the call opens it.
// A call turned down or left ringing says so in the conversation. A call
// given up while a file offer is asked over its question stops ringing at
// once. The same buddy on two accounts has each call's end in the chat of
// its own account's buddy.
#include <QCoreApplication>
#include <QDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/account_directory.h"
#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/hub_alerts.h"
#include "app/hub_notifications.h"
#include "app/hub_services.h"
#include "app/jabber.h"
#include "app/main_app.h"
#include "app/message.h"
#include "platform/tick.h"
#include "platform/ui/dialog_base.h"
#include "platform/wave_device.h"
#include "platform/wave_file_backend.h"
#include "tests/support/build_paths.h"
#include "tests/support/deadline.h"
#include "tests/support/file_tree.h"
#include "tests/support/peer_process.h"
#include "tests/support/qt_events.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/screenshots.h"
#include "tests/support/script_peer.h"
#include "tests/support/session_bus.h"
#include "tests/support/wav_file.h"
#include "tests/ui/xmpp_window_test_fixture.h"
#include "ui/buddy_list_dialog.h"
#include "ui/main_dialog.h"
#include "ui/menu_resources.h"
#include "ui/my_text_dialog.h"

namespace {

using testing_support::ScriptPeer;

constexpr int kLoud = 1000;

using testing_support::SaveShot;

int CountLoud(const int16_t* samples, size_t n) {
  int loud = 0;
  for (size_t i = 0; i < n; ++i) loud += std::abs(int{samples[i]}) > kLoud;
  return loud;
}

// Loud samples of a WAV file that may still be written (its header not yet
// final): everything after the header counts.
int LoudSamplesSoFar(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return 0;
  std::fseek(f, 44, SEEK_SET);
  std::vector<int16_t> samples(4096);
  int loud = 0;
  for (size_t n; (n = std::fread(samples.data(), 2, samples.size(), f)) > 0;) loud += CountLoud(samples.data(), n);
  std::fclose(f);
  return loud;
}

// The program's audio devices: WAV files, with the order in which playout
// devices open and close and how loud the call's playout is.
class AudioDevices {
 public:
  AudioDevices(std::string capture, std::string folder) : capture_(std::move(capture)), folder_(std::move(folder)) {
    platform::SetWaveBackendFactoryForTesting(
        [this](platform::WaveDirection direction, int, int* result) { return Open(direction, result); });
  }
  ~AudioDevices() { platform::SetWaveBackendFactoryForTesting(nullptr); }

  // "open N" and "close N" for the N-th playout device, in order.
  std::vector<std::string> playout_log() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
  }
  std::string PlayoutPath(int n) const { return folder_ + "/heard-" + std::to_string(n) + ".wav"; }
  int loud_played() const { return loud_played_; }
  void Note(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.push_back(line);
  }

 private:
  class Recorded : public platform::WaveBackend {
   public:
    Recorded(AudioDevices* owner, std::unique_ptr<platform::WaveBackend> inner, int playout)
        : owner_(owner), inner_(std::move(inner)), playout_(playout) {}
    ~Recorded() override {
      inner_.reset();
      if (playout_ >= 0) owner_->Note("close " + std::to_string(playout_));
    }
    int32_t Read(uint8_t* data, uint32_t length) override { return inner_->Read(data, length); }
    int32_t Write(const uint8_t* data, uint32_t length) override {
      const int32_t written = inner_->Write(data, length);
      if (written > 0) {
        owner_->loud_played_ += CountLoud(reinterpret_cast<const int16_t*>(data), static_cast<size_t>(written) / 2);
      }
      return written;
    }
    void Interrupt() override { inner_->Interrupt(); }
    void Resume() override { inner_->Resume(); }
    int IdleMillis() override { return inner_->IdleMillis(); }
    void WriteIdle() override { inner_->WriteIdle(); }
    int SetInputLevel(uint32_t level, bool mute) override { return inner_->SetInputLevel(level, mute); }
    uint32_t xruns() const override { return inner_->xruns(); }

   private:
    AudioDevices* owner_;
    std::unique_ptr<platform::WaveBackend> inner_;
    int playout_;
  };

  std::unique_ptr<platform::WaveBackend> Open(platform::WaveDirection direction, int* result) {
    platform::WaveFileBackend::Options options;
    int playout = -1;
    if (direction == platform::WaveDirection::kCapture) {
      options.path = capture_;
    } else {
      std::lock_guard<std::mutex> lock(mutex_);
      playout = playouts_++;
      options.path = PlayoutPath(playout);
    }
    auto inner = platform::WaveFileBackend::Create(direction, options, result);
    if (!inner) return nullptr;
    if (playout >= 0) Note("open " + std::to_string(playout));
    return std::make_unique<Recorded>(this, std::move(inner), playout);
  }

  const std::string capture_;
  const std::string folder_;
  mutable std::mutex mutex_;
  std::vector<std::string> log_;
  int playouts_ = 0;
  std::atomic<int> loud_played_{0};
};

class VoiceCallWindowTest : public XmppWindowTest {
 protected:
  std::vector<std::string> Users() const override { return {"alice", "bob", "carol"}; }

  void SetUp() override {
    XmppWindowTest::SetUp();
    // Long enough that no call here reaches the end of what is said.
    ASSERT_TRUE(testing_support::WriteWav(scratch_ / "alice-says.wav", testing_support::Tone(8000 * 60, 1004, 0.316)));
    ASSERT_TRUE(testing_support::WriteWav(scratch_ / "bob-says.wav", testing_support::Tone(8000 * 60, 440, 0.316)));
    ASSERT_TRUE(testing_support::WriteWav(scratch_ / "quorvane_phone.wav", testing_support::Tone(4000, 700, 0.2)));
  }

  // The accounts of |users| in the program, which finds its ring beside
  // itself.
  void StartProgram(const std::vector<std::string>& users = {"alice"}) {
    StoreAccounts(users);
    hub_.reset();
    CMainApp::Options options;
    options.windows = &factory_;
    options.executable_path = scratch_ / "quorvane";
    hub_ = std::make_unique<CMainApp>(std::move(options));
  }

  // The tool as bob with file audio devices, with |role| arguments.
  bool StartTool(testing_support::PeerProcess* tool, const std::vector<std::string>& role) {
    return tool->Start(ToolAsBob(
        role,
        {"env", "QUORVANE_AUDIO_BACKEND=file",
         "QUORVANE_AUDIO_CAPTURE_FILE=" + (scratch_ / "bob-says.wav"),
         "QUORVANE_AUDIO_PLAYOUT_FILE=" + BobHeard(), "QUORVANE_HOME=" + (scratch_ / "bob-home")}));
  }
  std::string BobHeard() { return scratch_ / "bob-heard.wav"; }

  // Bob's row, once he is online and takes calls (or, without |online|,
  // once the roster is in).
  static CBuddy* Bob(CMainDialog* window, bool online = true) {
    auto* page = dynamic_cast<CBuddyListDialog*>(window->GetBuddyListView());
    if (!page) return nullptr;
    CBuddy* bob = nullptr;
    EXPECT_TRUE(ProcessEventsUntil([&] {
      bob = page->buddy_list()->GetItemCount() > 0 ? page->BuddyOfRow(0) : nullptr;
      return bob && (!online || (!bob->GetPresences().empty() && bob->IsVoiceCapable()));
    })) << "bob's row";
    return bob;
  }

  // From the main window |shown|: bob's row chosen and the Call command
  // given. Bob, or null when there is no such window or row.
  static CBuddy* CallBob(platform_ui::DialogBase* shown) {
    auto* window = dynamic_cast<CMainDialog*>(shown);
    CBuddy* bob = window ? Bob(window) : nullptr;
    if (!bob) return nullptr;
    SelectRow(dynamic_cast<CBuddyListDialog*>(window->GetBuddyListView()), bob);
    window->OnCommand(menu_ids::kCall);
    return bob;
  }

  // A box saying |text| came up.
  bool ToldInABox(const QString& text) {
    return ProcessEventsUntil(
        [&] { return std::find(messages_.begin(), messages_.end(), text) != messages_.end(); });
  }

  static void SelectRow(CBuddyListDialog* page, CBuddy* buddy) {
    for (int row = 0; row < page->buddy_list()->GetItemCount(); ++row) {
      if (page->BuddyOfRow(row) == buddy) page->buddy_list()->SetSelectionMark(row);
    }
    page->window()->activateWindow();
    page->FocusList();
    QCoreApplication::processEvents();
  }

  testing_support::ScratchFolder scratch_;
};

TEST_F(VoiceCallWindowTest, CallCommandRingsTheBuddyBothHearEachOtherAndHangupEndsBoth) {
  testing_support::RunWithDeadline([&] {
    AudioDevices devices(scratch_ / "alice-says.wav", scratch_.path());
    BuildRoster();
    testing_support::PeerProcess tool;
    const std::string answer = scratch_ / "answer-now";
    ASSERT_TRUE(StartTool(&tool, {"--role", "voice-answer", "--answer-when", answer}));
    ASSERT_TRUE(tool.WaitForOutputLine("^READY (.*)$", nullptr)) << tool.err();
    StartProgram();

    bool call_enabled = false, hangup_enabled_before = true, call_enabled_in_call = true,
         hangup_enabled_in_call = false;
    int state_while_ringing = -1, state_in_call = -1, state_after = -1;
    platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
      auto* window = dynamic_cast<CMainDialog*>(shown);
      ASSERT_NE(window, nullptr);
      CBuddy* bob = Bob(window);
      ASSERT_NE(bob, nullptr);
      SelectRow(dynamic_cast<CBuddyListDialog*>(window->GetBuddyListView()), bob);
      platform_ui::CommandUi call{menu_ids::kCall}, hangup{menu_ids::kHangup};
      window->UpdateCommandUi(&call);
      window->UpdateCommandUi(&hangup);
      call_enabled = call.enabled;
      hangup_enabled_before = hangup.enabled;

      window->OnCommand(menu_ids::kCall);
      // Ringing at bob's: the row says we are calling until he takes it.
      EXPECT_TRUE(ProcessEventsUntil([&] {
        return bob->GetCallState() != kCallNone && tool.WaitForOutputLine("^CALL-STATE 2 alice@localhost/", nullptr, 10);
      })) << "ringing";
      state_while_ringing = bob->GetCallState();
      SaveShot(window, "call-ringing.png");
      testing_support::WriteWholeFile(answer, "");
      EXPECT_TRUE(ProcessEventsUntil([&] { return bob->GetCallState() == kCallActive; })) << "accepted";
      state_in_call = bob->GetCallState();
      SaveShot(window, "call-active.png");
      EXPECT_TRUE(ProcessEventsUntil([&] {
        return devices.loud_played() > 1600 && LoudSamplesSoFar(BobHeard()) > 1600;
      })) << "both hear the other: alice " << devices.loud_played() << ", bob " << LoudSamplesSoFar(BobHeard());

      // Still bob's row the commands are for: Hangup offers itself, Call not.
      window->UpdateCommandUi(&call);
      window->UpdateCommandUi(&hangup);
      call_enabled_in_call = call.enabled;
      hangup_enabled_in_call = hangup.enabled;
      window->OnCommand(menu_ids::kHangup);
      EXPECT_TRUE(ProcessEventsUntil([&] { return bob->GetCallState() == kCallNone; })) << "hung up";
      state_after = bob->GetCallState();
      window->OnCommand(menu_ids::kExit);
    });
    hub_->Run();
    platform_ui::SetModalHook(nullptr);
    hub_.reset();

    EXPECT_TRUE(call_enabled);
    EXPECT_FALSE(hangup_enabled_before);
    EXPECT_FALSE(call_enabled_in_call);
    EXPECT_TRUE(hangup_enabled_in_call);
    EXPECT_EQ(kCallCalling, state_while_ringing);
    EXPECT_EQ(kCallActive, state_in_call);
    EXPECT_EQ(kCallNone, state_after);
    // The tool's side: the call came, was taken, went live and was ended by us.
    EXPECT_EQ(0, tool.Wait(60000)) << tool.out() << tool.err();
    EXPECT_NE(tool.out().find("IN-PROGRESS"), std::string::npos) << tool.out();
    EXPECT_NE(tool.out().find("CALL-ENDED"), std::string::npos) << tool.out();
    // What each side heard is the other's tone, not silence.
    const std::vector<int16_t> bob_heard = testing_support::ReadWav(BobHeard());
    EXPECT_GT(CountLoud(bob_heard.data(), bob_heard.size()), 1600);
    const std::vector<int16_t> alice_heard = testing_support::ReadWav(devices.PlayoutPath(0));
    EXPECT_GT(CountLoud(alice_heard.data(), alice_heard.size()), 1600);
    // No ring for a call we place.
    EXPECT_EQ((std::vector<std::string>{"open 0", "close 0"}), devices.playout_log());
  });
}

TEST_F(VoiceCallWindowTest, AcceptedIncomingCallStopsTheRingBeforeTheCallOpensTheSpeaker) {
  testing_support::RunWithDeadline([&] {
    AudioDevices devices(scratch_ / "alice-says.wav", scratch_.path());
    BuildRoster();
    StartProgram();

    testing_support::PeerProcess tool;
    int questions = 0, state_in_call = -1;
    platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
      if (auto* question = dynamic_cast<CMyTextDialog*>(shown)) {
        ++questions;
        // The ring is heard while the question is up.
        EXPECT_TRUE(ProcessEventsUntil([&] { return devices.loud_played() > 0; })) << "ring";
        SaveShot(question, "call-incoming-question.png");
        devices.Note("accept");
        question->OnCommand(platform_ui::IDOK);
        return;
      }
      auto* window = dynamic_cast<CMainDialog*>(shown);
      ASSERT_NE(window, nullptr);
      CBuddy* bob = Bob(window, false);
      ASSERT_NE(bob, nullptr);
      // Bob's tool calls, talks a while, and hangs up.
      ASSERT_TRUE(StartTool(&tool, {"--role", "voice-call", "--peer", "alice@localhost/velmora",
                                    "--talk-ms", "4000"}));
      EXPECT_TRUE(ProcessEventsUntil([&] { return bob->GetCallState() == kCallActive; })) << "accepted";
      state_in_call = bob->GetCallState();
      SaveShot(window, "call-incoming-active.png");
      EXPECT_TRUE(ProcessEventsUntil([&] { return bob->GetCallState() == kCallNone; })) << "bob hung up";
      window->OnCommand(menu_ids::kExit);
    });
    hub_->Run();
    platform_ui::SetModalHook(nullptr);
    hub_.reset();

    EXPECT_EQ(1, questions);
    EXPECT_EQ(kCallActive, state_in_call);
    EXPECT_EQ(0, tool.Wait(60000)) << tool.out() << tool.err();
    // The ring's device is closed before the call's opens.
    EXPECT_EQ((std::vector<std::string>{"open 0", "accept", "close 0", "open 1", "close 1"}),
              devices.playout_log());
    const std::vector<int16_t> ring = testing_support::ReadWav(devices.PlayoutPath(0));
    EXPECT_GT(CountLoud(ring.data(), ring.size()), 0) << "the ring played";
    const std::vector<int16_t> alice_heard = testing_support::ReadWav(devices.PlayoutPath(1));
    EXPECT_GT(CountLoud(alice_heard.data(), alice_heard.size()), 1600);
    const std::vector<int16_t> bob_heard = testing_support::ReadWav(BobHeard());
    EXPECT_GT(CountLoud(bob_heard.data(), bob_heard.size()), 1600);
  });
}

// A machine without a sound card: the call comes up, the user is told at
// once that it has no sound (a box and a line in the conversation), and the
// call stays up until the user hangs up. A call that cannot be connected
// says so too.
TEST_F(VoiceCallWindowTest, ACallWithoutAnAudioDeviceSaysSoAndStaysUpForTheUser) {
  testing_support::RunWithDeadline([&] {
    platform::SetWaveBackendFactoryForTesting([](platform::WaveDirection, int, int* result) {
      *result = platform::kWaveBadDevice;
      return std::unique_ptr<platform::WaveBackend>();
    });
    BuildRoster();
    testing_support::PeerProcess tool;
    ASSERT_TRUE(StartTool(&tool, {"--role", "voice-answer"}));
    ASSERT_TRUE(tool.WaitForOutputLine("^READY (.*)$", nullptr)) << tool.err();
    StartProgram();
    bool told = false, not_connected = false;
    int state_after_told = -1, state_after_hangup = -1;
    std::vector<QString> notes;
    platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
      auto* window = dynamic_cast<CMainDialog*>(shown);
      CBuddy* bob = CallBob(shown);
      ASSERT_NE(bob, nullptr);
      told = ToldInABox(QStringLiteral("No audio device: the call has no sound"));
      // Some time for a call that would end by itself to do so.
      testing_support::ProcessEventsFor(500);
      state_after_told = bob->GetCallState();
      window->OpenChatWithBuddy(bob, 1);
      QCoreApplication::processEvents();
      SaveShot(window, "call-no-audio-device.png");
      for (const auto& held : bob->GetHistory()) {
        if (held->message_type == CMessage::kStatus) notes.push_back(held->text);
      }
      window->ShowTab(0, nullptr);
      SelectRow(dynamic_cast<CBuddyListDialog*>(window->GetBuddyListView()), bob);
      window->OnCommand(menu_ids::kHangup);
      EXPECT_TRUE(ProcessEventsUntil([&] { return bob->GetCallState() == kCallNone; }))
          << "hung up";
      state_after_hangup = bob->GetCallState();

      // A call to an address of bob's that nobody answers for (a device of
      // his that is gone) cannot be connected, and says so.
      const QString failed = QStringLiteral("The call with bob could not be connected.");
      hub_->GetFirstAccount()->MakeCall(buzz::Jid("bob@localhost/gone"));
      not_connected = ToldInABox(failed);
      EXPECT_TRUE(ProcessEventsUntil([&] { return bob->GetCallState() == kCallNone; })) << "ended";
      window->OpenChatWithBuddy(bob, 1);
      QCoreApplication::processEvents();
      SaveShot(window, "call-not-connected.png");
      window->OnCommand(menu_ids::kExit);
    });
    hub_->Run();
    platform_ui::SetModalHook(nullptr);
    hub_.reset();
    platform::SetWaveBackendFactoryForTesting(nullptr);
    EXPECT_TRUE(not_connected);
    EXPECT_TRUE(told) << "messages: " << messages_.size();
    EXPECT_EQ(kCallActive, state_after_told);
    EXPECT_NE(std::find(notes.begin(), notes.end(),
                        QStringLiteral("No audio device: the call has no sound")),
              notes.end());
    EXPECT_EQ(kCallNone, state_after_hangup);
    EXPECT_EQ(0, tool.Wait(60000)) << tool.out() << tool.err();
  });
}

// Calls that are never heard say how they ended, in the buddy's
// conversation: bob turns alice's call down (and she is told at once in a
// box as well), and bob's own call, which alice leaves ringing until his
// no-answer time-out, is a missed call with bob's entry in her
// notification list.
TEST_F(VoiceCallWindowTest, ADeclinedCallAndAMissedCallSayHowTheyEnded) {
  testing_support::RunWithDeadline([&] {
    AudioDevices devices(scratch_ / "alice-says.wav", scratch_.path());
    BuildRoster();
    const std::string declined_seen = scratch_ / "declined-seen";
    const std::string missed_seen = scratch_ / "missed-seen";
    testing_support::PeerProcess decliner, caller;
    ASSERT_TRUE(StartTool(&decliner, {"--role", "voice-answer", "--answer", "decline", "--unheard",
                                      "yes", "--leave-when", declined_seen}));
    ASSERT_TRUE(decliner.WaitForOutputLine("^READY (.*)$", nullptr)) << decliner.err();
    StartProgram();
    std::vector<QString> lines;
    bool declined_told = false, entry_for_missed = false;
    int questions = 0;
    platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
      if (auto* question = dynamic_cast<CMyTextDialog*>(shown)) {
        // Left ringing until the caller gives up, which takes the question
        // down.
        ++questions;
        EXPECT_TRUE(ProcessEventsUntil([&] { return question->ended(); }));
        return;
      }
      auto* window = dynamic_cast<CMainDialog*>(shown);
      CBuddy* bob = CallBob(shown);
      ASSERT_NE(bob, nullptr);
      declined_told = ToldInABox(QStringLiteral("bob declined the call"));
      EXPECT_TRUE(ProcessEventsUntil([&] { return bob->GetCallState() == kCallNone; }));
      testing_support::WriteWholeFile(declined_seen, "");
      EXPECT_EQ(0, decliner.Wait(60000)) << decliner.out() << decliner.err();

      ASSERT_TRUE(StartTool(
          &caller, {"--role", "voice-call", "--peer", "alice@localhost/velmora", "--no-answer-ms",
                    "3000", "--unheard", "yes", "--leave-when", missed_seen}));
      EXPECT_TRUE(ProcessEventsUntil([&] {
        return caller.WaitForOutputLine("^(CALL-ENDED .*)$", nullptr, 10);
      })) << caller.out()
          << caller.err();
      EXPECT_TRUE(ProcessEventsUntil([&] {
        return !bob->GetHistory().empty() &&
               bob->GetHistory().back()->text == QStringLiteral("Missed call from bob");
      })) << caller.out();
      entry_for_missed = hub_->services()->notifications->Find(bob) != nullptr;
      testing_support::WriteWholeFile(missed_seen, "");
      window->OpenChatWithBuddy(bob, 1);
      QCoreApplication::processEvents();
      SaveShot(window, "call-declined-and-missed.png");
      for (const auto& held : bob->GetHistory()) {
        if (held->message_type == CMessage::kStatus) lines.push_back(held->text);
      }
      window->OnCommand(menu_ids::kExit);
    });
    hub_->Run();
    platform_ui::SetModalHook(nullptr);
    hub_.reset();
    EXPECT_TRUE(declined_told) << "messages: " << messages_.size();
    EXPECT_EQ(1, questions);
    EXPECT_TRUE(entry_for_missed);
    for (const char* line : {"bob declined the call", "Missed call from bob"}) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), QString::fromUtf8(line)), lines.end())
          << line;
    }
    EXPECT_EQ(0, caller.Wait(60000)) << caller.out() << caller.err();
  });
}

// An incoming call rings, a file offer is asked over the call's question,
// and the caller gives up while the offer is still asked: the ring stops and
// the desktop may idle again at once, not when the offer is answered; the
// answer afterwards brings neither back and ends nothing more.
TEST_F(VoiceCallWindowTest, ACallGivenUpUnderAnOfferQuestionStopsTheRingAndTheKeepAwakeAtOnce) {
  testing_support::RunWithDeadline([&] {
    testing_support::SessionBus bus;
    ASSERT_TRUE(bus.Start(true, {})) << bus.error();
    AudioDevices devices(scratch_ / "alice-says.wav", scratch_.path());
    BuildRoster({"bob", "carol"});
    const std::string outbox = scratch_ / "carol-outbox";
    testing_support::WriteWholeFile(outbox + "/notes.txt", "notes\n");
    const std::string give_up = scratch_ / "give-up";
    const std::string leave = scratch_ / "leave";
    StartProgram();
    const HubAlerts* alerts = hub_->services()->alerts;
    // What the keep-awake asked of the desktop, in order.
    auto awake_calls = [&] {
      std::vector<std::string> calls;
      for (const std::string& record : bus.Records()) {
        if (record.find("\"call\": \"Inhibit\"") != std::string::npos) calls.push_back("Inhibit");
        if (record.find("\"call\": \"UnInhibit\"") != std::string::npos)
          calls.push_back("UnInhibit");
      }
      return calls;
    };
    auto ring_device_closed = [&] {
      const std::vector<std::string> log = devices.playout_log();
      return std::find(log.begin(), log.end(), "close 0") != log.end();
    };
    const std::vector<std::string> kHeldThenLetGo = {"Inhibit", "UnInhibit"};

    testing_support::PeerProcess caller, offerer;
    CMyTextDialog* call_question = nullptr;
    int questions = 0;
    bool rang = false, offer_still_up = false, released_in_time = false, offer_answered = false;
    bool ringing_after_end = true;
    std::vector<std::string> playout_after_end, awake_after_end, call_lines;
    platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
      if (auto* question = dynamic_cast<CMyTextDialog*>(shown)) {
        ++questions;
        if (questions == 1) {
          // Bob's call: left ringing while carol offers a file.
          call_question = question;
          rang = ProcessEventsUntil([&] {
            return devices.loud_played() > 0 &&
                   awake_calls() == std::vector<std::string>{"Inhibit"};
          });
          ASSERT_TRUE(
              offerer.Start({testing_support::JinglePeerPath(), "--server",
                             "127.0.0.1:" + std::to_string(server_.port()), "--user", "carol",
                             "--password", kPassword, "--role", "share-offer", "--peer",
                             "alice@localhost/velmora", "--base", outbox, "--files", "notes.txt"}));
          EXPECT_TRUE(ProcessEventsUntil([&] { return offer_answered; }))
              << "carol's offer asked and answered";
          return;
        }
        // Carol's offer, over the call's question: bob gives up now.
        testing_support::WriteWholeFile(give_up, "");
        EXPECT_TRUE(ProcessEventsUntil([&] { return call_question->ended(); }))
            << "the hub never ended the call question: " << caller.out() << caller.err();
        // At once: the bus's round trip is all the keep-awake's release may take.
        released_in_time = testing_support::ProcessEventsUntil(
            [&] {
              return !alerts->IsRinging() && ring_device_closed() &&
                     awake_calls() == kHeldThenLetGo;
            },
            std::chrono::milliseconds(2000));
        ringing_after_end = alerts->IsRinging();
        playout_after_end = devices.playout_log();
        awake_after_end = awake_calls();
        offer_still_up = question->isVisible() && !question->ended();
        SaveShot(question, "call-given-up-under-offer.png");
        question->OnCommand(platform_ui::IDCANCEL);
        offer_answered = true;
        return;
      }
      auto* window = dynamic_cast<CMainDialog*>(shown);
      ASSERT_NE(window, nullptr);
      CBuddy* bob = Bob(window, false);
      ASSERT_NE(bob, nullptr);
      ASSERT_TRUE(StartTool(
          &caller, {"--role", "voice-call", "--peer", "alice@localhost/velmora", "--unheard", "yes",
                    "--hang-up-when", give_up, "--leave-when", leave}));
      EXPECT_TRUE(ProcessEventsUntil([&] { return offer_answered; })) << "questions: " << questions;
      EXPECT_TRUE(offerer.WaitForOutputLine("^SHARE-STATE [0-9]+ 6$", nullptr))
          << offerer.out() << offerer.err();
      EXPECT_TRUE(caller.WaitForOutputLine("^(CALL-ENDED .*)$", nullptr))
          << caller.out() << caller.err();
      // Time for anything the late answer might still bring.
      testing_support::ProcessEventsFor(1000);
      for (const auto& held : bob->GetHistory()) {
        if (held->message_type == CMessage::kStatus) call_lines.push_back(held->text.toStdString());
      }
      testing_support::WriteWholeFile(leave, "");
      window->OnCommand(menu_ids::kExit);
    });
    hub_->Run();
    platform_ui::SetModalHook(nullptr);

    EXPECT_EQ(2, questions);
    EXPECT_TRUE(rang) << "the call rang and kept the desktop awake: playout "
                      << ::testing::PrintToString(devices.playout_log()) << ", keep-awake "
                      << ::testing::PrintToString(awake_calls());
    EXPECT_TRUE(offer_still_up) << "the offer question was still asked when the call went";
    EXPECT_TRUE(released_in_time) << "a call given up under another question left ringing="
                                  << ringing_after_end
                                  << " playout=" << ::testing::PrintToString(playout_after_end)
                                  << " keep-awake=" << ::testing::PrintToString(awake_after_end)
                                  << " (expected the ring stopped and keep-awake {Inhibit, "
                                     "UnInhibit} while the offer was still up)";
    EXPECT_FALSE(ringing_after_end) << "ring still playing after the call ended";
    EXPECT_EQ(kHeldThenLetGo, awake_after_end) << "keep-awake after the call ended";
    // The answer to the offer changed none of it.
    EXPECT_FALSE(alerts->IsRinging()) << "ring after the offer was answered";
    EXPECT_EQ((std::vector<std::string>{"open 0", "close 0"}), devices.playout_log())
        << "playout after the offer was answered";
    EXPECT_EQ(kHeldThenLetGo, awake_calls()) << "keep-awake after the offer was answered";
    // One end for the call, as it happened.
    EXPECT_EQ((std::vector<std::string>{"Missed call from bob"}), call_lines)
        << "bob's conversation";
    EXPECT_EQ(0, caller.Wait(60000)) << caller.out() << caller.err();
    EXPECT_NE(caller.out().find("GAVE-UP"), std::string::npos) << caller.out();
    offerer.Wait(60000);
    hub_.reset();
  });
}

// A call left to ring out, and the same buddy called again minutes later:
// the second call asks the buddy again, and rings until its own no-answer
// time-out, not the first's. Both ends are the program, with its windows:
// alice's and bob's accounts in one, each the other's buddy. The minutes
// between the calls pass on the program's clock.
TEST_F(VoiceCallWindowTest, ASecondCallAfterOneLeftToRingOutAsksAgainAndRingsItsFullTime) {
  testing_support::RunWithDeadline(
      [&] {
        AudioDevices devices(scratch_ / "alice-says.wav", scratch_.path());
        BuildRoster();
        StoreAccounts({"alice", "bob"});
        // The no-answer time-out the caller keeps (Call::kNoAnswerTimeoutMs),
        // less what a busy machine may shave off a measurement.
        constexpr double kFullRingSeconds = 19.0;
        constexpr uint32_t kMinutesBetween = 270000;
        using Clock = std::chrono::steady_clock;
        struct Ring {
          double asked_for_s = -1;
          double told_after_s = -1;
          QString told;
        };
        std::vector<Ring> rings;
        std::vector<QString> questions;
        CBuddy* alice_in_bobs_list = nullptr;
        platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
          if (auto* question = dynamic_cast<CMyTextDialog*>(shown)) {
            // Bob lets it ring out: the caller's time-out takes it down.
            questions.push_back(question->text_label()->text());
            if (questions.size() == 2) SaveShot(question, "call-again-question.png");
            const Clock::time_point asked = Clock::now();
            EXPECT_TRUE(ProcessEventsUntil([&] { return question->ended(); }));
            if (!rings.empty()) {
              rings.back().asked_for_s =
                  std::chrono::duration<double>(Clock::now() - asked).count();
            }
            return;
          }
          auto* window = dynamic_cast<CMainDialog*>(shown);
          ASSERT_NE(window, nullptr);
          auto* page = dynamic_cast<CBuddyListDialog*>(window->GetBuddyListView());
          ASSERT_NE(page, nullptr);
          // Bob as alice's buddy, online and taking calls, and alice as bob's.
          CBuddy* bob = nullptr;
          EXPECT_TRUE(ProcessEventsUntil([&] {
            bob = nullptr;
            for (const auto& buddy : hub_->services()->buddies->GetList()) {
              CJabber* account = hub_->services()->accounts->GetAccountOf(buddy.get());
              if (!account) continue;
              const bool online = !buddy->GetPresences().empty() && buddy->IsVoiceCapable();
              if (account->GetSettings()->user() == "alice" && buddy->GetJid().node() == "bob" &&
                  online) {
                bob = buddy.get();
              }
              // Bob lets alice see him; he need not see her.
              if (account->GetSettings()->user() == "bob" && buddy->GetJid().node() == "alice") {
                alice_in_bobs_list = buddy.get();
              }
            }
            return bob != nullptr && alice_in_bobs_list != nullptr;
          })) << "bob online in alice's list, alice in bob's";
          ASSERT_NE(bob, nullptr);
          for (int call = 0; call < 2; ++call) {
            if (call == 1) platform::SetTickOffsetForTesting(kMinutesBetween);
            rings.emplace_back();
            const size_t told_before = messages_.size();
            SelectRow(page, bob);
            const Clock::time_point called = Clock::now();
            window->OnCommand(menu_ids::kCall);
            EXPECT_TRUE(testing_support::ProcessEventsUntil(
                [&] { return messages_.size() > told_before; }, std::chrono::seconds(90)))
                << "call " << call << " never ended";
            rings.back().told_after_s =
                std::chrono::duration<double>(Clock::now() - called).count();
            if (messages_.size() > told_before) rings.back().told = messages_[told_before];
            EXPECT_TRUE(ProcessEventsUntil([&] { return bob->GetCallState() == kCallNone; }));
          }
          window->OnCommand(menu_ids::kExit);
        });
        hub_->Run();
        platform_ui::SetModalHook(nullptr);
        std::vector<QString> bobs_lines;
        if (alice_in_bobs_list) {
          for (const auto& held : alice_in_bobs_list->GetHistory()) {
            if (held->message_type == CMessage::kStatus) bobs_lines.push_back(held->text);
          }
        }
        hub_.reset();
        platform::SetTickOffsetForTesting(0);

        ASSERT_EQ(2u, rings.size());
        EXPECT_EQ(2u, questions.size()) << "bob was asked " << questions.size() << " times";
        for (size_t i = 0; i < rings.size(); ++i) {
          const Ring& ring = rings[i];
          std::printf("call %zu: bob asked for %.1f s, alice told \"%s\" after %.1f s\n", i,
                      ring.asked_for_s, ring.told.toStdString().c_str(), ring.told_after_s);
          EXPECT_EQ(QStringLiteral("bob did not answer the call"), ring.told) << "call " << i;
          EXPECT_GE(ring.told_after_s, kFullRingSeconds)
              << "call " << i << ": the caller's time-out";
          EXPECT_GE(ring.asked_for_s, kFullRingSeconds) << "call " << i << ": bob's question";
        }
        for (const QString& question : questions) {
          EXPECT_EQ(QStringLiteral("alice is calling. Do you want to accept the call?"), question);
        }
        EXPECT_EQ(2, std::count(bobs_lines.begin(), bobs_lines.end(),
                                QStringLiteral("Missed call from alice")));
      });
}

// Alice and carol are two accounts of one program, and bob is the buddy of
// each. Bob (two test tools, one resource each) calls carol, who leaves it
// ringing until he gives up, then alice, who turns it down: carol's bob
// has the missed call and its notification entry, alice's bob the call she
// declined, and neither has the other's.
class VoiceCallTwoAccountsWindowTest : public VoiceCallWindowTest {};

TEST_F(VoiceCallTwoAccountsWindowTest, TheSameBuddyOnTwoAccountsHasEachCallsEndOnItsOwnChat) {
  // Each account's bob: its call lines, and whether it has an entry in the
  // notification list.
  std::map<std::string, std::vector<std::string>> lines;
  std::map<std::string, bool> entries;
  std::string carols_caller, alices_caller;
  testing_support::RunWithDeadline([&] {
    AudioDevices devices(scratch_ / "alice-says.wav", scratch_.path());
    BuildRoster({"bob"}, "alice");
    BuildRoster({"bob"}, "carol");
    StartProgram({"alice", "carol"});
    const std::string leave = scratch_ / "leave";
    testing_support::PeerProcess to_carol, to_alice;
    int questions = 0;
    platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
      if (auto* question = dynamic_cast<CMyTextDialog*>(shown)) {
        ++questions;
        if (questions == 1) {
          // Carol's: left ringing until bob gives up, which takes it down.
          EXPECT_TRUE(ProcessEventsUntil([&] { return question->ended(); }));
          return;
        }
        // Alice's: Cancel.
        QTest::mouseClick(question->menu_bar()->right_key(), Qt::LeftButton);
        return;
      }
      auto* window = dynamic_cast<CMainDialog*>(shown);
      ASSERT_NE(window, nullptr);
      // Each account's bob, once its roster is in.
      const std::map<std::string, CBuddy*> bobs = BuddyOnEachAccount(buzz::Jid("bob@localhost"));
      ASSERT_EQ(bobs.size(), 2u) << "bob on both accounts";
      auto said_anywhere = [&](const QString& text) {
        for (const auto& buddy : hub_->GetBuddyCollection()->GetList()) {
          for (const auto& held : buddy->GetHistory()) {
            if (held->message_type == CMessage::kStatus && held->text == text) return true;
          }
        }
        return false;
      };
      const struct {
        testing_support::PeerProcess* tool;
        const char* user;
        // The tool's own time-out when null.
        const char* no_answer_ms;
        QString line;
        std::string* caller_says;
      } calls[] = {
          {&to_carol, "carol", "3000", QStringLiteral("Missed call from bob"), &carols_caller},
          {&to_alice, "alice", nullptr, QStringLiteral("You declined the call"), &alices_caller},
      };
      for (const auto& call : calls) {
        SCOPED_TRACE(call.user);
        const std::string user = call.user;
        std::vector<std::string> role = {"--resource", "to-" + user, "--role", "voice-call"};
        role.insert(role.end(), {"--peer", user + "@localhost/velmora", "--unheard", "yes"});
        role.insert(role.end(), {"--leave-when", leave});
        if (call.no_answer_ms) role.insert(role.end(), {"--no-answer-ms", call.no_answer_ms});
        ASSERT_TRUE(StartTool(call.tool, role));
        EXPECT_TRUE(ProcessEventsUntil([&] {
          return call.tool->WaitForOutputLine("^CALL-LINE (.*)$", call.caller_says, 10);
        })) << call.tool->out()
            << call.tool->err();
        // The end reaches the program's window after the tool has its own.
        EXPECT_TRUE(ProcessEventsUntil([&] { return said_anywhere(call.line); }))
            << call.line.toStdString();
      }
      for (const auto& [user, bob] : bobs) {
        for (const auto& held : bob->GetHistory()) {
          if (held->message_type == CMessage::kStatus)
            lines[user].push_back(held->text.toStdString());
        }
        entries[user] = hub_->services()->notifications->Find(bob) != nullptr;
      }
      testing_support::WriteWholeFile(leave, "");
      for (const auto& [user, bob] : bobs) {
        window->OpenChatWithBuddy(bob, 1);
        QCoreApplication::processEvents();
        SaveShot(window, ("call-two-accounts-" + user + "s-bob.png").c_str());
      }
      window->OnCommand(menu_ids::kExit);
    });
    hub_->Run();
    platform_ui::SetModalHook(nullptr);
    hub_.reset();
    EXPECT_EQ(2, questions);
    EXPECT_EQ(0, to_carol.Wait(60000)) << to_carol.out() << to_carol.err();
    EXPECT_EQ(0, to_alice.Wait(60000)) << to_alice.out() << to_alice.err();
  });
  EXPECT_EQ(carols_caller, "carol did not answer the call") << "what bob's call to carol says";
  EXPECT_EQ(alices_caller, "alice declined the call") << "what bob's call to alice says";
  EXPECT_EQ(lines["carol"], std::vector<std::string>{"Missed call from bob"}) << "carol's bob";
  EXPECT_EQ(lines["alice"], std::vector<std::string>{"You declined the call"}) << "alice's bob";
  EXPECT_TRUE(entries["carol"]) << "carol's bob has no notification entry for the missed call";
  EXPECT_FALSE(entries["alice"]) << "alice's bob has a notification entry for carol's missed call";
}

}  // namespace
