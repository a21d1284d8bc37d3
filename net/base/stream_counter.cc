// The byte-counting adapter.
#include "net/base/stream_counter.h"

#include <utility>

using talk_base::SR_SUCCESS;
using talk_base::StreamResult;

// Read and Write forward through the base class and add what was moved to one total, so count_
// covers both directions together.
StreamCounter::StreamCounter(std::unique_ptr<talk_base::StreamInterface> stream)
    : StreamAdapterInterface(std::move(stream)) {}

StreamResult StreamCounter::Read(void* buffer, size_t buffer_len, size_t* read, int* error) {
  size_t moved = 0;
  StreamResult result = StreamAdapterInterface::Read(buffer, buffer_len, &moved, error);
  if (read) *read = moved;
  // Adds the bytes moved, not the length asked for: a request for 100 that yields 40 raises the
  // total by 40.
  if (result == SR_SUCCESS) count_ += moved;
  SignalByteCount(count_);
  return result;
}

StreamResult StreamCounter::Write(const void* data, size_t data_len, size_t* written,
                                  int* error) {
  size_t moved = 0;
  StreamResult result = StreamAdapterInterface::Write(data, data_len, &moved, error);
  if (written) *written = moved;
  if (result == SR_SUCCESS) count_ += moved;
  SignalByteCount(count_);
  return result;
}
