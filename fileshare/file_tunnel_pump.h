// Moves one file through a tunnel stream, in either direction, one 64 KiB
// buffer at a time as the tunnel's events allow. The account carries one.
#ifndef QUORVANE_FILESHARE_FILE_TUNNEL_PUMP_H_
#define QUORVANE_FILESHARE_FILE_TUNNEL_PUMP_H_

#include <cstddef>
#include <memory>
#include <vector>

#include "net/base/sigslot.h"
#include "net/base/stream.h"

class FileTunnelPump : public sigslot::has_slots {
 public:
  static constexpr size_t kBufferSize = 65536;

  FileTunnelPump();
  ~FileTunnelPump() override;
  FileTunnelPump(const FileTunnelPump&) = delete;
  FileTunnelPump& operator=(const FileTunnelPump&) = delete;

  // Pumps |file| into |tunnel| (|sending|) or |tunnel| into |file|, from the
  // tunnel's next events on. Takes the file; the tunnel stays its owner's
  // and must outlive the pump's use of it. A pump already running is closed
  // first.
  void Start(talk_base::StreamInterface* tunnel, std::unique_ptr<talk_base::StreamInterface> file,
             bool sending);
  bool active() const { return file_ != nullptr; }

  void OnTunnelEvent(talk_base::StreamInterface* tunnel, int events, int error);

 private:
  void PumpToTunnel(talk_base::StreamInterface* tunnel);
  void PumpToFile(talk_base::StreamInterface* tunnel);
  // Writes the buffer to |sink|, keeping what it refuses at the front. True
  // when everything left, false on block; |*closed| set on end or error.
  bool Flush(talk_base::StreamInterface* sink, bool* closed);
  void Close(talk_base::StreamInterface* tunnel);

  std::unique_ptr<talk_base::StreamInterface> file_;
  talk_base::StreamInterface* tunnel_ = nullptr;
  bool sending_ = false;
  std::vector<char> buffer_;
  size_t buffered_ = 0;
};

#endif  // QUORVANE_FILESHARE_FILE_TUNNEL_PUMP_H_
