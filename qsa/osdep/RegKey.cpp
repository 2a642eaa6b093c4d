/*
 * Loads the registry file, finds one key in it and reads typed values from that key. The
 * constructor does all the file work; both readers then use only key_ and do not load the file
 * again. Each reader asks for the size of the value first and for its type and data second, and
 * turns each failed step into an exception with its own line number.
 */
#include "qsa/osdep/RegKey.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qsa/Exception.h"
#include "qsa/osdep/OSError.h"

namespace vx::qsa::osdep {
namespace {

using vx::qsa::exception::InvalidOperation;
using vx::qsa::exception::Throw;

constexpr const char* kSource = "vx/qsa/osdep/RegKey";
constexpr std::u16string_view kBasePath = u"HKEY_LOCAL_MACHINE\\Software\\Vextron\\";

const char* RegistryPath() {
  const char* path = std::getenv(kRegistryEnvironmentVariable);
  return (path != nullptr && *path != '\0') ? path : kDefaultRegistryPath;
}

}  // namespace

RegKey::RegKey(const vx::qsa::TaskMemWString& sub_key) {
  RegistryFile file;
  std::uint32_t result = file.Load(RegistryPath());
  if (result == kRegistrySuccess) {
    // Reached only after a successful load, so result holds the first failure and the one throw
    // below covers both steps.
    std::u16string path(kBasePath);
    path += sub_key.View();
    result = file.OpenKey(path, key_);
  }
  if (result != kRegistrySuccess) {
    Throw(WinError(static_cast<std::int32_t>(result)), kSource, 190);
  }
}

RegKey::~RegKey() = default;

vx::qsa::TaskMemWString RegKey::ReadString(const vx::qsa::TaskMemWString& name) const {
  std::uint32_t size = 0;
  std::uint32_t result = key_.QueryValue(name.View(), nullptr, nullptr, &size);
  if (result != kRegistrySuccess) Throw(WinError(static_cast<std::int32_t>(result)), kSource, 336);
  // An odd trailing byte is dropped; the extra unit terminates a value stored without one.
  const std::uint32_t units = size / 2;
  // A 7-byte value gives 3 units and a buffer of 4, so all 7 bytes fit, and clearing buffer[3]
  // after the read removes the odd byte. A size of 0 ends as an empty string.
  std::vector<char16_t> buffer(static_cast<std::size_t>(units) + 1, u'\0');
  std::uint32_t type = 0;
  result =
      key_.QueryValue(name.View(), &type, reinterpret_cast<std::uint8_t*>(buffer.data()), &size);
  if (result != kRegistrySuccess) Throw(WinError(static_cast<std::int32_t>(result)), kSource, 333);
  buffer[units] = u'\0';
  if (type != kRegSz && type != kRegExpandSz) Throw(InvalidOperation(), kSource, 330);
  return vx::qsa::TaskMemWString(buffer.data());
}

std::uint32_t RegKey::ReadDword(const vx::qsa::TaskMemWString& name) const {
  std::uint32_t size = 0;
  std::uint32_t result = key_.QueryValue(name.View(), nullptr, nullptr, &size);
  if (result != kRegistrySuccess) Throw(WinError(static_cast<std::int32_t>(result)), kSource, 424);
  // Checked before the data is read, so that the value fits the 4-byte array.
  if (size != sizeof(std::uint32_t)) Throw(InvalidOperation(), kSource, 421);
  std::uint8_t bytes[sizeof(std::uint32_t)] = {};
  std::uint32_t type = 0;
  result = key_.QueryValue(name.View(), &type, bytes, &size);
  if (result != kRegistrySuccess) Throw(WinError(static_cast<std::int32_t>(result)), kSource, 418);
  if (type != kRegDword) Throw(InvalidOperation(), kSource, 415);
  // The lowest byte is stored first: 01 02 00 00 gives 0x0201, which is 513. Each byte is widened
  // to unsigned before its shift, so the top one cannot run into the sign bit of an int.
  return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
         (static_cast<std::uint32_t>(bytes[2]) << 16) |
         (static_cast<std::uint32_t>(bytes[3]) << 24);
}

}  // namespace vx::qsa::osdep
