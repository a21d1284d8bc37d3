// The question asked before a number is dialled. A plain-text message box
// on the program's UI thread; tests replace it with a responder.
#ifndef QUORVANE_DIALHOOK_CALL_PROMPT_H_
#define QUORVANE_DIALHOOK_CALL_PROMPT_H_

#include <functional>
#include <string_view>

namespace dialhook {

using CallPromptResponder = std::function<bool(std::wstring_view number)>;

// True when the user agrees to call |number|. Without a widget application
// (no one to ask) the answer is no.
bool ConfirmCall(std::wstring_view number);

// Replaces the box; an empty responder restores it.
void SetCallPromptResponder(CallPromptResponder responder);

}  // namespace dialhook

#endif  // QUORVANE_DIALHOOK_CALL_PROMPT_H_
