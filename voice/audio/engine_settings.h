// The engine's registry helpers: every read creates the value with its
// default when it is absent, so the keys list every setting the engine knows.
#ifndef QUORVANE_VOICE_AUDIO_ENGINE_SETTINGS_H_
#define QUORVANE_VOICE_AUDIO_ENGINE_SETTINGS_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace audio {

// Both keys live under the current user.
inline constexpr char kEngineKey[] = "Software\\Zezez Systems\\DEDAzodeZaza\\1.0";
inline constexpr char kTracingKey[] = "Software\\Zezez Systems\\DUD\\Tracing";
inline constexpr uint32_t kDefaultTraceLevel = 0x100000;

// Every component with a tracing value of its own.
inline constexpr const char* kTraceComponents[] = {
    "AudioSample",         "AudioSampleManager",   "FIRTransformer",        "FixedSizeAudioBuffer",
    "G7112PCMTransformer", "GenericRTP2PCMDecoder", "ILBC2PCMTransformer",  "Limiter",
    "PCM2G711Transformer", "PCM2ILBCTransformer",  "PCM2SpeexTransformer",  "PCMMixer",
    "PCMVolumeMaximizer",  "RTPAudioSink",         "RTPAudioSource",        "RTPJitterBuffer",
    "Speex2PCMTransformer", "VAD",                 "WaveAudioSink",         "WaveAudioSource"};

// Readers: a key that cannot be opened gives false, "" or 0 (not the
// default); an absent value or one of another type or size is replaced by
// the default, and a failing write of it gives false, "" or 0.
bool ReadRegistryBool(std::string_view key, std::string_view name, bool default_value);
std::string ReadRegistryText(std::string_view key, std::string_view name,
                             std::string_view default_value);
uint32_t ReadRegistryDword(std::string_view key, std::string_view name, uint32_t default_value);

// Writers: 0 (the text and boolean writers) or the number written (the DWORD
// writer); -10 when the key cannot be opened, -20 when the write fails.
int32_t WriteRegistryText(std::string_view key, std::string_view name, std::string_view text);
int32_t WriteRegistryDword(std::string_view key, std::string_view name, uint32_t value);
int32_t WriteRegistryBool(std::string_view key, std::string_view name, bool value);

}  // namespace audio

#endif  // QUORVANE_VOICE_AUDIO_ENGINE_SETTINGS_H_
