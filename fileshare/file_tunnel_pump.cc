// The tunnel pump's two directions. Each event moves as much as the streams
// take without blocking; the next event of the tunnel resumes.
#include "fileshare/file_tunnel_pump.h"

#include <cstring>
#include <utility>

using talk_base::SR_BLOCK;
using talk_base::SR_SUCCESS;
using talk_base::StreamInterface;
using talk_base::StreamResult;

// Streams a file through a tunnel in either direction, driven by the tunnel's events. Start stores
// both streams and the direction; OnTunnelEvent then picks PumpToTunnel or PumpToFile, which
// alternate between filling buffer_ and emptying it through Flush. Bytes a blocked tunnel refuses
// stay in buffer_, counted by buffered_, for the next event. End, error and close events all
// finish in Close, which leaves the pump inactive and ready for another Start.
FileTunnelPump::FileTunnelPump() : buffer_(kBufferSize) {}

FileTunnelPump::~FileTunnelPump() = default;

void FileTunnelPump::Start(StreamInterface* tunnel, std::unique_ptr<StreamInterface> file,
                           bool sending) {
  if (active()) Close(tunnel_);
  tunnel_ = tunnel;
  file_ = std::move(file);
  sending_ = sending;
  buffered_ = 0;
  tunnel->SignalEvent.connect(this, &FileTunnelPump::OnTunnelEvent);
}

void FileTunnelPump::OnTunnelEvent(StreamInterface* tunnel, int events, int /*error*/) {
  if (!active() || tunnel != tunnel_) return;
  if (events & talk_base::SE_CLOSE) {
    Close(tunnel);
    return;
  }
  if (sending_ && (events & talk_base::SE_WRITE)) PumpToTunnel(tunnel);
  if (!sending_ && (events & talk_base::SE_READ)) PumpToFile(tunnel);
}

bool FileTunnelPump::Flush(StreamInterface* sink, bool* closed) {
  size_t offset = 0;
  // Each pass sends from offset on. If 65536 bytes are held and the sink takes 40000 before it
  // blocks, the other 25536 move to the front and buffered_ becomes 25536.
  while (offset < buffered_) {
    size_t written = 0;
    StreamResult result =
        sink->Write(buffer_.data() + offset, buffered_ - offset, &written, nullptr);
    if (result == SR_SUCCESS) {
      offset += written;
      continue;
    }
    if (result == SR_BLOCK) {
      std::memmove(buffer_.data(), buffer_.data() + offset, buffered_ - offset);
      buffered_ -= offset;
      return false;
    }
    *closed = true;
    return false;
  }
  buffered_ = 0;
  return true;
}

void FileTunnelPump::PumpToTunnel(StreamInterface* tunnel) {
  while (true) {
    bool closed = false;
    // Emptying the buffer comes before reading, so bytes left from a blocked write go out ahead of
    // newer file data and keep their order.
    if (!Flush(tunnel, &closed)) {
      if (closed) Close(tunnel);
      return;
    }
    bool file_ended = false;
    while (buffered_ < kBufferSize) {
      size_t read = 0;
      StreamResult result =
          file_->Read(buffer_.data() + buffered_, kBufferSize - buffered_, &read, nullptr);
      if (result == SR_SUCCESS) {
        buffered_ += read;
        continue;
      }
      if (result == talk_base::SR_EOS) {
        file_ended = true;
        break;
      }
      // A file does not block; one that does is as broken as one that fails.
      Close(tunnel);
      return;
    }
    // A file that ends with bytes still buffered takes one more round: Flush sends them, the next
    // read reports the end again, and only then is the tunnel closed.
    if (file_ended && buffered_ == 0) {
      Close(tunnel);
      return;
    }
  }
}

void FileTunnelPump::PumpToFile(StreamInterface* tunnel) {
  while (true) {
    bool tunnel_ended = false;
    while (buffered_ < kBufferSize) {
      size_t read = 0;
      StreamResult result =
          tunnel->Read(buffer_.data() + buffered_, kBufferSize - buffered_, &read, nullptr);
      if (result == SR_SUCCESS) {
        buffered_ += read;
        continue;
      }
      if (result == SR_BLOCK) break;
      tunnel_ended = true;
      break;
    }
    if (buffered_ == 0 && !tunnel_ended) return;
    // What arrived before the tunnel ended belongs to the file too.
    bool closed = false;
    if (!Flush(file_.get(), &closed) || tunnel_ended) {
      Close(tunnel);
      return;
    }
  }
}

void FileTunnelPump::Close(StreamInterface* tunnel) {
  // Disconnecting first keeps events raised by the tunnel's own Close from coming back into this
  // pump.
  tunnel->SignalEvent.disconnect(this);
  tunnel->Close();
  file_.reset();
  tunnel_ = nullptr;
  buffered_ = 0;
}
