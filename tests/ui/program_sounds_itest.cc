// The sounds the built program plays, heard from outside: the quorvane of
// this build started as a person starts it (offscreen, its own settings and
// folders, the file audio device), signed in as alice to a Prosody on
// loopback. The test tool calls her as bob and a slixmpp bob writes to her;
// what she hears is the playout file. The ring while the call is offered and
// the chime of the message must be the sound files the build put beside
// the program, sample for sample, the ring over and over.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/build_paths.h"
#include "tests/support/deadline.h"
#include "tests/support/file_tree.h"
#include "tests/support/loopback_servers.h"
#include "tests/support/peer_process.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/script_peer.h"
#include "tests/support/subprocess.h"
#include "tests/support/wait_until.h"
#include "tests/support/wav_file.h"
#include "tests/ui/xmpp_window_test_fixture.h"

namespace {

using testing_support::WaitUntil;

// A generous bound for a sanitizer build starting on a busy machine.
constexpr std::chrono::seconds kLongWait(120);
// From the call placed to the ring heard twice (4 s of sound) on such a
// machine.
constexpr std::chrono::seconds kRingWait(60);
// Above the quietest sample a person would take for sound.
constexpr int kAudible = 1000;

int Audible(const std::vector<int16_t>& samples) {
  int count = 0;
  for (int16_t s : samples) count += s > kAudible || s < -kAudible;
  return count;
}

// Samples of a playout file still being written (its header not final):
// everything after the header.
size_t SamplesSoFar(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || st.st_size < 44) return 0;
  return static_cast<size_t>(st.st_size - 44) / 2;
}

// The playout device's silence: a device left waiting (a loaded machine
// keeps its thread from running) plays whole 10 ms stretches of it, 80
// samples at 8 kHz, between what it was given.
constexpr size_t kDeviceStretch = 80;

// Whether |played| goes on from |at| as |sound| from |pos| (looping) for
// as many samples as are left, up to a stretch's worth of them.
bool GoesOnAs(const std::vector<int16_t>& played, size_t at, const std::vector<int16_t>& sound,
              size_t pos) {
  const size_t check = std::min(2 * kDeviceStretch, played.size() - at);
  for (size_t j = 0; j < check; ++j) {
    if (played[at + j] != sound[(pos + j) % sound.size()]) return false;
  }
  return true;
}

// Empty when |played| is |sound| played whole |at_least| times and then
// perhaps a part of it again (a loop stopped anywhere), the device's own
// silence between any two samples aside; otherwise how it differs.
// |exactly|: the sound played no more than |at_least| times.
std::string PlayedAsLoopOf(const std::vector<int16_t>& played, const std::vector<int16_t>& sound,
                           size_t at_least, bool exactly = false) {
  std::ostringstream out;
  if (sound.empty()) return "the sound file has no samples";
  size_t pos = 0;
  size_t of_sound = 0;
  size_t silence = 0;
  for (size_t i = 0; i < played.size();) {
    if (played[i] == sound[pos]) {
      ++i;
      ++of_sound;
      pos = (pos + 1) % sound.size();
      continue;
    }
    // The device's silence may have begun a few zeros back, where the sound
    // itself was silent.
    bool gap = false;
    for (size_t back = 0; !gap && back <= std::min(i, of_sound) && played[i - back] == 0; ++back) {
      const size_t from = i - back;
      const size_t resume = (pos + sound.size() - back % sound.size()) % sound.size();
      for (size_t end = from + kDeviceStretch; end <= played.size(); end += kDeviceStretch) {
        if (played[end - 1] != 0) break;
        if (end == played.size() || GoesOnAs(played, end, sound, resume)) {
          silence += end - from;
          of_sound -= back;
          i = end;
          pos = resume;
          gap = true;
          break;
        }
      }
    }
    if (!gap) {
      out << "sample " << i << " of " << played.size() << " played is " << played[i]
          << ", the file's sample " << pos << " is " << sound[pos]
          << ", and no whole stretches of the device's silence from there go on as the file";
      return out.str();
    }
  }
  if (of_sound < at_least * sound.size() || (exactly && of_sound > at_least * sound.size())) {
    out << of_sound << " samples of the sound played (and " << silence
        << " of the device's silence), not " << (exactly ? "" : "at least ") << at_least << " x "
        << sound.size() << " (the sound's length)";
    return out.str();
  }
  return std::string();
}

class ProgramSoundsTest : public XmppWindowTest {
 protected:
  // Alice's roster holds bob and bob's holds alice, so that bob (the
  // watcher) sees her program come online.
  void BuildMutualRoster(testing_support::ScriptPeer* watcher) {
    BuildRoster();
    if (HasFatalFailure()) return;
    testing_support::ScriptPeer setup;
    StartPeer(&setup, "alice@localhost/setup");
    StartPeer(watcher, "bob@localhost/watch");
    if (HasFatalFailure()) return;
    watcher->Send("<presence to='alice@localhost' type='subscribe'/>");
    ASSERT_TRUE(setup.WaitForLine("RECV <presence[^>]*type=\"subscribe\"")) << setup.Transcript();
    setup.Send("<presence to='bob@localhost' type='subscribed'/>");
    ASSERT_TRUE(watcher->WaitForLine(
        "RECV <iq.*<item (?=[^>]*jid=\"alice@localhost\")(?=[^>]*subscription=\"both\")"))
        << watcher->Transcript();
  }

  // Alice's program as the README starts it: the executable of this build,
  // offscreen, with her account stored in settings of her own, folders of
  // her own and the file audio device.
  void StartProgram() {
    for (const char* sub : {"settings", "config", "data", "cache", "runtime"}) {
      const std::string path = alice_ / sub;
      ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
    }
    {
      testing_support::ScopedEnvironment home("QUORVANE_HOME", alice_ / "settings");
      testing_support::StoreLoopbackAccounts({"alice"}, server_.port(), kPassword);
    }
    testing_support::Subprocess::Options options;
    options.capture_output = false;
    options.output_file = alice_ / "output.txt";
    options.die_with_parent = true;
    ASSERT_TRUE(program_.Start(
        {"env", "-u", "DBUS_SESSION_BUS_ADDRESS", "QT_QPA_PLATFORM=offscreen",
         "QUORVANE_HOME=" + (alice_ / "settings"), "XDG_CONFIG_HOME=" + (alice_ / "config"),
         "XDG_DATA_HOME=" + (alice_ / "data"), "XDG_CACHE_HOME=" + (alice_ / "cache"),
         "XDG_RUNTIME_DIR=" + (alice_ / "runtime"), "QUORVANE_AUDIO_BACKEND=file",
         "QUORVANE_AUDIO_PLAYOUT_FILE=" + Heard(), testing_support::ProgramPath()},
        options));
  }

  // What alice's speaker played last.
  std::string Heard() const { return alice_ / "heard.wav"; }
  std::string ProgramOutput() const { return testing_support::ReadFile(alice_ / "output.txt"); }

  testing_support::ScratchFolder alice_;
  testing_support::Subprocess program_;
};

TEST_F(ProgramSoundsTest, AnOfferedCallRingsAndAMessageChimesWithTheSoundsBesideTheProgram) {
  testing_support::RunWithDeadline(
      [&] {
        const std::string ring_path = std::string(testing_support::ProgramPath()) + "_phone.wav";
        const std::string chime_path = std::string(testing_support::ProgramPath()) + "_message.wav";
        const std::vector<int16_t> ring = testing_support::ReadWav(ring_path);
        const std::vector<int16_t> chime = testing_support::ReadWav(chime_path);
        EXPECT_GT(Audible(ring), 0) << "no audible ring beside the program: " << ring_path;
        EXPECT_GT(Audible(chime), 0) << "no audible chime beside the program: " << chime_path;

        ASSERT_TRUE(alice_.ok());
        testing_support::ScriptPeer bob;
        BuildMutualRoster(&bob);
        if (HasFatalFailure()) return;
        StartProgram();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(
            bob.WaitForLine("RECV <presence(?=[^>]*from=\"alice@localhost/velmora\")(?![^>]*type=)",
                            nullptr, static_cast<int>(kLongWait.count() * 1000)))
            << "alice's program never came online; its output:\n"
            << ProgramOutput();

        // Bob calls and lets it ring until he is told to give up.
        testing_support::ScratchFolder tool_files;
        const std::string give_up = tool_files / "give-up";
        const std::string leave = tool_files / "leave";
        ASSERT_TRUE(testing_support::WriteWav(tool_files / "says.wav",
                                              testing_support::Tone(8000 * 5, 440, 0.316)));
        testing_support::PeerProcess caller;
        ASSERT_TRUE(caller.Start(
            ToolAsBob({"--role", "voice-call", "--peer", "alice@localhost/velmora", "--unheard",
                       "yes", "--hang-up-when", give_up, "--leave-when", leave},
                      {"env", "QUORVANE_AUDIO_BACKEND=file",
                       "QUORVANE_AUDIO_CAPTURE_FILE=" + (tool_files / "says.wav"),
                       "QUORVANE_AUDIO_PLAYOUT_FILE=" + (tool_files / "heard.wav"),
                       "QUORVANE_HOME=" + (tool_files / "home")})));
        ASSERT_TRUE(caller.WaitForOutputLine("^(CALLED .*)$", nullptr,
                                             static_cast<int>(kLongWait.count() * 1000)))
            << caller.out() << caller.err();
        // Twice round at least: the ring loops while the call is offered. A
        // loop and a half more leaves room for the device's silence where a
        // loaded machine kept it waiting.
        const size_t ring_wanted = 3 * ring.size() + ring.size() / 2;
        const bool rang =
            WaitUntil([&] { return SamplesSoFar(Heard()) >= ring_wanted; }, kRingWait);
        EXPECT_TRUE(rang) << "while bob's call was offered alice's speaker played "
                          << SamplesSoFar(Heard()) << " samples, not " << ring_wanted
                          << " (3.5 times the " << ring.size() << " of the ring; the tool said:\n"
                          << caller.out() << caller.err();
        testing_support::WriteWholeFile(give_up, "");
        EXPECT_TRUE(caller.WaitForOutputLine("^(CALL-ENDED .*)$", nullptr))
            << caller.out() << caller.err();
        if (rang) {
          // The ring stops with the call; the playout file is then whole.
          std::vector<int16_t> played;
          EXPECT_TRUE(WaitUntil(
              [&] { return !(played = testing_support::ReadWav(Heard())).empty(); }, kLongWait))
              << "the ring went on after bob gave up";
          const std::string differs = PlayedAsLoopOf(played, ring, 2);
          EXPECT_EQ(differs, "") << "the ring alice heard is not " << ring_path << " in a loop";
        }
        testing_support::WriteWholeFile(leave, "");
        EXPECT_EQ(caller.Wait(60000), 0) << caller.out() << caller.err();

        // Bob writes: the message chimes once.
        bob.Send(
            "<message to='alice@localhost/velmora' type='chat'><body>are you "
            "there?</body></message>");
        std::vector<int16_t> chimed;
        const bool chime_heard = WaitUntil(
            [&] {
              chimed = testing_support::ReadWav(Heard());
              return !chime.empty() && !chimed.empty() &&
                     PlayedAsLoopOf(chimed, chime, 1, true).empty();
            },
            testing_support::kWaitBound);
        EXPECT_TRUE(chime_heard) << "bob's message played " << chimed.size() << " samples, not the "
                                 << chime.size() << " of " << chime_path
                                 << (chimed.empty()
                                         ? std::string()
                                         : ": " + PlayedAsLoopOf(chimed, chime, 1, true));

        EXPECT_FALSE(program_.TryReap())
            << "alice's program ended (exit code " << program_.exit_code() << "); its output:\n"
            << ProgramOutput();
        program_.Stop();
      });
}

}  // namespace
