// The two interfaces through which the voice-session layer reaches audio:
// the account's media engine (codec list, factory of media channels) and
// one media channel per voice channel (codec choice, received packets, the
// send and playout switches).
#ifndef QUORVANE_VOICE_MEDIA_ENGINE_H_
#define QUORVANE_VOICE_MEDIA_ENGINE_H_

#include <cstddef>
#include <string>
#include <vector>

#include "net/base/sigslot.h"
#include "net/p2p/candidate.h"
#include "voice/codec.h"

namespace cricket {

class MediaChannel;
class VoiceChannel;

// What a media channel may report about its streams; nothing fills it yet.
struct MediaInfo {
  int fraction_lost = 0;
  int cum_lost = 0;
  int ext_max = 0;
  int jitter = 0;
  int rtt = 0;
};

// What a connection monitor may report about one path of a channel; no
// monitor runs yet.
struct ConnectionInfo {
  bool best_connection = false;
  bool writable = false;
  bool readable = false;
  bool timeout = false;
  bool new_connection = false;
  size_t rtt = 0;
  size_t sent_total_bytes = 0;
  size_t recv_total_bytes = 0;
  Candidate local_candidate;
  Candidate remote_candidate;
};

// What an audio monitor may report about a call's sound levels; no monitor
// runs yet.
struct AudioInfo {
  int input_level = 0;
  int output_level = 0;
};

class MediaEngine {
 public:
  virtual ~MediaEngine() = default;
  virtual bool Init() = 0;
  virtual void Terminate() = 0;
  // A new channel that the caller owns, or null.
  virtual MediaChannel* CreateChannel() = 0;
  virtual int SetAudioOptions(int options) = 0;
  virtual int SetAudioParameters(int first, int second) = 0;
  virtual int GetInputLevel() = 0;
  virtual void SetHighQualityAudio(bool high_quality) = 0;
  virtual std::vector<Codec> GetCodecs() = 0;
  // Whether the engine lists a codec with the same payload type; the other
  // fields are not compared.
  virtual bool FindCodec(const Codec& codec) = 0;
};

class MediaChannel : public sigslot::has_slots {
 public:
  // Where outgoing RTP goes: the voice channel.
  class NetworkInterface {
   public:
    virtual ~NetworkInterface() = default;
    // The length sent, or a negative value.
    virtual int SendPacket(const void* data, size_t length) = 0;
  };

  ~MediaChannel() override = default;

  virtual void SetCodecs(const std::vector<Codec>& codecs) = 0;
  virtual void OnPacketReceived(const void* data, int length) = 0;
  virtual void SetPlayout(bool playout) = 0;
  virtual void SetSend(bool send) = 0;
  virtual int GetOutputLevel() = 0;
  virtual void StartMediaMonitor(VoiceChannel* voice_channel, int interval_ms) = 0;
  virtual void StopMediaMonitor() = 0;

  virtual void SetInterface(NetworkInterface* network_interface) { network_interface_ = network_interface; }
  NetworkInterface* network_interface() const { return network_interface_; }

  sigslot::signal2<MediaChannel*, const MediaInfo&> SignalMediaMonitor;
  // A capture or playout device of the call could not be opened: the call
  // goes on without that side's sound. The text says so for the user.
  // Raised once per channel, on the thread that started the media.
  sigslot::signal2<MediaChannel*, const std::string&> SignalMediaError;

 protected:
  NetworkInterface* network_interface_ = nullptr;
};

}  // namespace cricket

#endif  // QUORVANE_VOICE_MEDIA_ENGINE_H_
