// The descriptor-backed file stream.
#include "net/base/file_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "net/base/posix_file.h"

namespace talk_base {

namespace {

// The open flags for an fopen-style mode; -1 when the mode is not one.
int FlagsForMode(const char* mode) {
  int flags;
  switch (mode[0]) {
    case 'r':
      flags = O_RDONLY;
      break;
    case 'w':
      flags = O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case 'a':
      flags = O_WRONLY | O_CREAT | O_APPEND;
      break;
    default:
      return -1;
  }
  for (const char* c = mode + 1; *c != '\0'; ++c) {
    if (*c == '+') {
      flags = (flags & ~(O_RDONLY | O_WRONLY)) | O_RDWR;
    } else if (*c == 'x') {
      flags |= O_EXCL;
    }
    // 'b', 't' and the C library's extensions change nothing here.
  }
  return flags | O_CLOEXEC;
}

}  // namespace

FileStream::~FileStream() { Close(); }

bool FileStream::OpenPath(const std::string& path, const char* mode) {
  int flags = FlagsForMode(mode);
  if (flags < 0) {
    errno = EINVAL;
    return false;
  }
  int fd;
  do {
    fd = open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  fd_ = fd;
  return true;
}

bool FileStream::Open(const std::string& path, const char* mode) {
  Close();
  path_ = path;
  if (path.empty()) return false;
  return OpenPath(posix::ToPosixPath(path), mode);
}

bool FileStream::OpenNarrow(const std::string& path, const char* mode) {
  Close();
  path_ = path;
  return OpenPath(path, mode);
}

bool FileStream::OpenDescriptor(int fd, const char* mode, const std::string& path) {
  Close();
  path_ = path;
  if (fd < 0) return false;
  if (FlagsForMode(mode) < 0) {
    close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

bool FileStream::DisableBuffering() { return fd_ >= 0; }

bool FileStream::SetPosition(size_t offset) {
  if (fd_ < 0) return false;
  if (offset > static_cast<size_t>(INT64_MAX)) return false;
  at_end_ = false;
  return lseek(fd_, static_cast<off_t>(offset), SEEK_SET) >= 0;
}

bool FileStream::GetSizeByName(const std::string& path, size_t* size) {
  struct stat info;
  if (stat(posix::ToPosixPath(path).c_str(), &info) != 0) return false;
  *size = static_cast<size_t>(info.st_size);
  return true;
}

StreamResult FileStream::Read(void* buffer, size_t buffer_len, size_t* read, int* error) {
  if (fd_ < 0) return SR_EOS;
  if (buffer_len == 0) {
    if (read) *read = 0;
    return SR_SUCCESS;
  }
  if (at_end_) return SR_EOS;
  ssize_t count;
  do {
    count = ::read(fd_, buffer, buffer_len);
  } while (count < 0 && errno == EINTR);
  if (count < 0) {
    if (error) *error = errno;
    return SR_ERROR;
  }
  if (count == 0) {
    at_end_ = true;
    return SR_EOS;
  }
  if (regular_ && static_cast<size_t>(count) < buffer_len) at_end_ = true;
  if (read) *read = static_cast<size_t>(count);
  return SR_SUCCESS;
}

StreamResult FileStream::Write(const void* data, size_t data_len, size_t* written, int* error) {
  if (fd_ < 0) return SR_EOS;
  at_end_ = false;
  // All or an error, as the buffered writes this replaces: a caller never
  // has to come back for the rest of a write to a file.
  const char* bytes = static_cast<const char*>(data);
  size_t done = 0;
  while (done < data_len) {
    ssize_t count = ::write(fd_, bytes + done, data_len - done);
    if (count < 0) {
      if (errno == EINTR) continue;
      if (done > 0) break;
      if (error) *error = errno;
      return SR_ERROR;
    }
    done += static_cast<size_t>(count);
  }
  if (written) *written = done;
  return SR_SUCCESS;
}

void FileStream::Close() {
  if (fd_ < 0) return;
  // Never retried on Linux: the descriptor is gone even on EINTR.
  close(fd_);
  fd_ = -1;
  regular_ = false;
  at_end_ = false;
}

bool FileStream::GetSize(size_t* size) const {
  if (fd_ < 0 || !size) return false;
  // Asking the open file rather than its name keeps the answer right when
  // the name has moved.
  struct stat info;
  if (fstat(fd_, &info) != 0) return false;
  regular_ = S_ISREG(info.st_mode);
  *size = static_cast<size_t>(info.st_size);
  return true;
}

}  // namespace talk_base
