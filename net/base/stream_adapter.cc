// The forwarding adapter and the tap.
#include "net/base/stream_adapter.h"

#include <utility>

namespace talk_base {

// Calls go down to the wrapped stream and its events come back up through OnEvent, while a missing
// stream is answered here. The connection to SignalEvent follows ownership: Attach makes it and
// Detach ends it. StreamTap goes through the base class's Read and Write, then passes the moved
// bytes to Copy, which keeps the tap's result apart from the caller's.
StreamAdapterInterface::StreamAdapterInterface(std::unique_ptr<StreamInterface> stream) {
  Attach(std::move(stream));
}

StreamAdapterInterface::~StreamAdapterInterface() = default;

void StreamAdapterInterface::Attach(std::unique_ptr<StreamInterface> stream) {
  // Done even when the same stream comes back, so that the connect below does not add a second
  // connection to it.
  if (stream_) stream_->SignalEvent.disconnect(this);
  if (stream.get() == stream_.get()) {
    // The caller handed back what we already own: keep one owner.
    (void)stream.release();
  } else {
    stream_ = std::move(stream);
  }
  if (stream_) stream_->SignalEvent.connect(this, &StreamAdapterInterface::OnEvent);
}

std::unique_ptr<StreamInterface> StreamAdapterInterface::Detach() {
  if (stream_) stream_->SignalEvent.disconnect(this);
  // The move leaves stream_ null, the state the other methods test for.
  return std::move(stream_);
}

StreamState StreamAdapterInterface::GetState() const {
  return stream_ ? stream_->GetState() : SS_CLOSED;
}

StreamResult StreamAdapterInterface::Read(void* buffer, size_t buffer_len, size_t* read,
                                          int* error) {
  if (!stream_) return SR_EOS;
  return stream_->Read(buffer, buffer_len, read, error);
}

StreamResult StreamAdapterInterface::Write(const void* data, size_t data_len, size_t* written,
                                           int* error) {
  if (!stream_) return SR_EOS;
  return stream_->Write(data, data_len, written, error);
}

void StreamAdapterInterface::Close() {
  if (stream_) stream_->Close();
}

bool StreamAdapterInterface::GetSize(size_t* size) const {
  return stream_ && stream_->GetSize(size);
}

bool StreamAdapterInterface::ReserveSize(size_t size) {
  return stream_ && stream_->ReserveSize(size);
}

bool StreamAdapterInterface::Rewind() { return stream_ && stream_->Rewind(); }

// Listeners get this adapter as the sender, not the stream inside it.
void StreamAdapterInterface::OnEvent(StreamInterface*, int events, int error) {
  SignalEvent(this, events, error);
}

StreamTap::StreamTap(std::unique_ptr<StreamInterface> stream,
                     std::unique_ptr<StreamInterface> tap)
    : StreamAdapterInterface(std::move(stream)), tap_(std::move(tap)) {}

StreamTap::~StreamTap() = default;

void StreamTap::AttachTap(std::unique_ptr<StreamInterface> tap) { tap_ = std::move(tap); }

std::unique_ptr<StreamInterface> StreamTap::DetachTap() { return std::move(tap_); }

StreamResult StreamTap::GetTapResult(int* error) const {
  if (error) *error = tap_error_;
  return tap_result_;
}

StreamResult StreamTap::Read(void* buffer, size_t buffer_len, size_t* read, int* error) {
  // Counted locally because |read| may be null while Copy needs the number.
  size_t count = 0;
  StreamResult result = StreamAdapterInterface::Read(buffer, buffer_len, &count, error);
  if (read) *read = count;
  if (result == SR_SUCCESS) Copy(buffer, count);
  return result;
}

StreamResult StreamTap::Write(const void* data, size_t data_len, size_t* written, int* error) {
  size_t count = 0;
  StreamResult result = StreamAdapterInterface::Write(data, data_len, &count, error);
  if (written) *written = count;
  // Copies what was taken, not what was offered: if 4 of 10 bytes go through, the caller offers
  // the other 6 again, and copying all 10 now would put those 6 into the tap twice.
  if (result == SR_SUCCESS) Copy(data, count);
  return result;
}

void StreamTap::Copy(const void* data, size_t length) {
  if (!tap_ || tap_result_ != SR_SUCCESS) return;
  // WriteAll stops at anything but success, so a tap that merely blocks also ends the copying.
  tap_result_ = tap_->WriteAll(data, length, nullptr, &tap_error_);
}

}  // namespace talk_base
