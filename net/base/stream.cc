// The general stream routines and the null stream.
#include "net/base/stream.h"

namespace talk_base {

StreamResult StreamInterface::WriteAll(const void* data, size_t data_len, size_t* written,
                                       int* error) {
  const char* bytes = static_cast<const char*>(data);
  size_t total = 0;
  StreamResult result = SR_SUCCESS;
  while (total < data_len) {
    size_t current = 0;
    result = Write(bytes + total, data_len - total, &current, error);
    if (result != SR_SUCCESS) break;
    total += current;
  }
  if (written) *written = total;
  return result;
}

StreamResult StreamInterface::ReadLine(std::string* line) {
  StreamResult result = SR_SUCCESS;
  while (true) {
    char ch;
    result = Read(&ch, 1, nullptr, nullptr);
    if (result != SR_SUCCESS) break;
    if (ch == '\n') break;
    line->push_back(ch);
  }
  return line->empty() ? result : SR_SUCCESS;
}

namespace {

// Writes buffer[0, count) to |sink|; success only when every byte went.
StreamResult WriteBuffered(StreamInterface* sink, const char* buffer, size_t count) {
  size_t written = 0;
  while (true) {  // runs once even for an empty buffer
    size_t current = 0;
    StreamResult result = sink->Write(buffer + written, count - written, &current, nullptr);
    if (result != SR_SUCCESS) return result;
    written += current;
    if (written >= count) return SR_SUCCESS;
  }
}

}  // namespace

StreamResult Flow(StreamInterface* source, char* buffer, size_t buffer_len,
                  StreamInterface* sink) {
  bool end_reached = false;
  while (!end_reached) {
    size_t filled = 0;
    StreamResult stop = SR_SUCCESS;
    while (filled < buffer_len) {
      size_t current = 0;
      StreamResult result = source->Read(buffer + filled, buffer_len - filled, &current, nullptr);
      if (result == SR_EOS) {
        end_reached = true;
        break;
      }
      if (result != SR_SUCCESS) {
        stop = result;
        break;
      }
      filled += current;
    }
    // A source that blocks part-way has handed over bytes it will not give
    // again; they go to the sink before the source's result is reported.
    if (stop != SR_SUCCESS && filled == 0) return stop;
    StreamResult written = WriteBuffered(sink, buffer, filled);
    if (written != SR_SUCCESS) return written;
    if (stop != SR_SUCCESS) return stop;
  }
  return SR_SUCCESS;
}

StreamResult NullStream::Read(void*, size_t, size_t*, int* error) {
  if (error) *error = -1;
  return SR_ERROR;
}

StreamResult NullStream::Write(const void*, size_t data_len, size_t* written, int*) {
  if (written) *written = data_len;
  return SR_SUCCESS;
}

bool NullStream::GetSize(size_t* size) const {
  if (size) *size = 0;
  return true;
}

}  // namespace talk_base
