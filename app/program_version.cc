/*
 * Keeps the text of QUORVANE_VERSION as one shared string, built on first use.
 */
#include "app/program_version.h"

const QString& ProgramVersion() {
  static const QString version = QStringLiteral(QUORVANE_VERSION);
  return version;
}
