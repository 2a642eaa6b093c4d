#pragma once
// What webhost sets up in its own process before the library runs: the registry file the
// library reads, and the variable that lets configuration files name the default certificate.

#include <iosfwd>
#include <string>

#include "host/UserRegistry.h"

namespace webhost {

// The variable that holds the folder of the default key and certificate, so a configuration
// can say SSLCertificateFile "${env.WEBHOST_CERTIFICATES}/server_0.cer".
inline constexpr const char* kCertificatesVariable = "WEBHOST_CERTIFICATES";

// Chooses the registry (VX_REGISTRY, the machine's file, or a per-user file made on first
// run), exports VX_REGISTRY and WEBHOST_CERTIFICATES, and says on out where things live.
// kReadOnly writes nothing: a per-user file that does not exist yet is only named. False,
// with the reason on err, when no registry can be had.
bool PrepareHostEnvironment(std::ostream& out, std::ostream& err,
                            RegistryMode mode = RegistryMode::kMayWrite);

// One line: where the default certificate is, and whether it exists.
void ReportDefaultCertificate(std::ostream& out);

// Whether the default certificate exists where WEBHOST_CERTIFICATES says; when it does not,
// says on out which files a start would provision.
bool DefaultCertificateExists(std::ostream& out);

// The folder of the trace engine library that belongs to this webhost, or empty.
std::string TraceEngineDirectory();

}  // namespace webhost
