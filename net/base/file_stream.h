// A stream over a file descriptor, opened by a UTF-8 path whose '\' and '/'
// are both folder delimiters. Reads and writes go straight to the system:
// the callers move whole buffers, so a second buffer underneath would only
// add copies and system calls.
#ifndef QUORVANE_NET_BASE_FILE_STREAM_H_
#define QUORVANE_NET_BASE_FILE_STREAM_H_

#include <cstddef>
#include <string>

#include "net/base/stream.h"

namespace talk_base {

class FileStream : public StreamInterface {
 public:
  FileStream() = default;
  ~FileStream() override;
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  // Closes first. |mode| is written as for the C library's fopen ("rb",
  // "wb", "a+" ...). Every '\' of |path| becomes '/' on the way to the
  // operating system. The file is not inherited by programs this process
  // starts.
  virtual bool Open(const std::string& path, const char* mode);
  // Closes first, then opens |path| exactly as given.
  virtual bool OpenNarrow(const std::string& path, const char* mode);
  // Nothing is buffered; kept for the callers that ask.
  virtual bool DisableBuffering();

  // Takes over |fd| (closed here even on failure), opened by the file layer
  // with checks a plain open cannot make; |path| is kept for reporting.
  bool OpenDescriptor(int fd, const char* mode, const std::string& path);

  bool SetPosition(size_t offset);
  const std::string& path() const { return path_; }

  // The size of the file at |path|, as the operating system reports it.
  static bool GetSizeByName(const std::string& path, size_t* size);

  StreamState GetState() const override { return fd_ >= 0 ? SS_OPEN : SS_CLOSED; }
  StreamResult Read(void* buffer, size_t buffer_len, size_t* read, int* error) override;
  StreamResult Write(const void* data, size_t data_len, size_t* written, int* error) override;
  void Close() override;
  // The size of the open file.
  bool GetSize(size_t* size) const override;
  bool ReserveSize(size_t /*size*/) override { return true; }
  bool Rewind() override { return SetPosition(0); }

 private:
  bool OpenPath(const std::string& path, const char* mode);

  int fd_ = -1;
  std::string path_;
  // A regular file reads short only at its end, so after a short read the
  // next one would return nothing: it is answered without asking. Known
  // once GetSize has looked at the file; the flag goes with any seek or
  // write, as the C library's end-of-file flag did.
  mutable bool regular_ = false;
  bool at_end_ = false;
};

}  // namespace talk_base

#endif  // QUORVANE_NET_BASE_FILE_STREAM_H_
