#include "net/p2p/stun_request.h"

#include <algorithm>
#include <vector>

#include "net/base/byte_buffer.h"
#include "net/base/random.h"
#include "net/base/time.h"

namespace cricket {

namespace {
constexpr int kMaxSends = 9;
}  // namespace

StunRequest::StunRequest() : id_(talk_base::CreateRandomString(kStunTransactionIdLength)) {}

StunRequest::~StunRequest() {
  if (manager_ != nullptr) manager_->Detach(this);
}

uint16_t StunRequest::type() const { return msg_ ? msg_->type() : 0; }

uint32_t StunRequest::Now() const {
  return manager_ != nullptr ? manager_->Now() : talk_base::Time();
}

int StunRequest::Elapsed() const { return talk_base::TimeDiff(Now(), tstamp_); }

int StunRequest::GetNextDelay() {
  int delay = 100 * std::min(1 << count_, 16);
  count_ += 1;
  if (count_ == kMaxSends) timeout_ = true;
  return delay;
}

void StunRequest::OnMessage(talk_base::Message* /*msg*/) {
  if (manager_ == nullptr) return;
  if (!msg_) {
    msg_ = std::make_unique<StunMessage>();
    msg_->SetTransactionID(id_);
    Prepare(msg_.get());
  }
  if (timeout_) {
    // Out of the manager first: the owner may clear the manager from
    // OnTimeout, which must not free this request a second time.
    manager_->Detach(this);
    OnTimeout();
    delete this;
    return;
  }
  tstamp_ = Now();
  talk_base::ByteBuffer buf;
  msg_->Write(&buf);
  StunRequestManager* manager = manager_;
  manager->SignalSendPacket(buf.Data(), buf.Length(), this);
  manager->thread()->PostDelayed(GetNextDelay(), this, kMsgSend);
}

StunRequestManager::StunRequestManager(talk_base::Thread* thread) : thread_(thread) {}

StunRequestManager::~StunRequestManager() {
  while (!requests_.empty()) {
    StunRequest* request = requests_.begin()->second;
    Detach(request);
    delete request;
  }
}

uint32_t StunRequestManager::Now() const { return clock_ ? clock_() : talk_base::Time(); }

void StunRequestManager::Send(StunRequest* request) { SendDelayed(request, 0); }

void StunRequestManager::SendDelayed(StunRequest* request, int delay) {
  request->manager_ = this;
  auto it = requests_.find(request->id());
  if (it != requests_.end() && it->second != request) {
    // Ids come from the system generator; a clash means a caller reused a
    // request's id. The older one is dropped rather than leaked.
    StunRequest* old = it->second;
    Detach(old);
    delete old;
  }
  requests_[request->id()] = request;
  thread_->PostDelayed(delay, request, StunRequest::kMsgSend);
}

void StunRequestManager::Detach(StunRequest* request) {
  auto it = requests_.find(request->id());
  if (it != requests_.end() && it->second == request) requests_.erase(it);
  thread_->Clear(request);
  request->manager_ = nullptr;
}

void StunRequestManager::Remove(StunRequest* request) {
  auto it = requests_.find(request->id());
  if (it == requests_.end() || it->second != request) return;
  Detach(request);
  delete request;
}

void StunRequestManager::Clear() {
  std::vector<StunRequest*> all;
  for (auto& [id, request] : requests_) all.push_back(request);
  for (StunRequest* request : all) Remove(request);
}

bool StunRequestManager::CheckResponse(StunMessage* msg, const talk_base::SocketAddress& from) {
  auto it = requests_.find(msg->transaction_id());
  if (it == requests_.end()) return false;
  StunRequest* request = it->second;
  // Only the peer asked may answer: anyone else who learned the id (it
  // travels in clear) could otherwise end or steer the transaction.
  if (request->has_destination() && request->destination() != from) return false;
  if (msg->type() == GetStunResponseType(request->type())) {
    request->OnResponse(msg);
  } else if (msg->type() == GetStunErrorResponseType(request->type())) {
    request->OnErrorResponse(msg);
  } else {
    return false;
  }
  // The handler may have cleared the manager, which deletes the request.
  auto again = requests_.find(msg->transaction_id());
  if (again != requests_.end() && again->second == request) {
    Detach(request);
    delete request;
  }
  return true;
}

bool StunRequestManager::CheckResponse(const char* data, size_t size,
                                       const talk_base::SocketAddress& from) {
  if (size < kStunHeaderSize) return false;
  const std::string id(data + 4, kStunTransactionIdLength);
  if (requests_.find(id) == requests_.end()) return false;
  talk_base::ByteBuffer buf(data, size);
  StunMessage msg;
  if (!msg.Read(&buf)) return false;
  return CheckResponse(&msg, from);
}

}  // namespace cricket
