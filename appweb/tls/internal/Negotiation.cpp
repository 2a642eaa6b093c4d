/*
 * Turns a host's TLS settings into limits on an OpenSSL context. Each Apply function handles one
 * aspect and reports failure through its return value and an error text. Versions are matched
 * against an ascending table, while a cipher setting is first split by protocol generation,
 * because OpenSSL takes the two kinds through separate calls.
 */
#include "appweb/tls/internal/Negotiation.h"

#include "appweb/tls/internal/OpenSslError.h"

namespace appweb::tls {
namespace {

struct Version {
  unsigned bit;
  int version;
  uint64_t disable;
};

// Must stay in ascending order: the first enabled entry becomes the minimum, the last the maximum,
// and the gap is walked between the two pointers.
constexpr Version kVersions[] = {
    {MPR_PROTO_TLSV1_0, TLS1_VERSION, SSL_OP_NO_TLSv1},
    {MPR_PROTO_TLSV1_1, TLS1_1_VERSION, SSL_OP_NO_TLSv1_1},
    {MPR_PROTO_TLSV1_2, TLS1_2_VERSION, SSL_OP_NO_TLSv1_2},
    {MPR_PROTO_TLSV1_3, TLS1_3_VERSION, SSL_OP_NO_TLSv1_3},
};

constexpr std::string_view kSeparators = " \t:,";

struct CipherLists {
  std::string tls12;
  std::string tls13;
};

// "TLS_AES_128_GCM_SHA256, ECDHE+AESGCM" puts the first name in tls13 and the second in tls12; a
// run of separators yields no empty token.
CipherLists SplitCiphers(std::string_view text) {
  CipherLists lists;
  size_t pos = 0;
  while ((pos = text.find_first_not_of(kSeparators, pos)) != std::string_view::npos) {
    size_t end = std::min(text.find_first_of(kSeparators, pos), text.size());
    std::string_view token = text.substr(pos, end - pos);
    std::string& list = token.starts_with("TLS_") ? lists.tls13 : lists.tls12;
    if (!list.empty()) list += ':';
    list += token;
    pos = end;
  }
  return lists;
}

}  // namespace

bool ApplyProtocolRange(SSL_CTX* ctx, const MprSsl& settings, std::string& error) {
  const Version* lowest = nullptr;
  const Version* highest = nullptr;
  for (const Version& v : kVersions) {
    if ((settings.protocols & v.bit) == 0) continue;
    if (lowest == nullptr) lowest = &v;
    highest = &v;
  }
  if (lowest == nullptr) {
    error = "SSLProtocol enables no supported protocol (" + settings.origin + ")";
    return false;
  }
  SSL_CTX_set_min_proto_version(ctx, lowest->version);
  SSL_CTX_set_max_proto_version(ctx, highest->version);
  // With TLS 1.0 and 1.2 enabled, the range alone would admit 1.1, so its disable option is set
  // here.
  for (const Version* v = lowest; v != highest; ++v) {
    if ((settings.protocols & v->bit) == 0) SSL_CTX_set_options(ctx, v->disable);
  }
  if (lowest->version < TLS1_2_VERSION) SSL_CTX_set_security_level(ctx, 0);
  return true;
}

bool ApplyCiphers(SSL_CTX* ctx, const MprSsl& settings, std::string& error) {
  if (settings.ciphers.empty()) {
    if (SSL_CTX_set_cipher_list(ctx, std::string(kDefaultTls12Ciphers).c_str()) == 1 &&
        SSL_CTX_set_ciphersuites(ctx, std::string(kDefaultTls13Ciphers).c_str()) == 1) {
      return true;
    }
    error = "default cipher list: " + OpenSslReason();
    return false;
  }
  CipherLists lists = SplitCiphers(settings.ciphers);
  // An empty string would leave the context with no TLS 1.3 suites at all.
  if (lists.tls13.empty()) lists.tls13 = kDefaultTls13Ciphers;
  if ((lists.tls12.empty() || SSL_CTX_set_cipher_list(ctx, lists.tls12.c_str()) == 1) &&
      SSL_CTX_set_ciphersuites(ctx, lists.tls13.c_str()) == 1) {
    return true;
  }
  error = "SSLCipherSuite \"" + settings.ciphers + "\": " + OpenSslReason();
  return false;
}

bool ApplyGroups(SSL_CTX* ctx, const MprSsl&, std::string& error) {
  if (SSL_CTX_set1_groups_list(ctx, std::string(kGroups).c_str()) == 1) return true;
  error = "key exchange groups: " + OpenSslReason();
  return false;
}

}  // namespace appweb::tls
