// One address at which a party can be reached for one channel of a session,
// with its preference and the credentials the connectivity checks use.
#ifndef QUORVANE_NET_P2P_CANDIDATE_H_
#define QUORVANE_NET_P2P_CANDIDATE_H_

#include <cstdint>
#include <string>

#include "net/base/socket_address.h"

namespace cricket {

class Candidate {
 public:
  const std::string& name() const { return name_; }
  void set_name(const std::string& name) { name_ = name; }
  const std::string& protocol() const { return protocol_; }
  void set_protocol(const std::string& protocol) { protocol_ = protocol; }
  const talk_base::SocketAddress& address() const { return address_; }
  void set_address(const talk_base::SocketAddress& address) { address_ = address; }
  float preference() const { return preference_; }
  void set_preference(float preference) { preference_ = preference; }
  const std::string& username() const { return username_; }
  void set_username(const std::string& username) { username_ = username; }
  const std::string& password() const { return password_; }
  void set_password(const std::string& password) { password_ = password; }
  const std::string& type() const { return type_; }
  void set_type(const std::string& type) { type_ = type; }
  const std::string& network_name() const { return network_name_; }
  void set_network_name(const std::string& network_name) { network_name_ = network_name; }
  uint32_t generation() const { return generation_; }
  void set_generation(uint32_t generation) { generation_ = generation; }

  // Same channel, protocol, address, credentials, type and generation; the
  // preference and the network name do not count.
  bool IsEquivalent(const Candidate& other) const;

  // The preference as its XML attribute writes it: up to six significant
  // digits, 1.0 as "1".
  std::string PreferenceText() const;

  // For logs: everything but the password.
  std::string ToSensitiveSafeString() const;

 private:
  std::string name_;
  std::string protocol_;
  talk_base::SocketAddress address_;
  float preference_ = 0.0f;
  std::string username_;
  std::string password_;
  std::string type_;
  std::string network_name_;
  uint32_t generation_ = 0;
};

}  // namespace cricket

#endif  // QUORVANE_NET_P2P_CANDIDATE_H_
