#pragma once
// Server-made Digest nonces. A nonce carries its serial number and the time it was made, sealed
// with an HMAC under a secret drawn at random for the process, so the server keeps nothing for
// the nonces it hands out. It ages out after a lifetime (the client is then told stale=true and
// retries with a new one).
//
// Replays: the highest nonce-count seen is kept for the nonces in use, in a table of bounded
// size. When the table is full the oldest nonce is dropped and every nonce made before it is
// treated as expired from then on, so a dropped nonce can never be replayed: memory stays
// bounded whatever clients send, at the cost of an occasional stale=true round trip.
//
// Thread-safe: one lock guards the table.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace appweb::auth {

class DigestNonces {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kLifetime{300};
  static constexpr size_t kCapacity = 16384;

  enum class Verdict { kFresh, kStale, kForged, kReplayed };

  // The process's nonces (made on first use, with the default lifetime and capacity).
  static DigestNonces& Shared();

  DigestNonces(std::chrono::milliseconds lifetime, size_t capacity);
  DigestNonces(const DigestNonces&) = delete;
  DigestNonces& operator=(const DigestNonces&) = delete;

  // A new nonce for realm.
  std::string Issue(std::string_view realm, Clock::time_point now = Clock::now());
  // Whether nonce was made here for realm and is still young (kFresh), too old (kStale) or
  // not ours (kForged). Records nothing.
  Verdict Check(std::string_view nonce, std::string_view realm,
                Clock::time_point now = Clock::now()) const;
  // Records count as used with a nonce Check found fresh: kReplayed when that count (or a
  // higher one) was used before, kStale when the nonce has meanwhile been dropped.
  Verdict Admit(std::string_view nonce, uint32_t count);

 private:
  struct Fields {
    uint64_t serial;
    int64_t made;  // milliseconds of Clock
  };
  std::string Seal(const Fields& fields, std::string_view realm) const;
  static bool Open(std::string_view nonce, Fields& fields);

  const std::chrono::milliseconds lifetime_;
  const size_t capacity_;
  unsigned char secret_[32];
  std::mutex lock_;
  uint64_t nextSerial_ = 1;              // guarded by lock_
  uint64_t oldestValid_ = 1;             // guarded by lock_: serials below it are expired
  std::map<uint64_t, uint32_t> counts_;  // guarded by lock_: serial -> highest count used
};

}  // namespace appweb::auth
