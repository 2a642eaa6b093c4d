#pragma once
// Basic credentials verified recently, so a keep-alive client that sends the same header on
// every request pays a bcrypt or SHA-512 crypt check once, not each time.
//
// An entry is keyed by a SHA-256 of the realm and the whole header value together with the
// version of the store that verified it (a changed store never honours an old entry), holds
// the user's name, and lives a short while. Each worker thread has its own fixed-size table,
// so lookups take no lock and memory is bounded by the number of workers.

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace appweb::auth {

class CredentialCache {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kSlots = 512;
  static constexpr std::chrono::seconds kLifetime{60};

  using Key = std::array<unsigned char, 32>;
  static Key KeyOf(std::string_view realm, std::string_view header);

  // The calling thread's table.
  static CredentialCache& ForThisThread();

  // The user an entry for key and version names, or empty when there is none (or it expired).
  std::string_view Find(const Key& key, uint64_t version, Clock::time_point now) const;
  // Remembers that key verified as user against the store of that version.
  void Remember(const Key& key, uint64_t version, std::string_view user, Clock::time_point now);

 private:
  struct Entry {
    Key key{};
    uint64_t version = 0;  // 0: empty (stores start at 1)
    Clock::time_point expires{};
    std::string user;
  };
  static size_t SlotOf(const Key& key);

  std::array<Entry, kSlots> entries_;
};

}  // namespace appweb::auth
