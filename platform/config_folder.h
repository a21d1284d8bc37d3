// Where the per-user files of the program live (the registry database and the
// password key): one private folder, created on first use.
#ifndef QUORVANE_PLATFORM_CONFIG_FOLDER_H_
#define QUORVANE_PLATFORM_CONFIG_FOLDER_H_

#include <initializer_list>
#include <string>

namespace platform {

// The folder's path: $QUORVANE_HOME when set, else $XDG_CONFIG_HOME/quorvane,
// else ~/.config/quorvane. Empty when no home can be found. Read from the
// environment at each call, so that a test can move it between cases.
std::string ConfigFolderPath();

// Creates the folder (and missing parents) with mode 0700 and returns its
// path; false when it cannot be created. A folder that exists already keeps
// its mode: it may be one the user pointed us at.
bool EnsureConfigFolder(std::string* path);

// Moves a damaged file of the folder aside under one new name,
// "<path>.damaged-<seconds>[-n]", never over another file, so that nothing
// of the user's is lost; each of |companions| ("-wal" ...) that exists goes
// with it under the same new name. The name moved to; empty when the move
// failed.
std::string MoveDamagedAside(const std::string& path,
                             std::initializer_list<const char*> companions = {});

}  // namespace platform

#endif  // QUORVANE_PLATFORM_CONFIG_FOLDER_H_
