// The file tunnel pump in both directions against a tunnel that takes and
// gives only so much per event, and its ends: the file's end, the tunnel's
// end and a close event.
#include "fileshare/file_tunnel_pump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "net/base/memory_stream.h"

namespace {

using talk_base::SR_BLOCK;
using talk_base::SR_EOS;
using talk_base::SR_SUCCESS;
using talk_base::StreamResult;

// A tunnel whose writes take at most |room| bytes until the test grants more,
// and whose reads give what the test made |available|, then block, or end.
class FakeTunnel : public talk_base::StreamInterface {
 public:
  talk_base::StreamState GetState() const override {
    return closed ? talk_base::SS_CLOSED : talk_base::SS_OPEN;
  }
  StreamResult Read(void* buffer, size_t length, size_t* read, int*) override {
    const size_t count = std::min(length, available);
    if (count == 0) return ended ? SR_EOS : SR_BLOCK;
    std::memcpy(buffer, incoming.data() + taken, count);
    taken += count;
    available -= count;
    if (read) *read = count;
    return SR_SUCCESS;
  }
  StreamResult Write(const void* data, size_t length, size_t* written, int*) override {
    const size_t count = std::min(length, room);
    if (count == 0) return SR_BLOCK;
    outgoing.append(static_cast<const char*>(data), count);
    room -= count;
    if (written) *written = count;
    return SR_SUCCESS;
  }
  void Close() override { closed = true; }

  std::string incoming;
  size_t taken = 0;
  size_t available = 0;
  bool ended = false;
  std::string outgoing;
  size_t room = 0;
  bool closed = false;
};

// The file side: a memory stream the test keeps, and a flag for the pump
// letting go of it.
class FileView : public talk_base::StreamInterface {
 public:
  FileView(talk_base::MemoryStream* file, bool* gone) : file_(file), gone_(gone) {}
  ~FileView() override { *gone_ = true; }
  talk_base::StreamState GetState() const override { return file_->GetState(); }
  StreamResult Read(void* buffer, size_t length, size_t* read, int* error) override {
    return file_->Read(buffer, length, read, error);
  }
  StreamResult Write(const void* data, size_t length, size_t* written, int* error) override {
    return file_->Write(data, length, written, error);
  }
  void Close() override {}

 private:
  talk_base::MemoryStream* file_;
  bool* gone_;
};

std::string Pattern(size_t length) {
  std::string text(length, '\0');
  for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return text;
}

std::string Contents(const talk_base::MemoryStream& file) {
  size_t size = 0;
  file.GetSize(&size);
  return size ? std::string(file.GetBuffer(), size) : std::string();
}

TEST(FileTunnelPumpTest, SendsTheWholeFileAsTheTunnelTakesItThenCloses) {
  // More than three buffers, and not a multiple of one.
  const std::string content = Pattern(3 * FileTunnelPump::kBufferSize + 12345);
  talk_base::MemoryStream file;
  file.Write(content.data(), content.size(), nullptr, nullptr);
  file.Rewind();
  bool file_gone = false;
  FakeTunnel tunnel;
  FileTunnelPump pump;
  pump.Start(&tunnel, std::make_unique<FileView>(&file, &file_gone), true);

  for (int event = 0; event < 1000 && pump.active(); ++event) {
    tunnel.room += 30000;
    tunnel.SignalEvent(&tunnel, talk_base::SE_WRITE, 0);
  }
  EXPECT_FALSE(pump.active());
  EXPECT_TRUE(file_gone);
  EXPECT_TRUE(tunnel.closed);
  EXPECT_EQ(tunnel.outgoing.size(), content.size());
  EXPECT_TRUE(tunnel.outgoing == content);
}

TEST(FileTunnelPumpTest, ReceivesEverythingUpToTheTunnelsEnd) {
  const std::string content = Pattern(2 * FileTunnelPump::kBufferSize + 999);
  talk_base::MemoryStream file;
  bool file_gone = false;
  FakeTunnel tunnel;
  tunnel.incoming = content;
  FileTunnelPump pump;
  pump.Start(&tunnel, std::make_unique<FileView>(&file, &file_gone), false);

  // Arrivals of 40000 bytes; the last one comes with the tunnel's end, so
  // the final read round holds bytes when it meets the end.
  while (tunnel.taken + tunnel.available < content.size()) {
    tunnel.available = std::min<size_t>(40000, content.size() - tunnel.taken);
    if (tunnel.taken + tunnel.available == content.size()) tunnel.ended = true;
    tunnel.SignalEvent(&tunnel, talk_base::SE_READ, 0);
  }
  EXPECT_FALSE(pump.active());
  EXPECT_TRUE(file_gone);
  EXPECT_TRUE(tunnel.closed);
  EXPECT_EQ(Contents(file).size(), content.size());
  EXPECT_TRUE(Contents(file) == content);
}

TEST(FileTunnelPumpTest, ACloseEventEndsThePumpAtOnce) {
  talk_base::MemoryStream file;
  bool file_gone = false;
  FakeTunnel tunnel;
  FileTunnelPump pump;
  pump.Start(&tunnel, std::make_unique<FileView>(&file, &file_gone), false);
  tunnel.SignalEvent(&tunnel, talk_base::SE_OPEN, 0);
  EXPECT_TRUE(pump.active());
  tunnel.SignalEvent(&tunnel, talk_base::SE_CLOSE, 0);
  EXPECT_FALSE(pump.active());
  EXPECT_TRUE(file_gone);
  EXPECT_TRUE(tunnel.closed);
  // Later events of that tunnel reach nothing.
  tunnel.available = 0;
  tunnel.SignalEvent(&tunnel, talk_base::SE_READ, 0);
}

}  // namespace
