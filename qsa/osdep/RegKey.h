// RegKey: read access to one key of the installation's registry, below
// HKEY_LOCAL_MACHINE\Software\Vextron\.
//
// The registry is a file in the Windows registry export format, named by the environment
// variable VX_REGISTRY (default /etc/vextron/registry.reg) and read afresh by every RegKey.
// Key and value names compare case-insensitively. A missing file means every key is missing.
// Every failure throws (source file vx/qsa/osdep/RegKey); callers fall back to defaults.
// An object belongs to one thread; objects are independent.
#pragma once

#include <cstdint>

#include "qsa/TaskMemString.h"
#include "qsa/osdep/internal/RegistryFile.h"

namespace vx::qsa::osdep {

// The environment variable naming the registry file, and the file used without it.
inline constexpr const char* kRegistryEnvironmentVariable = "VX_REGISTRY";
inline constexpr const char* kDefaultRegistryPath = "/etc/vextron/registry.reg";

class RegKey {
 public:
  // Opens "Software\Vextron\" + `sub_key` below HKEY_LOCAL_MACHINE. Throws WinError (line 190)
  // with 2 for a missing key (or file), 5 for a file that may not be read, 1009 for a file
  // that is not a registry file.
  explicit RegKey(const vx::qsa::TaskMemWString& sub_key);
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  ~RegKey();

  // The text of a REG_SZ or REG_EXPAND_SZ value up to its first 0 character, references
  // unexpanded. Throws WinError (336 for a missing value, 333 for a failed data read) or
  // InvalidOperation (330) for any other type.
  vx::qsa::TaskMemWString ReadString(const vx::qsa::TaskMemWString& name) const;

  // A 4-byte REG_DWORD value. Throws WinError (424 missing, 418 failed data read) or
  // InvalidOperation (421 when the size is not 4, 415 when the type is not REG_DWORD).
  std::uint32_t ReadDword(const vx::qsa::TaskMemWString& name) const;

 private:
  RegistryFile::Key key_;
};

}  // namespace vx::qsa::osdep
