// The key of a session: its id text and the full JID of its initiator.
#ifndef QUORVANE_NET_P2P_SESSION_ID_H_
#define QUORVANE_NET_P2P_SESSION_ID_H_

#include <string>

namespace cricket {

class SessionID {
 public:
  SessionID() : id_str_("0") {}
  SessionID(const std::string& id_str, const std::string& initiator)
      : id_str_(id_str), initiator_(initiator) {}

  const std::string& id_str() const { return id_str_; }
  const std::string& initiator() const { return initiator_; }

  // Initiator first, then the id, both as byte strings.
  bool operator<(const SessionID& other) const {
    int c = initiator_.compare(other.initiator_);
    if (c != 0) return c < 0;
    return id_str_ < other.id_str_;
  }
  bool operator==(const SessionID& other) const {
    return id_str_ == other.id_str_ && initiator_ == other.initiator_;
  }

 private:
  std::string id_str_;
  std::string initiator_;
};

}  // namespace cricket

#endif  // QUORVANE_NET_P2P_SESSION_ID_H_
