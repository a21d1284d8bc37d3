// The C-library file stream.
#include "net/base/file_stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "net/base/posix_file.h"

namespace talk_base {

namespace {

// glibc's "e" flag opens with O_CLOEXEC.
std::string CloseOnExecMode(const char* mode) { return std::string(mode) + "e"; }

}  // namespace

FileStream::~FileStream() { Close(); }

bool FileStream::Open(const std::string& path, const char* mode) {
  Close();
  path_ = path;
  if (path.empty()) return false;
  file_ = fopen(posix::ToPosixPath(path).c_str(), CloseOnExecMode(mode).c_str());
  return file_ != nullptr;
}

bool FileStream::OpenNarrow(const std::string& path, const char* mode) {
  Close();
  path_ = path;
  file_ = fopen(path.c_str(), CloseOnExecMode(mode).c_str());
  return file_ != nullptr;
}

bool FileStream::OpenDescriptor(int fd, const char* mode, const std::string& path) {
  Close();
  path_ = path;
  file_ = fdopen(fd, mode);
  if (!file_) close(fd);
  return file_ != nullptr;
}

bool FileStream::DisableBuffering() {
  if (!file_) return false;
  return setvbuf(file_, nullptr, _IONBF, 0) == 0;
}

bool FileStream::SetPosition(size_t offset) {
  if (!file_) return false;
  if (offset > static_cast<size_t>(INT64_MAX)) return false;
  return fseeko(file_, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool FileStream::GetSizeByName(const std::string& path, size_t* size) {
  struct stat info;
  if (stat(posix::ToPosixPath(path).c_str(), &info) != 0) return false;
  *size = static_cast<size_t>(info.st_size);
  return true;
}

StreamResult FileStream::Read(void* buffer, size_t buffer_len, size_t* read, int* error) {
  if (!file_) return SR_EOS;
  size_t count = fread(buffer, 1, buffer_len, file_);
  if (count == 0 && buffer_len > 0) {
    if (feof(file_)) return SR_EOS;
    if (error) *error = errno;
    return SR_ERROR;
  }
  if (read) *read = count;
  return SR_SUCCESS;
}

StreamResult FileStream::Write(const void* data, size_t data_len, size_t* written, int* error) {
  if (!file_) return SR_EOS;
  size_t count = fwrite(data, 1, data_len, file_);
  if (count == 0 && data_len > 0) {
    if (error) *error = errno;
    return SR_ERROR;
  }
  if (written) *written = count;
  return SR_SUCCESS;
}

void FileStream::Close() {
  if (!file_) return;
  fclose(file_);
  file_ = nullptr;
}

bool FileStream::GetSize(size_t* size) const {
  if (!file_ || !size) return false;
  // Asking the open file rather than its name keeps the answer right when
  // the name has moved, and the flush counts bytes still in our buffer.
  fflush(file_);
  struct stat info;
  if (fstat(fileno(file_), &info) != 0) return false;
  *size = static_cast<size_t>(info.st_size);
  return true;
}

}  // namespace talk_base
