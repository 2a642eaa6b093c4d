/*
 * Chooses the application protocol during the handshake and judges the outcome afterwards. OpenSSL
 * calls the selection callback installed on the context, which tries the server's names in order
 * and searches the client's raw list for each. The two queries at the end read the connection's
 * state, so they belong after the handshake.
 */
#include "appweb/tls/internal/Alpn.h"

namespace appweb::tls {
namespace {

int Select(const unsigned char** out, unsigned char* outLength, const unsigned char* in,
           unsigned int inLength, bool http2) {
  for (std::string_view protocol : {kHttp2, kHttp11}) {
    if (protocol == kHttp2 && !http2) continue;
    if (std::optional<size_t> at = FindProtocol({in, inLength}, protocol)) {
      *out = in + *at;
      *outLength = static_cast<unsigned char>(protocol.size());
      return SSL_TLSEXT_ERR_OK;
    }
  }
  return SSL_TLSEXT_ERR_NOACK;
}

int SelectWithHttp2(SSL*, const unsigned char** out, unsigned char* outLength,
                    const unsigned char* in, unsigned int inLength, void*) {
  return Select(out, outLength, in, inLength, true);
}

int SelectHttp11(SSL*, const unsigned char** out, unsigned char* outLength, const unsigned char* in,
                 unsigned int inLength, void*) {
  return Select(out, outLength, in, inLength, false);
}

}  // namespace

std::optional<size_t> FindProtocol(std::span<const unsigned char> offered,
                                   std::string_view protocol) {
  size_t pos = 0;
  while (pos < offered.size()) {
    const size_t length = offered[pos++];
    // pos never exceeds the size here, so the subtraction cannot wrap. For the bytes 2, 'h', '2'
    // the length is 2, pos is 1 and two bytes remain, so "h2" is found at 1, its first letter
    // rather than its length byte.
    if (length == 0 || length > offered.size() - pos) return std::nullopt;
    std::string_view name(reinterpret_cast<const char*>(offered.data() + pos), length);
    if (name == protocol) return pos;
    pos += length;
  }
  return std::nullopt;
}

bool InstallAlpn(SSL_CTX* ctx, const MprSsl& settings, std::string&) {
  SSL_CTX_set_alpn_select_cb(ctx, settings.http2 ? SelectWithHttp2 : SelectHttp11, nullptr);
  return true;
}

bool NegotiatedHttp2(const SSL* ssl) {
  const unsigned char* name = nullptr;
  unsigned int length = 0;
  SSL_get0_alpn_selected(ssl, &name, &length);
  // Without a negotiated protocol name stays null, and the empty view compares unequal to "h2".
  return std::string_view(reinterpret_cast<const char*>(name), name ? length : 0) == kHttp2;
}

bool AdequateForHttp2(const SSL* ssl) {
  int version = SSL_version(ssl);
  if (version >= TLS1_3_VERSION) return true;
  if (version != TLS1_2_VERSION) return false;
  const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl);
  if (cipher == nullptr || !SSL_CIPHER_is_aead(cipher)) return false;
  int exchange = SSL_CIPHER_get_kx_nid(cipher);
  return exchange == NID_kx_ecdhe || exchange == NID_kx_dhe;
}

}  // namespace appweb::tls
