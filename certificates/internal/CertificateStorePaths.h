// Where the certificate store and its default pair lie. Worked out afresh on every call, so a
// changed registry takes effect at once.
#pragma once

#include "qsa/TaskMemString.h"

namespace vx::certificates::internal {

inline constexpr char16_t kStoreRootName[] = u"certstore";
inline constexpr char kServerCertsFolderName[] = "server_certs";
inline constexpr char kDefaultKeyFileName[] = "server_0.key";
inline constexpr char kDefaultCertificateFileName[] = "server_0.cer";

// The maker's common application data folder joined with "certstore".
vx::qsa::TaskMemWString GetCertStoreDirectory();

// The store root in the ANSI code page, joined with "server_certs" and `file_name`.
vx::qsa::TaskMemString GetServerCertsFilePath(const char* file_name);

}  // namespace vx::certificates::internal
