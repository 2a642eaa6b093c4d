#pragma once
// Reading a server's configuration the way a start reads it, for a check that must change
// nothing: every directive is parsed and validated, every TLS context built and every address
// resolved as maConfigureServer does, but the log files the configuration names are only tried.

#include "appweb/appweb.h"

namespace appweb {

// As maConfigureServer(server, configFile, home, nullptr, nullptr, 0), except that ErrorLog and
// AccessLog files are not opened, created or truncated: an existing file must open for
// appending and a missing one needs a writable folder, else the check fails naming the
// directive's file and line. The runtime's log file, log level and workers stay as they are.
// REQUIRES: runs on the main thread.
int CheckServerConfiguration(MaServer* server, cchar* configFile, cchar* home);

}  // namespace appweb
