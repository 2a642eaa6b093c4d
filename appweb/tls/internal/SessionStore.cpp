#include "appweb/tls/internal/SessionStore.h"

#include <ctime>

#include "appweb/tls/internal/OpenSslError.h"

namespace appweb::tls {
namespace {

constexpr auto kSweepInterval = std::chrono::seconds(1);

std::string IdOf(const SSL_SESSION* session) {
  unsigned int length = 0;
  const unsigned char* id = SSL_SESSION_get_id(session, &length);
  return std::string(reinterpret_cast<const char*>(id), length);
}

bool Expired(const SSL_SESSION* session, time_t now) {
  return SSL_SESSION_get_time(session) + SSL_SESSION_get_timeout(session) <= now;
}

struct StoreHolder {
  std::shared_ptr<SessionStore> store;
};

void FreeHolder(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<StoreHolder*>(ptr);
}

int StoreIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, FreeHolder);
  return index;
}

// OpenSSL calls these on the context the connection started on, with the connection now on the
// context its server name chose: the store is taken from the latter, both when a session is
// made and when it is looked up, so a session is found only among its own host's.
SessionStore* StoreOf(SSL* ssl) {
  auto* holder = static_cast<StoreHolder*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), StoreIndex()));
  return holder != nullptr ? holder->store.get() : nullptr;
}

int OnNewSession(SSL* ssl, SSL_SESSION* session) {
  if (SSL_SESSION_get_protocol_version(session) >= TLS1_3_VERSION) return 0;
  SessionStore* store = StoreOf(ssl);
  return store != nullptr && store->Add(session) ? 1 : 0;
}

SSL_SESSION* OnFindSession(SSL* ssl, const unsigned char* id, int length, int* copy) {
  *copy = 0;  // Find gives the reference OpenSSL then owns
  SessionStore* store = StoreOf(ssl);
  return store != nullptr ? store->Find({id, static_cast<size_t>(length)}) : nullptr;
}

void OnRemoveSession(SSL_CTX* ctx, SSL_SESSION* session) {
  auto* holder = static_cast<StoreHolder*>(SSL_CTX_get_ex_data(ctx, StoreIndex()));
  if (holder != nullptr) holder->store->Remove(session);
}

}  // namespace

SessionStore::~SessionStore() {
  for (auto& [id, session] : sessions_) SSL_SESSION_free(session);
}

bool SessionStore::Add(SSL_SESSION* session) {
  std::string id = IdOf(session);
  if (id.empty()) return false;
  std::lock_guard<std::mutex> guard(lock_);
  if (sessions_.size() >= capacity_) DropExpired();
  if (sessions_.size() >= capacity_) return false;
  auto [at, added] = sessions_.try_emplace(std::move(id), session);
  if (!added) {
    SSL_SESSION_free(at->second);
    at->second = session;
  }
  return true;
}

SSL_SESSION* SessionStore::Find(std::span<const unsigned char> id) {
  std::lock_guard<std::mutex> guard(lock_);
  auto at = sessions_.find(std::string(reinterpret_cast<const char*>(id.data()), id.size()));
  if (at == sessions_.end()) return nullptr;
  if (Expired(at->second, std::time(nullptr))) {
    SSL_SESSION_free(at->second);
    sessions_.erase(at);
    return nullptr;
  }
  SSL_SESSION_up_ref(at->second);
  return at->second;
}

void SessionStore::Remove(SSL_SESSION* session) {
  std::lock_guard<std::mutex> guard(lock_);
  auto at = sessions_.find(IdOf(session));
  if (at == sessions_.end() || at->second != session) return;
  SSL_SESSION_free(at->second);
  sessions_.erase(at);
}

size_t SessionStore::size() {
  std::lock_guard<std::mutex> guard(lock_);
  return sessions_.size();
}

void SessionStore::DropExpired() {
  const Clock::time_point now = Clock::now();
  if (lastSweep_ != Clock::time_point{} && now - lastSweep_ < kSweepInterval) return;
  lastSweep_ = now;
  const time_t wall = std::time(nullptr);
  std::erase_if(sessions_, [wall](const auto& entry) {
    if (!Expired(entry.second, wall)) return false;
    SSL_SESSION_free(entry.second);
    return true;
  });
}

bool InstallSessionStore(SSL_CTX* ctx, std::shared_ptr<SessionStore> store, std::string& error) {
  auto holder = std::make_unique<StoreHolder>(StoreHolder{std::move(store)});
  if (StoreIndex() < 0 || SSL_CTX_set_ex_data(ctx, StoreIndex(), holder.get()) != 1) {
    error = "session cache: " + OpenSslReason();
    return false;
  }
  holder.release();  // freed with the context, through FreeHolder
  // No internal store: with one, each context would keep sessions that only its own loop finds.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_SERVER | SSL_SESS_CACHE_NO_INTERNAL);
  SSL_CTX_sess_set_new_cb(ctx, OnNewSession);
  SSL_CTX_sess_set_get_cb(ctx, OnFindSession);
  SSL_CTX_sess_set_remove_cb(ctx, OnRemoveSession);
  return true;
}

}  // namespace appweb::tls
