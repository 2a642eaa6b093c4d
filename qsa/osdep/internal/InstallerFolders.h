// The look-ups behind the known folders: the installer's registry values, the system's
// well-known folders, and the common application data folder found without the release
// assertion that GetCommonAppDataDirectory adds. The event log of release assertions lives in
// that folder, so the assertion code finds it here rather than through the function that
// asserts.
#pragma once

#include <optional>

#include "qsa/TaskMemString.h"

namespace vx::qsa::osdep {

// The system's well-known folders on this platform; a lookup fails when the folder is missing.
inline constexpr const char* kCommonAppDataFolder = "/var/lib";
inline constexpr const char* kProgramFilesFolder = "/opt";

namespace internal {

// The value `name` of the registry key "Common\Installer" as stored. Throws what RegKey throws
// when the key or the value is missing or not a string.
vx::qsa::TaskMemWString ReadInstallerValue(const char16_t* name);

// Whether `path` exists and is a folder.
bool IsWellKnownFolder(const char* path);

// "VXPUBAPPDATADIR" of "Common\Installer" as stored; else /var/lib/Vextron when /var/lib is a
// folder; else null. Reads the registry at every call; only allocation failures throw.
std::optional<vx::qsa::TaskMemWString> FindCommonAppDataDirectory();

// Where that folder is taken to be when the look-up finds none: "Vextron Common App Data" in
// the temporary folder.
vx::qsa::TaskMemWString FallbackCommonAppDataDirectory();

}  // namespace internal
}  // namespace vx::qsa::osdep
