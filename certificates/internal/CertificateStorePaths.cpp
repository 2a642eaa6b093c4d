/*
 * Joins fixed folder names onto the common application data folder. The certificate path starts
 * from the same wide root as the store directory and is narrowed before its two joins, so both
 * functions agree on the root.
 */
#include "certificates/internal/CertificateStorePaths.h"

#include "qsa/osdep/KnownFolders.h"
#include "qsa/osdep/Path.h"

namespace vx::certificates::internal {

using vx::qsa::TaskMemString;
using vx::qsa::TaskMemWString;

TaskMemWString GetCertStoreDirectory() {
  return vx::qsa::osdep::JoinPath(vx::qsa::osdep::GetCommonAppDataDirectory(),
                                  TaskMemWString(kStoreRootName));
}

TaskMemString GetServerCertsFilePath(const char* file_name) {
  const TaskMemString root(GetCertStoreDirectory());
  return vx::qsa::osdep::JoinPath(vx::qsa::osdep::JoinPath(root, kServerCertsFolderName),
                                  TaskMemString(file_name));
}

}  // namespace vx::certificates::internal
