// Number check and the hand-over to xdg-open.
#include "platform/phone_make_call.h"

#include <vector>

#include "platform/process_launch.h"

namespace platform {
namespace {

// E.164 allows at most 15 digits; fewer than 3 is no number anyone dials.
constexpr int kMinDigits = 3;
constexpr int kMaxDigits = 15;

bool IsSeparator(wchar_t c) { return c == L'-' || c == L'(' || c == L')' || c == L' ' || c == L'.'; }

}  // namespace

bool TelUriForNumber(std::wstring_view number, std::string* uri) {
  std::string dialled;
  int digits = 0;
  for (size_t i = 0; i < number.size(); ++i) {
    const wchar_t c = number[i];
    if (c >= L'0' && c <= L'9') {
      if (++digits > kMaxDigits) return false;
      dialled += static_cast<char>(c);
    } else if (c == L'+' && i == 0) {
      dialled += '+';
    } else if (!IsSeparator(c)) {
      return false;
    }
  }
  if (digits < kMinDigits) return false;
  *uri = "tel:" + dialled;
  return true;
}

int32_t PhoneMakeCall(const PHONEMAKECALLINFO* info, const PhoneCallConfirmation& confirm) {
  if (!info || info->cbSize != sizeof(PHONEMAKECALLINFO) || !info->pszDestAddress) {
    return kPhoneCallInvalidParameter;
  }
  const std::wstring_view number(info->pszDestAddress);
  std::string uri;
  if (!TelUriForNumber(number, &uri)) return kPhoneCallInvalidParameter;
  if ((info->dwFlags & PMCF_PROMPTBEFORECALLING) && !(confirm && confirm(number))) {
    return kPhoneCallCancelled;
  }
  const std::string handler = FindProgramOnPath("xdg-open");
  if (handler.empty()) return kPhoneCallNoHandler;
  // One argument, the URI alone: the handler sees nothing else of the text.
  if (StartDetachedProgram(handler, {"xdg-open", uri}) != 0) return kPhoneCallNoHandler;
  return kPhoneCallPlaced;
}

}  // namespace platform
