// Path operations on the platform's paths: the separator is '/', and a path is absolute
// exactly when it begins with '/'. Joining, testing, taking the last component, the temporary
// folder, and creating a chain of folders. No state, no locks; any thread.
#pragma once

#include "qsa/TaskMemString.h"

namespace vx::qsa::osdep {

inline constexpr char16_t kPathSeparator = u'/';

// $TMPDIR, else /tmp, always with a trailing separator.
vx::qsa::TaskMemWString GetTempDirectory();

// True when `path` begins with '/'. A null path is not absolute.
bool IsAbsolutePath(const char16_t* path);
bool IsAbsolutePath(const char* path);

// `name` when it is absolute or `folder` is empty; otherwise folder, one separator unless
// folder already ends with one, and name. The name is not inspected further.
vx::qsa::TaskMemWString JoinPath(const vx::qsa::TaskMemWString& folder,
                                 const vx::qsa::TaskMemWString& name);
vx::qsa::TaskMemString JoinPath(const vx::qsa::TaskMemString& folder,
                                const vx::qsa::TaskMemString& name);

// Appends the separator unless `path` ends with one. Throws InvalidArgument (file
// vx/qsa/osdep/path, line 500) for an empty path.
void EnsureTrailingBackslash(vx::qsa::TaskMemWString& path);

// True when `path` is absolute and names a directory.
bool DirectoryExists(const char16_t* path);

// Creates every missing folder on the way to `path`. The text after the last separator is a
// file name and is not created, so a folder path ends with a separator. Folders made before a
// failure stay. Throws (file vx/qsa/osdep/path): InvalidArgument for a relative path (586) or
// a component that ends with '.' (667); ObjectAlreadyExists when a name on the way exists as
// something else (514); AccessDenied for the folder that could not be made (516 when its
// parent is missing, 519 otherwise).
void CreateDirectoryPath(const char16_t* path);

// The text after the last separator, or the whole path when it has none.
vx::qsa::TaskMemWString GetFileNamePart(const vx::qsa::TaskMemWString& path);

}  // namespace vx::qsa::osdep
