#include "host/HostEnvironment.h"

#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>

#include "host/WebhostLibrary.h"
#include "qsa/Exception.h"
#include "qsa/TaskMemString.h"
#include "qsa/osdep/KnownFolders.h"
#include "qsa/osdep/Path.h"

namespace webhost {
namespace {

namespace fs = std::filesystem;

// The folder of the default pair, worked out as the library works it out: the maker's common
// application data folder (from the registry that the library reads), "certstore",
// "server_certs".
std::string CertificateFolder() {
  using vx::qsa::TaskMemString;
  const TaskMemString appData(vx::qsa::osdep::GetCommonAppDataDirectory());
  const TaskMemString folder =
      vx::qsa::osdep::JoinPath(vx::qsa::osdep::JoinPath(appData, "certstore"), "server_certs");
  return std::string(folder.View());
}

}  // namespace

unsigned long RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) limit.rlim_cur = before;
  }
  return static_cast<unsigned long>(limit.rlim_cur);
}

std::string TraceEngineDirectory() {
  const std::string programDir = ProgramDirectory();
  // The folders are tried in the order of the list and the first that holds the library wins.
  for (const char* relative : {WEBHOST_TRACEENGINE_RELATIVE_DIRS}) {
    const fs::path dir = fs::path(programDir) / relative;
    std::error_code ec;
    // The error_code overload does not throw, so a folder that cannot be examined counts as one
    // without the library. Normalising is textual: /opt/bin/../lib becomes /opt/lib.
    if (fs::exists(dir / "vx_traceengine.so", ec)) return dir.lexically_normal().string();
  }
  return "";
}

bool PrepareHostEnvironment(std::ostream& out, std::ostream& err, RegistryMode mode) {
  std::string error;
  const auto registry =
      ChooseRegistry(RegistryEnvironment::FromProcess(), TraceEngineDirectory(), &error, mode);
  if (!registry) {
    err << "webhost: " << error << "\n";
    return false;
  }
  if (!registry->exists) {
    // What the file would say once a start has made it.
    out << "webhost: no per-user registry yet; a start would make " << registry->path << "\n";
    // Put together from stateDir, because CertificateFolder goes through the registry and there is
    // no file to read yet. VX_REGISTRY is left as it was on this path.
    const fs::path certificates =
        fs::path(registry->stateDir) / "Vextron" / "certstore" / "server_certs";
    setenv(kCertificatesVariable, certificates.c_str(), 1);
    return true;
  }
  // The library reads the registry file named here, in this process.
  setenv("VX_REGISTRY", registry->path.c_str(), 1);
  // Only the message depends on the source; the export above is the same for all three.
  switch (registry->source) {
    case RegistrySource::kEnvironment:
      out << "webhost: registry " << registry->path << " (from VX_REGISTRY)\n";
      break;
    case RegistrySource::kMachine:
      out << "webhost: registry " << registry->path << " (the machine's)\n";
      break;
    case RegistrySource::kPerUser:
      out << "webhost: using the per-user registry " << registry->path
          << (registry->created ? " (made now)" : "")
          << (registry->updated ? " (its trace engine entries brought up to date)" : "")
          << "; certificate store, event log and "
          << "trace files under " << registry->stateDir << "\n";
      break;
  }

  // Must follow the export of VX_REGISTRY, since the folder is worked out from the registry that
  // variable names. A library exception becomes a message and false, with VX_REGISTRY still set.
  try {
    const std::string certificates = CertificateFolder();
    setenv(kCertificatesVariable, certificates.c_str(), 1);
  } catch (const vx::qsa::exception::Exception& e) {
    err << "webhost: cannot work out the certificate folder: " << e.what() << "\n";
    return false;
  }
  return true;
}

void ReportDefaultCertificate(std::ostream& out) {
  const char* folder = std::getenv(kCertificatesVariable);
  if (folder == nullptr) return;
  const fs::path certificate = fs::path(folder) / "server_0.cer";
  std::error_code ec;
  out << "webhost: default certificate " << certificate.string()
      << (fs::exists(certificate, ec) ? ""
                                      : " (could not be made; HTTPS endpoints that use it "
                                        "will not start)")
      << "\n";
}

bool DefaultCertificateExists(std::ostream& out) {
  const char* folder = std::getenv(kCertificatesVariable);
  if (folder == nullptr) return false;
  std::error_code ec;
  // Follows symlinks, and a folder of that name does not count. An error while looking is treated
  // as a missing certificate, so the files are then named on out.
  if (fs::is_regular_file(fs::path(folder) / "server_0.cer", ec)) return true;
  out << "webhost: a start would provision the default key "
      << (fs::path(folder) / "server_0.key").string() << " and certificate "
      << (fs::path(folder) / "server_0.cer").string() << "\n";
  return false;
}

}  // namespace webhost
