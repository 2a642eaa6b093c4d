#include "host/HostEnvironment.h"

#include <cstdlib>
#include <filesystem>
#include <ostream>

#include "host/UserRegistry.h"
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

std::string TraceEngineDirectory() {
  const std::string programDir = ProgramDirectory();
  for (const char* relative : {WEBHOST_TRACEENGINE_RELATIVE_DIRS}) {
    const fs::path dir = fs::path(programDir) / relative;
    std::error_code ec;
    if (fs::exists(dir / "vx_traceengine.so", ec)) return dir.lexically_normal().string();
  }
  return "";
}

bool PrepareHostEnvironment(std::ostream& out, std::ostream& err) {
  std::string error;
  const auto registry =
      ChooseRegistry(RegistryEnvironment::FromProcess(), TraceEngineDirectory(), &error);
  if (!registry) {
    err << "webhost: " << error << "\n";
    return false;
  }
  // The library reads the registry file named here, in this process.
  setenv("VX_REGISTRY", registry->path.c_str(), 1);
  switch (registry->source) {
    case RegistrySource::kEnvironment:
      out << "webhost: registry " << registry->path << " (from VX_REGISTRY)\n";
      break;
    case RegistrySource::kMachine:
      out << "webhost: registry " << registry->path << " (the machine's)\n";
      break;
    case RegistrySource::kPerUser:
      out << "webhost: using the per-user registry " << registry->path
          << (registry->created ? " (made now)" : "") << "; certificate store, event log and "
          << "trace files under " << registry->stateDir << "\n";
      break;
  }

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

}  // namespace webhost
