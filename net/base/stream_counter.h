// An adapter that counts the bytes moving through it and reports the running
// total after every Read and Write; file transfers show progress with it.
#ifndef QUORVANE_NET_BASE_STREAM_COUNTER_H_
#define QUORVANE_NET_BASE_STREAM_COUNTER_H_

#include <cstddef>
#include <memory>

#include "net/base/sigslot.h"
#include "net/base/stream_adapter.h"

class StreamCounter : public talk_base::StreamAdapterInterface {
 public:
  explicit StreamCounter(std::unique_ptr<talk_base::StreamInterface> stream);

  talk_base::StreamResult Read(void* buffer, size_t buffer_len, size_t* read,
                               int* error) override;
  talk_base::StreamResult Write(const void* data, size_t data_len, size_t* written,
                                int* error) override;

  size_t GetByteCount() const { return count_; }

  // Raised after every Read and Write whatever its result, so a blocked
  // transfer still reports its (unchanged) total.
  sigslot::signal1<size_t> SignalByteCount;

 private:
  size_t count_ = 0;
};

#endif  // QUORVANE_NET_BASE_STREAM_COUNTER_H_
