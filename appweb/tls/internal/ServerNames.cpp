#include "appweb/tls/internal/ServerNames.h"

#include <openssl/tls1.h>

#include <memory>

#include "appweb/tls/internal/ContextFamily.h"
#include "appweb/tls/internal/OpenSslError.h"

namespace appweb::tls {
namespace {

struct NameChooser {
  ContextForName select;
};

void FreeChooser(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<NameChooser*>(ptr);
}

int ChooserIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, FreeChooser);
  return index;
}

// Runs before the server looks at the rest of the hello, so that resumption, ALPN and the
// cipher choice already see the chosen context.
int OnClientHello(SSL* ssl, int*, void* arg) {
  const unsigned char* extension = nullptr;
  size_t length = 0;
  if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_server_name, &extension, &length) != 1) {
    return SSL_CLIENT_HELLO_SUCCESS;
  }
  std::string_view name = ParseServerName(extension, length);
  if (name.empty()) return SSL_CLIENT_HELLO_SUCCESS;
  SSL_CTX* chosen = static_cast<NameChooser*>(arg)->select(name);
  // A handshake begun on a thread's replica goes on with the chosen host's replica for that
  // thread, so it stays in one library context.
  if (chosen != nullptr && FamilyOf(SSL_get_SSL_CTX(ssl)) == nullptr) {
    chosen = ContextForThisThread(chosen);
  }
  if (chosen != nullptr && chosen != SSL_get_SSL_CTX(ssl)) AdoptContext(ssl, chosen);
  return SSL_CLIENT_HELLO_SUCCESS;
}

// The names of the context's ciphers of one kind, joined by ':'.
std::string CipherNames(SSL_CTX* ctx, bool tls13) {
  std::string names;
  STACK_OF(SSL_CIPHER)* ciphers = SSL_CTX_get_ciphers(ctx);
  for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i) {
    const SSL_CIPHER* cipher = sk_SSL_CIPHER_value(ciphers, i);
    if ((std::string_view(SSL_CIPHER_get_version(cipher)) == "TLSv1.3") != tls13) continue;
    if (!names.empty()) names += ':';
    names += SSL_CIPHER_get_name(cipher);
  }
  return names;
}

}  // namespace

std::string_view ParseServerName(const unsigned char* data, size_t length) {
  // server_name_list: a 2-byte length, then entries of a type byte and a 2-byte length.
  if (length < 2) return {};
  size_t list = (size_t{data[0]} << 8) | data[1];
  if (list + 2 != length) return {};
  size_t at = 2;
  while (at + 3 <= length) {
    unsigned type = data[at];
    size_t size = (size_t{data[at + 1]} << 8) | data[at + 2];
    at += 3;
    if (size > length - at) return {};
    if (type == TLSEXT_NAMETYPE_host_name) {
      std::string_view name(reinterpret_cast<const char*>(data + at), size);
      if (name.find('\0') != std::string_view::npos) return {};
      return name;
    }
    at += size;
  }
  return {};
}

void AdoptContext(SSL* ssl, SSL_CTX* ctx) {
  SSL_set_SSL_CTX(ssl, ctx);
  SSL_set_verify(ssl, SSL_CTX_get_verify_mode(ctx), SSL_CTX_get_verify_callback(ctx));
  SSL_set_verify_depth(ssl, SSL_CTX_get_verify_depth(ctx));
  if (STACK_OF(X509_NAME)* names = SSL_CTX_get_client_CA_list(ctx)) {
    SSL_set_client_CA_list(ssl, SSL_dup_CA_list(names));
  }
  SSL_clear_options(ssl, SSL_get_options(ssl));
  SSL_set_options(ssl, SSL_CTX_get_options(ctx));
  SSL_set_security_level(ssl, SSL_CTX_get_security_level(ctx));
  SSL_set_min_proto_version(ssl, SSL_CTX_get_min_proto_version(ctx));
  SSL_set_max_proto_version(ssl, SSL_CTX_get_max_proto_version(ctx));
  SSL_set_cipher_list(ssl, CipherNames(ctx, false).c_str());
  SSL_set_ciphersuites(ssl, CipherNames(ctx, true).c_str());
}

bool InstallServerNames(SSL_CTX* ctx, ContextForName select, std::string& error) {
  auto chooser = std::make_unique<NameChooser>(NameChooser{std::move(select)});
  if (ChooserIndex() < 0 || SSL_CTX_set_ex_data(ctx, ChooserIndex(), chooser.get()) != 1) {
    error = "server names: " + OpenSslReason();
    return false;
  }
  SSL_CTX_set_client_hello_cb(ctx, OnClientHello, chooser.release());
  return true;
}

bool ShareServerNames(SSL_CTX* first, SSL_CTX* replica, std::string&) {
  // The chooser stays the first context's (which outlives its replicas): the replica only
  // points at it.
  if (auto* chooser = static_cast<NameChooser*>(SSL_CTX_get_ex_data(first, ChooserIndex()))) {
    SSL_CTX_set_client_hello_cb(replica, OnClientHello, chooser);
  }
  return true;
}

}  // namespace appweb::tls
