#pragma once
// The log writer behind mprLog/mprWarn/mprError. Thread-safe; each message is one whole line
// "<ISO 8601 local time> <level> <message>\n" written with a single write(2).
//
// Descriptors: when another file becomes the log file (mprSetLogFile, ErrorLog on a reload),
// the previous log file's descriptor is closed at once, since only the log writes to it; the
// MprFile itself stays valid, and making it the log file again reopens its path. A file merely
// switched off (mprSetLogFile(null)) stays open, so that it can be switched on again.

#include <string>
#include <string_view>
#include <vector>

#include "appweb/mpr.h"
#include "appweb/runtime/internal/LogFile.h"

namespace appweb {

// The current log level (mprLog writes levels <= it). Any thread.
int LogLevel();
void SetLogLevel(int level);
// True when mprLog(level, ...) would write.
bool LogEnabled(int level);
// Writes one line with the given level text ("2", "warn", "error"). Any thread.
void WriteLog(std::string_view level, std::string_view message);

// Opens path for logging (created when missing, truncated when anew) and makes it the log file
// with that rotation; "stdout"/"stderr" name the standard streams. 0 or MPR_ERR_CANT_OPEN.
// REQUIRES: runs on the main thread.
int OpenErrorLog(cchar* path, bool anew, LogRotation rotation);
// Reopens the log file (or the one switched off) by its path, for logrotate. 0, or -1 with
// errno set when the path cannot be opened (the old descriptor stays in use). Any thread.
int ReopenErrorLog();

// The error lines a start or a configuration writes on this thread while the report lives, so
// that a failure can also be told on standard error when the log is a file (a terminal or the
// journal then sees why, not only the log, which may be the running server's). Reports nest:
// each one sees the lines written while it is the innermost.
class FailureReport {
 public:
  FailureReport();
  ~FailureReport();
  FailureReport(const FailureReport&) = delete;
  FailureReport& operator=(const FailureReport&) = delete;

  // Writes the error lines seen to standard error, unless the log is a standard stream, which
  // showed them already. Returns `result`, for `return report.FailWith(rc);`.
  int FailWith(int result);

  // REQUIRES: runs on the report's thread.
  void Add(std::string line) { lines_.push_back(std::move(line)); }

 private:
  FailureReport* outer_;
  std::vector<std::string> lines_;
};

// Back to the start state: errors and warnings to standard error, level 0. Called by mprDestroy
// before the runtime's files are closed.
void ResetLog();

}  // namespace appweb
