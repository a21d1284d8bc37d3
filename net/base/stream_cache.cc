// Returned streams wait here, watched for closing, until lent again.
#include "net/base/stream_cache.h"

namespace talk_base {

// An entry sits in active_ while its stream is lent and in cached_ while it is idle, and splice
// moves it between the lists. RequestStream looks for an idle stream with an equal address before
// asking the pool. Only idle streams are connected to OnStreamEvent, which passes them to the pool
// when they close.
StreamCache::StreamCache(StreamPool* pool) : pool_(pool) {}

StreamCache::~StreamCache() {
  for (ConnectedStream& entry : active_) delete entry.second;
  for (ConnectedStream& entry : cached_) delete entry.second;
}

StreamInterface* StreamCache::RequestStream(const SocketAddress& remote, int* error) {
  for (auto it = cached_.begin(); it != cached_.end(); ++it) {
    if (it->first == remote) {
      // From here the borrower deals with closing; OnStreamEvent searches cached_ alone.
      it->second->SignalEvent.disconnect(this);
      active_.splice(active_.begin(), cached_, it);
      *error = 0;
      return active_.front().second;
    }
  }
  StreamInterface* stream = pool_->RequestStream(remote, error);
  if (stream != nullptr) active_.emplace_front(remote, stream);
  return stream;
}

void StreamCache::ReturnStream(StreamInterface* stream) {
  for (auto it = active_.begin(); it != active_.end(); ++it) {
    if (it->second != stream) continue;
    if (stream->GetState() == SS_CLOSED) {
      active_.erase(it);
      pool_->ReturnStream(stream);
      return;
    }
    stream->SignalEvent.connect(this, &StreamCache::OnStreamEvent);
    cached_.splice(cached_.begin(), active_, it);
    return;
  }
}

void StreamCache::OnStreamEvent(StreamInterface* stream, int events, int /*error*/) {
  if ((events & SE_CLOSE) == 0) return;
  for (auto it = cached_.begin(); it != cached_.end(); ++it) {
    if (it->second != stream) continue;
    stream->SignalEvent.disconnect(this);
    // Removed before the pool may delete the stream, since the destructor deletes whatever is
    // still listed.
    cached_.erase(it);
    pool_->ReturnStream(stream);
    return;
  }
}

}  // namespace talk_base
