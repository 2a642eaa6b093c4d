// Links libwebhost.so directly (no dlopen): makes a server object, checks its fresh state and
// releases it.
#include <libwebhost/libwebhost.h>

#include <cstdio>

int main() {
  vx::webserver::IWebServer* server = GetIWebServer();
  if (server == nullptr || server->IsRunning() || server->Reserved() != 0 ||
      server->GetPort() != 0) {
    std::puts("unexpected state of a new server object");
    return 1;
  }
  return server->Release();
}
