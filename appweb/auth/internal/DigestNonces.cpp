/*
 * Issues nonces, verifies them and tracks their use counts. Issue takes a serial under the lock,
 * and Seal appends a MAC over serial, time and realm. Check recomputes that seal and then judges
 * the age. Admit reads the serial without verifying the MAC, so it must follow a Check that
 * returned kFresh for the same nonce.
 */
#include "appweb/auth/internal/DigestNonces.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>

namespace appweb::auth {
namespace {

constexpr size_t kMacHex = 32;  // 16 bytes of the HMAC, in hex
// Sixteen hex digits of serial, sixteen of time and the MAC: 64 characters.
constexpr size_t kNonceLength = 16 + 16 + kMacHex;

void AppendHex(std::string& out, const unsigned char* bytes, size_t count) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < count; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 15];
  }
}

void AppendHex64(std::string& out, uint64_t value) {
  unsigned char bytes[8];
  // Filled from the last byte, so the most significant digits come first and 255 becomes
  // "00000000000000ff".
  for (int i = 7; i >= 0; --i, value >>= 8) bytes[i] = static_cast<unsigned char>(value);
  AppendHex(out, bytes, sizeof bytes);
}

bool ReadHex64(std::string_view text, uint64_t& value) {
  value = 0;
  for (char c : text) {
    // Lower-case digits alone are accepted, matching what AppendHex writes.
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return false;
    value = value << 4 | static_cast<uint64_t>(digit);
  }
  return true;
}

int64_t Milliseconds(DigestNonces::Clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

}  // namespace

DigestNonces& DigestNonces::Shared() {
  static DigestNonces nonces(kLifetime, kCapacity);
  return nonces;
}

DigestNonces::DigestNonces(std::chrono::milliseconds lifetime, size_t capacity)
    : lifetime_(lifetime), capacity_(capacity) {
  // Without a secret every nonce could be forged: better not to run at all.
  if (RAND_bytes(secret_, sizeof secret_) != 1) {
    std::fputs("cannot draw the Digest nonce secret (RAND_bytes failed)\n", stderr);
    std::abort();
  }
}

std::string DigestNonces::Seal(const Fields& fields, std::string_view realm) const {
  std::string nonce;
  nonce.reserve(kNonceLength + realm.size());
  AppendHex64(nonce, fields.serial);
  AppendHex64(nonce, static_cast<uint64_t>(fields.made));
  std::string sealed = nonce;
  // The realm goes into the MAC input but not into the nonce, so a nonce issued for one realm
  // fails Check under another.
  sealed.append(realm);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), secret_, sizeof secret_, reinterpret_cast<const unsigned char*>(sealed.data()),
       sealed.size(), mac, &length);
  AppendHex(nonce, mac, kMacHex / 2);
  return nonce;
}

bool DigestNonces::Open(std::string_view nonce, Fields& fields) {
  uint64_t made = 0;
  if (nonce.size() != kNonceLength || !ReadHex64(nonce.substr(0, 16), fields.serial) ||
      !ReadHex64(nonce.substr(16, 16), made))
    return false;
  fields.made = static_cast<int64_t>(made);
  return true;
}

std::string DigestNonces::Issue(std::string_view realm, Clock::time_point now) {
  Fields fields{0, Milliseconds(now)};
  {
    // The lock covers just the serial counter; the HMAC is computed after its release.
    std::lock_guard held(lock_);
    fields.serial = nextSerial_++;
  }
  return Seal(fields, realm);
}

DigestNonces::Verdict DigestNonces::Check(std::string_view nonce, std::string_view realm,
                                          Clock::time_point now) const {
  Fields fields{};
  if (!Open(nonce, fields)) return Verdict::kForged;
  std::string expected = Seal(fields, realm);
  // Open has already fixed the length, so both buffers hold kNonceLength bytes. CRYPTO_memcmp
  // takes the same time wherever the first difference lies.
  if (CRYPTO_memcmp(expected.data(), nonce.data(), kNonceLength) != 0) return Verdict::kForged;
  int64_t age = Milliseconds(now) - fields.made;
  // An age equal to the lifetime is already stale: with the default, 299999 ms is fresh and 300000
  // ms is not.
  return age < 0 || age >= lifetime_.count() ? Verdict::kStale : Verdict::kFresh;
}

DigestNonces::Verdict DigestNonces::Admit(std::string_view nonce, uint32_t count) {
  Fields fields{};
  if (!Open(nonce, fields)) return Verdict::kForged;
  std::lock_guard held(lock_);
  if (fields.serial < oldestValid_) return Verdict::kStale;
  // A serial's first use is accepted at whatever count it brings. If that is 5, a later 3 or 5 is
  // a replay and 6 is fresh.
  auto [slot, added] = counts_.try_emplace(fields.serial, count);
  if (!added) {
    if (count <= slot->second) return Verdict::kReplayed;
    slot->second = count;
    return Verdict::kFresh;
  }
  // The map is ordered by serial, so begin() is the oldest. With capacity 2 and serials 4 and 7
  // held, admitting 9 drops 4 and raises oldestValid_ to 5. Admitting 3 instead makes 3 the
  // oldest, so it is dropped at once and reported stale.
  if (counts_.size() > capacity_) {
    auto oldest = counts_.begin();
    oldestValid_ = oldest->first + 1;
    bool droppedThis = oldest->first == fields.serial;
    counts_.erase(oldest);
    if (droppedThis) return Verdict::kStale;
  }
  return Verdict::kFresh;
}

}  // namespace appweb::auth
