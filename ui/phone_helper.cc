// Phone helper binding.
#include "ui/phone_helper.h"

#include <memory>

#include "platform/shared_library.h"

namespace {

// Hands a phone number either to a replaceable handler or to the export of a library loaded from
// beside the executable. DialPhoneNumber filters the text through IsDiallable, then prefers the
// handler kept here, and touches the library only while that handler is empty. Handler and library
// entry are function-local statics, so each comes into being at first use.
PhoneCallHandler& Handler() {
  static PhoneCallHandler handler;
  return handler;
}

using InitializeCallFunction = int (*)(const wchar_t*);

// Loaded at the first number dialled and kept for the life of the process;
// a missing library is looked for only once.
InitializeCallFunction LibraryEntry() {
  // Static like the entry, because the entry points into this library.
  static std::unique_ptr<platform::SharedLibrary> library;
  static InitializeCallFunction entry = [] {
    library = platform::SharedLibrary::LoadBesideExecutable(platform::kPhoneHelperLibrary);
    return library ? reinterpret_cast<InitializeCallFunction>(library->Find("InitializeCall"))
                   : nullptr;
  }();
  return entry;
}

}  // namespace

bool IsDiallable(const QString& number) {
  if (number.isEmpty()) return false;
  for (QChar c : number) {
    // Checks characters only, not their order: "+1 (23) 4-5" passes, "12a" fails at the 'a'.
    if ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('+') ||
        c == QLatin1Char(' ') || c == QLatin1Char('-') || c == QLatin1Char('(') ||
        c == QLatin1Char(')') || c == QLatin1Char('.'))
      continue;
    return false;
  }
  return true;
}

bool DialPhoneNumber(const QString& number) {
  if (!IsDiallable(number)) return false;
  const std::wstring wide = number.toStdWString();
  if (Handler()) {
    Handler()(wide);
    return true;
  }
  InitializeCallFunction entry = LibraryEntry();
  if (!entry) return false;
  entry(wide.c_str());
  return true;
}

void SetPhoneCallHandler(PhoneCallHandler handler) { Handler() = std::move(handler); }
