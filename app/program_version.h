// The version the program reports: the new-version check and the about box.
#ifndef QUORVANE_APP_PROGRAM_VERSION_H_
#define QUORVANE_APP_PROGRAM_VERSION_H_

#include <QString>

// "1.19".
const QString& ProgramVersion();

#endif  // QUORVANE_APP_PROGRAM_VERSION_H_
