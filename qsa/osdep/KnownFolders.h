// The maker's folders: its common application data folder and its shared folder, found
// through the installer's registry values first and the system's well-known folders second.
// Nothing is created and nothing is cached; every call reads the registry again. Any thread.
#pragma once

#include "qsa/TaskMemString.h"
#include "qsa/osdep/internal/InstallerFolders.h"

namespace vx::qsa::osdep {

// kCommonAppDataFolder and kProgramFilesFolder, the system's well-known folders, come with the
// look-ups in internal/InstallerFolders.h.

// "VXPUBAPPDATADIR" of "Common\Installer" as stored; else /var/lib/Vextron; else, after a
// release assertion, "Vextron Common App Data" in the temporary folder. Only allocation
// failures throw.
vx::qsa::TaskMemWString GetCommonAppDataDirectory();

// "VXSHAREDDIR64" of "Common\Installer" as stored; else "VXDIR64" joined with "Shared"; else
// /opt/Vextron/Shared. Throws NotFound2 for "Vextron Shared Directory" (file
// vx/qsa/osdep/GetVXSharedDir, line 67) when /opt is missing too.
vx::qsa::TaskMemWString GetVXSharedDir();

}  // namespace vx::qsa::osdep
