// SSL* directives: the TLS settings of the current host (a virtual host's own on a shared port).

#include <unistd.h>

#include <filesystem>
#include <string>

#include "appweb/config/internal/Directives.h"
#include "appweb/config/internal/State.h"
#include "appweb/config/internal/Values.h"
#include "appweb/model/internal/Host.h"

namespace appweb {
namespace {

// The TLS settings the directive changes: the current host's. Inside a <VirtualHost> they
// become the host's own, served on a shared secure port to the clients that name the host.
MprSsl& Settings(MaState* state) {
  // VirtualHostDirective clears ownTls on the copy it makes, so a virtual host counts as having
  // its own settings only once an SSL directive in its block gets this far.
  if (state->host->data->isVirtual) state->host->data->ownTls = true;
  return *HostSsl(state);
}

// A readable path of the wanted kind, or a failure naming it.
int ReadablePath(MaState* state, cchar* value, bool directory, std::string& out) {
  char* path = nullptr;
  if (!maTokenize(state, value, "%P", &path))
    return Fail(state, MPR_ERR_BAD_SYNTAX, "expected one path");
  std::error_code ignored;
  bool kind = directory ? std::filesystem::is_directory(path, ignored)
                        : std::filesystem::is_regular_file(path, ignored);
  // The kind is tested as well as the access, so a directory given as a certificate file fails
  // here. access checks with the real user id, not the effective one.
  if (!kind || ::access(path, R_OK) != 0) {
    return Fail(state, MPR_ERR_CANT_ACCESS, std::string("cannot read \"") + path + "\"");
  }
  // Written only after both checks, so a refused path leaves the earlier setting in place.
  out = path;
  return 0;
}

// This handler and the three below differ only in the field they pass and in whether they want a
// directory. The field goes by reference, so ReadablePath writes straight into the settings.
int CertificateDirective(MaState* state, cchar*, cchar* value) {
  return ReadablePath(state, value, false, Settings(state).certFile);
}

int KeyDirective(MaState* state, cchar*, cchar* value) {
  return ReadablePath(state, value, false, Settings(state).keyFile);
}

int CaFileDirective(MaState* state, cchar*, cchar* value) {
  return ReadablePath(state, value, false, Settings(state).caFile);
}

int CaPathDirective(MaState* state, cchar*, cchar* value) {
  return ReadablePath(state, value, true, Settings(state).caPath);
}

int CipherSuiteDirective(MaState* state, cchar*, cchar* value) {
  char* ciphers = nullptr;
  // "%*" takes the rest of the line whole, inner spaces included, and drops one pair of outer
  // quotes. The list is kept as text, and its cipher names are not checked here.
  if (!maTokenize(state, value, "%*", &ciphers) || !*ciphers) {
    return Fail(state, MPR_ERR_BAD_SYNTAX, "expected a cipher list");
  }
  Settings(state).ciphers = ciphers;
  return 0;
}

int ProtocolDirective(MaState* state, cchar*, cchar* value) {
  auto words = SplitWords(value);
  if (!words || words->empty()) return Fail(state, MPR_ERR_BAD_SYNTAX, "expected protocols");
  static const std::pair<std::string_view, unsigned> kProtocols[] = {
      {"all", MPR_PROTO_ALL},         {"tlsv1", MPR_PROTO_TLSV1_0},
      {"tlsv1.0", MPR_PROTO_TLSV1_0}, {"tlsv1.1", MPR_PROTO_TLSV1_1},
      {"tlsv1.2", MPR_PROTO_TLSV1_2}, {"tlsv1.3", MPR_PROTO_TLSV1_3},
  };
  // Words apply from left to right to an empty set: "all -tlsv1" ends without TLS 1.0, while
  // "-tlsv1 all" ends with the full set, since the removal came first.
  unsigned protocols = 0;
  for (const std::string& word : *words) {
    std::string_view name = word;
    char sign = (name.starts_with('+') || name.starts_with('-')) ? name.front() : '+';
    if (name.starts_with('+') || name.starts_with('-')) name.remove_prefix(1);
    std::string key = ToLowerAscii(name);
    // Taking these away is accepted and changes nothing, so "all -SSLv3" works, while asking for
    // them fails.
    if (key == "sslv2" || key == "sslv3") {
      if (sign == '+') return Fail(state, MPR_ERR_BAD_VALUE, "SSLv2 and SSLv3 are not supported");
      continue;
    }
    unsigned bits = 0;
    for (const auto& [known, mask] : kProtocols) {
      if (key == known) bits = mask;
    }
    // Zero doubles as "not in the table", so each mask listed above must be non-zero.
    if (!bits) return Fail(state, MPR_ERR_BAD_VALUE, "unknown protocol \"" + word + "\"");
    protocols = sign == '+' ? (protocols | bits) : (protocols & ~bits);
  }
  // "tlsv1.2 -tlsv1.2" ends here with nothing left. Otherwise the result replaces that of an
  // earlier SSLProtocol line instead of adding to it.
  if (!protocols) return Fail(state, MPR_ERR_BAD_VALUE, "no protocol left");
  Settings(state).protocols = protocols;
  return 0;
}

int VerifyClientDirective(MaState* state, cchar*, cchar* value) {
  char* mode = nullptr;
  if (!maTokenize(state, value, "%S", &mode))
    return Fail(state, MPR_ERR_BAD_SYNTAX, "expected none, optional or require");
  std::string key = ToLowerAscii(mode);
  // Has no initial value: each branch below either sets it or returns.
  MprSslVerify verify;
  if (key == "none") {
    verify = MprSslVerify::kNone;
  } else if (key == "optional") {
    verify = MprSslVerify::kOptional;
  } else if (key == "require") {
    verify = MprSslVerify::kRequire;
  } else {
    return Fail(state, MPR_ERR_BAD_VALUE, "expected none, optional or require");
  }
  Settings(state).verifyClient = verify;
  return 0;
}

int VerifyDepthDirective(MaState* state, cchar*, cchar* value) {
  int depth = 0;
  // The bounds are tested only after the number has been read, so 0 and 100 pass, while 101 and
  // "5x" both fail.
  if (!maTokenize(state, value, "%N", &depth) || depth < 0 || depth > 100) {
    return Fail(state, MPR_ERR_BAD_VALUE, "expected a depth 0-100");
  }
  Settings(state).verifyDepth = depth;
  return 0;
}

}  // namespace

void AddTlsDirectives(MaAppweb* appweb) {
  maAddDirective(appweb, "SSLCertificateFile", CertificateDirective);
  maAddDirective(appweb, "SSLCertificateKeyFile", KeyDirective);
  maAddDirective(appweb, "SSLCACertificateFile", CaFileDirective);
  maAddDirective(appweb, "SSLCACertificatePath", CaPathDirective);
  maAddDirective(appweb, "SSLCipherSuite", CipherSuiteDirective);
  maAddDirective(appweb, "SSLProtocol", ProtocolDirective);
  maAddDirective(appweb, "SSLVerifyClient", VerifyClientDirective);
  maAddDirective(appweb, "SSLVerifyDepth", VerifyDepthDirective);
}

}  // namespace appweb
