// A stream over a C-library file, opened by a UTF-8 path whose '\' and '/'
// are both folder delimiters.
#ifndef QUORVANE_NET_BASE_FILE_STREAM_H_
#define QUORVANE_NET_BASE_FILE_STREAM_H_

#include <cstddef>
#include <cstdio>
#include <string>

#include "net/base/stream.h"

namespace talk_base {

class FileStream : public StreamInterface {
 public:
  FileStream() = default;
  ~FileStream() override;
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  // Closes first. |mode| is the C library's ("rb", "wb", "w" ...). Every '\'
  // of |path| becomes '/' on the way to the operating system. The file is not
  // inherited by programs this process starts.
  virtual bool Open(const std::string& path, const char* mode);
  // Closes first, then opens |path| exactly as given.
  virtual bool OpenNarrow(const std::string& path, const char* mode);
  virtual bool DisableBuffering();

  // Takes over |fd| (closed here even on failure), opened by the file layer
  // with checks a plain open cannot make; |path| is kept for reporting.
  bool OpenDescriptor(int fd, const char* mode, const std::string& path);

  bool SetPosition(size_t offset);
  const std::string& path() const { return path_; }

  // The size of the file at |path|, as the operating system reports it.
  static bool GetSizeByName(const std::string& path, size_t* size);

  StreamState GetState() const override { return file_ ? SS_OPEN : SS_CLOSED; }
  StreamResult Read(void* buffer, size_t buffer_len, size_t* read, int* error) override;
  StreamResult Write(const void* data, size_t data_len, size_t* written, int* error) override;
  void Close() override;
  // The size of the open file including what is still buffered.
  bool GetSize(size_t* size) const override;
  bool ReserveSize(size_t /*size*/) override { return true; }
  bool Rewind() override { return SetPosition(0); }

 private:
  FILE* file_ = nullptr;
  std::string path_;
};

}  // namespace talk_base

#endif  // QUORVANE_NET_BASE_FILE_STREAM_H_
