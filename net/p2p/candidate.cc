// Candidate comparison and text forms.
#include "net/p2p/candidate.h"

#include <sstream>

namespace cricket {

bool Candidate::IsEquivalent(const Candidate& other) const {
  return name_ == other.name_ && protocol_ == other.protocol_ && address_ == other.address_ &&
         username_ == other.username_ && password_ == other.password_ && type_ == other.type_ &&
         generation_ == other.generation_;
}

std::string Candidate::PreferenceText() const {
  std::ostringstream out;
  // The stream's default format rounds to six significant digits, so 0.9f, which is not exactly
  // 0.9, still prints as 0.9.
  out << preference_;
  return out.str();
}

std::string Candidate::ToSensitiveSafeString() const {
  std::ostringstream out;
  // The username is left out along with the password; the address is written in full.
  out << "Cand[" << name_ << ":" << protocol_ << ":" << address_.ToString() << ":"
      << PreferenceText() << ":" << type_ << ":" << network_name_ << ":" << generation_ << "]";
  return out.str();
}

}  // namespace cricket
