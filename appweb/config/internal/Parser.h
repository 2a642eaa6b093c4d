#pragma once
// Reading configuration files: lines, comments, blocks, <If>, Include, and the dispatch of each
// directive to its handler.

#include <string>

#include "appweb/appweb.h"

namespace appweb {

// Parses the file at path (relative to the state's base directory) with the current state.
// 0, or the negative code of the first error, which is logged once with file, line and directive.
// REQUIRES: runs on the main thread.
int ParseFile(MaState* state, const std::string& path);

// Logs the error of the current line unless one was logged already; returns code. An error
// about a whole file (line 0) names the file alone.
int ReportError(MaState* state, int code, const std::string& reason);

// Logs a warning about the current line (or, at line 0, the current file); the parse goes on.
void ReportWarning(MaState* state, const std::string& reason);

// ReportError and ReportWarning about a line seen earlier (a check that needs the whole file):
// `directive` at `line` of `file`.
int ReportErrorAt(MaState* state, const char* directive, const std::string& file, int line,
                  int code, const std::string& reason);
void ReportWarningAt(MaState* state, const char* directive, const std::string& file, int line,
                     const std::string& reason);

}  // namespace appweb
