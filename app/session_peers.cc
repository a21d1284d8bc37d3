// The one place that tells the account's calls and shares their peer went.
#include "app/session_peers.h"

#include <memory>
#include <string>
#include <utility>

#include "net/base/logging.h"
#include "net/base/thread.h"
#include "net/base/time.h"

namespace {

enum { MSG_GRACE_OVER = 1 };

using JidData = talk_base::TypedMessageData<buzz::Jid>;

}  // namespace

SessionPeers::SessionPeers(Sessions sessions, int grace_ms)
    : sessions_(std::move(sessions)), grace_ms_(grace_ms), thread_(talk_base::Thread::Current()) {}

SessionPeers::~SessionPeers() = default;

void SessionPeers::OnPresence(const buzz::Jid& jid, bool available) {
  if (jid.resource().empty()) return;
  if (available) {
    if (leaving_.erase(jid) != 0) {
      talk_base::Trace(talk_base::TraceLevel::kInfo,
                       jid.ToString() + " is back within the grace: its sessions go on");
    }
    if (sessions_.back) sessions_.back(jid);
    return;
  }
  if (sessions_.stream_lost) sessions_.stream_lost(jid);
  // The grace runs from the first unavailable: a second one changes
  // nothing.
  if (!leaving_.emplace(jid, talk_base::Time() + grace_ms_).second) return;
  talk_base::Trace(talk_base::TraceLevel::kInfo,
                   jid.ToString() + " is unavailable: its sessions wait " +
                       std::to_string(grace_ms_) + " ms for it to come back");
  thread_->PostDelayed(grace_ms_, this, MSG_GRACE_OVER, new JidData(jid));
}

void SessionPeers::OnStanzasGivenUp(const std::vector<buzz::Jid>& peers) {
  if (peers.empty()) return;
  for (const buzz::Jid& peer : peers) leaving_.erase(peer);
  if (sessions_.gone) sessions_.gone(peers);
}

void SessionPeers::OnMessage(talk_base::Message* msg) {
  if (msg->message_id != MSG_GRACE_OVER) return;
  std::unique_ptr<JidData> data(static_cast<JidData*>(msg->pdata));
  msg->pdata = nullptr;
  const buzz::Jid& jid = data->data();
  auto it = leaving_.find(jid);
  // Back since, or back and gone again with a grace of its own that runs
  // on.
  if (it == leaving_.end() || talk_base::TimeDiff(talk_base::Time(), it->second) < 0) return;
  leaving_.erase(it);
  if (sessions_.gone) sessions_.gone({jid});
}
