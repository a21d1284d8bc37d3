// Streams stacked on another stream: the forwarding adapter, which owns what
// it wraps and raises the wrapped stream's events as its own, and the tap,
// which copies the traffic into a second stream.
#ifndef QUORVANE_NET_BASE_STREAM_ADAPTER_H_
#define QUORVANE_NET_BASE_STREAM_ADAPTER_H_

#include <cstddef>
#include <memory>

#include "net/base/sigslot.h"
#include "net/base/stream.h"

namespace talk_base {

class StreamAdapterInterface : public StreamInterface, public sigslot::has_slots {
 public:
  explicit StreamAdapterInterface(std::unique_ptr<StreamInterface> stream);
  ~StreamAdapterInterface() override;

  // Replaces the wrapped stream, deleting the old one; handing back the
  // stream already wrapped keeps it and its events.
  void Attach(std::unique_ptr<StreamInterface> stream);
  // Gives the wrapped stream back; the adapter then wraps nothing, reports
  // closed and moves no bytes.
  std::unique_ptr<StreamInterface> Detach();
  StreamInterface* stream() const { return stream_.get(); }

  StreamState GetState() const override;
  StreamResult Read(void* buffer, size_t buffer_len, size_t* read, int* error) override;
  StreamResult Write(const void* data, size_t data_len, size_t* written, int* error) override;
  void Close() override;
  bool GetSize(size_t* size) const override;
  bool ReserveSize(size_t size) override;
  bool Rewind() override;

 protected:
  // Raises the wrapped stream's event as this adapter's.
  virtual void OnEvent(StreamInterface* stream, int events, int error);

 private:
  std::unique_ptr<StreamInterface> stream_;
};

// Copies every byte that moves through it, either way, into the tap with
// WriteAll. The first failure of the tap stops the copying for good; the
// caller always sees the wrapped stream's own result.
class StreamTap : public StreamAdapterInterface {
 public:
  StreamTap(std::unique_ptr<StreamInterface> stream, std::unique_ptr<StreamInterface> tap);
  ~StreamTap() override;

  // Replaces the tap, deleting the old one.
  void AttachTap(std::unique_ptr<StreamInterface> tap);
  std::unique_ptr<StreamInterface> DetachTap();
  StreamResult GetTapResult(int* error) const;

  StreamResult Read(void* buffer, size_t buffer_len, size_t* read, int* error) override;
  StreamResult Write(const void* data, size_t data_len, size_t* written, int* error) override;

 private:
  void Copy(const void* data, size_t length);

  std::unique_ptr<StreamInterface> tap_;
  StreamResult tap_result_ = SR_SUCCESS;
  int tap_error_ = 0;
};

}  // namespace talk_base

#endif  // QUORVANE_NET_BASE_STREAM_ADAPTER_H_
