#pragma once
// Slows down guessing: after a few failed authentication attempts from one address, that
// address is refused (429 with Retry-After) for a window that doubles with each further
// failure, up to a maximum; a quiet period forgets its failures.
//
// Addresses are hashed with a secret seed into a fixed table, so memory is the same whatever
// the number of addresses; two addresses in one slot share their count (an attacker cannot
// aim at a victim's slot without the seed). IPv6 clients count by their /64, the block one
// host usually controls. Thread-safe: one lock guards the table.

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string_view>

namespace appweb::auth {

class FailureThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kSlots = 8192;
  static constexpr uint32_t kFreeFailures = 5;
  static constexpr std::chrono::seconds kFirstWindow{1};
  static constexpr std::chrono::seconds kLongestWindow{300};
  static constexpr std::chrono::seconds kForgetAfter{900};

  static FailureThrottle& Shared();
  FailureThrottle();

  // How long the address must still wait before it may try again; zero when it may now.
  std::chrono::seconds RetryAfter(std::string_view address, Clock::time_point now = Clock::now());
  // Counts a failed attempt from address.
  void Fail(std::string_view address, Clock::time_point now = Clock::now());

 private:
  struct Slot {
    uint32_t failures = 0;
    Clock::time_point last{};
    Clock::time_point blockedUntil{};
  };
  size_t SlotOf(std::string_view address) const;

  uint64_t seed_;
  std::mutex lock_;
  std::array<Slot, kSlots> slots_;  // guarded by lock_
};

}  // namespace appweb::auth
