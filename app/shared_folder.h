// The file-system side of folder sharing: whether a folder lies inside a
// shared folder, and listings of a shared folder's entries.
#ifndef QUORVANE_APP_SHARED_FOLDER_H_
#define QUORVANE_APP_SHARED_FOLDER_H_

#include <QString>

#include <vector>

#include "platform/file_find_data.h"

// Whether |folder| is |root| or lies below it. Both are resolved to their
// canonical paths first ("..", ".", symlinks and repeated delimiters gone)
// and compared component by component, so that "/share/../etc", a symlink
// out of the tree and "/share2" against "/share" are all outside. A path
// that does not exist lies nowhere. '\' and '/' both delimit folders.
bool FolderLiesUnder(const QString& folder, const QString& root);

// The canonical path of |folder| (no trailing delimiter) when it is an
// absolute path that lies under |root| by FolderLiesUnder's rule, else "".
// Listing the result, rather than |folder| again, lists what was checked.
QString ResolveFolderUnder(const QString& folder, const QString& root);

// Whether |name| matches |pattern|, where '*' stands for any run of
// characters and '?' for one; letters match regardless of case, as the
// handheld's folder search did.
bool MatchesFindPattern(const QString& name, const QString& pattern);

// Replaces |entries| with the entries of |folder| whose names match
// |pattern|: first the sub-folders, then the files, each in the order the
// file system gives them. Hidden entries (a leading dot), "." and ".." and
// anything that is neither a folder nor a regular file (symlinks included)
// are left out. False, with |entries| empty, when the folder cannot be read.
bool ListFolderEntries(const QString& folder, const QString& pattern,
                       std::vector<platform::FileFindData>* entries);

#endif  // QUORVANE_APP_SHARED_FOLDER_H_
