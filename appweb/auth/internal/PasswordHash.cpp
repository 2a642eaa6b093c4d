/*
 * Recognises a stored password by its prefix or its length and checks a password against it.
 * VerifyPassword classifies first, then either lets libxcrypt recompute the crypt string or
 * rebuilds the digest with DigestSecret; both paths end in SameSecret. An unrecognised form fails
 * the check.
 */
#include "appweb/auth/internal/PasswordHash.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace appweb::auth {
namespace {

bool IsLowerHex(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// libxcrypt's working area is about 32 KiB: one per thread that checks passwords, made on its
// first check, rather than that much stack on every call.
crypt_data& ThreadCryptArea() {
  thread_local auto area = std::make_unique<crypt_data>();
  return *area;
}

bool VerifyCrypt(std::string_view stored, std::string_view password) {
  // crypt_rn needs null-terminated strings, which a string_view does not promise.
  const std::string setting(stored);
  const std::string phrase(password);
  crypt_data& area = ThreadCryptArea();
  // crypt_rn returns null (never a failure token) when the setting is malformed.
  const char* computed = crypt_rn(phrase.c_str(), setting.c_str(), &area, sizeof area);
  // The stored hash doubles as the setting: crypt_rn reads method, cost and salt from its start
  // and returns a complete string in the same form.
  bool same = computed != nullptr && SameSecret(computed, stored);
  OPENSSL_cleanse(area.input, sizeof area.input);
  return same;
}

}  // namespace

std::optional<HashForm> ClassifyHash(std::string_view stored) {
  if (stored.starts_with("$2y$") || stored.starts_with("$2b$") || stored.starts_with("$6$"))
    return HashForm::kCrypt;
  // Upper-case hex is refused, since the later comparison with HexDigest's lower-case output is
  // exact.
  if (!IsLowerHex(stored)) return std::nullopt;
  if (stored.size() == 32) return HashForm::kMd5Digest;
  if (stored.size() == 64) return HashForm::kSha256Digest;
  return std::nullopt;
}

std::string HexDigest(DigestAlgorithm algorithm, std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const EVP_MD* md = algorithm == DigestAlgorithm::kMd5 ? EVP_md5() : EVP_sha256();
  // The empty result of a failure cannot match a digest form, which has 32 or 64 digits.
  if (EVP_Digest(text.data(), text.size(), digest, &length, md, nullptr) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex(length * 2, '0');
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: the byte 0xa7 becomes "a7".
    hex[2 * i] = kHex[digest[i] >> 4];
    hex[2 * i + 1] = kHex[digest[i] & 15];
  }
  return hex;
}

std::string DigestSecret(DigestAlgorithm algorithm, std::string_view user, std::string_view realm,
                         std::string_view password) {
  std::string text;
  // Reserving the full length, with 2 for the colons, keeps the string from growing by
  // reallocation, which would leave a copy of the password outside the buffer wiped below.
  text.reserve(user.size() + realm.size() + password.size() + 2);
  text.append(user).append(1, ':').append(realm).append(1, ':').append(password);
  std::string hex = HexDigest(algorithm, text);
  OPENSSL_cleanse(text.data(), text.size());
  return hex;
}

bool VerifyPassword(std::string_view stored, std::string_view user, std::string_view realm,
                    std::string_view password) {
  std::optional<HashForm> form = ClassifyHash(stored);
  if (!form) return false;
  switch (*form) {
    case HashForm::kCrypt:
      return VerifyCrypt(stored, password);
    case HashForm::kMd5Digest:
      return SameSecret(DigestSecret(DigestAlgorithm::kMd5, user, realm, password), stored);
    case HashForm::kSha256Digest:
      return SameSecret(DigestSecret(DigestAlgorithm::kSha256, user, realm, password), stored);
  }
  return false;
}

bool SameSecret(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp reads the same number of bytes from both, so the sizes must be compared first.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace appweb::auth
