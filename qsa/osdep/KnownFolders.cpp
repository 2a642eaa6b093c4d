#include "qsa/osdep/KnownFolders.h"

#include <optional>

#include "qsa/Exception.h"
#include "qsa/NamedException.h"
#include "qsa/osdep/Path.h"
#include "qsa/osdep/ReleaseAssert.h"
#include "qsa/osdep/internal/InstallerFolders.h"

namespace vx::qsa::osdep {
namespace {

using vx::qsa::TaskMemWString;
using vx::qsa::exception::Exception;
using vx::qsa::exception::NotFound2;
using vx::qsa::exception::Throw;

constexpr const char* kAppDataSource = "vx/qsa/osdep/GetCommonAppDataDirectory";
constexpr const char* kSharedSource = "vx/qsa/osdep/GetVXSharedDir";

}  // namespace

TaskMemWString GetCommonAppDataDirectory() {
  if (std::optional<TaskMemWString> found = internal::FindCommonAppDataDirectory()) return *found;
  ReleaseAssert("false",
                "failed to get common appdata directory from both registry and SHGetFolderPath()",
                kAppDataSource, 61);
  return internal::FallbackCommonAppDataDirectory();
}

TaskMemWString GetVXSharedDir() {
  try {
    return internal::ReadInstallerValue(u"VXSHAREDDIR64");
  } catch (const Exception&) {
  }
  try {
    return JoinPath(internal::ReadInstallerValue(u"VXDIR64"), TaskMemWString(u"Shared"));
  } catch (const Exception&) {
  }
  if (!internal::IsWellKnownFolder(kProgramFilesFolder)) {
    Throw(NotFound2(u"Vextron Shared Directory"), kSharedSource, 67);
  }
  return JoinPath(TaskMemWString(kProgramFilesFolder), TaskMemWString(u"Vextron/Shared"));
}

}  // namespace vx::qsa::osdep
