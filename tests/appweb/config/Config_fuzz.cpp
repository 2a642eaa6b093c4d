// Feeds arbitrary bytes to the parser as a configuration file, with a fresh runtime each time.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tests/appweb/config/FuzzConfigure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const appweb::fuzz::ScratchFolder scratch;
  const std::filesystem::path file = scratch.path() / "main.conf";
  appweb::fuzz::writeFile(file, std::string_view(reinterpret_cast<const char*>(data), size));
  appweb::fuzz::configureFresh(file, scratch.path());
  return 0;
}
