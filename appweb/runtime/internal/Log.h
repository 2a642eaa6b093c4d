#pragma once
// The log writer behind mprLog/mprWarn/mprError. Thread-safe; each message is one whole line
// "<ISO 8601 local time> <level> <message>\n" written with a single write(2).

#include <string_view>

#include "appweb/mpr.h"

namespace appweb {

// The current log level (mprLog writes levels <= it). Any thread.
int logLevel();
void setLogLevel(int level);
// True when mprLog(level, ...) would write.
bool logEnabled(int level);
// Writes one line with the given level text ("2", "warn", "error"). Any thread.
void writeLog(std::string_view level, std::string_view message);

// Rotation settings of ErrorLog: when size > 0 and the file grows past it, the file is renamed
// to "<path>.0" (older ones shift up to backup-1) and reopened empty.
struct LogRotation {
  int64 maxSize = 0;
  int backups = 0;
};
// Opens path for logging (created when missing, truncated when anew) and makes it the log file
// with that rotation; "stdout"/"stderr" name the standard streams. 0 or MPR_ERR_CANT_OPEN.
// REQUIRES: runs on the main thread.
int openErrorLog(cchar* path, bool anew, LogRotation rotation);

// Back to the start state: errors and warnings to standard error, level 0. Called by mprDestroy
// before the runtime's files are closed.
void resetLog();

}  // namespace appweb
