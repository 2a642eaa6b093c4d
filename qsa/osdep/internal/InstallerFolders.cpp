/*
 * Finds the installer's folders by trying the registry first and the file system second, with a
 * path under the temporary folder as a separate last resort for the caller.
 */
#include "qsa/osdep/internal/InstallerFolders.h"

#include <sys/stat.h>

#include "qsa/Exception.h"
#include "qsa/osdep/Path.h"
#include "qsa/osdep/RegKey.h"

namespace vx::qsa::osdep::internal {
namespace {

using vx::qsa::TaskMemWString;

constexpr const char16_t* kInstallerKey = u"Common\\Installer";

}  // namespace

TaskMemWString ReadInstallerValue(const char16_t* name) {
  const RegKey key(kInstallerKey);
  return key.ReadString(name);
}

bool IsWellKnownFolder(const char* path) {
  struct stat info {};
  // stat follows symbolic links, so a link to a folder counts as one.
  return ::stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<TaskMemWString> FindCommonAppDataDirectory() {
  try {
    // The stored path is returned without checking that it exists.
    return ReadInstallerValue(u"VXPUBAPPDATADIR");
  } catch (const vx::qsa::exception::Exception&) {
  }
  if (IsWellKnownFolder(kCommonAppDataFolder)) {
    return JoinPath(TaskMemWString(kCommonAppDataFolder), TaskMemWString(u"Vextron"));
  }
  return std::nullopt;
}

TaskMemWString FallbackCommonAppDataDirectory() {
  return JoinPath(GetTempDirectory(), TaskMemWString(u"Vextron Common App Data"));
}

}  // namespace vx::qsa::osdep::internal
