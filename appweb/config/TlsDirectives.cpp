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
MprSsl& settings(MaState* state) {
  if (state->host->data->isVirtual) state->host->data->ownTls = true;
  return *hostSsl(state);
}

// A readable path of the wanted kind, or a failure naming it.
int readablePath(MaState* state, cchar* value, bool directory, std::string& out) {
  char* path = nullptr;
  if (!maTokenize(state, value, "%P", &path))
    return fail(state, MPR_ERR_BAD_SYNTAX, "expected one path");
  std::error_code ignored;
  bool kind = directory ? std::filesystem::is_directory(path, ignored)
                        : std::filesystem::is_regular_file(path, ignored);
  if (!kind || ::access(path, R_OK) != 0) {
    return fail(state, MPR_ERR_CANT_ACCESS, std::string("cannot read \"") + path + "\"");
  }
  out = path;
  return 0;
}

int certificateDirective(MaState* state, cchar*, cchar* value) {
  return readablePath(state, value, false, settings(state).certFile);
}

int keyDirective(MaState* state, cchar*, cchar* value) {
  return readablePath(state, value, false, settings(state).keyFile);
}

int caFileDirective(MaState* state, cchar*, cchar* value) {
  return readablePath(state, value, false, settings(state).caFile);
}

int caPathDirective(MaState* state, cchar*, cchar* value) {
  return readablePath(state, value, true, settings(state).caPath);
}

int cipherSuiteDirective(MaState* state, cchar*, cchar* value) {
  char* ciphers = nullptr;
  if (!maTokenize(state, value, "%*", &ciphers) || !*ciphers) {
    return fail(state, MPR_ERR_BAD_SYNTAX, "expected a cipher list");
  }
  settings(state).ciphers = ciphers;
  return 0;
}

int protocolDirective(MaState* state, cchar*, cchar* value) {
  auto words = splitWords(value);
  if (!words || words->empty()) return fail(state, MPR_ERR_BAD_SYNTAX, "expected protocols");
  static const std::pair<std::string_view, unsigned> kProtocols[] = {
      {"all", MPR_PROTO_ALL},         {"tlsv1", MPR_PROTO_TLSV1_0},
      {"tlsv1.0", MPR_PROTO_TLSV1_0}, {"tlsv1.1", MPR_PROTO_TLSV1_1},
      {"tlsv1.2", MPR_PROTO_TLSV1_2}, {"tlsv1.3", MPR_PROTO_TLSV1_3},
  };
  unsigned protocols = 0;
  for (const std::string& word : *words) {
    std::string_view name = word;
    char sign = (name.starts_with('+') || name.starts_with('-')) ? name.front() : '+';
    if (name.starts_with('+') || name.starts_with('-')) name.remove_prefix(1);
    std::string key = ToLowerAscii(name);
    if (key == "sslv2" || key == "sslv3") {
      if (sign == '+') return fail(state, MPR_ERR_BAD_VALUE, "SSLv2 and SSLv3 are not supported");
      continue;
    }
    unsigned bits = 0;
    for (const auto& [known, mask] : kProtocols) {
      if (key == known) bits = mask;
    }
    if (!bits) return fail(state, MPR_ERR_BAD_VALUE, "unknown protocol \"" + word + "\"");
    protocols = sign == '+' ? (protocols | bits) : (protocols & ~bits);
  }
  if (!protocols) return fail(state, MPR_ERR_BAD_VALUE, "no protocol left");
  settings(state).protocols = protocols;
  return 0;
}

int verifyClientDirective(MaState* state, cchar*, cchar* value) {
  char* mode = nullptr;
  if (!maTokenize(state, value, "%S", &mode))
    return fail(state, MPR_ERR_BAD_SYNTAX, "expected none, optional or require");
  std::string key = ToLowerAscii(mode);
  MprSslVerify verify;
  if (key == "none") {
    verify = MprSslVerify::kNone;
  } else if (key == "optional") {
    verify = MprSslVerify::kOptional;
  } else if (key == "require") {
    verify = MprSslVerify::kRequire;
  } else {
    return fail(state, MPR_ERR_BAD_VALUE, "expected none, optional or require");
  }
  settings(state).verifyClient = verify;
  return 0;
}

int verifyDepthDirective(MaState* state, cchar*, cchar* value) {
  int depth = 0;
  if (!maTokenize(state, value, "%N", &depth) || depth < 0 || depth > 100) {
    return fail(state, MPR_ERR_BAD_VALUE, "expected a depth 0-100");
  }
  settings(state).verifyDepth = depth;
  return 0;
}

}  // namespace

void addTlsDirectives(MaAppweb* appweb) {
  maAddDirective(appweb, "SSLCertificateFile", certificateDirective);
  maAddDirective(appweb, "SSLCertificateKeyFile", keyDirective);
  maAddDirective(appweb, "SSLCACertificateFile", caFileDirective);
  maAddDirective(appweb, "SSLCACertificatePath", caPathDirective);
  maAddDirective(appweb, "SSLCipherSuite", cipherSuiteDirective);
  maAddDirective(appweb, "SSLProtocol", protocolDirective);
  maAddDirective(appweb, "SSLVerifyClient", verifyClientDirective);
  maAddDirective(appweb, "SSLVerifyDepth", verifyDepthDirective);
}

}  // namespace appweb
