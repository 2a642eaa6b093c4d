// Feeds arbitrary bytes to the parser as a configuration file, with a fresh runtime each time.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "appweb/appweb.h"

namespace {

// The fuzzer must not create files wherever a mutated path points: ErrorLog and AccessLog are
// accepted and ignored here (their own parsing is covered by the unit tests).
int ignoreDirective(MaState*, cchar*, cchar*) {
  return 0;
}

std::string scratchFile() {
  char name[] = "/tmp/appweb-fuzz-XXXXXX";
  int fd = ::mkstemp(name);
  if (fd >= 0) ::close(fd);
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = scratchFile();
  if (FILE* file = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, file);
    std::fclose(file);
  }
  if (!mprCreate(0, nullptr, MPR_USER_EVENTS_THREAD)) return 0;
  mprSetLogFile(nullptr);
  MaAppweb* appweb = maCreateAppweb();
  mprAddRoot(appweb);
  maAddDirective(appweb, "ErrorLog", ignoreDirective);
  maAddDirective(appweb, "AccessLog", ignoreDirective);
  MaServer* server = maCreateServer(appweb, "fuzz");
  maConfigureServer(server, path.c_str(), "/tmp", nullptr, nullptr, 0);
  mprDestroy(0);
  return 0;
}
