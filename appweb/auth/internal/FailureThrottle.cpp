#include "appweb/auth/internal/FailureThrottle.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

#include "appweb/auth/internal/AddressRules.h"

namespace appweb::auth {
namespace {

// A keyed mix of the bytes (FNV-1a from the seed, then a 64-bit finaliser).
uint64_t Mix(uint64_t seed, const unsigned char* bytes, size_t count) {
  uint64_t hash = seed ^ 0xcbf29ce484222325ULL;
  for (size_t i = 0; i < count; ++i) hash = (hash ^ bytes[i]) * 0x100000001b3ULL;
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdULL;
  hash ^= hash >> 33;
  return hash;
}

}  // namespace

FailureThrottle& FailureThrottle::Shared() {
  static FailureThrottle throttle;
  return throttle;
}

FailureThrottle::FailureThrottle() : seed_(0) {
  // A predictable seed only lets an attacker aim at someone's slot; the table still works.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&seed_), sizeof seed_) != 1) seed_ = 0x9e37;
}

size_t FailureThrottle::SlotOf(std::string_view address) const {
  std::optional<Address> parsed = ParseAddress(address);
  if (!parsed) {
    return Mix(seed_, reinterpret_cast<const unsigned char*>(address.data()), address.size()) %
           kSlots;
  }
  size_t significant = parsed->v4 ? 16 : 8;
  return Mix(seed_, parsed->bytes.data(), significant) % kSlots;
}

std::chrono::seconds FailureThrottle::RetryAfter(std::string_view address, Clock::time_point now) {
  size_t index = SlotOf(address);
  std::lock_guard held(lock_);
  const Slot& slot = slots_[index];
  if (now >= slot.blockedUntil) return std::chrono::seconds(0);
  // Rounded up: a client that waits the seconds it is told is not refused again.
  return std::chrono::ceil<std::chrono::seconds>(slot.blockedUntil - now);
}

void FailureThrottle::Fail(std::string_view address, Clock::time_point now) {
  size_t index = SlotOf(address);
  std::lock_guard held(lock_);
  Slot& slot = slots_[index];
  if (slot.failures > 0 && now - slot.last >= kForgetAfter) slot.failures = 0;
  slot.failures = std::min<uint32_t>(slot.failures + 1, 64);
  slot.last = now;
  if (slot.failures <= kFreeFailures) return;
  uint32_t doublings = std::min<uint32_t>(slot.failures - kFreeFailures - 1, 16);
  auto window = std::min<std::chrono::seconds>(kFirstWindow * (1LL << doublings), kLongestWindow);
  slot.blockedUntil = now + window;
}

}  // namespace appweb::auth
