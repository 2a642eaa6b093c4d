#include "certificates/internal/SubjectAltName.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <string>

namespace vx::certificates::internal {
namespace {

// The longest DNS name (RFC 1035) in its text form.
constexpr std::size_t kMaxDnsNameLength = 253;

bool IsIpAddress(const std::string& text) {
  in6_addr address;
  return inet_pton(AF_INET, text.c_str(), &address) == 1 ||
         inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

// Letters, digits, hyphens and underscores in dot-separated labels (underscores are common in
// machine names). Anything else, say a blank or a non-ASCII letter, matches no URL's host and
// cannot be written as the IA5String a DNS name is.
bool IsHostName(std::string_view text) {
  if (text.empty() || text.size() > kMaxDnsNameLength) return false;
  if (text.front() == '.' || text.back() == '.' || text.find("..") != std::string_view::npos) {
    return false;
  }
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
  });
}

// Appends the name of `type` unless an equal one is there already (say a common name of
// "localhost"). The value is taken as one name, never parsed as a list. False when OpenSSL
// fails.
bool AppendUnique(GENERAL_NAMES* names, int type, const std::string& value) {
  GENERAL_NAME* name = a2i_GENERAL_NAME(nullptr, nullptr, nullptr, type, value.c_str(), 0);
  if (name == nullptr) return false;
  for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
    if (GENERAL_NAME_cmp(sk_GENERAL_NAME_value(names, i), name) == 0) {
      GENERAL_NAME_free(name);
      return true;
    }
  }
  if (sk_GENERAL_NAME_push(names, name) == 0) {
    GENERAL_NAME_free(name);
    return false;
  }
  return true;
}

}  // namespace

GeneralNamesPtr DefaultSubjectAltNames(std::string_view commonName) {
  GeneralNamesPtr names(GENERAL_NAMES_new());
  if (names == nullptr) return nullptr;
  const std::string common(commonName);
  bool made = true;
  if (IsIpAddress(common)) {
    made = AppendUnique(names.get(), GEN_IPADD, common);
  } else if (IsHostName(common)) {
    made = AppendUnique(names.get(), GEN_DNS, common);
  }
  made = made && AppendUnique(names.get(), GEN_DNS, "localhost") &&
         AppendUnique(names.get(), GEN_IPADD, "127.0.0.1") &&
         AppendUnique(names.get(), GEN_IPADD, "::1");
  if (!made) return nullptr;
  return names;
}

}  // namespace vx::certificates::internal
