/*
 * Picks the protocol during the TLS handshake by walking the client's length-prefixed list,
 * comparing whole names, and answering with a pointer into that same list.
 */
#include "appweb/tls/internal/Alpn.h"

namespace appweb::tls {
namespace {

int SelectProtocol(SSL*, const unsigned char** out, unsigned char* outLength,
                   const unsigned char* in, unsigned int inLength, void*) {
  std::optional<size_t> at = FindHttp11({in, inLength});
  if (!at) return SSL_TLSEXT_ERR_NOACK;
  *out = in + *at;
  *outLength = static_cast<unsigned char>(kHttp11.size());
  return SSL_TLSEXT_ERR_OK;
}

}  // namespace

std::optional<size_t> FindHttp11(std::span<const unsigned char> offered) {
  size_t pos = 0;
  while (pos < offered.size()) {
    const size_t length = offered[pos++];
    // Checked before the name is read, so a false length can't reach past the list.
    if (length == 0 || length > offered.size() - pos) return std::nullopt;
    std::string_view name(reinterpret_cast<const char*>(offered.data() + pos), length);
    // For 2 "h2" 8 "http/1.1", the second name starts at index 4, which is returned.
    if (name == kHttp11) return pos;
    pos += length;
  }
  return std::nullopt;
}

bool InstallAlpn(SSL_CTX* ctx, const MprSsl&, std::string&) {
  SSL_CTX_set_alpn_select_cb(ctx, SelectProtocol, nullptr);
  return true;
}

}  // namespace appweb::tls
