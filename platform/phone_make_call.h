// The phone's make-call service on a desktop: a dialable number becomes a
// "tel:" URI handed to the desktop's URI handler (xdg-open), which passes it
// to whatever telephony program the user has. The request keeps the shape
// of the handheld's call record, prompt flag included.
#ifndef QUORVANE_PLATFORM_PHONE_MAKE_CALL_H_
#define QUORVANE_PLATFORM_PHONE_MAKE_CALL_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// The call request. cbSize is the size of this record on this machine.
struct PHONEMAKECALLINFO {
  uint32_t cbSize;
  uint32_t dwFlags;
  const wchar_t* pszDestAddress;
  const wchar_t* pszAppName;
  const wchar_t* pszCalledParty;
  const wchar_t* pszComment;
};

inline constexpr uint32_t PMCF_DEFAULT = 0x1;
// Ask the user before dialling.
inline constexpr uint32_t PMCF_PROMPTBEFORECALLING = 0x2;

// Results, numbered as the handheld's error codes.
enum PhoneCallResult : int32_t {
  kPhoneCallPlaced = 0,
  kPhoneCallOutOfMemory = 8,
  kPhoneCallInvalidParameter = 87,  // no record, or not a dialable number
  kPhoneCallNoHandler = 1155,       // nothing on the desktop takes the call
  kPhoneCallCancelled = 1223,       // the user said no
};

// Asked with the number as given when the record carries the prompt flag;
// true dials.
using PhoneCallConfirmation = std::function<bool(std::wstring_view number)>;

// Dialable: digits with at most one "+" in front and the separators "-",
// "(", ")", blank and "."; 3 to 15 digits. |uri| gets "tel:" and the "+"
// and digits alone. Anything else is refused, so that no text of a message
// can ever become more than a phone number for the handler.
bool TelUriForNumber(std::wstring_view number, std::string* uri);

// Checks the number, asks when the record says so, and hands the URI over.
// kPhoneCallPlaced once the handler has been started.
int32_t PhoneMakeCall(const PHONEMAKECALLINFO* info, const PhoneCallConfirmation& confirm);

}  // namespace platform

#endif  // QUORVANE_PLATFORM_PHONE_MAKE_CALL_H_
