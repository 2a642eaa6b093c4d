#pragma once
// What webhost sets up in its own process before the library runs: the registry file the
// library reads, the variable that lets configuration files name the default certificate, and
// a limit on open descriptors that lets its servers reach their connection limits.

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

// Raises the soft limit on open descriptors to the hard one: a soft limit of 1024, the usual
// default, stops a server far below LimitConnections (10,000 by default). Returns the soft
// limit in force afterwards (the old one when it cannot be raised, as under a system call
// filter that refuses setrlimit; the unit then sets LimitNOFILE itself).
unsigned long RaiseDescriptorLimit();

// The folder of the trace engine library that belongs to this webhost, or empty.
std::string TraceEngineDirectory();

}  // namespace webhost
