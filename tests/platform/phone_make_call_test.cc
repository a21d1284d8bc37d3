// Which texts are dialable numbers, and the "tel:" URI they become.
#include "platform/phone_make_call.h"

#include <string>

#include "gtest/gtest.h"

namespace {

using platform::TelUriForNumber;

// Spaces, hyphens, dots and round brackets are dropped, while a leading plus stays: "(0)30-1234
// 5678" becomes "tel:03012345678". The cases also touch both accepted lengths, three digits in
// "112" and fifteen after the plus in "+123456789012345".
TEST(TelUriForNumberTest, KeepsThePlusAndTheDigitsOfDialableNumbers) {
  struct Case {
    const wchar_t* number;
    const char* uri;
  };
  for (const Case& c : {Case{L"+1 (555) 123-4567", "tel:+15551234567"}, Case{L"555.1234", "tel:5551234"},
                        Case{L"112", "tel:112"}, Case{L"+123456789012345", "tel:+123456789012345"},
                        Case{L"(0)30-1234 5678", "tel:03012345678"}, Case{L"  555  ", "tel:555"}}) {
    std::string uri;
    EXPECT_TRUE(TelUriForNumber(c.number, &uri)) << c.uri;
    EXPECT_EQ(uri, c.uri);
  }
}

// The lengths just outside the range fail, two digits and sixteen. A plus must be the very first
// character, so " +1555123" is refused although "  555  " passes. Digits and spaces from outside
// ASCII count as foreign characters too, not as digits or separators.
TEST(TelUriForNumberTest, RefusesEverythingElse) {
  for (const wchar_t* number :
       {L"", L"12", L"+", L"1234567890123456", L"555-CALL-NOW", L"555;rm -rf ~", L"$(reboot)",
        L"555`id`", L"555|1234", L"555&1234", L"1+555123", L"++1555123", L" +1555123", L"555\n1234",
        L"555\t1234", L"tel:5551234", L"555/1234", L"555,1234", L"555#", L"*555", L"\u0665\u0665\u0665",
        L"\uFF15\uFF15\uFF15", L"555\u00A01234"}) {
    // The preset text proves that a refusal leaves the caller's string as it was.
    std::string uri = "unchanged";
    EXPECT_FALSE(TelUriForNumber(number, &uri)) << std::wstring(number).size();
    EXPECT_EQ(uri, "unchanged");
  }
}

TEST(PhoneMakeCallTest, ABadRecordOrNumberAsksNothing) {
  bool asked = false;
  // This callback would agree to the call, so validation has to stop a bad record before the user
  // is asked.
  auto confirm = [&](std::wstring_view) {
    asked = true;
    return true;
  };
  platform::PHONEMAKECALLINFO info{};
  info.dwFlags = platform::PMCF_PROMPTBEFORECALLING;
  info.pszDestAddress = L"+1 555 1234";
  EXPECT_EQ(platform::PhoneMakeCall(nullptr, confirm), platform::kPhoneCallInvalidParameter);
  // The braces in the declaration zeroed cbSize, and a record that doesn't state its size is
  // refused even with a good number.
  EXPECT_EQ(platform::PhoneMakeCall(&info, confirm), platform::kPhoneCallInvalidParameter);  // no size
  info.cbSize = sizeof(info);
  info.pszDestAddress = nullptr;
  EXPECT_EQ(platform::PhoneMakeCall(&info, confirm), platform::kPhoneCallInvalidParameter);
  info.pszDestAddress = L"call me";
  EXPECT_EQ(platform::PhoneMakeCall(&info, confirm), platform::kPhoneCallInvalidParameter);
  EXPECT_FALSE(asked);
  // Declined: the answer comes back, nothing is started.
  info.pszDestAddress = L"+1 555 1234";
  EXPECT_EQ(platform::PhoneMakeCall(&info, [](std::wstring_view) { return false; }),
            platform::kPhoneCallCancelled);
}

}  // namespace
