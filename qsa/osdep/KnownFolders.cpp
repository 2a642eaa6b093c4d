/*
 * Each lookup tries its sources in order and returns the first that answers, taking an Exception
 * from the registry as the sign to go on. They end differently: the application data lookup falls
 * back to the temporary folder, while the shared folder lookup throws.
 */
#include "qsa/osdep/KnownFolders.h"

#include <sys/stat.h>

#include "qsa/Exception.h"
#include "qsa/osdep/Path.h"
#include "qsa/osdep/RegKey.h"
#include "qsa/osdep/ReleaseAssert.h"

namespace vx::qsa::osdep {
namespace {

using vx::qsa::TaskMemWString;
using vx::qsa::exception::Exception;
using vx::qsa::exception::NotFound2;
using vx::qsa::exception::Throw;

constexpr const char* kAppDataSource = "vx/qsa/osdep/GetCommonAppDataDirectory";
constexpr const char* kSharedSource = "vx/qsa/osdep/GetVXSharedDir";
constexpr const char16_t* kInstallerKey = u"Common\\Installer";

TaskMemWString ReadInstallerValue(const char16_t* name) {
  const RegKey key(kInstallerKey);
  return key.ReadString(name);
}

// The lookup of a well-known folder: its path when it exists as a directory.
bool WellKnownFolder(const char* path) {
  // stat follows links, so a link to a directory counts, but a plain file at the path does not.
  struct stat info {};
  return ::stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

TaskMemWString GetCommonAppDataDirectory() {
  try {
    // The stored value is returned without a check that the directory exists.
    return ReadInstallerValue(u"VXPUBAPPDATADIR");
  } catch (const Exception&) {
  }
  // Only the system folder is checked; the subfolder joined to it may not exist.
  if (WellKnownFolder(kCommonAppDataFolder)) {
    return JoinPath(TaskMemWString(kCommonAppDataFolder), TaskMemWString(u"Vextron"));
  }
  ReleaseAssert("false",
                "failed to get common appdata directory from both registry and SHGetFolderPath()",
                kAppDataSource, 61);
  return JoinPath(GetTempDirectory(), TaskMemWString(u"Vextron Common App Data"));
}

TaskMemWString GetVXSharedDir() {
  try {
    return ReadInstallerValue(u"VXSHAREDDIR64");
  } catch (const Exception&) {
  }
  try {
    return JoinPath(ReadInstallerValue(u"VXDIR64"), TaskMemWString(u"Shared"));
  } catch (const Exception&) {
  }
  if (!WellKnownFolder(kProgramFilesFolder)) {
    Throw(NotFound2(u"Vextron Shared Directory"), kSharedSource, 67);
  }
  return JoinPath(TaskMemWString(kProgramFilesFolder), TaskMemWString(u"Vextron/Shared"));
}

}  // namespace vx::qsa::osdep
