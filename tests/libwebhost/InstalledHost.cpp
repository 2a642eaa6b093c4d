// Built by a test against the installed header only: loads the installed library, starts a
// bare server and releases it. Exit status 0 on success.
#include <dlfcn.h>

#include <cstdio>

#include "libwebhost/libwebhost.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 3;
  }
  auto getServer = reinterpret_cast<GetIWebServerFunction>(dlsym(library, "GetIWebServer"));
  if (!getServer) return 4;
  vx::webserver::IWebServer* server = getServer();
  bool ok = !server->IsRunning() && server->Start("/tmp", "", 0) == 0 && server->IsRunning() &&
            server->GetPort() == 65535 && server->Reserved() == 0;
  server->Release();
  return ok ? 0 : 1;
}
