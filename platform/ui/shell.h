// The shell: opening a URL in the browser or a folder in the file manager.
// Never through a shell command line; tests replace it with a recorder.
#ifndef QUORVANE_PLATFORM_UI_SHELL_H_
#define QUORVANE_PLATFORM_UI_SHELL_H_

#include <QString>

#include <functional>

namespace platform_ui {

enum class ShellAction { kOpenUrl, kOpenFolder, kOpenFile };

using ShellHandler = std::function<bool(ShellAction, const QString&)>;

// Returns false when nothing could be started.
bool ShellOpen(ShellAction action, const QString& target);
void SetShellHandler(ShellHandler handler);

}  // namespace platform_ui

#endif  // QUORVANE_PLATFORM_UI_SHELL_H_
