// Feeds arbitrary bytes to the registry parser and queries what it accepted.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qsa/osdep/internal/RegistryFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vx::qsa::osdep::RegistryFile file;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Rejected input ends the run here, so the queries below work only on a successfully parsed
  // file.
  if (file.Parse(bytes) != vx::qsa::osdep::kRegistrySuccess) return 0;
  vx::qsa::osdep::RegistryFile::Key key;
  if (file.OpenKey(u"HKEY_LOCAL_MACHINE\\Software\\Vextron\\Common\\Installer", key) ==
      vx::qsa::osdep::kRegistrySuccess) {
    std::uint32_t size_bytes = 0;
    std::uint32_t type = 0;
    std::uint8_t buffer[16];
    key.QueryValue(u"VXDIR64", &type, nullptr, &size_bytes);
    // The size query may have stored a length above 16, so the capacity is set again; otherwise
    // the next call could write past the buffer.
    size_bytes = sizeof buffer;
    key.QueryValue(u"VXDIR64", &type, buffer, &size_bytes);
  }
  return 0;
}
