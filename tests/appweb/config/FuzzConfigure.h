#pragma once
// What the configuration fuzz targets share: each input is parsed by a fresh runtime.

#include <functional>

#include "appweb/appweb.h"

namespace appweb::fuzz {

// The fuzzer must not create files wherever a mutated path points: ErrorLog is accepted and
// ignored here (its own parsing is covered by the unit tests).
inline int ignoreDirective(MaState*, cchar*, cchar*) {
  return 0;
}

// Configures a server of a new runtime from `file` with `home` as its home; a parse that
// succeeds hands the server to `parsed` before the runtime is destroyed.
inline void configureFresh(const char* file, const char* home,
                           const std::function<void(MaServer*)>& parsed = {}) {
  if (!mprCreate(0, nullptr, MPR_USER_EVENTS_THREAD)) return;
  mprSetLogFile(nullptr);
  MaAppweb* appweb = maCreateAppweb();
  mprAddRoot(appweb);
  maAddDirective(appweb, "ErrorLog", ignoreDirective);
  MaServer* server = maCreateServer(appweb, "fuzz");
  if (maConfigureServer(server, file, home, nullptr, nullptr, 0) == 0 && parsed) parsed(server);
  mprDestroy(0);
}

}  // namespace appweb::fuzz
