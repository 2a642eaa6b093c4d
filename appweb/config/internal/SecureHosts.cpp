/*
 * Builds the TLS contexts for the secure endpoints recorded during the parse and connects them to
 * their virtual hosts. For each ListenSecure the endpoint's own context comes first, then those of
 * its hosts with separate settings, and finally a callback that picks a host's context by the name
 * in the handshake. The planned hosts are only read here, and the first failure stops the work and
 * is reported at its origin line.
 */
#include "appweb/config/internal/SecureHosts.h"

#include <memory>
#include <string>

#include "appweb/config/internal/Parser.h"
#include "appweb/config/internal/State.h"
#include "appweb/model/internal/Endpoint.h"
#include "appweb/model/internal/Host.h"
#include "appweb/model/internal/HostTable.h"
#include "appweb/tls/internal/ServerNames.h"
#include "appweb/tls/internal/TlsContext.h"

namespace appweb {
namespace {

constexpr const char* kNeedsCredentials = "needs SSLCertificateFile and SSLCertificateKeyFile";

bool HasCredentials(const MprSsl& ssl) {
  return !ssl.certFile.empty() && !ssl.keyFile.empty();
}

int FailAtListen(MaState* state, const SecureListen& listen, int code, const std::string& reason) {
  return ReportErrorAt(state, "ListenSecure", listen.file, listen.line, code, reason);
}

int FailAtHost(MaState* state, const HttpHost& host, int code, const std::string& reason) {
  return ReportErrorAt(state, "<VirtualHost", host.data->originFile, host.data->originLine, code,
                       reason);
}

// The context of the host a handshake names, when it has one of its own.
SSL_CTX* ContextForName(const std::weak_ptr<HttpEndpoint>& weak, std::string_view name) {
  // Looks the host up at handshake time, in the table the endpoint has then. Null means the
  // endpoint is gone, no host matched or the host has no context of its own.
  auto endpoint = weak.lock();
  if (!endpoint) return nullptr;
  const HttpHost* host = HostTableOf(*endpoint).FindNamed(name, HostTable::Wildcards::kOneLabel);
  return host && host->data->tls ? host->data->tls->native_handle() : nullptr;
}

// The hosts on the endpoint with TLS settings of their own get their context; then the
// endpoint's context hands their handshakes over.
int BuildHostContexts(MaState* state, const SecureListen& listen,
                      const std::vector<PlannedHost>& plan) {
  HttpEndpoint* endpoint = listen.endpoint;
  bool named = false;
  for (const auto& host : PlannedHosts(*endpoint, plan)) {
    HostData& data = *host->data;
    // Hosts that share the endpoint's settings need no context, as the endpoint's own one serves
    // them.
    if (!data.ownTls || !data.ssl || data.ssl.get() == endpoint->ssl) continue;
    named = true;
    // A host bound to several secure endpoints is built once. The named flag is set before this
    // test because each of those endpoints still needs the callback.
    if (data.tls) continue;
    if (!HasCredentials(*data.ssl)) {
      return FailAtHost(
          state, *host, MPR_ERR_BAD_STATE,
          std::string("a virtual host with TLS settings of its own ") + kNeedsCredentials);
    }
    std::string error;
    data.tls = tls::BuildTlsContext(*data.ssl, error);
    if (!data.tls) return FailAtHost(state, *host, MPR_ERR_CANT_INITIALIZE, error);
  }
  if (!named) return 0;
  // The callback goes to a context the endpoint itself holds; a strong reference in it would form
  // a cycle.
  std::weak_ptr<HttpEndpoint> weak = ShareEndpoint(endpoint);
  std::string error;
  auto select = [weak](std::string_view name) { return ContextForName(weak, name); };
  if (!tls::InstallServerNames(endpoint->data->tls->native_handle(), select, error)) {
    return FailAtListen(state, listen, MPR_ERR_CANT_INITIALIZE, error);
  }
  return 0;
}

}  // namespace

int BuildSecureContexts(MaState* state, const std::vector<PlannedHost>& plan) {
  for (const SecureListen& listen : state->data->secureListens) {
    MprSsl* ssl = listen.endpoint->ssl;
    if (!HasCredentials(*ssl)) {
      return FailAtListen(state, listen, MPR_ERR_BAD_STATE,
                          std::string("a secure endpoint ") + kNeedsCredentials);
    }
    std::string error;
    // Must be set before BuildHostContexts, which installs the callback on this context's native
    // handle.
    listen.endpoint->data->tls = tls::BuildTlsContext(*ssl, error);
    if (!listen.endpoint->data->tls) {
      return FailAtListen(state, listen, MPR_ERR_CANT_INITIALIZE, error);
    }
    if (int result = BuildHostContexts(state, listen, plan); result < 0) return result;
  }
  return 0;
}

}  // namespace appweb
