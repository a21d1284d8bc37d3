// libdialhook.so: InitializeCall, exported by name, places a phone call to a
// number after asking the user. DialhookSetPromptResponder lets a test
// answer the question instead of the user.
#include <cwchar>
#include <memory>
#include <new>

#include "dialhook/call_prompt.h"
#include "platform/phone_make_call.h"

#define DIALHOOK_EXPORT extern "C" __attribute__((visibility("default")))

// 0 when the call was handed to the desktop; otherwise the reason
// (platform::PhoneCallResult): not a dialable number, declined, no handler.
DIALHOOK_EXPORT int InitializeCall(const wchar_t* number) {
  std::unique_ptr<platform::PHONEMAKECALLINFO> info(new (std::nothrow) platform::PHONEMAKECALLINFO{});
  if (!info) return platform::kPhoneCallOutOfMemory;
  info->cbSize = sizeof(platform::PHONEMAKECALLINFO);
  info->dwFlags = platform::PMCF_PROMPTBEFORECALLING;
  info->pszDestAddress = number;
  return platform::PhoneMakeCall(info.get(), dialhook::ConfirmCall);
}

// |responder| answers the question (non-zero: call) in place of the box;
// null restores the box.
DIALHOOK_EXPORT void DialhookSetPromptResponder(int (*responder)(const wchar_t* number)) {
  if (!responder) {
    dialhook::SetCallPromptResponder(nullptr);
    return;
  }
  dialhook::SetCallPromptResponder([responder](std::wstring_view number) {
    // The view comes from a NUL-terminated string, so its data is one too.
    return responder(number.data()) != 0;
  });
}
