// The phone helper library: dialling a number found in a message through
// its one export, InitializeCall. Tests replace it with a recorder.
#ifndef QUORVANE_UI_PHONE_HELPER_H_
#define QUORVANE_UI_PHONE_HELPER_H_

#include <QString>

#include <functional>
#include <string>

// What InitializeCall receives; returns its result.
using PhoneCallHandler = std::function<int(const std::wstring& number)>;

// Only digits, '+', blanks and the separators '-', '(', ')' and '.' are
// dialled; any other text is refused. False when nothing was handed to the
// helper (refused, or the library or its export is missing, which is not an
// error: there is no phone).
bool DialPhoneNumber(const QString& number);
// True when |number| holds only the characters a number may have.
bool IsDiallable(const QString& number);
void SetPhoneCallHandler(PhoneCallHandler handler);

#endif  // QUORVANE_UI_PHONE_HELPER_H_
