#pragma once
// Session resumption by tickets (TLS 1.2 and 1.3) with keys that rotate: a returning client
// skips the full handshake for the lifetime of its ticket, and a ticket key never outlives two
// lifetimes, so a key that leaks exposes a few minutes of sessions, not the server's uptime.

#include <openssl/ssl.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>

#include "appweb/model/internal/Ssl.h"

namespace appweb::tls {

// How long a session (and so a ticket) may be resumed, and how often the ticket key rotates.
inline constexpr std::chrono::seconds kSessionLifetime{300};

struct TicketKey {
  std::array<unsigned char, 16> name{};  // sent in the clear inside the ticket
  std::array<unsigned char, 32> cipherKey{};
  std::array<unsigned char, 32> macKey{};
};

// The ticket keys of one context: a current key that seals new tickets and the previous key,
// which still opens tickets sealed before the last rotation. Keys come from RAND_bytes, live in
// memory only, and are wiped when dropped. The current key rotates once it has sealed for
// `interval`; a previous key older than two intervals is dropped, so after a quiet spell no
// stale key remains. Thread-safe: the workers of an endpoint handshake at the same time. Each
// thread works from its own copy of the keys, which it takes again (under the ring's lock) only
// when a rotation is due or another thread rotated: a handshake shares no lock and no written
// memory with the other loops'.
class TicketKeyRing {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Match { kNone, kCurrent, kPrevious };

  explicit TicketKeyRing(Clock::duration interval);
  ~TicketKeyRing();
  TicketKeyRing(const TicketKeyRing&) = delete;
  TicketKeyRing& operator=(const TicketKeyRing&) = delete;

  // The key that seals a ticket at `now`; false when no random key could be made.
  bool SealingKey(Clock::time_point now, TicketKey& key);
  // The key whose name is `name` at `now`, and whether it is the current or the previous one
  // (a ticket sealed by the previous key deserves a fresh ticket).
  Match OpeningKey(std::span<const unsigned char, 16> name, Clock::time_point now, TicketKey& key);

 private:
  // The keys as one thread last took them, and the rotation they came from.
  struct View {
    uint64_t generation = 0;
    std::optional<TicketKey> current;
    std::optional<TicketKey> previous;
    Clock::time_point currentSince;
  };

  // The calling thread's view, made (under lock_) on its first call.
  View& ViewOfThisThread();
  // Whether `view` still holds the ring's keys at `now`: no rotation since, none due.
  bool Fresh(const View& view, Clock::time_point now) const;
  // REQUIRES: lock_ is held.
  bool RotateIfDue(Clock::time_point now);
  // REQUIRES: lock_ is held.
  void Refresh(View& view);

  std::mutex lock_;
  const Clock::duration interval_;
  // Never reused, so a thread's cached pointer to its view is found only for a live ring.
  const uint64_t id_;
  // One more with every rotation; written under lock_.
  std::atomic<uint64_t> generation_{0};
  std::optional<TicketKey> current_;
  std::optional<TicketKey> previous_;
  Clock::time_point currentSince_;
  // Guarded by lock_. One per thread that used the ring (a thread that ends leaves its view
  // to the next thread given its id); wiped with the ring.
  std::unordered_map<std::thread::id, std::unique_ptr<View>> views_;
};

// Turns on ticket resumption for `ctx` with a key ring of its own (freed with the context) and
// sessions that live kSessionLifetime.
bool InstallSessionTickets(SSL_CTX* ctx, const MprSsl& settings, std::string& error);
// The same with the key ring `ring`, which other contexts may share: a ticket that one of them
// sealed opens on any other. `library` is the library context `ctx` was made in (null: the
// default one).
bool InstallSessionTickets(SSL_CTX* ctx, std::shared_ptr<TicketKeyRing> ring, OSSL_LIB_CTX* library,
                           std::string& error);

}  // namespace appweb::tls
