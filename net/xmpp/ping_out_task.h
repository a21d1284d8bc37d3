// Checks once that the stream to the user's server is alive: an iq the
// server must answer within 15 seconds, or the time-out signal.
#ifndef QUORVANE_NET_XMPP_PING_OUT_TASK_H_
#define QUORVANE_NET_XMPP_PING_OUT_TASK_H_

#include <memory>

#include "net/base/sigslot.h"
#include "net/xmpp/xml_element.h"
#include "net/xmpp/xmpp_task.h"

namespace buzz {

class PingOutTask : public XmppTask {
 public:
  static constexpr int kTimeoutSeconds = 15;

  explicit PingOutTask(talk_base::Task* parent);

  // 2 once the task has started, 0 otherwise.
  int PreparePing();

  bool HandleStanza(const XmlElement* stanza) override;

  // No answer in time; the stream is taken as lost. Hides the task's own
  // time-out signal, which this one replaces.
  sigslot::signal0 SignalTimeout;

 protected:
  int32_t ProcessStart() override;
  int32_t ProcessResponse() override;
  int32_t OnTimeout() override;

 private:
  std::unique_ptr<XmlElement> request_;
};

// The keep-alive for the whole life of a stream: a check that must be
// answered in time, then a pause, then the next check.
class PeriodicPingOutTask : public XmppTask {
 public:
  static constexpr int kProbeSeconds = 15;
  static constexpr int kPauseSeconds = 180;

  explicit PeriodicPingOutTask(talk_base::Task* parent);

  // 2 once the task has started, 0 otherwise.
  int PreparePing();
  // Lengths of the check and of the pause; tests shorten them.
  void set_intervals(int probe_seconds, int pause_seconds) {
    probe_seconds_ = probe_seconds;
    pause_seconds_ = pause_seconds;
  }

  bool HandleStanza(const XmlElement* stanza) override;

  // A check went unanswered; raised once, then the task ends.
  sigslot::signal0 SignalTimeout;

 protected:
  int32_t ProcessStart() override;
  int32_t ProcessResponse() override;
  int32_t OnTimeout() override;

 private:
  std::unique_ptr<XmlElement> request_;
  bool probing_ = false;
  int probe_seconds_ = kProbeSeconds;
  int pause_seconds_ = kPauseSeconds;
};

}  // namespace buzz

#endif  // QUORVANE_NET_XMPP_PING_OUT_TASK_H_
