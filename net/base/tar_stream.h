// A folder tree as a tar archive, one 512-byte block at a time. Opened for
// reading it walks a folder and produces the archive on the fly; opened for
// writing it consumes an archive and recreates its entries below a folder.
// Unpacking never writes outside that folder: absolute names, ".."
// components, drive prefixes and paths through a symlink are refused, and
// only regular files and folders are made. GNU long names and pax records
// name the entry they precede; those names pass the same checks.
#ifndef QUORVANE_NET_BASE_TAR_STREAM_H_
#define QUORVANE_NET_BASE_TAR_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "net/base/directory_iterator.h"
#include "net/base/file_stream.h"
#include "net/base/sigslot.h"
#include "net/base/stream.h"

namespace talk_base {

class TarStream : public StreamInterface {
 public:
  TarStream() = default;
  ~TarStream() override;

  // Restricts either direction to entries under |path| (relative, '/' or
  // '\' delimited): "d/" admits the folder d and everything in it, "d" only
  // the entry named exactly d. Letter case is ignored. Filters outlive Close.
  bool AddFilter(const std::string& path);

  // Closes first. Reading: archives the folder (it must exist). Writing:
  // unpacks into the folder, creating it and its missing parents.
  bool Open(const std::string& folder, bool read);

  StreamState GetState() const override { return mode_ == kClosed ? SS_CLOSED : SS_OPEN; }
  StreamResult Read(void* buffer, size_t buffer_len, size_t* read, int* error) override;
  StreamResult Write(const void* data, size_t data_len, size_t* written, int* error) override;
  // Forgets the folder, the open file and the walk; never deletes what was
  // made.
  void Close() override;
  bool GetSize(size_t* /*size*/) const override { return false; }
  bool ReserveSize(size_t /*size*/) override { return true; }
  bool Rewind() override { return false; }

  // Writing, once the archive's bytes are all in: whether it ended with its
  // two end blocks after whole entries (only zeros after them). A cut
  // archive, even one cut inside a run of zeros, is not whole.
  bool FinishWriting();

  // (file name of the entry, or "" for a folder; its data size), raised when
  // an entry starts.
  sigslot::signal2<const std::string&, size_t> SignalNextEntry;

 private:
  enum Mode { kClosed = 0, kReading = 1, kWriting = 2 };
  enum BlockState { kDone = 0, kHeader = 1, kData = 2, kEndBlocks = 3 };
  static constexpr size_t kBlockSize = 512;

  StreamResult Transfer(char* out, const char* in, size_t length, size_t* moved, int* error);
  StreamResult ProcessNextBlock(int* error);
  StreamResult MoveData(size_t length, int* error);
  StreamResult PadBlock(size_t from, int* error);

  // Producing an archive.
  StreamResult NextProducedEntry(int* error);
  StreamResult ProduceHeader(const DirectoryIterator& entry, int* error);
  void BuildHeader(const std::string& path, bool folder, uint64_t size);
  void LeaveSubfolder();

  // Consuming an archive.
  StreamResult ConsumeHeader(int* error);
  // On failure |error| is the system's reason (the destination may be full,
  // read-only or gone).
  StreamResult CreateEntry(const std::string& path, bool folder, bool* refused, int* error);
  // The data of an extension record is complete: keep what it says of the
  // next entry.
  StreamResult FinishExtension(int* error);
  bool ReadPaxRecords(const std::string& records);

  bool CheckFilter(const std::string& path) const;

  std::list<std::string> filters_;
  std::string root_;
  Mode mode_ = kClosed;
  BlockState state_ = kDone;
  char block_[kBlockSize] = {};
  size_t block_pos_ = 0;
  std::unique_ptr<FileStream> current_file_;
  size_t remaining_ = 0;
  // The extension record whose data is being collected ('L', 'x' or 'X';
  // 0: none), and its data so far.
  char extension_type_ = 0;
  std::string extension_data_;
  // What the records before the next entry said of it: its path from a
  // GNU long name and from a pax "path" (which wins), its size from a pax
  // "size".
  std::string long_name_;
  std::string pax_path_;
  bool pax_size_set_ = false;
  uint64_t pax_size_ = 0;
  // Newest first; an empty slot is a folder whose header is out but whose
  // listing is not open yet.
  std::list<std::unique_ptr<DirectoryIterator>> stack_;
  std::string subfolder_;
};

}  // namespace talk_base

#endif  // QUORVANE_NET_BASE_TAR_STREAM_H_
