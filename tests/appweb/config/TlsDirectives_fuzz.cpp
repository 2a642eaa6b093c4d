// The SSL* directives with the files they name, up to the TLS context of every secure endpoint.
//
// An input is a configuration, then up to three files, each introduced by a line "---": they
// are written as cert.pem, key.pem and ca.pem of a scratch folder that is also the server home
// (ca/ is there too, for SSLCACertificatePath), so relative paths in the configuration reach
// them. A parse that succeeds goes on to build the context of each secure endpoint as the
// listener does; a build that fails must say why, one that succeeds must hold a certificate and
// its key.

#include <openssl/ssl.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "appweb/appweb.h"
#include "appweb/tls/internal/TlsContext.h"
#include "tests/appweb/config/FuzzConfigure.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSeparator = "\n---\n";
constexpr const char* kFileNames[] = {"cert.pem", "key.pem", "ca.pem"};

// Splits the input into main.conf and the files; a missing file is written empty.
void writeInput(const fs::path& dir, std::string_view input) {
  using appweb::fuzz::writeFile;
  std::string_view sections[4];
  for (std::string_view& section : sections) {
    size_t end = input.find(kSeparator);
    section = input.substr(0, end);
    input =
        end == std::string_view::npos ? std::string_view() : input.substr(end + kSeparator.size());
  }
  writeFile(dir / "main.conf", sections[0]);
  for (int i = 0; i < 3; ++i) writeFile(dir / kFileNames[i], sections[i + 1]);
  std::error_code ignored;
  fs::create_directory(dir / "ca", ignored);
  writeFile(dir / "ca" / "ca.pem", sections[3]);
}

void buildContexts(MaServer* server) {
  for (int i = 0; i < mprGetListLength(server->endpoints); ++i) {
    auto* endpoint = static_cast<HttpEndpoint*>(mprGetItem(server->endpoints, i));
    if (endpoint->ssl == nullptr) continue;
    std::string error;
    auto context = appweb::tls::BuildTlsContext(*endpoint->ssl, error);
    if ((context == nullptr) == error.empty()) std::abort();
    // A context that was built serves: it holds the certificate and its key.
    if (context != nullptr && (SSL_CTX_get0_certificate(context->native_handle()) == nullptr ||
                               SSL_CTX_get0_privatekey(context->native_handle()) == nullptr)) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const appweb::fuzz::ScratchFolder scratch;
  const fs::path& dir = scratch.path();
  writeInput(dir, std::string_view(reinterpret_cast<const char*>(data), size));
  appweb::fuzz::configureFresh(dir / "main.conf", dir, buildContexts);
  return 0;
}
