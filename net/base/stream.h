// The non-blocking byte stream every byte-moving component speaks, its three
// general routines, and the null stream.
#ifndef QUORVANE_NET_BASE_STREAM_H_
#define QUORVANE_NET_BASE_STREAM_H_

#include <cstddef>
#include <string>

#include "net/base/sigslot.h"

namespace talk_base {

enum StreamState { SS_CLOSED = 0, SS_OPENING = 1, SS_OPEN = 2 };

// Results of Read and Write. SR_BLOCK is no failure: the stream raises an
// event when the operation can proceed.
enum StreamResult { SR_ERROR = 0, SR_SUCCESS = 1, SR_BLOCK = 2, SR_EOS = 3 };

// Flags of SignalEvent, combinable. A stream that finishes connecting raises
// SE_OPEN | SE_READ | SE_WRITE at once.
enum StreamEvent { SE_OPEN = 1, SE_READ = 2, SE_WRITE = 4, SE_CLOSE = 8 };

class StreamInterface {
 public:
  virtual ~StreamInterface() = default;

  virtual StreamState GetState() const = 0;
  // |read|, |written| and |error| may be null. On SR_ERROR |error| holds the
  // cause; on SR_SUCCESS the count holds the bytes moved.
  virtual StreamResult Read(void* buffer, size_t buffer_len, size_t* read, int* error) = 0;
  virtual StreamResult Write(const void* data, size_t data_len, size_t* written,
                             int* error) = 0;
  virtual void Close() = 0;
  // Streams that have no size, cannot reserve or cannot go back keep these
  // answers.
  virtual bool GetSize(size_t* /*size*/) const { return false; }
  virtual bool ReserveSize(size_t /*size*/) { return true; }
  virtual bool Rewind() { return false; }
  // True when SE_READ follows any Read (not only one that blocked) once data
  // waits, so that a reader may wait for the event instead of reading again.
  virtual bool ReadEventFollowsAnyRead() const { return false; }

  // Writes until everything is written or a Write gives anything but
  // success; |written| receives the total, the result is the last Write's.
  StreamResult WriteAll(const void* data, size_t data_len, size_t* written, int* error);

  // Appends bytes up to the next '\n' (consumed, not stored) to |line|. Reads
  // one byte at a time so that nothing after the line leaves the stream.
  // Success whenever |line| is not empty afterwards, else the last result.
  StreamResult ReadLine(std::string* line);

  // (stream, StreamEvent flags, error: the cause with SE_CLOSE).
  sigslot::signal3<StreamInterface*, int, int> SignalEvent;

 protected:
  StreamInterface() = default;
};

// Copies |source| into |sink| through |buffer| until the source ends: success
// after the source's end, otherwise the first result of either side that
// stops the copy. Bytes already read when the source stops are written out
// before its result is returned.
StreamResult Flow(StreamInterface* source, char* buffer, size_t buffer_len,
                  StreamInterface* sink);

// Swallows whatever is written; reading from it is an error.
class NullStream : public StreamInterface {
 public:
  StreamState GetState() const override { return SS_OPEN; }
  StreamResult Read(void* buffer, size_t buffer_len, size_t* read, int* error) override;
  StreamResult Write(const void* data, size_t data_len, size_t* written, int* error) override;
  void Close() override {}
  bool GetSize(size_t* size) const override;
  bool ReserveSize(size_t /*size*/) override { return true; }
  bool Rewind() override { return false; }
};

}  // namespace talk_base

#endif  // QUORVANE_NET_BASE_STREAM_H_
