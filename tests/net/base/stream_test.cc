// Streams: the general routines over streams that block part-way, memory
// stream growth, the file stream on real files, and the adapters.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "net/base/file_stream.h"
#include "net/base/memory_stream.h"
#include "net/base/stream.h"
#include "net/base/stream_adapter.h"
#include "net/base/stream_counter.h"
#include "tests/support/scratch_folder.h"

namespace talk_base {
namespace {

// A memory-backed stream that moves at most |chunk| bytes per call and
// blocks once its read or write budget is used up, as a socket would.
class ScriptedStream : public StreamInterface {
 public:
  explicit ScriptedStream(std::string data = std::string()) : data_(std::move(data)) {}
  // The test owns the flag and reads it after the stream is gone, so the flag has to outlive the
  // stream. A null pointer means nobody is watching.
  ~ScriptedStream() override {
    if (destroyed_) *destroyed_ = true;
  }

  // SIZE_MAX means no limit. The budgets count bytes, shrink with each successful call and are
  // never refilled here, so a test unblocks the stream by setting a new value.
  size_t chunk = SIZE_MAX;
  size_t read_budget = SIZE_MAX;
  size_t write_budget = SIZE_MAX;
  // The default of -1 skips both the failure and the countdown in Write, while 0 sticks: once
  // reached, each later Write fails until a test changes the field.
  int fail_writes_after = -1;  // writes that succeed before every write fails
  bool* destroyed_ = nullptr;
  std::string written;

  StreamState GetState() const override { return SS_OPEN; }
  StreamResult Read(void* buffer, size_t len, size_t* read, int*) override {
    // The end is tested before the budget, so a drained stream reports SR_EOS even when its budget
    // is also used up.
    if (pos_ == data_.size()) return SR_EOS;
    if (read_budget == 0) return SR_BLOCK;
    // The smallest limit wins. With 11 bytes of data, chunk 4, budget 7 and a 16-byte buffer, the
    // calls move 4 bytes, then 3, and the third blocks.
    size_t n = std::min({len, chunk, read_budget, data_.size() - pos_});
    memcpy(buffer, data_.data() + pos_, n);
    pos_ += n;
    read_budget -= n;
    if (read) *read = n;
    return SR_SUCCESS;
  }
  StreamResult Write(const void* data, size_t len, size_t* count, int* error) override {
    // Failure comes before the budget check, so a sink set to fail returns SR_ERROR, not SR_BLOCK,
    // even with no budget left.
    if (fail_writes_after == 0) {
      if (error) *error = EIO;
      return SR_ERROR;
    }
    if (fail_writes_after > 0) --fail_writes_after;
    if (write_budget == 0) return SR_BLOCK;
    size_t n = std::min({len, chunk, write_budget});
    written.append(static_cast<const char*>(data), n);
    write_budget -= n;
    if (count) *count = n;
    return SR_SUCCESS;
  }
  void Close() override {}

 private:
  std::string data_;
  size_t pos_ = 0;
};

// Copies the stored bytes without moving the stream's position, so a test can look between reads
// and writes. The size comes from GetSize because the data may hold NULs, and "" stands in for a
// null buffer, from which a std::string must not be built.
std::string Contents(const MemoryStream& stream) {
  size_t size = 0;
  stream.GetSize(&size);
  return std::string(stream.GetBuffer() ? stream.GetBuffer() : "", size);
}

TEST(StreamTest, WriteAllReportsWhatWentBeforeTheStreamBlocked) {
  ScriptedStream sink;
  // The writes move 30, 30, 30 and 10 bytes and the fifth blocks, so the 100 expected below is a
  // sum over calls, not the count of the last one.
  sink.chunk = 30;  // several Writes before the block
  sink.write_budget = 100;
  std::string data(300, 'x');
  size_t written = 12345;
  EXPECT_EQ(sink.WriteAll(data.data(), data.size(), &written, nullptr), SR_BLOCK);
  EXPECT_EQ(written, 100u);
  EXPECT_EQ(sink.written.size(), 100u);

  // The budget is now 0, so even an empty Write on this sink would block. Success here shows that
  // WriteAll does not touch the stream when there is nothing to write.
  EXPECT_EQ(sink.WriteAll(data.data(), 0, &written, nullptr), SR_SUCCESS);
  EXPECT_EQ(written, 0u);
}

TEST(StreamTest, ReadLineTakesOneLineAtATimeAndSeesTheEndOnlyWhenNothingIsLeft) {
  ScriptedStream source("ab\ncd");
  std::string line;
  EXPECT_EQ(source.ReadLine(&line), SR_SUCCESS);
  EXPECT_EQ(line, "ab");
  line.clear();
  EXPECT_EQ(source.ReadLine(&line), SR_SUCCESS);  // the last line has no '\n'
  EXPECT_EQ(line, "cd");
  line.clear();
  EXPECT_EQ(source.ReadLine(&line), SR_EOS);
  EXPECT_EQ(line, "");

  // The line is appended to, and a block mid-line still hands over what came.
  ScriptedStream blocking("xyz\n");
  // Two bytes go through before the block, so the newline is never reached and the caller cannot
  // tell this partial line from a whole one by the result alone.
  blocking.read_budget = 2;
  line = ">";
  EXPECT_EQ(blocking.ReadLine(&line), SR_SUCCESS);
  EXPECT_EQ(line, ">xy");
}

TEST(StreamTest, FlowKeepsTheBytesReadBeforeTheSourceBlocks) {
  ScriptedStream source("hello world");
  // The source gives "hell", then "o w", then blocks. Flow must have written both pieces by the
  // time it returns, since the source will not supply them again.
  source.chunk = 4;
  source.read_budget = 7;
  MemoryStream sink;
  char buffer[16];
  EXPECT_EQ(Flow(&source, buffer, sizeof(buffer), &sink), SR_BLOCK);
  EXPECT_EQ(Contents(sink), "hello w");

  // The source resumes at offset 7 and the sink at its own end, so only "orld" moves. With three
  // bytes of buffer that takes more than one round.
  source.read_budget = SIZE_MAX;
  EXPECT_EQ(Flow(&source, buffer, 3, &sink), SR_SUCCESS);  // a buffer smaller than the data
  EXPECT_EQ(Contents(sink), "hello world");

  ScriptedStream failing_sink;
  failing_sink.fail_writes_after = 0;
  ScriptedStream again("data");
  EXPECT_EQ(Flow(&again, buffer, sizeof(buffer), &failing_sink), SR_ERROR);
}

TEST(MemoryStreamTest, GrowsToMultiplesOf256AtLeastDoublingAndReadsBack) {
  MemoryStream stream;
  EXPECT_EQ(stream.GetCapacity(), 0u);
  std::string first(10, 'a'), second(300, 'b');
  size_t count = 0;
  // Starts at a value no result uses, so the 0 checked below must have been stored by the
  // successful Write.
  int error = -5;
  ASSERT_EQ(stream.Write(first.data(), first.size(), &count, &error), SR_SUCCESS);
  EXPECT_EQ(count, 10u);
  EXPECT_EQ(error, 0);
  // (10 | 255) + 1 = 256.
  EXPECT_EQ(stream.GetCapacity(), 256u);
  ASSERT_EQ(stream.Write(second.data(), second.size(), &count, nullptr), SR_SUCCESS);
  EXPECT_EQ(stream.GetCapacity(), 512u);  // (310 | 255) + 1 and 2 * 256 agree

  // Reads and writes share one position, which stands at 310 after the two writes; without the
  // rewind the Read would find the end at once. Asking for 1000 bytes then yields 310 with
  // success, and only the next Read reports the end.
  ASSERT_TRUE(stream.Rewind());
  std::vector<char> buffer(1000);
  ASSERT_EQ(stream.Read(buffer.data(), buffer.size(), &count, nullptr), SR_SUCCESS);
  EXPECT_EQ(std::string(buffer.data(), count), first + second);
  EXPECT_EQ(stream.Read(buffer.data(), buffer.size(), &count, &error), SR_EOS);
  EXPECT_EQ(error, -1);

  // Writing after Rewind overwrites without shortening.
  ASSERT_TRUE(stream.Rewind());
  ASSERT_EQ(stream.Write("XYZ", 3, &count, nullptr), SR_SUCCESS);
  EXPECT_EQ(Contents(stream), "XYZ" + first.substr(3) + second);

  // Reserving keeps the data and grows to exactly the size asked.
  ASSERT_TRUE(stream.ReserveSize(1000));
  // 1000 is not a multiple of 256: the rounding applies to growth by Write, not to an explicit
  // reservation. A smaller request afterwards succeeds without shrinking anything.
  EXPECT_EQ(stream.GetCapacity(), 1000u);
  EXPECT_TRUE(stream.ReserveSize(10));
  EXPECT_EQ(stream.GetCapacity(), 1000u);
  EXPECT_EQ(Contents(stream), "XYZ" + first.substr(3) + second);
}

TEST(FileStreamTest, WritesReadsSeeksAndSizesARealFile) {
  testing_support::ScratchFolder scratch;
  ASSERT_TRUE(scratch.ok());
  std::string path = scratch / "notes.txt";
  std::string backslashed = path;
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');

  FileStream stream;
  EXPECT_EQ(stream.GetState(), SS_CLOSED);
  // Without an open file, reads and writes answer end of stream rather than an error.
  EXPECT_EQ(stream.Write("x", 1, nullptr, nullptr), SR_EOS);  // no file
  EXPECT_FALSE(stream.Open("", "wb"));
  ASSERT_TRUE(stream.Open(backslashed, "wb"));  // '\' delimits folders too
  EXPECT_EQ(stream.GetState(), SS_OPEN);
  size_t count = 0;
  ASSERT_EQ(stream.WriteAll("line1\nline2", 11, &count, nullptr), SR_SUCCESS);
  size_t size = 0;
  ASSERT_TRUE(stream.GetSize(&size));  // counts what is still buffered
  EXPECT_EQ(size, 11u);
  stream.Close();
  EXPECT_EQ(stream.GetState(), SS_CLOSED);
  EXPECT_EQ(stream.Read(&size, 1, nullptr, nullptr), SR_EOS);

  ASSERT_TRUE(stream.Open(path, "rb"));
  int error = 0;
  EXPECT_EQ(stream.Write("x", 1, &count, &error), SR_ERROR);  // opened for reading
  EXPECT_NE(error, 0);
  std::string line;
  EXPECT_EQ(stream.ReadLine(&line), SR_SUCCESS);
  EXPECT_EQ(line, "line1");
  // "line1" and its newline take offsets 0 to 5, so 6 is the first byte of "line2".
  ASSERT_TRUE(stream.SetPosition(6));
  char buffer[64];
  ASSERT_EQ(stream.Read(buffer, sizeof(buffer), &count, nullptr), SR_SUCCESS);
  EXPECT_EQ(std::string(buffer, count), "line2");
  EXPECT_EQ(stream.Read(buffer, sizeof(buffer), &count, nullptr), SR_EOS);
  // The previous Read hit the end of the file. Rewind has to clear that condition as well as move
  // the position, or the next Read would report the end again.
  ASSERT_TRUE(stream.Rewind());
  ASSERT_EQ(stream.Read(buffer, 5, &count, nullptr), SR_SUCCESS);
  EXPECT_EQ(std::string(buffer, count), "line1");

  // The narrow open takes the bytes as they are: a '\' is part of a name.
  EXPECT_FALSE(stream.OpenNarrow(backslashed, "rb"));
  EXPECT_TRUE(stream.OpenNarrow(path, "rb"));
  // A file was open from the line above. The failed Open still leaves the stream closed, so a
  // caller cannot fall back on the earlier file.
  EXPECT_FALSE(stream.Open(scratch / "missing", "rb"));
  EXPECT_EQ(stream.GetState(), SS_CLOSED);
}

// Receives the signals of the streams under test. Events overwrite one another, so a test checks
// them after each signal, while byte counts are kept in order. Deriving from has_slots drops the
// connections when the log is destroyed, which matters because each log is declared after the
// stream it listens to and dies first.
class EventLog : public sigslot::has_slots {
 public:
  void OnEvent(StreamInterface* stream, int events, int error) {
    last_stream = stream;
    last_events = events;
    last_error = error;
  }
  void OnCount(size_t total) { counts.push_back(total); }
  StreamInterface* last_stream = nullptr;
  int last_events = 0;
  int last_error = 0;
  std::vector<size_t> counts;
};

TEST(StreamAdapterTest, RaisesTheWrappedEventsAsItsOwnAndOwnsTheWrappedStream) {
  bool first_destroyed = false;
  auto first = std::make_unique<ScriptedStream>();
  first->destroyed_ = &first_destroyed;
  // The adapter takes ownership below; the raw pointer lets the test raise events from inside and
  // is valid only until the adapter replaces this stream.
  ScriptedStream* first_raw = first.get();
  StreamAdapterInterface adapter(std::move(first));
  EventLog log;
  adapter.SignalEvent.connect(&log, &EventLog::OnEvent);

  first_raw->SignalEvent(first_raw, SE_READ | SE_WRITE, 0);
  EXPECT_EQ(log.last_stream, &adapter);
  EXPECT_EQ(log.last_events, SE_READ | SE_WRITE);

  // Handing back the stream it wraps neither deletes it nor loses its events.
  adapter.Attach(std::unique_ptr<StreamInterface>(first_raw));
  // For a moment two unique_ptrs named the same stream. A plain move assignment inside Attach
  // would have deleted it as the old value and kept a dangling pointer.
  EXPECT_FALSE(first_destroyed);
  first_raw->SignalEvent(first_raw, SE_CLOSE, 54);
  EXPECT_EQ(log.last_events, SE_CLOSE);
  EXPECT_EQ(log.last_error, 54);

  auto second = std::make_unique<ScriptedStream>("2");
  ScriptedStream* second_raw = second.get();
  adapter.Attach(std::move(second));
  EXPECT_TRUE(first_destroyed);
  second_raw->SignalEvent(second_raw, SE_OPEN, 0);
  EXPECT_EQ(log.last_events, SE_OPEN);

  // Detach passes ownership to the caller, so second_raw stays valid through the end of the test.
  // The emptied adapter then acts as a closed stream.
  std::unique_ptr<StreamInterface> detached = adapter.Detach();
  EXPECT_EQ(detached.get(), second_raw);
  EXPECT_EQ(adapter.GetState(), SS_CLOSED);
  char byte;
  EXPECT_EQ(adapter.Read(&byte, 1, nullptr, nullptr), SR_EOS);
  // Still SE_OPEN from the earlier signal, so it is cleared to make a stray event visible.
  log.last_events = 0;
  second_raw->SignalEvent(second_raw, SE_READ, 0);
  EXPECT_EQ(log.last_events, 0);  // no longer listening
}

TEST(StreamTapTest, AFailedTapStopsCopyingWhileTrafficGoesOn) {
  auto tap = std::make_unique<ScriptedStream>();
  tap->fail_writes_after = 1;
  ScriptedStream* tap_raw = tap.get();
  StreamTap stream(std::make_unique<ScriptedStream>("abcdef"), std::move(tap));

  char buffer[2];
  size_t count = 0;
  // Reads of two bytes split the data into three steps: a copy that works, a copy that fails, and
  // one that must not be tried.
  ASSERT_EQ(stream.Read(buffer, 2, &count, nullptr), SR_SUCCESS);
  EXPECT_EQ(tap_raw->written, "ab");
  int error = 0;
  EXPECT_EQ(stream.GetTapResult(&error), SR_SUCCESS);

  ASSERT_EQ(stream.Read(buffer, 2, &count, nullptr), SR_SUCCESS);  // the tap fails here
  // The reader gets its data with success although the tap failed; the failure shows only through
  // GetTapResult.
  EXPECT_EQ(std::string(buffer, count), "cd");
  EXPECT_EQ(stream.GetTapResult(&error), SR_ERROR);
  EXPECT_EQ(error, EIO);

  tap_raw->fail_writes_after = -1;  // even a recovered tap gets nothing more
  ASSERT_EQ(stream.Read(buffer, 2, &count, nullptr), SR_SUCCESS);
  EXPECT_EQ(std::string(buffer, count), "ef");
  EXPECT_EQ(tap_raw->written, "ab");

  // Writes are copied the same way.
  StreamTap writer(std::make_unique<ScriptedStream>(), std::make_unique<MemoryStream>());
  ASSERT_EQ(writer.Write("xyz", 3, &count, nullptr), SR_SUCCESS);
  std::unique_ptr<StreamInterface> copy = writer.DetachTap();
  // The cast is valid because this writer was built with a MemoryStream as its tap.
  EXPECT_EQ(Contents(static_cast<MemoryStream&>(*copy)), "xyz");
}

TEST(StreamCounterTest, CountsMovedBytesAndReportsEvenWhenBlocked) {
  auto inner = std::make_unique<ScriptedStream>("0123456789");
  inner->read_budget = 4;
  ScriptedStream* inner_raw = inner.get();
  StreamCounter counter(std::move(inner));
  EventLog log;
  counter.SignalByteCount.connect(&log, &EventLog::OnCount);

  char buffer[8];
  size_t count = 0;
  EXPECT_EQ(counter.Read(buffer, 8, &count, nullptr), SR_SUCCESS);
  EXPECT_EQ(counter.Read(buffer, 8, &count, nullptr), SR_BLOCK);
  EXPECT_EQ(counter.Write("ab", 2, &count, nullptr), SR_SUCCESS);
  inner_raw->fail_writes_after = 0;
  EXPECT_EQ(counter.Write("cd", 2, &count, nullptr), SR_ERROR);
  // One total covers both directions: 4 bytes read, a blocked read adding nothing, 2 written, then
  // a failed write adding nothing. Each call reports, whether or not it moved data.
  EXPECT_EQ(log.counts, (std::vector<size_t>{4, 4, 6, 6}));
  EXPECT_EQ(counter.GetByteCount(), 6u);
}

}  // namespace
}  // namespace talk_base
