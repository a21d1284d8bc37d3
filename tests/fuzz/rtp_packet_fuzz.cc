// Received datagrams into the RTP parser and on through the receive path
// (source, decoder, jitter buffer), then one pull as the playout would.
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "voice/audio/codec_stages.h"
#include "voice/audio/rtp_audio_source.h"
#include "voice/audio/rtp_jitter_buffer.h"
#include "voice/audio/rtp_packet.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The engine reads its settings: keep them out of the user's own folder.
  static char folder[] = "/tmp/quorvane-fuzz-XXXXXX";
  if (mkdtemp(folder)) setenv("QUORVANE_HOME", folder, 1);
  return 0;
}

namespace {

struct NoHook : audio::ReceiveHook {};

struct ReceivePath {
  ReceivePath() {
    source.SetReceiveHook(&hook);
    audio::Connect(&source, &decoder);
    audio::Connect(&decoder, &jitter);
    source.StartSource();
    jitter.StartTransform();
  }
  NoHook hook;
  audio::RTPAudioSource source;
  audio::G7112PCMTransformer decoder;
  audio::RTPJitterBuffer jitter;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ReceivePath* path = new ReceivePath();
  // An exact-size copy, so that any read past the datagram is caught.
  uint8_t* copy = new uint8_t[size ? size : 1];
  if (size) std::memcpy(copy, data, size);
  int32_t length = static_cast<int32_t>(size);
  int32_t code = 0;
  auto packet = audio::RTPPacket::CreateRTPPacket(copy, length, &code);
  if (packet) {
    if (packet->payloadLength < 0 || packet->headerLength + packet->payloadLength > length) abort();
    if (code != 0) abort();
  } else if (code == 0) {
    abort();
  }
  path->source.PushData(copy, length);
  delete[] copy;
  audio::SampleRef out;
  path->jitter.GiveNextAudioSample(&out, nullptr);
  return 0;
}
