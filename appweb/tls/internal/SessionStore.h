#pragma once
// TLS 1.2 sessions by id, shared by all the contexts of one endpoint or host (one per worker
// loop, see ThreadContexts), so that a client resuming by session id rather than by ticket may
// come back on any loop. TLS 1.3 sessions are never stored: their tickets carry them.

#include <openssl/ssl.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>

namespace appweb::tls {

// At most as many sessions as OpenSSL's own cache holds by default.
inline constexpr size_t kSessionStoreCapacity = 20 * 1024;

// Thread-safe: the loops handshake at the same time. Holds one reference to each stored session.
class SessionStore {
 public:
  using Clock = std::chrono::steady_clock;

  explicit SessionStore(size_t capacity) : capacity_(capacity) {}
  ~SessionStore();
  SessionStore(const SessionStore&) = delete;
  SessionStore& operator=(const SessionStore&) = delete;

  // Keeps `session` (taking the caller's reference) and returns true, or returns false and
  // takes nothing when the store is full of sessions that have not expired: such a client then
  // makes a full handshake next time, as with a cache that evicted it.
  bool Add(SSL_SESSION* session);
  // The session stored under `id`, with a reference for the caller, or null.
  SSL_SESSION* Find(std::span<const unsigned char> id);
  // Forgets `session` (one that failed, or that OpenSSL timed out).
  void Remove(SSL_SESSION* session);
  size_t size();

 private:
  // REQUIRES: lock_ is held.
  void DropExpired();

  std::mutex lock_;
  const size_t capacity_;
  std::unordered_map<std::string, SSL_SESSION*> sessions_;
  // When a full store last looked for expired sessions: looking costs a pass over all of them,
  // so a store kept full is not swept on every handshake.
  Clock::time_point lastSweep_{};
};

// Makes `ctx` keep its TLS 1.2 sessions in `store` instead of its own cache.
bool InstallSessionStore(SSL_CTX* ctx, std::shared_ptr<SessionStore> store, std::string& error);

}  // namespace appweb::tls
