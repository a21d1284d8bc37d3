// Sounds of the program (the ring of an incoming call, alert sounds): WAV
// files played on a thread of their own, once or over and over until they
// are stopped, through the same audio back ends as the calls (ALSA, or a
// WAV file in tests).
#ifndef QUORVANE_PLATFORM_SOUND_PLAYER_H_
#define QUORVANE_PLATFORM_SOUND_PLAYER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/wave_device.h"

namespace platform {

// The samples of a PCM WAV file (8 or 16 bits, mono or stereo, any rate)
// as 16-bit mono at 8 kHz, the one format the back ends play. False, with
// |*samples| empty, when the file is missing or not such a file.
bool ReadWaveFileAsVoicePcm(const std::string& path, std::vector<int16_t>* samples);

// The executable's sound files: its path with |suffix| appended, where only
// a trailing ".exe" is replaced ("/opt/q/quorvane" + "_phone.wav").
std::string SoundFileBesideExecutable(const std::string& executable_path,
                                      const std::string& suffix);

class SoundPlayer {
 public:
  using BackendFactory = std::function<std::unique_ptr<WaveBackend>()>;

  // Null |factory|: the playout back end the environment chooses.
  explicit SoundPlayer(BackendFactory factory = nullptr);
  // Stops what plays.
  ~SoundPlayer();
  SoundPlayer(const SoundPlayer&) = delete;
  SoundPlayer& operator=(const SoundPlayer&) = delete;

  // Stops what plays, then plays |path| without blocking the caller: once,
  // or with |loop| from its start again each time it ends, until Stop.
  // False when the file cannot be read or no device opens; nothing plays.
  bool Play(const std::string& path, bool loop);
  // Ends the sound at once and returns when the device is closed.
  void Stop();
  // True while a sound is playing (a single play ends by itself): until its
  // device is closed, so that all of it has been handed to the device.
  bool IsPlaying() const;

 private:
  void Run(WaveBackend* backend, std::vector<int16_t> samples, bool loop);

  BackendFactory factory_;
  mutable std::mutex mutex_;
  // Owned by the playing thread; set while it may be written to, so that
  // Stop can interrupt a blocked write.
  WaveBackend* playing_ = nullptr;
  // From Play until the playing thread has closed its device.
  bool active_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace platform

#endif  // QUORVANE_PLATFORM_SOUND_PLAYER_H_
