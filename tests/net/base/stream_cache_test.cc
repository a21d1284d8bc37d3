// The stream cache in front of a pool: which streams it lends again, which
// it hands back to the pool, and what it deletes. The pool below lends
// streams whose state the test sets, as a socket pool's would change.
#include "net/base/stream_cache.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

#include "net/base/socket_address.h"
#include "net/base/stream.h"

namespace talk_base {
namespace {

class FakeStream : public StreamInterface {
 public:
  explicit FakeStream(std::set<const FakeStream*>* alive) : alive_(alive) {
    alive_->insert(this);
  }
  ~FakeStream() override { alive_->erase(this); }

  StreamState GetState() const override { return state_; }
  StreamResult Read(void*, size_t, size_t*, int*) override { return SR_BLOCK; }
  StreamResult Write(const void*, size_t, size_t*, int*) override { return SR_BLOCK; }
  void Close() override { state_ = SS_CLOSED; }

  // The peer closed the connection.
  void CloseFromPeer() {
    state_ = SS_CLOSED;
    SignalEvent(this, SE_CLOSE, 0);
  }

 private:
  std::set<const FakeStream*>* alive_;
  StreamState state_ = SS_OPEN;
};

// Lends new streams and keeps what it is given back. Like a socket pool it
// never deletes a returned stream on the spot: the stream may be raising
// the close event that brought it back.
class RecordingPool : public StreamPool {
 public:
  StreamInterface* RequestStream(const SocketAddress& remote, int* error) override {
    requests.push_back(remote);
    if (refuse) {
      *error = 10061;
      return nullptr;
    }
    *error = 0;
    return new FakeStream(&alive);
  }
  void ReturnStream(StreamInterface* stream) override {
    returned.push_back(stream);
    kept.emplace_back(stream);
  }

  bool refuse = false;
  std::vector<SocketAddress> requests;
  std::vector<const StreamInterface*> returned;
  std::set<const FakeStream*> alive;
  std::vector<std::unique_ptr<StreamInterface>> kept;
};

const SocketAddress kServerA(0x7F000001, 80);
const SocketAddress kServerB(0x7F000001, 8080);

class StreamCacheTest : public ::testing::Test {
 protected:
  FakeStream* Request(const SocketAddress& server) {
    int error = -1;
    StreamInterface* stream = cache_->RequestStream(server, &error);
    EXPECT_EQ(error, 0);
    return static_cast<FakeStream*>(stream);
  }

  RecordingPool pool_;
  std::unique_ptr<StreamCache> cache_ = std::make_unique<StreamCache>(&pool_);
};

TEST_F(StreamCacheTest, AReturnedOpenStreamIsLentAgainForTheSameServerOnly) {
  FakeStream* first = Request(kServerA);
  ASSERT_NE(first, nullptr);
  cache_->ReturnStream(first);
  EXPECT_TRUE(pool_.returned.empty());

  FakeStream* other = Request(kServerB);
  EXPECT_NE(other, first);
  EXPECT_EQ(Request(kServerA), first);
  EXPECT_EQ(pool_.requests.size(), 2u);

  // Lent out, it is no longer the cache's to give: a second request for the
  // same server needs a stream of its own.
  FakeStream* second = Request(kServerA);
  EXPECT_NE(second, first);
  EXPECT_EQ(pool_.requests.size(), 3u);

  // Of two kept streams for one server the last returned goes first.
  cache_->ReturnStream(first);
  cache_->ReturnStream(second);
  EXPECT_EQ(Request(kServerA), second);
  EXPECT_EQ(Request(kServerA), first);
}

TEST_F(StreamCacheTest, ClosedStreamsGoBackToThePool) {
  // Closed before it comes back: handed on at once.
  FakeStream* closed = Request(kServerA);
  closed->Close();
  cache_->ReturnStream(closed);
  ASSERT_EQ(pool_.returned.size(), 1u);
  EXPECT_EQ(pool_.returned[0], closed);

  // Closed by the peer while kept: handed on then, and never lent again.
  FakeStream* kept = Request(kServerA);
  cache_->ReturnStream(kept);
  kept->CloseFromPeer();
  ASSERT_EQ(pool_.returned.size(), 2u);
  EXPECT_EQ(pool_.returned[1], kept);
  Request(kServerA);
  EXPECT_EQ(pool_.requests.size(), 3u);
}

TEST_F(StreamCacheTest, ALentStreamIsNotWatched) {
  FakeStream* stream = Request(kServerA);
  cache_->ReturnStream(stream);
  ASSERT_EQ(Request(kServerA), stream);
  // Its borrower deals with its close; the cache must not take it away.
  stream->CloseFromPeer();
  EXPECT_TRUE(pool_.returned.empty());
  EXPECT_EQ(pool_.alive.count(stream), 1u);
  cache_->ReturnStream(stream);
  ASSERT_EQ(pool_.returned.size(), 1u);
}

TEST_F(StreamCacheTest, StreamsItDidNotLendAreIgnored) {
  std::set<const FakeStream*> alive;
  FakeStream stranger(&alive);
  cache_->ReturnStream(&stranger);
  EXPECT_TRUE(pool_.returned.empty());
  stranger.CloseFromPeer();
  EXPECT_TRUE(pool_.returned.empty());
}

TEST_F(StreamCacheTest, ThePoolsRefusalPassesThrough) {
  pool_.refuse = true;
  int error = 0;
  EXPECT_EQ(cache_->RequestStream(kServerA, &error), nullptr);
  EXPECT_EQ(error, 10061);
}

TEST_F(StreamCacheTest, DestructionDeletesWhatItHolds) {
  FakeStream* lent = Request(kServerA);
  FakeStream* kept = Request(kServerB);
  cache_->ReturnStream(kept);
  EXPECT_EQ(pool_.alive.size(), 2u);
  cache_.reset();
  EXPECT_EQ(pool_.alive.count(lent), 0u);
  EXPECT_EQ(pool_.alive.count(kept), 0u);
  EXPECT_TRUE(pool_.returned.empty());
}

}  // namespace
}  // namespace talk_base
