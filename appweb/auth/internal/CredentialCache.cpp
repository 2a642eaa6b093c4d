#include "appweb/auth/internal/CredentialCache.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>

namespace appweb::auth {

namespace {

struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct DigestFree {
  void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};

// A digest context per thread, and the algorithm fetched once: hashing a header on every
// request then allocates nothing.
EVP_MD_CTX* ThreadContext() {
  thread_local std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
  return context.get();
}

const EVP_MD* Sha256() {
  static std::unique_ptr<EVP_MD, DigestFree> md(EVP_MD_fetch(nullptr, "SHA256", nullptr));
  return md.get();
}

}  // namespace

CredentialCache::Key CredentialCache::KeyOf(std::string_view realm, std::string_view header) {
  Key key{};
  EVP_MD_CTX* context = ThreadContext();
  unsigned int length = 0;
  // The realm and header are separated by a byte neither may hold.
  bool done = context && Sha256() && EVP_DigestInit_ex(context, Sha256(), nullptr) == 1 &&
              EVP_DigestUpdate(context, realm.data(), realm.size()) == 1 &&
              EVP_DigestUpdate(context, "\n", 1) == 1 &&
              EVP_DigestUpdate(context, header.data(), header.size()) == 1 &&
              EVP_DigestFinal_ex(context, key.data(), &length) == 1;
  // An all-zero key is never remembered, so a failed hash only costs a full check.
  if (!done) key.fill(0);
  return key;
}

CredentialCache& CredentialCache::ForThisThread() {
  thread_local auto cache = std::make_unique<CredentialCache>();
  return *cache;
}

size_t CredentialCache::SlotOf(const Key& key) {
  uint32_t bits = 0;
  std::memcpy(&bits, key.data(), sizeof bits);
  return bits % kSlots;
}

std::string_view CredentialCache::Find(const Key& key, uint64_t version,
                                       Clock::time_point now) const {
  const Entry& entry = entries_[SlotOf(key)];
  if (entry.version != version || version == 0 || now >= entry.expires) return {};
  if (CRYPTO_memcmp(entry.key.data(), key.data(), key.size()) != 0) return {};
  return entry.user;
}

void CredentialCache::Remember(const Key& key, uint64_t version, std::string_view user,
                               Clock::time_point now) {
  if (key == Key{}) return;
  Entry& entry = entries_[SlotOf(key)];
  entry.key = key;
  entry.version = version;
  entry.expires = now + kLifetime;
  entry.user.assign(user);
}

}  // namespace appweb::auth
