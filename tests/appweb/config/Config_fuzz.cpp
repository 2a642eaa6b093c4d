// Feeds arbitrary bytes to the parser as a configuration file, with a fresh runtime each time.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "tests/appweb/config/FuzzConfigure.h"

namespace {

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
  appweb::fuzz::configureFresh(path.c_str(), "/tmp");
  return 0;
}
